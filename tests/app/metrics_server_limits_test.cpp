// The metrics page's HTTP server under clients that would deny the page:
// clients that send a request a byte at a time and never end it, clients that
// send many requests in one write and read the replies slowly or not at all,
// and a thousand connections held open. Every scrape is still answered, the
// hostile connections are closed at their request's deadline, and the
// server's descriptors stay few, so the process can still open its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/metrics_http/metrics_http_server.h"
#include "support/free_port.h"
#include "support/raw_http_client.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RawHttpClient;

// Waits up to limit for check to hold.
template <typename Check>
bool waitFor(std::chrono::milliseconds limit, Check check) {
    const auto deadline = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A server with a short request deadline, so the tests see it pass quickly;
// the page is whatever page holds.
class LimitedServer : public ::testing::Test {
  protected:
    static constexpr MetricsServerLimits kLimits{16, 300ms, 5000ms};

    std::string listen() {
        return server.listen({"127.0.0.1", port}, [this] { return page; });
    }
    // One scrape on a connection of its own, as Prometheus makes it.
    httplib::Result scrape() {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        return client.Get("/metrics");
    }

    std::string page = "qm4200_module_up{bus=\"b\",address=\"3\"} 1\n";
    int port = testing::freeLoopbackPort();
    MetricsHttpServer server{kLimits};
};

// Sends a request's first bytes, then one byte every pace, never ending it,
// until the server closes the connection.
class SlowClient {
  public:
    SlowClient(int port, std::chrono::milliseconds pace)
        : peer_(port), thread_([this, pace] { run(pace); }) {}
    ~SlowClient() {
        stop_ = true;
        thread_.join();
    }
    int bytesSent() const { return sent_; }
    bool closed() const { return closed_; }
    // From its first byte to the server's close.
    Clock::duration lasted() const { return closedAt_ - firstAt_; }

  private:
    void run(std::chrono::milliseconds pace) {
        if (!peer_.connected()) return;
        firstAt_ = Clock::now();
        if (!peer_.send("GET /metrics HTTP/1.1\r\nX-Slow: ")) return;
        sent_ = 1;
        while (!stop_) {
            // The wait for the next byte is a wait for the server's close too.
            pollfd polled{peer_.fd(), POLLIN, 0};
            if (::poll(&polled, 1, static_cast<int>(pace.count())) > 0) {
                char byte = 0;
                if (::recv(peer_.fd(), &byte, 1, 0) <= 0) break;
                continue;
            }
            if (!peer_.send("a")) break;
            ++sent_;
        }
        closedAt_ = Clock::now();
        closed_ = !stop_;
    }

    RawHttpClient peer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<bool> closed_{false};
    Clock::time_point firstAt_;
    Clock::time_point closedAt_;
    std::thread thread_;
};

TEST_F(LimitedServer, SlowClientsAreClosedAtTheirDeadlineAndEveryScrapeIsAnswered) {
    ASSERT_EQ(listen(), "");
    // A byte far more often than the deadline: a time-out that restarted with
    // each byte would never end them.
    constexpr auto kPace = 20ms;
    std::vector<std::unique_ptr<SlowClient>> slow;
    for (int k = 0; k < 2; ++k) slow.push_back(std::make_unique<SlowClient>(port, kPace));
    ASSERT_TRUE(
        waitFor(5s, [&] { return slow[0]->bytesSent() >= 3 && slow[1]->bytesSent() >= 3; }));

    for (int k = 0; k < 5; ++k) {
        const auto response = scrape();
        ASSERT_TRUE(response) << "scrape " << k << ": " << httplib::to_string(response.error());
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, page);
    }
    EXPECT_TRUE(waitFor(10s, [&] { return slow[0]->closed() && slow[1]->closed(); }))
        << "the slow clients were never closed";
    for (const auto& client : slow) {
        if (client->closed()) {
            EXPECT_GE(client->lasted(), kLimits.request);
        }
    }
}

