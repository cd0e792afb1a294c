// The drivers the kit contract suite runs over. A driver builds its backend in
// the threaded form the window program uses (worker calls handed to the window
// thread) and plays the user's and the window system's part: clicks, popup
// answers, the message loop, closing the window.
//
// click, press, releaseOver and answerNextPopup are called on the window
// thread: before runLoop(), the thread that built the driver; while it runs,
// from a task given to postToLoop. postToLoop and closeMainWindow may be
// called from any thread.
#pragma once

#include <concepts>
#include <functional>

#include "kit/kit.h"
#include "kit/memory/memory_kit.h"

namespace qm4200::kit::testing {

template <typename D>
concept KitDriver = std::default_initializable<D> &&
    requires(D& driver, Handle component, int answer, std::function<void()> task) {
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

  private:
    MemoryKit kit_{MemoryKit::Threading::HandOff};
};

static_assert(KitDriver<MemoryKitDriver>);

}  // namespace qm4200::kit::testing
