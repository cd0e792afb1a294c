// What the benchmarks share: the line that reports a measurement against its
// floor, opening the port without its open message among the results, and a
// console that counts the transactions instead of printing the trace.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "bus/posix_serial_port.h"
#include "bus/process_console.h"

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

// The process console of a measured run: the trace would flood the terminal
// and cost time of its own, so it is dropped; only the transactions are
// counted, by their trace lines. Any thread.
class TransactionCounter final : public ProcessConsole {
  public:
    void write(std::string_view text) override {
        for (std::size_t at = text.find(kTrace); at != std::string_view::npos;
             at = text.find(kTrace, at + kTrace.size())) {
            ++count_;
        }
    }
    long count() const { return count_; }

  private:
    static constexpr std::string_view kTrace = "send request:";
    std::atomic<long> count_{0};
};

}  // namespace qm4200::bench
