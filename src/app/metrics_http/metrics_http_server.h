// The metrics page's HTTP server: one thread of its own polling non-blocking
// sockets, so no client, however slow or hostile, holds up a scrape or the
// worker. It holds a few connections at most, so it never takes the
// descriptors the program's files (the CSV log, the metrics file) need: a
// connection past the limit replaces the one idle longest (else the one whose
// request began first). Every request is answered within a deadline from its
// first byte to its reply's last, or its connection is closed; requests sent
// in one write are answered in order, and a client that shuts its sending side
// after its request still gets the whole reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/metrics_server.h"

namespace qm4200 {

struct MetricsServerLimits {
    // Connections held at once.
    std::size_t connections = 16;
    // From a request's first byte to its reply's last; requests sent together
    // share the deadline of the first.
    std::chrono::milliseconds request{3000};
    // A connection waiting for its first or next request.
    std::chrono::milliseconds idle{5000};
};

class MetricsHttpServer final : public MetricsServer {
  public:
    explicit MetricsHttpServer(MetricsServerLimits limits = {});
    ~MetricsHttpServer() override;
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    std::string listen(const ListenAddress& address, Render render) override;
    void stop() override;

  private:
    struct Serving;
    MetricsServerLimits limits_;
    std::unique_ptr<Serving> serving_;
};

}  // namespace qm4200
