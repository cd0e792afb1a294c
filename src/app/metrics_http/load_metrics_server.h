// Makes the metrics page's HTTP server by loading its module from beside the
// running program; a module missing or broken is said as the reason.
#pragma once

#include "app/metrics_server.h"

namespace qm4200 {

MadeMetricsServer loadMetricsServerModule();

}  // namespace qm4200
