// The HTTP server of the metrics page, as the application sees it: "/metrics"
// on one address, rendered from whatever render returns (the latest snapshot)
// on the server's own thread, so no lock of the worker is held while a
// scraper reads. The server itself is a backend (a module on Linux, see
// app/metrics_http), so a program loads it only when it is asked to serve the
// page; a build without one says so instead.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/metrics_options.h"

namespace qm4200 {

class MetricsServer {
  public:
    using Render = std::function<std::string()>;

    virtual ~MetricsServer() = default;
    // Binds address and starts serving the page render returns; an error
    // text when it cannot (the port in use, an address not of this machine),
    // else empty.
    virtual std::string listen(const ListenAddress& address, Render render) = 0;
    // Stops serving and waits for the server's thread; the destructor does too.
    virtual void stop() = 0;
};

// A server made for the program, or why it has none.
struct MadeMetricsServer {
    std::unique_ptr<MetricsServer> server;
    std::string error;
};
// How a program makes its server; an empty one: the build has none.
using MakeMetricsServer = std::function<MadeMetricsServer()>;

// What --serve-metrics says in a build that has no HTTP server.
inline constexpr const char* kNoMetricsServerText =
    "--serve-metrics is not available in this build (it has no HTTP library); "
    "--metrics-file writes the same page";

}  // namespace qm4200
