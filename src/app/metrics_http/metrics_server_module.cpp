// The module that carries the HTTP server, so a program that does not serve
// the page never loads it (nor starts its thread).
#include "app/metrics_http/metrics_server_module.h"

#include "app/metrics_http/metrics_http_server.h"

extern "C" __attribute__((visibility("default"))) qm4200::MetricsServer*
qm4200_new_metrics_server() {
    return new qm4200::MetricsHttpServer;
}
