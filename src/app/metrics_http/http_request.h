// HTTP/1.1 as the metrics page's server speaks it, on bytes only: one request
// taken from the front of what a connection has received (so several sent in
// one write are taken one after the other), and the reply to it. The server's
// loop only moves these bytes between sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qm4200 {

// The longest request line taken (a longer one is answered 414).
inline constexpr std::size_t kLargestRequestLine = 8 * 1024;
// The longest request head, request line and header fields (longer: 400).
inline constexpr std::size_t kLargestRequestHead = 16 * 1024;
// The most bytes one request may take, its body and the body's framing
// included (more: 413). A scrape sends no body; one that comes is read and dropped.
inline constexpr std::size_t kLargestRequest = 80 * 1024;

// The path the page is served on.
inline constexpr std::string_view kMetricsPath = "/metrics";

struct HttpRequest {
    std::string method;
    std::string path;       // the target's path, percent-decoded, without its query
    bool keepAlive = true;  // whether the connection stays open after the reply
};

struct HttpRequestRead {
    enum class Status {
        incomplete,  // more bytes are needed
        complete,    // request holds it, and it took length bytes
        refused,     // malformed or too large: answer refusal, then close
    };
    Status status = Status::incomplete;
    HttpRequest request;
    std::size_t length = 0;
    int refusal = 0;
};

// The first request of received. Never reads past received's end, whatever
// it holds; a request that would take more than kLargestRequest bytes is
// refused as soon as that is known.
HttpRequestRead readHttpRequest(std::string_view received);

struct HttpReply {
    std::string bytes;
    bool close = false;  // the connection ends after these bytes
};

// The reply to request: on GET and HEAD of kMetricsPath the page (HEAD: its
// length only) with the metrics content type; 405 for another method there;
// 404 for any other path; 500 when page throws. A kept-alive connection's
// reply says it stays open for keepAliveSeconds.
HttpReply answerHttpRequest(const HttpRequest& request, const std::function<std::string()>& page,
                            long keepAliveSeconds);
// The reply to a refused request (a status readHttpRequest gives); it closes.
HttpReply refusalReply(int status);

}  // namespace qm4200
