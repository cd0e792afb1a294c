// The metrics page's HTTP server in this process: the page and its content
// type on /metrics only, a port already taken refused with a reason, a
// scraper that connects and sends nothing holding up neither another scrape
// nor the server's stop, and the exchanges a library client never makes
// (requests sent together, a shut sending side, bodies, malformed requests)
// on a plain socket; and the module loader's reason when the module is not
// beside the program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/metrics_http/http_request.h"
#include "app/metrics_http/load_metrics_server.h"
#include "app/metrics_http/metrics_http_server.h"
#include "app/metrics_http/metrics_server_module.h"
#include "present/metrics_page.h"
#include "support/free_port.h"
#include "support/raw_http_client.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::RawHttpClient;
using testing::SeenReply;

const std::string kPage = "qm4200_module_up{bus=\"b\",address=\"3\"} 1\n";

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
            return kPage;
        });
    }

    std::atomic<int> renders{0};
    MetricsHttpServer server;
    ListenAddress address;
    httplib::Client client;
};

TEST_F(MetricsServerTest, ServesTheFreshPageOnMetricsOnly) {
    ASSERT_EQ(listen(), "");
    for (int k = 1; k <= 2; ++k) {
        const auto response = client.Get("/metrics");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, kPage);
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
    MetricsHttpServer second;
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

    // The stop ends though the stuck connection is still open.
    const auto stopping = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - stopping, 4s);
    ::close(stuck);
    EXPECT_FALSE(client.Get("/metrics")) << "nothing serves after the stop";
}

// One exchange on a plain socket: the bytes sent in one write, whether the
// sending side is shut after them, the replies expected in order, and whether
// the server then ends the connection (else the connection takes one more
// scrape).
struct Exchange {
    struct Reply {
        int status;
        bool head = false;  // answers a HEAD: the page's length, no body
    };
    const char* what;
    std::string sent;
    bool shutAfter;
    std::vector<Reply> replies;
    bool closes;
};

TEST_F(MetricsServerTest, EveryRequestOfAWriteIsAnsweredInOrderAndABadOneEndsTheConnection) {
    ASSERT_EQ(listen(), "");
    const std::string scrape = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string three =
        scrape + "GET /other HTTP/1.1\r\n\r\n" + "HEAD /metrics HTTP/1.1\r\n\r\n";
    const std::vector<Exchange> exchanges = {
        {"a scrape", scrape, false, {{200}}, false},
        {"a scrape, the sending side shut after it", scrape, true, {{200}}, true},
        {"three requests in one write", three, false, {{200}, {404}, {200, true}}, false},
        {"three requests in one write, the sending side shut after them",
         three,
         true,
         {{200}, {404}, {200, true}},
         true},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", false, {{200}}, true},
        {"Connection: close",
         "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n",
         false,
         {{200}},
         true},
        {"a body dropped, then the next request",
         "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + scrape,
         false,
         {{405}, {200}},
         false},
        {"a chunked body and its trailer dropped, then an encoded path with a query",
         "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n"
         "10\r\n0123456789abcdef\r\n0\r\nT: t\r\n\r\nGET /%6detrics?x=1 HTTP/1.1\r\n\r\n",
         false,
         {{404}, {200}},
         false},
        {"not a request", "garbage\r\n\r\n", false, {{400}}, true},
        {"a request, then garbage", scrape + "garbage\r\n\r\n", false, {{200}, {400}}, true},
        {"an unknown version", "GET /metrics HTTP/2.0\r\n\r\n", false, {{400}}, true},
        {"lines ended by a bare LF", "GET /metrics HTTP/1.1\n\n", false, {{400}}, true},
        {"a field without a colon",
         "GET /metrics HTTP/1.1\r\nHost x\r\n\r\n",
         false,
         {{400}},
         true},
        {"a request line too long",
         "GET /" + std::string(kLargestRequestLine, 'a') + " HTTP/1.1\r\n\r\n",
         false,
         {{414}},
         true},
        {"a body too large",
         "POST /metrics HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
         false,
         {{413}},
         true},
        {"a length and chunks both",
         "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         false,
         {{400}},
         true},
        {"a coding other than chunked",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         false,
         {{501}},
         true},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.what);
        RawHttpClient peer(address.port);
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send(exchange.sent));
        if (exchange.shutAfter) peer.shutdownSending();
        std::vector<bool> heads;
        for (const Exchange::Reply& reply : exchange.replies) heads.push_back(reply.head);
        const std::vector<SeenReply> seen = peer.replies(heads, 5s);
        EXPECT_EQ(seen.size(), exchange.replies.size());
        if (seen.size() != exchange.replies.size()) continue;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            const Exchange::Reply& expected = exchange.replies[k];
            EXPECT_EQ(seen[k].status, expected.status) << k;
            const bool closing = exchange.closes && k + 1 == seen.size();
            // A shut sending side may be seen after the reply is made.
            if (!closing) {
                EXPECT_NE(seen[k].header("connection"), "close") << k;
            } else if (!exchange.shutAfter) {
                EXPECT_EQ(seen[k].header("connection"), "close") << k;
            }
            if (expected.status == 200) {
                EXPECT_EQ(seen[k].header("content-type"), kMetricsContentType) << k;
                EXPECT_EQ(seen[k].header("content-length"), std::to_string(kPage.size())) << k;
                EXPECT_EQ(seen[k].body, expected.head ? "" : kPage) << k;
            } else {
                EXPECT_EQ(seen[k].header("content-length"), "0") << k;
            }
            if (expected.status == 405) {
                EXPECT_EQ(seen[k].header("allow"), "GET, HEAD") << k;
            }
        }
        if (exchange.closes) {
            EXPECT_TRUE(peer.closedWithin(5s));
        } else {
            EXPECT_TRUE(peer.send(scrape));
            const std::vector<SeenReply> next = peer.replies({false}, 5s);
            EXPECT_EQ(next.size(), 1u) << "the connection stays open for the next scrape";
            if (!next.empty()) {
                EXPECT_EQ(next[0].body, kPage);
            }
        }
    }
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
