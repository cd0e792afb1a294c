// The stop signals on Windows: Ctrl-C and Ctrl-Break reach the console's
// control handler, which runs on a thread of its own already.
#include <windows.h>

#include <atomic>

#include "bus/stop_signals.h"

namespace qm4200 {
namespace {

std::atomic<StopSignals*> gInstalled{nullptr};

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    StopSignals* const installed = gInstalled.load();
    if (installed == nullptr) return FALSE;
    installed->signalled();
    return TRUE;
}

}  // namespace

struct StopSignals::Platform {};

StopSignals::Installed StopSignals::install(StopSignals& owner) {
    StopSignals* none = nullptr;
    if (!gInstalled.compare_exchange_strong(none, &owner)) return nullptr;
    if (SetConsoleCtrlHandler(onControl, TRUE) == 0) {
        gInstalled.store(nullptr);
        return nullptr;
    }
    return Installed(new Platform);
}

void StopSignals::Uninstall::operator()(Platform* platform) const {
    SetConsoleCtrlHandler(onControl, FALSE);
    gInstalled.store(nullptr);
    delete platform;
}

int StopSignals::stopDescriptor() const {
    return -1;
}

}  // namespace qm4200
