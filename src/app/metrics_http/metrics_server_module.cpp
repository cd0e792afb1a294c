// The module that carries the HTTP server, so a program that does not serve
// the page never loads the HTTP library (nor the TLS and compression libraries
// it brings).
#include "app/metrics_http/metrics_server_module.h"

#include "app/metrics_http/httplib_metrics_server.h"

extern "C" __attribute__((visibility("default"))) qm4200::MetricsServer*
qm4200_new_metrics_server() {
    return new qm4200::HttplibMetricsServer;
}
