// The headless backend of the window kit: the shared component tree
// (kit/component_tree.h) with nothing native behind it. Every component is a
// record holding its settings, text, value, colour and place; clicks, keys
// and the close box are played by the caller, and popup menus and questions
// are answered from a script. Tests and the command-line tool read back
// exactly what a component shows. Text is measured in fixed headless
// metrics, so a layout places every component as the tree's rules say with
// no window system.
//
// Two threading forms:
// - Direct: every call is carried out at once on the calling thread under the
//   kit's lock (the single-threaded command-line tool, simple tests).
// - HandOff: the window thread's form, as the Qt backend has it. The window
//   thread is the thread running run() (before run() starts, the constructing
//   thread). An any-thread call from another thread is queued for the loop in
//   run() and the caller waits for its result; a window-thread-only call from
//   another thread is a contract violation (asserts in debug builds, does
//   nothing otherwise).
// In both forms every call does nothing once run() has returned (kit.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "kit/component_settings.h"
#include "kit/component_tree.h"
#include "kit/kit.h"

namespace qm4200::kit {

struct ComponentRecord : ComponentSettings {
    int redraws = 0;
};

// One popup menu as it was shown.
struct ShownPopup {
    Handle under = kNone;
    std::vector<std::string> items;
};

// The headless metrics: a line of text is this tall and each character of a
// caption this wide; a check box's box is as tall as a line.
inline constexpr int kHeadlessLineHeight = 13;
inline constexpr int kHeadlessCharacterWidth = 7;
inline constexpr int kHeadlessCheckBoxGap = 6;

class MemoryKit final : public ComponentTree {
  public:
    enum class Threading { Direct, HandOff };

    explicit MemoryKit(Threading threading = Threading::Direct);

    // Also tells the append observer.
    void appendText(Handle component, std::string_view text) override;
    // Carries out queued calls and posted tasks, in order, until the main
    // window is closed; then releases every caller still waiting.
    int run() override;
    void shutdown() override;

    // The user's part. In HandOff form these belong to the window thread.
    // A press sends kLeftButtonDown to the component's handler and gives its
    // answer.
    int pressMouse(Handle component);
    // Ends the press: over the pressed component, its handler gets
    // kLeftButtonUp and the answer is given back; anywhere else, the pressed
    // component gets kPressCancelled, `over` gets nothing, and the answer is 0.
    // A check box whose handler answers 0 to the release (or that has none)
    // toggles, as a click on its box does.
    int releaseMouse(Handle over);
    // A press and a release over the same component: the release's answer.
    int click(Handle component);

    // The keyboard, the window thread's part too. Typing goes to the focused
    // component: text into an editable field (replacing what is selected),
    // Enter a line break into a multi-line field and a click on a button,
    // Space a press and a release on a button and a toggle on a check box.
    // Tab moves the focus to the next tab stop of the window (takesTabStop;
    // shown, in tree order), selecting a single-line field's text.
    enum class TypedKey { Enter, Backspace, SelectAll, Space, Tab, ShiftTab };
    // Gives the component the focus as a click after its text's end does.
    void focus(Handle component);
    Handle focused() const;
    void typeText(std::string_view text);
    void paste(std::string_view text);
    void pressKey(TypedKey key);
    // A shortcut's key, pressed in the window with the focus (the main window
    // before any has it).
    void pressShortcut(Key key);
    // The user closes the main window with its close box.
    void userCloses();
    // Answers for the next yes-or-no questions, as for popups; without an
    // answer or a responder a question is answered no.
    void scriptQuestionAnswers(std::initializer_list<bool> answers);
    void setQuestionResponder(std::function<bool(const std::string& question)> responder);
    // The questions put so far, oldest first.
    std::vector<std::string> shownQuestions() const;

    // Answers for the next popups: an index, or -1 for a dismissed menu; an
    // answer outside the items is a dismissal too. Popups under kNone or an
    // unknown component, or after the loop has ended, are not shown (-1).
    void scriptPopupAnswers(std::initializer_list<int> answers);
    // Answers a popup when the script is empty; without it the menu is dismissed.
    void setPopupResponder(
        std::function<int(Handle under, const std::vector<std::string>& items)> responder);

    // Ends run(); from any thread. Calls and tasks queued before it are still
    // carried out.
    void closeMainWindow();

    // Called after every append, outside the kit's lock, on the appending
    // thread, with the component and the text.
    void setAppendObserver(std::function<void(Handle, std::string_view)> observer);

    // Inspection, from any thread, also after the loop has ended.
    // A copy of the component's record (a default record for kNone or unknown).
    ComponentRecord record(Handle component) const;
    // The item lists shown by popups so far, oldest first.
    std::vector<std::vector<std::string>> shownPopups() const;
    // The same popups with the component each was shown under.
    std::vector<ShownPopup> popupHistory() const;

  private:
    bool makeNative(Handle handle, const ComponentSettings& component) override;
    // Counts the redraws; the record is all the rest shows.
    void refresh(Handle handle, const ComponentSettings& component, Aspect aspect) override;
    LeafMetrics measure(Handle handle, const ComponentSettings& component) override;
    void placeWindow(Handle, Size) override {}
    bool onScreen(Handle root, const ComponentSettings& component) const override;
    int showPopup(Handle under, const std::vector<std::string>& items) override;
    bool askYesNo(Handle window, const std::string& question) override;
    void closeByUser(Handle window) override;

    // Where typing goes in a field: the caret, and the other end of the
    // selection (the caret itself when nothing is selected), in bytes.
    struct Caret {
        std::size_t at = 0;
        std::size_t anchor = 0;
    };
    // Changes the focused editable field's text and caret as the user's typing.
    void editFocused(const std::function<void(std::string& text, Caret& caret)>& change);
    // Replaces the selection with text.
    static void insertAt(std::string& text, Caret& caret, std::string_view typed);
    void moveFocus(bool back);
    void clickFocused();

    // The loop's wake-up: set when a call or task is queued.
    std::mutex wakeMutex_;
    std::condition_variable loopWork_;
    bool woken_ = false;

    // The user's part, under the tree's lock.
    std::vector<int> redraws_{0};  // by handle
    Handle pressed_ = kNone;
    std::deque<int> popupAnswers_;
    std::function<int(Handle, const std::vector<std::string>&)> popupResponder_;
    std::function<void(Handle, std::string_view)> appendObserver_;
    std::vector<ShownPopup> shownPopups_;
    Handle focused_ = kNone;
    std::vector<Caret> carets_{Caret{}};  // by handle
    std::deque<bool> questionAnswers_;
    std::function<bool(const std::string&)> questionResponder_;
    std::vector<std::string> shownQuestions_;
};

}  // namespace qm4200::kit
