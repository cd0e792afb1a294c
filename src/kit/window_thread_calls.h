// The hand-off of kit calls to the window thread, as every backend does it
// (kit.h's threading contract): which thread is the window thread, the queue
// of calls and tasks it carries out, the callers waiting for their call, and
// the end of the loop, after which every call returns at once. A backend
// supplies only how its window thread is woken to run the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qm4200::kit {

// Says whether the calling thread is in a stretch of code where the program
// bars kit calls. The program names the stretch (the bus work's exchange with
// a device, which the window thread may itself be waiting for: a kit call
// there would wait for a window thread that waits for it); the kit only
// checks the rule, in debug builds, without knowing what the stretch is.
using CallsBarred = bool (*)();
// Sets the rule for the whole program; nullptr for none (the default).
void barCallsWhile(CallsBarred rule);

class WindowThreadCalls {
  public:
    enum class Form {
        // A call from another thread is handed to the window thread.
        HandOff,
        // Every thread counts as the window thread: calls are carried out at
        // once on the calling thread (a single-threaded program).
        Direct,
    };

    // Makes the window thread call runQueued() soon. Called with the queue's
    // lock held each time a call or task is queued, until quit(); it must not
    // call back into this object.
    using Wake = std::function<void()>;

    // The constructing thread is the window thread.
    explicit WindowThreadCalls(Wake wake, Form form = Form::HandOff);
    WindowThreadCalls(const WindowThreadCalls&) = delete;
    WindowThreadCalls& operator=(const WindowThreadCalls&) = delete;

    bool onWindowThread() const;
    // For a window-thread-only operation: false once the loop has ended;
    // otherwise asserts that the caller is the window thread (false when it is
    // not, in release builds). Asserts that the program does not bar kit
    // calls here.
    bool windowThreadCall() const;
    // Runs body on the window thread: at once there, or from another thread
    // handed to the window thread while the caller waits. False when the loop
    // has ended first and body was not run. Asserts that the program does not
    // bar kit calls here.
    bool carryOut(const std::function<void()>& body);
    // Queues a task for the window thread and wakes it; false once the loop
    // has ended.
    bool enqueue(std::function<void()> task);
    // Window thread: carries out what is queued, in order, until the queue is
    // empty, quit() is called or the loop has ended.
    void runQueued();

    // For a backend whose loop may run on another thread than the one that
    // built it: the loop starts on the calling thread, which becomes the window
    // thread. False when a loop has already run; asserts that none is running.
    bool startLoop();
    // The loop is to end: nothing more queued is run, and no more wakes are
    // sent. Callers still waiting are released by endLoop().
    void quit();
    bool quitting() const;
    // The loop has ended: what is still queued is dropped unrun, its callers
    // are released, and every later call returns at once.
    void endLoop();

  private:
    enum class Loop { NotStarted, Running, Ended };

    const Wake wake_;
    const Form form_;
    std::atomic<std::thread::id> windowThread_;
    mutable std::mutex mutex_;
    std::condition_variable callsDone_;  // a queued call was carried out, or the loop ended
    std::deque<std::function<void()>> queued_;
    Loop loop_ = Loop::NotStarted;
    bool quitting_ = false;
};

}  // namespace qm4200::kit
