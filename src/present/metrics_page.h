// The metrics page in the Prometheus text format (version 0.0.4), made from a
// snapshot of the bus and nothing else: the same text for the HTTP server's
// "/metrics" and for the textfile collector's file. Every family has the
// labels bus (the port) and address; a reading that has no answer is left
// out, never shown as 0.
#pragma once

#include <string>
#include <string_view>

#include "rectifier/metrics_snapshot.h"

namespace qm4200 {

// The content type the page is served with.
constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the text format demands it: backslash, double quote and
// line feed escaped ("\\", "\"", "\n"); a byte that is not part of a valid
// UTF-8 character becomes U+FFFD, which the format's readers require.
std::string escapeLabelValue(std::string_view value);

// The bus label's value: the port as the user names it. A Windows device
// path loses its "\\.\" ("\\.\COM5" -> "COM5"); any other path stays as it is
// ("/dev/ttyUSB0").
std::string busLabel(std::string_view path);

// The whole page, each family with its HELP and TYPE lines, modules in table order.
std::string metricsPage(const MetricsSnapshot& snapshot);

}  // namespace qm4200
