// The metrics page's cost to the worker: polling cycles against qm4200-sim
// (three modules on a pseudo-terminal, the metrics turned on, the page served
// on the loopback) measured against their floor, once with nobody scraping and
// once with 10 scrapes a second, in alternating rounds of the same run. The
// floor is the mandated waits of the transactions made plus the pause after
// every polling pass, as in bench_search_polling. Prints both ratios and their
// difference.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "app/application.h"
#include "app/metrics_http/metrics_http_server.h"
#include "app/module_actions.h"
#include "bench/bench_support.h"
#include "bus/posix_serial_port.h"
#include "kit/memory/memory_kit.h"
#include "support/free_port.h"
#include "support/processes.h"

namespace {

using namespace qm4200;
using namespace qm4200::bench;
using qm4200::testing::Simulator;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr const char* kModules = "3,6,17";
// One pass for each module row, then one that polls nothing: with 10 rows a cycle is 11 passes.
constexpr int kPassesPerCycle = kModuleRows + 1;
constexpr int kRounds = 2;  // each round: cycles without, then with scrapes
constexpr int kCyclesPerRound = 2;
constexpr auto kScrapeEvery = std::chrono::milliseconds(100);  // 10 a second
constexpr double kTargetDifferencePercent = 1.0;

// A scraper asking for the page every kScrapeEvery while it lives.
class Scraper {
  public:
    explicit Scraper(int port)
        : thread_([this, port] {
              httplib::Client client("127.0.0.1", port);
              // Bounds a stalled read, and with it how long the destructor may block in join().
              client.set_read_timeout(std::chrono::seconds(2));
              auto next = Clock::now();
              while (!stop_) {
                  const auto response = client.Get("/metrics");
                  // Only a 200 with a body counts, so a failed or empty scrape shows up as a
                  // shortfall in the final check.
                  if (response && response->status == 200 && !response->body.empty()) ++pages_;
                  // Steps from the previous due time, not from now, so the time a request takes
                  // does not stretch the interval. After a slow reply sleep_until returns at once
                  // until the schedule is caught up.
                  next += kScrapeEvery;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    // Waits out the request in flight and the rest of the sleep, so no scrape runs on past the
    // object's life.
    ~Scraper() {
        stop_ = true;
        thread_.join();
    }
    long pages() const { return pages_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> pages_{0};
    // Stays the last member: members are initialized in declaration order, and the thread reads
    // stop_ and pages_ as soon as it starts.
    std::thread thread_;
};

struct Totals {
    double measuredMs = 0;
    double floorMs = 0;
    // Meaningful only once a measurement has been added; before that it divides zero by zero.
    double ratio() const { return measuredMs / floorMs; }
};

int run() {
    const Simulator simulator({"--modules", kModules});
    if (!simulator.ready()) {
        std::fprintf(stderr, "qm4200-sim did not come up\n");
        return 1;
    }
    kit::MemoryKit kit;
    TransactionCounter console;
    PosixSerialPort port;
    Application app(kit, port, console, UpgradePassword{});
    app.buildWindow();
    // Declared after app and so destroyed before it, since the page callback holds app by
    // reference.
    MetricsHttpServer server;
    const int httpPort = testing::freeLoopbackPort();
    // An empty string from listen means success.
    if (const std::string error =
            server.listen({"127.0.0.1", httpPort}, [&app] { return app.metrics.latestPage(); });
        !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    app.turnOnMetrics(std::nullopt);
    openQuietly(port, simulator.link());
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", simulator.link().c_str());
        return 1;
    }
    app.state.postCode(kActionSearch);
    app.worker.runPendingAction();
    // Rows fill from 1, so an empty row 3 means fewer than three modules were found.
    if (app.state.directory.moduleAddress[3].load() == 0) {
        std::fprintf(stderr, "the search did not find the three modules\n");
        return 1;
    }

    // 1 + 20 + 50 = 71 ms; the reply's wire time is left out, as a pseudo-terminal delivers it at
    // once.
    const double transactionMs = Milliseconds(kWritePause).count() +
                                 Milliseconds(kReplyDelay).count() +
                                 Milliseconds(kByteTimeout).count();
    const double passWaitMs = Milliseconds(kPollingPassWait).count();
    // Adds one round to totals. The counter is read before and after, so the search's transactions
    // stay out of the floor: 2 x 11 passes x 300 ms = 6600 ms, plus 71 ms for each transaction
    // made.
    const auto cycles = [&](Totals& totals) {
        const long before = console.count();
        const auto start = Clock::now();
        for (int k = 0; k < kCyclesPerRound * kPassesPerCycle; ++k) app.worker.runPass();
        totals.measuredMs += Milliseconds(Clock::now() - start).count();
        totals.floorMs += kCyclesPerRound * kPassesPerCycle * passWaitMs +
                          static_cast<double>(console.count() - before) * transactionMs;
    };

    std::printf(
        "# against qm4200-sim with modules %s, metrics served on 127.0.0.1:%d;"
        " %d rounds of %d polling cycles without, then with, a scrape every %lld ms\n",
        kModules, httpPort, kRounds, kCyclesPerRound, static_cast<long long>(kScrapeEvery.count()));
    Totals quiet;
    Totals scraped;
    long pages = 0;
    for (int round = 0; round < kRounds; ++round) {
        cycles(quiet);
        // Lives to the end of the iteration, so its thread is joined before the next round's quiet
        // cycles begin.
        const Scraper scraper(httpPort);
        cycles(scraped);
        pages += scraper.pages();
    }
    const double scrapedSeconds = scraped.measuredMs / 1000.0;
    std::printf("# %ld pages scraped in %.1f s (%.1f a second)\n", pages, scrapedSeconds,
                static_cast<double>(pages) / scrapedSeconds);
    report("polling cycle, metrics on, no scrapes", quiet.measuredMs, quiet.floorMs);
    report("polling cycle, metrics on, 10 scrapes/s", scraped.measuredMs, scraped.floorMs);
    // Relative to the quiet ratio: 1.020 against 1.010 gives +0.99 %. The target is only printed
    // and does not affect the exit status.
    const double differencePercent = (scraped.ratio() - quiet.ratio()) / quiet.ratio() * 100.0;
    std::printf(
        "scrapes' cost to the polling cycle: ratio %.3f vs %.3f = %+.2f %% (target within "
        "%.0f %%)\n",
        scraped.ratio(), quiet.ratio(), differencePercent, kTargetDifferencePercent);
    // Asks for 8 pages a second of the nominal 10; with fewer, the scraped figure would not stand
    // for the stated load. At 14.9 s the limit is 119 pages.
    if (pages < static_cast<long>(scrapedSeconds * 8)) {
        std::fprintf(stderr, "the scraper got too few pages\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    return run();
}
