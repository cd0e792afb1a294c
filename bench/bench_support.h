// What the benchmarks share: the line that reports a measurement against its
// floor, and opening the port without its open message among the results.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bus/posix_serial_port.h"

namespace qm4200::bench {

// The largest measured / floor ratio the benchmarks accept.
constexpr double kTargetRatio = 1.03;

inline void report(const char* name, double measuredMs, double floorMs) {
    std::printf("%s: measured %.1f ms / floor %.1f ms = ratio %.3f (target <= %.2f)\n", name,
                measuredMs, floorMs, measuredMs / floorMs, kTargetRatio);
    std::fflush(stdout);
}

// Opens the port without its "Successful opening comport" line among the results.
inline void openQuietly(PosixSerialPort& port, const std::string& path) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    port.open_comport(path);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
}

}  // namespace qm4200::bench
