// The stop signals of a command-line run: Ctrl-C, a terminate request or a
// closed terminal (SIGINT, SIGTERM, SIGHUP; Ctrl-C and Ctrl-Break on Windows)
// no longer end the program on the spot, in the middle of a frame or between
// an image's blocks with its target half programmed. Each calls onStop
// instead, on a thread of this object's own, so the run can clear its run flag
// and end at the next transaction's end, with its summary written.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace qm4200 {

class StopSignals {
  public:
    // Takes over the stop signals until destroyed; one instance at a time.
    explicit StopSignals(std::function<void()> onStop);
    // Gives the signals back their default action and ends the thread.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A stop signal has come (onStop has run or is running).
    bool caught() const { return caught_.load(); }

    // What a stop signal does: the first one runs onStop, later ones nothing.
    void signalled();

  private:

    std::function<void()> onStop_;
    std::atomic<bool> caught_{false};
    bool installed_ = false;
#ifndef _WIN32
    void watch();
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
#endif
};

}  // namespace qm4200
