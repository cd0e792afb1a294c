// The stop signals of a program run from a terminal or by a service manager:
// Ctrl-C, a terminate request or a closed terminal (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C and Ctrl-Break on Windows) no longer end the program on the spot, in
// the middle of a frame or between an image's blocks with its target half
// programmed. The first one calls onStop instead, on a thread of this object's
// own (the console's on Windows), so the program can clear its run flag and
// end at the next transaction's end, with its summary written; a program with
// a poll loop of its own waits on stopDescriptor() beside its other ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qm4200 {

class StopSignals {
  public:
    // Takes over the stop signals until destroyed; one instance at a time: a
    // second one leaves them as they are (installed() is false).
    explicit StopSignals(std::function<void()> onStop = {});
    // Gives the signals back their default action.
    ~StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool installed() const { return platform_ != nullptr; }
    // A stop signal has come (onStop has run or is running).
    bool caught() const { return caught_.load(); }
    // Waits until a stop signal has come and its onStop has run, at most
    // wait; whether it has.
    bool waitFor(std::chrono::milliseconds wait) const;
    // POSIX: a descriptor that turns readable when a stop signal has come and
    // stays so; -1 on Windows and when not installed.
    int stopDescriptor() const;

    // What a stop signal does: the first one runs onStop, later ones nothing.
    void signalled();

  private:
    struct Platform;  // posix_stop_signals.cpp, win32_stop_signals.cpp
    // Gives the signals back, then frees the platform's part.
    struct Uninstall {
        void operator()(Platform* platform) const;
    };
    using Installed = std::unique_ptr<Platform, Uninstall>;
    static Installed install(StopSignals& owner);

    std::function<void()> onStop_;
    std::atomic<bool> caught_{false};
    mutable std::mutex mutex_;
    bool stopRan_ = false;  // onStop has returned; guarded by mutex_
    mutable std::condition_variable caughtChanged_;
    // Last, so the signals are given back before anything they reach goes.
    Installed platform_;
};

}  // namespace qm4200
