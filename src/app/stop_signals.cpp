// The stop signals of qm4200-cli: on POSIX the handler only writes a byte to a
// pipe (all a handler may safely do), and a watching thread reads it and runs
// the stop; on Windows the console's control handler runs on a thread of its
// own already.
#include "app/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qm4200 {
namespace {

StopSignals* gInstalled = nullptr;

#ifdef _WIN32
BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (gInstalled == nullptr) return FALSE;
    gInstalled->signalled();
    return TRUE;
}
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What the pipe carries: a stop signal came, or the watcher is to end.
constexpr char kSignalled = 1;
constexpr char kQuit = 0;
int gSignalPipe = -1;

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = kSignalled;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe, &byte, 1);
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
#endif

}  // namespace

void StopSignals::signalled() {
    if (caught_.exchange(true)) return;
    if (onStop_) onStop_();
}

#ifdef _WIN32

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (gInstalled != nullptr) return;
    gInstalled = this;
    installed_ = SetConsoleCtrlHandler(onControl, TRUE) != 0;
    if (!installed_) gInstalled = nullptr;
}

StopSignals::~StopSignals() {
    if (!installed_) return;
    SetConsoleCtrlHandler(onControl, FALSE);
    gInstalled = nullptr;
}

#else

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (gInstalled != nullptr || pipe(pipe_) != 0) return;
    for (const int fd : pipe_) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A handler never blocks on a full pipe; a stop already written is enough.
    fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    gInstalled = this;
    gSignalPipe = pipe_[1];
    watcher_ = std::thread([this] { watch(); });
    setAction(onStopSignal);
    installed_ = true;
}

StopSignals::~StopSignals() {
    if (!installed_) return;
    setAction(SIG_DFL);
    const char quit = kQuit;
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &quit, 1);
    watcher_.join();
    gSignalPipe = -1;
    gInstalled = nullptr;
    close(pipe_[0]);
    close(pipe_[1]);
}

void StopSignals::watch() {
    for (;;) {
        char byte = kQuit;
        const ssize_t got = read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == kQuit) return;
        signalled();
    }
}

#endif

}  // namespace qm4200
