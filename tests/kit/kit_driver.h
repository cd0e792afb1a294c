// The drivers the kit contract suite runs over. A driver builds its backend in
// the threaded form the window program uses (worker calls handed to the window
// thread) and plays the user's and the window system's part: clicks, popup
// answers, the message loop, closing the window.
//
// The keyboard's part: a window is shown and made the active one, as a
// user's click on it does, before keys are pressed in it; a key goes to the
// focused component.
//
// Every operation but postToLoop and closeMainWindow is called on the window
// thread: before runLoop(), the thread that built the driver; while it runs,
// from a task given to postToLoop. postToLoop and closeMainWindow may be
// called from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "kit/memory/memory_kit.h"

namespace qm4200::kit::testing {

// The keys a test presses in a window: SelectAll is Ctrl+A.
using KeyPress = MemoryKit::TypedKey;

template <typename D>
concept KitDriver = std::default_initializable<D> &&
    requires(D& driver, Handle component, int answer, std::function<void()> task,
             std::string_view text, KeyPress keyPress, Key shortcut, bool yes) {
    { driver.kit() } -> std::same_as<Kit&>;
    // A press and a release over the same component.
    driver.click(component);
    driver.press(component);
    // Ends the press with the pointer over this component.
    driver.releaseOver(component);
    // The next popup menu gives this answer: an index, or -1 dismissed.
    driver.answerNextPopup(answer);
    // Runs the kit's message loop on the calling thread until the window closes.
    driver.runLoop();
    // Runs the task on the window thread inside the loop.
    driver.postToLoop(std::move(task));
    driver.closeMainWindow();
    // Lays out and shows the top-level window and makes it the active one.
    driver.showActive(component);
    // Gives the component the focus, as a click after the end of its text does.
    driver.focus(component);
    { driver.focused() } -> std::same_as<Handle>;
    // Typed, pasted (through the clipboard) or pressed where the focus is.
    driver.type(text);
    driver.paste(text);
    driver.pressKey(keyPress);
    driver.pressShortcut(shortcut);
    // The user closes the main window with its close box; the next question
    // put is answered yes or no, and its text kept.
    driver.userCloses();
    driver.answerNextQuestion(yes);
    { driver.lastQuestion() } -> std::same_as<std::string>;
    // What a field shows on screen (a multi-line one: the lines in view); the
    // tip a component shows when the pointer rests on it.
    { driver.shownText(component) } -> std::same_as<std::string>;
    { driver.tipOf(component) } -> std::same_as<std::string>;
};

class MemoryKitDriver {
  public:
    Kit& kit() { return kit_; }
    void click(Handle component) { kit_.click(component); }
    void press(Handle component) { kit_.pressMouse(component); }
    void releaseOver(Handle component) { kit_.releaseMouse(component); }
    void answerNextPopup(int answer) { kit_.scriptPopupAnswers({answer}); }
    void runLoop() { kit_.run(); }
    void postToLoop(std::function<void()> task) { kit_.postToLoop(std::move(task)); }
    void closeMainWindow() { kit_.closeMainWindow(); }
    void showActive(Handle window) {
        kit_.layout(window);
        kit_.show(window);
    }
    void focus(Handle component) { kit_.focus(component); }
    Handle focused() const { return kit_.focused(); }
    void type(std::string_view text) { kit_.typeText(text); }
    void paste(std::string_view text) { kit_.paste(text); }
    void pressKey(KeyPress key) { kit_.pressKey(key); }
    void pressShortcut(Key key) { kit_.pressShortcut(key); }
    void userCloses() { kit_.userCloses(); }
    void answerNextQuestion(bool yes) {
        questionsBefore_ = kit_.shownQuestions().size();
        kit_.scriptQuestionAnswers({yes});
    }
    // The latest question put since the latest answer was armed.
    std::string lastQuestion() const {
        const auto asked = kit_.shownQuestions();
        return asked.size() > questionsBefore_ ? asked.back() : std::string();
    }
    std::string shownText(Handle component) const { return kit_.record(component).text; }
    std::string tipOf(Handle component) const { return kit_.record(component).helpTip; }

  private:
    MemoryKit kit_{MemoryKit::Threading::HandOff};
    std::size_t questionsBefore_ = 0;
};

static_assert(KitDriver<MemoryKitDriver>);

}  // namespace qm4200::kit::testing
