// The metrics page's HTTP server in this process: the page and its content
// type on /metrics only, a port already taken refused with a reason, and a
// scraper that connects and sends nothing holding up neither another scrape
// nor the server's stop; and the module loader's reason when the module is
// not beside the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "app/metrics_http/httplib_metrics_server.h"
#include "app/metrics_http/load_metrics_server.h"
#include "app/metrics_http/metrics_server_module.h"
#include "present/metrics_page.h"
#include "support/free_port.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback address nobody serves now (the kernel's choice of port).
ListenAddress freeLoopback() {
    return {"127.0.0.1", qm4200::testing::freeLoopbackPort()};
}

class MetricsServerTest : public ::testing::Test {
  protected:
    MetricsServerTest() : address(freeLoopback()), client(address.host, address.port) {
        client.set_connection_timeout(1s);
        client.set_read_timeout(5s);
    }

    std::string listen() {
        return server.listen(address, [this] {
            ++renders;
            return std::string("qm4200_module_up{bus=\"b\",address=\"3\"} 1\n");
        });
    }

    std::atomic<int> renders{0};
    HttplibMetricsServer server;
    ListenAddress address;
    httplib::Client client;
};

TEST_F(MetricsServerTest, ServesTheFreshPageOnMetricsOnly) {
    ASSERT_EQ(listen(), "");
    for (int k = 1; k <= 2; ++k) {
        const auto response = client.Get("/metrics");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "qm4200_module_up{bus=\"b\",address=\"3\"} 1\n");
        EXPECT_EQ(response->get_header_value("Content-Type"), kMetricsContentType);
        EXPECT_EQ(renders, k) << "each scrape renders the latest page";
    }
    const auto other = client.Get("/");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    const auto posted = client.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
}

TEST_F(MetricsServerTest, APortInUseIsRefusedWithTheAddress) {
    ASSERT_EQ(listen(), "");
    HttplibMetricsServer second;
    const std::string error = second.listen(address, [] { return std::string(); });
    EXPECT_NE(
        error.find("cannot serve metrics on " + address.host + ":" + std::to_string(address.port)),
        std::string::npos)
        << error;
    EXPECT_TRUE(client.Get("/metrics")) << "the first server still serves";
}

TEST_F(MetricsServerTest, AStuckScraperHoldsUpNeitherAnotherScrapeNorTheStop) {
    ASSERT_EQ(listen(), "");
    // Connects and sends half a request line, then nothing.
    const int stuck = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(address.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::write(stuck, "GET /met", 8), 8);

    const auto start = Clock::now();
    const auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_LT(Clock::now() - start, 1s) << "the scrape waited for the stuck one";

    // The stuck connection is dropped after the read time-out, so the stop ends.
    const auto stopping = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - stopping, 4s);
    ::close(stuck);
    EXPECT_FALSE(client.Get("/metrics")) << "nothing serves after the stop";
}

// This test program has no module beside it, as a program copied away from
// its build would not.
TEST(MetricsServerModule, AMissingModuleIsTheReasonNotACrash) {
    const MadeMetricsServer made = loadMetricsServerModule();
    EXPECT_EQ(made.server, nullptr);
    EXPECT_NE(made.error.find("cannot serve metrics: "), std::string::npos) << made.error;
    EXPECT_NE(made.error.find(QM4200_METRICS_MODULE_FILE), std::string::npos) << made.error;
}

}  // namespace
}  // namespace qm4200
