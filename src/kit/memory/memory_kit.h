// The headless backend of the window kit: every component is a record holding
// its settings, text, value and colour; clicks are played by the caller and
// popup menus are answered from a script. Tests and the command-line tool read
// back exactly what a component shows.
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

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "kit/component_settings.h"
#include "kit/kit.h"
#include "kit/window_thread_calls.h"

namespace qm4200::kit {

struct ComponentRecord : ComponentSettings {
    std::string text;  // a button's or panel's caption starts as its name
    bool visible = true;
    int redraws = 0;
};

// One popup menu as it was shown.
struct ShownPopup {
    Handle under = kNone;
    std::vector<std::string> items;
};

class MemoryKit final : public Kit {
  public:
    enum class Threading { Direct, HandOff };

    explicit MemoryKit(Threading threading = Threading::Direct);

    Handle create(Handle parent, Kind kind, std::string_view name, int column, int row,
                  unsigned style = 0) override;
    void setSize(Handle component, int width, int height) override;
    void setAlignment(Handle component, Align horizontal, VAlign vertical) override;
    void setMargins(Handle component, int left, int top, int right, int bottom) override;
    void setColour(Handle component, Colour background) override;
    void setBorder(Handle component, Border border) override;
    void setFont(Handle component, FontOption font) override;
    void setText(Handle component, std::string_view text) override;
    void appendText(Handle component, std::string_view text) override;
    std::string getText(Handle component) override;
    void setValue(Handle component, int value) override;
    int getValue(Handle component) override;
    void setHandler(Handle component, Handler handler) override;
    // Answered by the script, else by the responder, else dismissed (-1).
    // Under kNone or an unknown component, or after the loop has ended: not
    // shown, -1.
    int popupMenu(Handle under, const std::vector<std::string>& items) override;
    void redraw(Handle component) override;
    void layout(Handle component) override;
    void show(Handle component) override;
    void hide(Handle component) override;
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

    // Answers for the next popups: an index, or -1 for a dismissed menu; an
    // answer outside the items is a dismissal too.
    void scriptPopupAnswers(std::initializer_list<int> answers);
    // Answers a popup when the script is empty; without it the menu is dismissed.
    void setPopupResponder(
        std::function<int(Handle under, const std::vector<std::string>& items)> responder);

    // Ends run(); from any thread. Calls and tasks queued before it are still
    // carried out.
    void closeMainWindow();
    // Runs the task on the window thread inside run(), in order with queued
    // calls, as a window system delivers an event. Dropped once the loop has
    // ended.
    void postToLoop(std::function<void()> task);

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
    std::size_t componentCount() const;

  private:
    ComponentRecord* find(Handle component);
    const ComponentRecord* find(Handle component) const;
    // Runs body under the kit's lock on the window thread, handing it to the
    // loop when called from another thread in HandOff form. False when the
    // loop has ended first and body was not run.
    bool carryOut(const std::function<void()>& body);
    // The kit's lock for a window-thread-only operation; not owned (do
    // nothing) after the loop has ended or when called from the wrong thread.
    std::unique_lock<std::mutex> windowThreadLock();
    int handlerAnswer(Handle component, int event);

    // The loop's wake-up: set when a call or task is queued.
    std::mutex wakeMutex_;
    std::condition_variable loopWork_;
    bool woken_ = false;
    // Queued calls and posted tasks, and the loop's end.
    WindowThreadCalls calls_;

    // The components and the user's part, from any thread.
    mutable std::mutex mutex_;
    std::vector<ComponentRecord> components_{1};  // index 0 stands for kNone
    Handle pressed_ = kNone;
    std::deque<int> popupAnswers_;
    std::function<int(Handle, const std::vector<std::string>&)> popupResponder_;
    std::function<void(Handle, std::string_view)> appendObserver_;
    std::vector<ShownPopup> shownPopups_;
};

}  // namespace qm4200::kit
