// The hand-off of kit calls to the window thread.
#include "kit/window_thread_calls.h"

#include <cassert>
#include <utility>


namespace qm4200::kit {
namespace {

std::atomic<CallsBarred> barredRule{nullptr};

// Read only by the debug checks.
[[maybe_unused]] bool callsBarredHere() {
    const CallsBarred rule = barredRule.load();
    return rule != nullptr && rule();
}

}  // namespace

void barCallsWhile(CallsBarred rule) {
    barredRule.store(rule);
}

WindowThreadCalls::WindowThreadCalls(Wake wake, Form form)
    : wake_(std::move(wake)), form_(form), windowThread_(std::this_thread::get_id()) {}

bool WindowThreadCalls::onWindowThread() const {
    return form_ == Form::Direct || std::this_thread::get_id() == windowThread_.load();
}

bool WindowThreadCalls::windowThreadCall() const {
    assert(!callsBarredHere() && "kit call where the program bars kit calls");
    {
        std::lock_guard lock(mutex_);
        if (loop_ == Loop::Ended) return false;
    }
    const bool allowed = onWindowThread();
    assert(allowed && "window-thread-only kit operation called from another thread");
    return allowed;
}

bool WindowThreadCalls::carryOut(const std::function<void()>& body) {
    assert(!callsBarredHere() && "kit call where the program bars kit calls");
    std::unique_lock lock(mutex_);
    if (loop_ == Loop::Ended) return false;
    if (onWindowThread()) {
        lock.unlock();
        body();
        return true;
    }
    // The caller waits on its own stack; the window thread either runs the call
    // while the caller waits or drops it unrun when the loop ends, so the
    // references stay valid for as long as they are used.
    bool done = false;
    queued_.push_back([this, &body, &done] {
        body();
        std::lock_guard doneLock(mutex_);
        done = true;
    });
    if (!quitting_) wake_();
    callsDone_.wait(lock, [&] { return done || loop_ == Loop::Ended; });
    return done;
}

bool WindowThreadCalls::enqueue(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (loop_ == Loop::Ended) return false;
    queued_.push_back(std::move(task));
    if (!quitting_) wake_();
    return true;
}

void WindowThreadCalls::runQueued() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty() || quitting_ || loop_ == Loop::Ended) break;
            call = std::move(queued_.front());
            queued_.pop_front();
        }
        // Unlocked: a posted task calls the kit, a queued call takes the lock
        // itself.
        call();
        callsDone_.notify_all();
    }
}

bool WindowThreadCalls::startLoop() {
    assert(!callsBarredHere() && "kit call where the program bars kit calls");
    std::lock_guard lock(mutex_);
    assert(loop_ != Loop::Running && "run() is already running");
    if (loop_ != Loop::NotStarted) return false;
    loop_ = Loop::Running;
    windowThread_ = std::this_thread::get_id();
    return true;
}

void WindowThreadCalls::quit() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
}

bool WindowThreadCalls::quitting() const {
    std::lock_guard lock(mutex_);
    return quitting_;
}

void WindowThreadCalls::endLoop() {
    // Calls queued too late are dropped, unrun; their callers are released with
    // the default result. Destroyed after the lock is given back.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        loop_ = Loop::Ended;
        dropped.swap(queued_);
    }
    callsDone_.notify_all();
}

}  // namespace qm4200::kit