TEST_F(LimitedServer, ClientsSendingManyRequestsAndReadingSlowlyOrNotAtAllHoldUpNoScrape) {
    // A page large enough that a reply outlasts the deadline at a slow
    // reader's pace (1 KiB every 10 ms).
    page = std::string(256 * 1024, 'x') + "\n";
    ASSERT_EQ(listen(), "");
    std::string requests;
    for (int k = 0; k < 100; ++k) requests += "GET /metrics HTTP/1.1\r\n\r\n";

    constexpr int kClients = 20;
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.push_back(std::make_unique<RawHttpClient>(port, 4096));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->send(requests));
    }
    // Every other client reads slowly; the rest never read.
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    for (int k = 0; k < kClients; k += 2) {
        readers.emplace_back([&reading, fd = clients[k]->fd()] {
            char chunk[1024];
            while (reading) {
                pollfd polled{fd, POLLIN, 0};
                if (::poll(&polled, 1, 10) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
                std::this_thread::sleep_for(10ms);
            }
        });
    }

    const auto response = scrape();
    reading = false;
    for (std::thread& reader : readers) reader.join();
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, page);
    // Their hundred replies would take minutes at that pace: the server ends
    // each connection at its deadline instead, while the clients still hold them.
    EXPECT_TRUE(waitFor(10s, [&] { return testing::acceptedConnections(port) == 0; }))
        << testing::acceptedConnections(port) << " connections still held";
}

// Sets the process's limit of open descriptors for the test's length.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit wanted = saved_;
        wanted.rlim_cur = soft;
        set_ = soft <= saved_.rlim_max && setrlimit(RLIMIT_NOFILE, &wanted) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    bool set_ = false;
};

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(LimitedServer, AThousandHeldConnectionsLeaveTheProcessItsDescriptorsAndTheScrape) {
    constexpr int kHeld = 1100;
    // Room for the held connections and a little more, as a program has its
    // limit (1024 is common) and a few files of its own: a server taking a
    // descriptor for each connection it is offered would run the process out.
    const DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + kHeld + 128));
    ASSERT_TRUE(limit.set()) << "the hard limit of open descriptors is too low for this test";
    ASSERT_EQ(listen(), "");

    const testing::HeldConnections held(port, kHeld, 5s);
    EXPECT_EQ(held.connected(), kHeld) << "the server's port stopped taking connections";

    // The scrape's connection is taken after every held one.
    const auto response = scrape();
    EXPECT_TRUE(response) << httplib::to_string(response.error());
    if (response) {
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, page);
    }
    const int accepted = testing::acceptedConnections(port);
    EXPECT_GE(accepted, 0) << "the process has no descriptor left to list its descriptors";
    EXPECT_LE(accepted, static_cast<int>(kLimits.connections) + 1)
        << "a newcomer is accepted before the connection it replaces is closed, no more";

    // A file opened, written and closed, as the CSV log is for each line.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qm4200-held-" + std::to_string(::getpid()) + ".csv");
    const std::string line = "1700000000,3,230.00,230.00,230.00,53.500,10.000,35.000\n";
    std::FILE* log = std::fopen(file.c_str(), "a");
    EXPECT_NE(log, nullptr) << "the process has no descriptor left for its log";
    if (log) {
        EXPECT_EQ(std::fwrite(line.data(), 1, line.size(), log), line.size());
        EXPECT_EQ(std::fclose(log), 0);
        EXPECT_EQ(std::filesystem::file_size(file), line.size());
        std::filesystem::remove(file);
    }
}

TEST_F(LimitedServer, NearTheDescriptorLimitAConnectionIsClosedAtOnceAndTheFileStillOpens) {
    ASSERT_EQ(listen(), "");
    const int limitNumber = openDescriptors() + 48;
    const DescriptorLimit limit(static_cast<rlim_t>(limitNumber));
    ASSERT_TRUE(limit.set());
    // Every descriptor number below the last 65 taken, as by a program's own files.
    std::vector<int> taken;
    for (int fd = 0; fd < limitNumber - 66;) {
        fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        taken.push_back(fd);
    }

    RawHttpClient peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send("GET /metrics HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(peer.replies({false}, 2s).empty()) << "the server took one of the last descriptors";
    EXPECT_TRUE(peer.closedWithin(5s));
    std::FILE* file = std::fopen("/dev/null", "w");
    EXPECT_NE(file, nullptr);
    if (file) std::fclose(file);
    for (const int fd : taken) ::close(fd);
}

}  // namespace
}  // namespace qm4200
