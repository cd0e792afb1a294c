// The metrics page's HTTP server on cpp-httplib.
#include "app/metrics_http/httplib_metrics_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "present/metrics_page.h"

namespace qm4200 {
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

struct HttplibMetricsServer::Serving {
    Render render;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> ended{false};
};

HttplibMetricsServer::HttplibMetricsServer() = default;

HttplibMetricsServer::~HttplibMetricsServer() {
    stop();
}

std::string HttplibMetricsServer::listen(const ListenAddress& address, Render render) {
    stop();
    auto serving = std::make_unique<Serving>();
    serving->render = std::move(render);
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
    const Render& page = serving->render;
    server.Get("/metrics", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page(), std::string(kMetricsContentType));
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

void HttplibMetricsServer::stop() {
    if (!serving_) return;
    serving_->server.stop();
    if (serving_->thread.joinable()) serving_->thread.join();
    serving_.reset();
}

}  // namespace qm4200
