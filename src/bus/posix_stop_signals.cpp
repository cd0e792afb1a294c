// The stop signals on POSIX: the handler only writes a byte to a pipe (all a
// handler may safely do), and a watching thread reads it and runs the stop,
// then makes the stop descriptor readable for a poll loop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "bus/stop_signals.h"

namespace qm4200 {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What the signal pipe carries: a stop signal came, or the watcher is to end.
constexpr char kSignalled = 1;
constexpr char kQuit = 0;

// The write end of the installed instance's signal pipe; -1: none installed.
std::atomic<int> gSignalPipe{-1};

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = kSignalled;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe.load(), &byte, 1);
    errno = saved;
}

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A read or write under way goes on after the handler, not with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int stopSignal : kStopSignals) sigaction(stopSignal, &action, nullptr);
}

bool openPipe(int (&ends)[2]) {
    if (pipe(ends) != 0) return false;
    for (const int fd : ends) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A writer never blocks on a full pipe; a byte already written is enough.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
}

void closePipe(int (&ends)[2]) {
    for (int& fd : ends) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

struct StopSignals::Platform {
    int signalPipe[2] = {-1, -1};
    int stopPipe[2] = {-1, -1};  // readable once a stop has been run
    std::thread watcher;
};

StopSignals::Installed StopSignals::install(StopSignals& owner) {
    auto platform = std::make_unique<Platform>();
    if (!openPipe(platform->signalPipe) || !openPipe(platform->stopPipe)) {
        closePipe(platform->signalPipe);
        closePipe(platform->stopPipe);
        return nullptr;
    }
    int none = -1;
    if (!gSignalPipe.compare_exchange_strong(none, platform->signalPipe[1])) {
        closePipe(platform->signalPipe);
        closePipe(platform->stopPipe);
        return nullptr;
    }
    Platform* watched = platform.get();
    watched->watcher = std::thread([&owner, watched] {
        for (;;) {
            char byte = kQuit;
            const ssize_t got = read(watched->signalPipe[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || byte == kQuit) return;
            if (owner.caught()) continue;
            owner.signalled();
            const char stopped = kSignalled;
            [[maybe_unused]] const ssize_t written = write(watched->stopPipe[1], &stopped, 1);
        }
    });
    setAction(onStopSignal);
    return Installed(platform.release());
}

void StopSignals::Uninstall::operator()(Platform* platform) const {
    setAction(SIG_DFL);
    const char quit = kQuit;
    [[maybe_unused]] const ssize_t written = write(platform->signalPipe[1], &quit, 1);
    platform->watcher.join();
    gSignalPipe.store(-1);
    closePipe(platform->signalPipe);
    closePipe(platform->stopPipe);
    delete platform;
}

int StopSignals::stopDescriptor() const {
    return platform_ ? platform_->stopPipe[0] : -1;
}

}  // namespace qm4200
