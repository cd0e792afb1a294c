// Reading of the metrics options.
#include "app/metrics_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/option_reader.h"

namespace qm4200 {
namespace {

// Four numbers 0..255 with three dots between them; gives the first.
std::optional<int> ipv4FirstPart(const std::string& host) {
    int parts = 0;
    // Holds -1 until the first part is read; it is returned only once four parts were counted.
    int first = -1;
    const char* at = host.data();
    const char* end = host.data() + host.size();
    while (at < end) {
        int part = 0;
        const auto [next, error] = std::from_chars(at, end, part);
        // At most three digits a part, so "001" reads as 1 but "0001" is refused; "256" fails the
        // range.
        if (error != std::errc() || next == at || next - at > 3 || part > 255) return std::nullopt;
        if (parts == 0) first = part;
        ++parts;
        at = next;
        if (at == end) break;
        // Text left after the fourth part is refused even when it starts with a dot, as in
        // "1.2.3.4.5".
        if (*at != '.' || parts == 4) return std::nullopt;
        ++at;
        if (at == end) return std::nullopt;
    }
    // An empty host never enters the loop and ends here with no parts, as "127.1" does with two.
    if (parts != 4) return std::nullopt;
    return first;
}

bool isHostName(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    // The last colon splits, since an IPv6 host holds colons itself: "[::1]:9464" gives "[::1]"
    // and "9464".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.empty() ||
            host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            host.find(':') == std::string::npos) {
            return std::nullopt;
        }
    } else if (!ipv4FirstPart(host) && !isHostName(host)) {
        // An IPv6 address without brackets ends here: "::1:9464" leaves the host "::1", whose
        // colons fit neither form.
        return std::nullopt;
    } else if (host.find_first_not_of("0123456789.") == std::string::npos && !ipv4FirstPart(host)) {
        return std::nullopt;  // digits and dots that are not an IPv4 address
    }
    int port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be the number: "9464x" stops before the end, and an empty or overflowing
    // port sets error.
    if (error != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535) {
        return std::nullopt;
    }
    return ListenAddress{host, port};
}

bool isLoopbackHost(const std::string& host) {
    // Compared as exact text, so another spelling such as "LOCALHOST" counts as beyond the
    // loopback.
    if (host == "localhost" || host == "::1") return true;
    const std::optional<int> first = ipv4FirstPart(host);
    return first && *first == 127;
}

// The reader keeps these lambdas, which hold options by reference, so options must live as long as
// the reader may run them.
void declareMetricsOptions(OptionReader& reader, MetricsOptions& options) {
    reader.flag("--serve-metrics-any", [&options] { options.anyAddress = true; });
    reader.value("--serve-metrics", "--serve-metrics needs HOST:PORT",
                 [&options](const std::string& address) {
                     // A repeated option replaces the earlier address.
                     options.listen = parseListenAddress(address);
                     if (options.listen) return std::string();
                     return "--serve-metrics needs HOST:PORT (such as 127.0.0.1:9464, port 1 to "
                            "65535), not '" +
                            address + "'";
                 });
    reader.value("--metrics-file", "--metrics-file needs a path",
                 [&options](const std::string& path) {
                     // An empty word can follow the option, or nothing can follow
                     // "--metrics-file=" where joined values are allowed.
                     if (path.empty()) return std::string("--metrics-file needs a path");
                     options.file = path;
                     return std::string();
                 });
}

std::string checkMetricsOptions(const MetricsOptions& options) {
    if (options.listen && !options.anyAddress && !isLoopbackHost(options.listen->host)) {
        return "--serve-metrics " + options.listen->host +
               " is not the loopback: add --serve-metrics-any to serve the page to other machines";
    }
    if (options.anyAddress && !options.listen) return "--serve-metrics-any needs --serve-metrics";
    return {};
}

}  // namespace qm4200
