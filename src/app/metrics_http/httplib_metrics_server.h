// The metrics page's HTTP server on cpp-httplib: threads of its own with read
// and write time-outs, so a slow or stuck scraper holds up at most one of its
// threads and never the worker.
#pragma once

#include <memory>

#include "app/metrics_server.h"

namespace qm4200 {

class HttplibMetricsServer final : public MetricsServer {
  public:
    HttplibMetricsServer();
    ~HttplibMetricsServer() override;
    HttplibMetricsServer(const HttplibMetricsServer&) = delete;
    HttplibMetricsServer& operator=(const HttplibMetricsServer&) = delete;

    std::string listen(const ListenAddress& address, Render render) override;
    void stop() override;

  private:
    struct Serving;
    std::unique_ptr<Serving> serving_;
};

}  // namespace qm4200
