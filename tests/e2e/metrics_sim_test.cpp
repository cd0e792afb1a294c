// qm4200-cli's health step and metrics page against the bus simulator: the
// health counters under the simulator's faults, the page over HTTP with a
// hostile serial number (checked by promtool), a real Prometheus server
// scraping the program, SIGTERM and SIGINT ending a monitor step with 0, a
// thousand connections held open costing no logged poll, and the bad
// metrics options refused with 2 before any byte goes on the bus.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/processes.h"
#include "support/raw_http_client.h"

namespace qm4200::testing {
namespace {

using namespace std::chrono_literals;

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The body of GET path, or empty when nothing answers with 200.
std::string httpGet(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(2s);
    const auto response = client.Get(path);
    return response && response->status == 200 ? response->body : std::string();
}

// Waits up to limit for check to hold, looking every 100 ms.
template <typename Check>
bool waitFor(std::chrono::seconds limit, Check check) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return check();
}

// The health step's lines by address: transactions, no_reply, bad_crc, bad_reply.
std::map<int, std::vector<long>> healthLines(const std::string& out) {
    std::map<int, std::vector<long>> lines;
    std::istringstream in(out.substr(out.find("--- health\n")));
    std::string line;
    const std::regex shape(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+|-),(\d+|-),(\S+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, shape)) continue;
        lines[std::stoi(m[1])] = {std::stol(m[2]), std::stol(m[3]), std::stol(m[4]),
                                  std::stol(m[5])};
    }
    return lines;
}

