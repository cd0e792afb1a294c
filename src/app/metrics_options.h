// The metrics options both programs take:
//   --serve-metrics HOST:PORT  serve "/metrics" on that address; HOST is an IPv4
//                              address, "localhost" or an IPv6 address in brackets
//   --serve-metrics-any        allow a HOST that is not the loopback (the page
//                              then reaches every machine that reaches this one)
//   --metrics-file PATH        write the page to PATH after every poll
#pragma once

#include <optional>
#include <string>

// The help's group of the metrics options, the same in every program that
// takes them: string literals, so that each program's help stays one constant.
#define QM4200_METRICS_OPTIONS_HELP                                                     \
    "Metrics:\n"                                                                        \
    "  --serve-metrics HOST:PORT  serve the metrics page on HOST:PORT (the loopback,\n" \
    "                      unless --serve-metrics-any is given too)\n"                  \
    "  --serve-metrics-any let --serve-metrics take an address beyond the loopback\n"   \
    "  --metrics-file PATH write the metrics page to PATH after every poll\n"

namespace qm4200 {

class OptionReader;

struct ListenAddress {
    std::string host;  // without brackets
    int port = 0;      // 1..65535
    bool operator==(const ListenAddress&) const = default;
};

struct MetricsOptions {
    std::optional<ListenAddress> listen;
    bool anyAddress = false;
    std::optional<std::string> file;

    bool wanted() const { return listen.has_value() || file.has_value(); }
};

// HOST:PORT as --serve-metrics takes it; empty when it is malformed.
std::optional<ListenAddress> parseListenAddress(const std::string& text);
// 127.0.0.0/8, "localhost" and ::1.
bool isLoopbackHost(const std::string& host);

// Declares the three metrics options, read into options: one definition for
// every program that takes them.
void declareMetricsOptions(OptionReader& reader, MetricsOptions& options);
// Once every option is read: an error when the options do not go together
// (a non-loopback address not allowed with --serve-metrics-any), else empty.
std::string checkMetricsOptions(const MetricsOptions& options);

}  // namespace qm4200
