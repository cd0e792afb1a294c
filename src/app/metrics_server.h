// The HTTP server of the metrics page: "/metrics" on one address, served on
// threads of its own with read and write time-outs, so a slow or stuck
// scraper holds up at most one of its threads and never the worker. The page
// is rendered on the server's thread from whatever render returns (the
// latest snapshot), so no lock of the worker is held while a scraper reads.
// Built on cpp-httplib where the build has it; elsewhere (the Windows build)
// listen says the server is not available.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/metrics_options.h"

namespace qm4200 {

class MetricsServer {
  public:
    using Render = std::function<std::string()>;

    explicit MetricsServer(Render render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds address and starts serving; an error text when it cannot (the
    // port in use, an address not of this machine), else empty.
    std::string listen(const ListenAddress& address);
    // Stops serving and waits for the server's threads; also done by the destructor.
    void stop();

  private:
    struct Serving;
    Render render_;
    std::unique_ptr<Serving> serving_;
};

}  // namespace qm4200
