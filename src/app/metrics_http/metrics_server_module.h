// What the metrics server's module and the program that loads it agree on:
// the module's file name and the one function it exports.
#pragma once

namespace qm4200 {
class MetricsServer;
}

// The module's file, beside the program's own.
#define QM4200_METRICS_MODULE_FILE "libqm4200-metrics-server.so"
// Its factory: a new server the caller owns.
#define QM4200_METRICS_MODULE_FACTORY "qm4200_new_metrics_server"
extern "C" qm4200::MetricsServer* qm4200_new_metrics_server();