// Exit status of a child, waiting at most limit; -1 when it did not end.
int waitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(MetricsHealth, ASilentModuleCountsNoRepliesAndIsShownDown) {
    // Module 6 answers the search and its first polls, then nothing more.
    Simulator sim({"--modules", "3,6", "--silent-after", "6:14"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;
    const auto file = dir.path() / "qm4200.prom";
    const CommandResult run =
        runCommand({QM4200_CLI, "--port", sim.link(), "--pass-wait", "0", "--metrics-file",
                    file.string(), "search", "poll", "44", "health"},
                   dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto health = healthLines(run.out);
    ASSERT_EQ(health.size(), 2u) << run.out;
    EXPECT_EQ(health.at(3)[1], 0) << "module 3 always answered";
    EXPECT_GE(health.at(6)[1], 4) << run.out;
    EXPECT_EQ(health.at(6)[2] + health.at(6)[3], 0) << "silence is no bad reply";

    const std::string page = readWholeFile(file);
    const std::string six = "{bus=\"" + sim.link() + "\",address=\"6\"}";
    EXPECT_NE(page.find("qm4200_module_up" + six + " 0\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("qm4200_output_volts" + six), std::string::npos) << page;
    EXPECT_NE(page.find("qm4200_module_up{bus=\"" + sim.link() + "\",address=\"3\"} 1\n"),
              std::string::npos);
}

TEST(MetricsHealth, AMetricsFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
    Simulator sim({"--modules", "3"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;
    const std::string file = (dir.path() / "no-such-folder" / "qm4200.prom").string();
    const CommandResult run = runCommand({QM4200_CLI, "--port", sim.link(), "--pass-wait", "0",
                                          "--metrics-file", file, "search", "poll", "22"},
                                         dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string said = "metrics file " + file + " cannot be written";
    const std::size_t first = run.out.find(said);
    EXPECT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(said, first + 1), std::string::npos) << "said once:\n" << run.out;
    // The folder that is not there is named, as the typo it usually is.
    EXPECT_NE(run.out.find(said + ": its folder " + (dir.path() / "no-such-folder").string() +
                           " does not exist"),
              std::string::npos)
        << run.out;
}

TEST(MetricsHealth, CorruptedRepliesCountAsBadCrc) {
    Simulator sim({"--modules", "3,6", "--corrupt-every", "5"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;
    const CommandResult run = runCommand(
        {QM4200_CLI, "--port", sim.link(), "--pass-wait", "0", "search", "poll", "22", "health"},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto health = healthLines(run.out);
    ASSERT_EQ(health.size(), 2u) << run.out;
    long badCrc = 0;
    long transactions = 0;
    for (const auto& [address, figures] : health) {
        EXPECT_EQ(figures[1], 0) << address;
        EXPECT_EQ(figures[3], 0) << address;
        badCrc += figures[2];
        transactions += figures[0];
    }
    // Every fifth reply of the bus, the search's and the polls' alike.
    EXPECT_GE(badCrc, transactions / 5 - 1) << run.out;
    EXPECT_LE(badCrc, transactions / 5 + 1) << run.out;
}

// qm4200-cli serving its page while it monitors the simulator's bus.
class MonitoringCli {
  public:
    // fileLimit > 0: the program may open that many descriptors, as a
    // service's unit may set it (LimitNOFILE).
    MonitoringCli(const Simulator& sim, const std::vector<std::string>& steps, int fileLimit = 0)
        : port_(freeLoopbackPort()) {
        std::vector<std::string> argv = {QM4200_CLI, "--port", sim.link(), "--serve-metrics",
                                         loopback(port_)};
        argv.insert(argv.end(), steps.begin(), steps.end());
        if (fileLimit > 0) {
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c",
                         "ulimit -n " + std::to_string(fileLimit) + " && exec \"$0\" \"$@\""});
        }
        pid_ = spawn(argv, dir_.path(), dir_.path() / "out", dir_.path() / "err");
    }
    ~MonitoringCli() {
        if (pid_ > 0) stop();
    }
    // The signal (SIGTERM or SIGINT), then the exit status.
    int stop(int signal = SIGTERM) {
        ::kill(pid_, signal);
        const int status = waitForExit(pid_, 10s);
        pid_ = -1;
        return status;
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Its working directory, where its CSV log goes.
    const std::filesystem::path& directory() const { return dir_.path(); }
    std::string out() const { return readWholeFile(dir_.path() / "out"); }
    std::string err() const { return readWholeFile(dir_.path() / "err"); }

  private:
    ScratchDirectory dir_;
    int port_;
    pid_t pid_ = -1;
};

TEST(MetricsServing, AHostileSerialNumberLeavesAPagePromtoolAcceptsAndSigtermEndsWithZero) {
    ASSERT_EQ(access("/usr/bin/promtool", X_OK), 0) << "promtool (Debian's prometheus) is missing";
    Simulator sim({"--modules", "3", "--serial", "3:a\"}\\ 1\nx{\xFF"});
    ASSERT_TRUE(sim.ready());
    // The monitor step searches first, the table being empty.
    MonitoringCli cli(sim, {"monitor", "0"});
    std::string page;
    ASSERT_TRUE(waitFor(30s,
                        [&] {
                            page = httpGet(cli.port(), "/metrics");
                            return page.find("qm4200_output_volts{") != std::string::npos;
                        }))
        << page << cli.out() << cli.err();
    EXPECT_NE(page.find("serial=\"a\\\"}\\\\ 1\\\\nx{\xEF\xBF\xBD\""), std::string::npos) << page;

    ScratchDirectory dir;
    std::ofstream(dir.path() / "page", std::ios::binary) << page;
    const CommandResult check =
        runCommand({"/bin/sh", "-c", "/usr/bin/promtool check metrics < page"}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");

    EXPECT_EQ(cli.stop(), 0);
    EXPECT_TRUE(httpGet(cli.port(), "/metrics").empty()) << "the server ends with the program";
}

TEST(MetricsServing, PrometheusScrapesTheSimulatorsOutputVoltage) {
    ASSERT_EQ(access("/usr/bin/prometheus", X_OK), 0) << "Debian's prometheus is missing";
    Simulator sim({"--modules", "3,6"});
    ASSERT_TRUE(sim.ready());
    // A voltage of this test's own: the page must carry the module's reading.
    MonitoringCli cli(sim, {"search", "vset", "48.25", "monitor", "0"});

    ScratchDirectory prometheusDir;
    const int prometheusPort = freeLoopbackPort();
    std::ofstream(prometheusDir.path() / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
           "scrape_configs:\n  - job_name: qm4200\n    static_configs:\n"
           "      - targets: ['"
        << loopback(cli.port()) << "']\n";
    const pid_t prometheus =
        spawn({"/usr/bin/prometheus", "--config.file=prometheus.yml",
               "--storage.tsdb.path=" + (prometheusDir.path() / "data").string(),
               "--web.listen-address=" + loopback(prometheusPort)},
              prometheusDir.path(), prometheusDir.path() / "out", prometheusDir.path() / "err");
    ASSERT_GT(prometheus, 0);

    // The instant vector's samples: address and value.
    const std::regex sample(
        R"re("metric":\{[^}]*"address":"(\d+)"[^}]*\},"value":\[[0-9.]+,"([0-9.]+)"\])re");
    std::map<int, double> volts;
    std::string answer;
    const bool scraped = waitFor(60s, [&] {
        answer = httpGet(prometheusPort, "/api/v1/query?query=qm4200_output_volts");
        volts.clear();
        for (auto it = std::sregex_iterator(answer.begin(), answer.end(), sample);
             it != std::sregex_iterator(); ++it) {
            volts[std::stoi((*it)[1])] = std::stod((*it)[2]);
        }
        return volts.size() == 2 && std::abs(volts[3] - 48.25) < 0.5;
    });
    ::kill(prometheus, SIGTERM);
    EXPECT_EQ(waitForExit(prometheus, 20s), 0) << readWholeFile(prometheusDir.path() / "err");
    ASSERT_TRUE(scraped) << answer << "\n" << readWholeFile(prometheusDir.path() / "err");
    // The simulator's output follows its setpoint within its drift of 0.3 %.
    for (const int address : {3, 6}) {
        EXPECT_NEAR(volts[address], 48.25, 48.25 * 0.004) << address;
    }
    EXPECT_NE(answer.find("\"job\":\"qm4200\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"bus\":\"" + sim.link() + "\""), std::string::npos) << answer;
    EXPECT_EQ(cli.stop(SIGINT), 0) << "SIGINT, as Ctrl-C sends it, ends the monitor step too";
}

// The descriptors a process has open.
int openDescriptors(pid_t pid) {
    int count = 0;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        ++count;
    }
    return count;
}

std::size_t linesOf(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(MetricsServing, AThousandHeldConnectionsCostNeitherALoggedPollNorTheScrape) {
    constexpr int kHeld = 1100;
    // This test holds the connections, so its own limit must allow them.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < kHeld + 256) {
        limit.rlim_cur = kHeld + 256;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << "the hard limit is too low for this test";
    }
    Simulator sim({"--modules", "3"});
    ASSERT_TRUE(sim.ready());
    // 1024 descriptors, the usual limit: fewer than the connections offered.
    MonitoringCli cli(
        sim, {"--pass-wait", "0", "--log", "--metrics-file", "qm4200.prom", "monitor", "0"}, 1024);
    const auto log = [&] { return readWholeFile(cli.directory() / "qm4200-log.csv"); };
    ASSERT_TRUE(waitFor(
        30s, [&] { return !httpGet(cli.port(), "/metrics").empty() && linesOf(log()) > 0; }))
        << cli.out() << cli.err();

    // Connected and sending nothing, held while the program polls on.
    auto held = std::make_unique<HeldConnections>(cli.port(), kHeld, 5s);
    EXPECT_EQ(held->connected(), kHeld) << "the program's port stopped taking connections";

    const std::size_t before = linesOf(log());
    EXPECT_TRUE(waitFor(30s, [&] { return linesOf(log()) >= before + 5; }))
        << "polls logged while the connections were held:\n"
        << cli.out();
    EXPECT_LT(openDescriptors(cli.pid()), 64) << "descriptors the program holds";
    EXPECT_NE(httpGet(cli.port(), "/metrics").find("qm4200_module_up{"), std::string::npos);
    held.reset();

    EXPECT_EQ(cli.stop(), 0);
    // A line the log or the metrics file lost would have been said.
    const std::string said = cli.out() + cli.err();
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot be written"), std::string::npos) << said;
    // Whole lines only: time, address, then six readings ("?" for one unanswered).
    const std::regex line(R"(\d+,3(,(\d+\.\d+|\?)){6})");
    std::istringstream lines(log());
    for (std::string text; std::getline(lines, text);) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
}

TEST(MetricsServing, BadMetricsOptionsEndWithTwoBeforeAnyBusTraffic) {
    Simulator sim({"--modules", "3", "--verbose"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;
    // A port taken by another program.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string inUse = loopback(ntohs(address.sin_port));

    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--serve-metrics", inUse}, "cannot serve metrics on " + inUse},
        {{"--serve-metrics", "0.0.0.0:9464"}, "is not the loopback: add --serve-metrics-any"},
        {{"--serve-metrics", "127.0.0.1"}, "--serve-metrics needs HOST:PORT"},
        {{"--serve-metrics", "127.0.0.1:99999"}, "--serve-metrics needs HOST:PORT"},
        {{"--serve-metrics", "localhost:http"}, "--serve-metrics needs HOST:PORT"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {QM4200_CLI, "--port", sim.link()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"search", "monitor", "0"});
        const CommandResult run = runCommand(argv, dir.path());
        EXPECT_EQ(run.exitCode, 2) << c.options[1] << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Successful opening comport"), std::string::npos) << run.out;
    }
    ::close(taken);
    // The simulator received no frame in any of those runs ("rx" and its bytes when it does).
    const std::string frames = readWholeFile(sim.scratch() / "sim.err");
    EXPECT_EQ(frames.find("rx "), std::string::npos) << frames;
}

}  // namespace
}  // namespace qm4200::testing
