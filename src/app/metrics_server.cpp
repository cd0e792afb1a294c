// The metrics page's HTTP server.
#include "app/metrics_server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "present/metrics_page.h"

#ifdef QM4200_HAVE_HTTP_SERVER
#include <httplib.h>
#endif

namespace qm4200 {

#ifdef QM4200_HAVE_HTTP_SERVER
namespace {

// A scraper that sends nothing, or reads nothing, for this long is dropped.
constexpr auto kScrapeTimeout = std::chrono::seconds(2);
// A kept-alive connection with no request for this long is closed.
constexpr std::time_t kKeepAliveSeconds = 5;
// Scrapes served at once: a stuck one leaves the other free.
constexpr std::size_t kServerThreads = 2;
// The largest request taken: a scrape sends a few headers, no body.
constexpr std::size_t kLargestRequest = 64 * 1024;

}  // namespace

struct MetricsServer::Serving {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> ended{false};
};

MetricsServer::MetricsServer(Render render) : render_(std::move(render)) {}

MetricsServer::~MetricsServer() {
    stop();
}

std::string MetricsServer::listen(const ListenAddress& address) {
    stop();
    auto serving = std::make_unique<Serving>();
    httplib::Server& server = serving->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_read_timeout(kScrapeTimeout);
    server.set_write_timeout(kScrapeTimeout);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_payload_max_length(kLargestRequest);
    // Address reuse only: the library's default adds SO_REUSEPORT, with which
    // a second exporter on the same port would bind too and take every other
    // scrape, instead of being told the port is in use.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof yes);
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(render_(), std::string(kMetricsContentType));
    });
    if (!server.bind_to_port(address.host, address.port)) {
        return "cannot serve metrics on " + address.host + ":" + std::to_string(address.port) +
               " (the port is in use, or the address is not one of this machine's)";
    }
    std::atomic<bool>& ended = serving->ended;
    serving->thread = std::thread([&server, &ended] {
        server.listen_after_bind();
        ended = true;
    });
    // A stop before the server runs would be lost, and the thread never end.
    while (!server.is_running() && !ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    serving_ = std::move(serving);
    return {};
}

void MetricsServer::stop() {
    if (!serving_) return;
    serving_->server.stop();
    if (serving_->thread.joinable()) serving_->thread.join();
    serving_.reset();
}

#else

struct MetricsServer::Serving {};

MetricsServer::MetricsServer(Render render) : render_(std::move(render)) {}

MetricsServer::~MetricsServer() = default;

std::string MetricsServer::listen(const ListenAddress&) {
    return "--serve-metrics is not available in this build (it has no HTTP library); "
           "--metrics-file writes the same page";
}

void MetricsServer::stop() {}

#endif

}  // namespace qm4200
