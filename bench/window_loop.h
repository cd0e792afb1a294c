// What the window-loop benchmarks share: the console that notices the first
// poll, the lateness summary of the window thread's ticks, opening a bus from
// the port menu without its open message among the results, and the check of
// the search's rows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/process_console.h"
#include "core/module_directory.h"
#include "ui/port_menu.h"

namespace qm4200::bench {

// The process console of the run: the trace is not printed (that costs the
// worker, not the window thread), only watched for the first poll of module 3,
// its output voltage (register 0x020B), which the search itself never reads:
// the search has ended then.
class PollWatch final : public ProcessConsole {
  public:
    void write(std::string_view text) override {
        for (char c : text) {
            if (c != '\n') {
                line_.push_back(c);
                continue;
            }
            if (line_.rfind(kFirstPoll, 0) == 0) polled_.store(true);
            line_.clear();
        }
    }
    bool polled() const { return polled_.load(); }

  private:
    static constexpr std::string_view kFirstPoll = "mb_read_reg: 03 03 02 0B 00 01 ";
    std::string line_;  // the worker's alone
    std::atomic<bool> polled_{false};
};

struct Summary {
    std::size_t ticks = 0;
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

// Nearest-rank percentiles of the lateness, in ms.
inline Summary summarize(std::vector<double> lateness) {
    std::sort(lateness.begin(), lateness.end());
    const auto rank = [&lateness](double share) {
        const auto at =
            static_cast<std::size_t>(std::ceil(share * static_cast<double>(lateness.size())));
        return lateness[std::max<std::size_t>(at, 1) - 1];
    };
    return {lateness.size(), rank(0.5), rank(0.99), lateness.back()};
}

inline void printSummary(const char* phase, const Summary& summary) {
    std::printf("# %s: %zu ticks, lateness median %.2f ms, p99 %.2f ms, max %.2f ms\n", phase,
                summary.ticks, summary.median, summary.p99, summary.max);
}

// Opens the bus as its entry in the port menu would, without the port's
// "Successful opening comport" line among the results.
inline void chooseQuietly(Ui& ui, const ComPortEntry& entry) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    choosePort(ui, entry);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
}

// Whether the search put the expected modules in the table's rows, in order;
// each one missing is said on standard error.
inline bool searchFound(const ModuleDirectory& directory, std::span<const int> expected) {
    bool found = true;
    for (std::size_t row = 1; row <= expected.size(); ++row) {
        if (directory.moduleAddress[row].load() != expected[row - 1]) {
            std::fprintf(stderr, "the search did not put module %d in row %zu\n", expected[row - 1],
                         row);
            found = false;
        }
    }
    return found;
}

}  // namespace qm4200::bench
