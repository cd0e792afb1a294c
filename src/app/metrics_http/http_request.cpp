// Taking HTTP/1.1 requests from received bytes, and the replies of the
// metrics page's server.
#include "app/metrics_http/http_request.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "present/metrics_page.h"

namespace qm4200 {
namespace {

using Status = HttpRequestRead::Status;

constexpr std::string_view kLineEnd = "\r\n";
// Its first half is the end of the last head line, so a request line with no fields after it
// matches as well.
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// The longest chunk-size line of a chunked body (its size and extensions).
constexpr std::size_t kLargestChunkLine = 1024;
// Hex digits of a chunk's size: more would not fit kLargestRequest anyway.
constexpr std::size_t kLongestChunkSize = 8;

HttpRequestRead incomplete() {
    return {};
}

// The status is the HTTP code for refusalReply(); length is not set, as the end of a refused
// request is not known.
HttpRequestRead refused(int status) {
    HttpRequestRead read;
    read.status = Status::refused;
    read.refusal = status;
    return read;
}

bool isTokenChar(char c) {
    // The cast is needed because isalnum() is undefined for negative values, which a plain char
    // above 0x7F can have.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Comparing the sizes first keeps std::equal, which is given no end for b, from reading past
    // it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether a comma-separated field value holds token, in any case.
bool listHolds(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // Without a comma the count is npos and substr() takes the rest, so the last element is
        // compared before the loop ends.
        if (equalsIgnoringCase(trimmed(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The target's path without its query, "%XX" decoded; a '%' without two hex
// digits after it stays as it is.
std::string decodedPath(std::string_view target) {
    // The query is cut before decoding, so an encoded "%3F" becomes a '?' in the path and does not
    // end it.
    target = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t k = 0; k < target.size(); ++k) {
        // "/a%20b" becomes "/a b", while "/a%2" is kept because two characters must follow the
        // '%'. Decoded output is not scanned again, so "%2541" gives "%41".
        if (target[k] == '%' && k + 2 < target.size() && hexValue(target[k + 1]) >= 0 &&
            hexValue(target[k + 2]) >= 0) {
            path += static_cast<char>(hexValue(target[k + 1]) * 16 + hexValue(target[k + 2]));
            k += 2;
        } else {
            path += target[k];
        }
    }
    return path;
}

// The end of a chunked body that begins at received[at]: set in read.length
// when the whole body is there.
HttpRequestRead readChunkedBody(std::string_view received, std::size_t at) {
    for (;;) {
        if (at > kLargestRequest) return refused(413);
        const std::size_t lineEnd = received.find(kLineEnd, at);
        if (lineEnd == std::string_view::npos) {
            // The limit applies to an unfinished line too, so a sender that never ends it is
            // refused instead of waited for.
            if (received.size() - at > kLargestChunkLine) return refused(400);
            return incomplete();
        }
        if (lineEnd - at > kLargestChunkLine) return refused(400);
        const std::string_view line = received.substr(at, lineEnd - at);
        // The size ends at an extension or blank: "1a;x" has two digits and gives 1 * 16 + 10 =
        // 26. A line without either is all digits, and hexValue() refuses whatever is not one.
        const std::size_t digits = std::min(line.find_first_of("; \t"), line.size());
        if (digits == 0 || digits > kLongestChunkSize) return refused(400);
        std::size_t size = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const int digit = hexValue(line[k]);
            if (digit < 0) return refused(400);
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        at = lineEnd + kLineEnd.size();
        // The chunk of size 0 ends the data and has no data line end of its own; the trailer
        // follows directly.
        if (size == 0) break;
        // Checked before asking for more bytes, so a chunk that is too large is refused as soon as
        // its size line is there.
        if (at + size + kLineEnd.size() > kLargestRequest) return refused(413);
        if (received.size() < at + size + kLineEnd.size()) return incomplete();
        if (received.substr(at + size, kLineEnd.size()) != kLineEnd) return refused(400);
        // For "5\r\nhello\r\n" at offset 0, at is 3 after the size line and 10 here, the start of
        // the next size line.
        at += size + kLineEnd.size();
    }
    // Trailer fields, up to an empty line.
    for (;;) {
        if (at > kLargestRequest) return refused(413);
        const std::size_t lineEnd = received.find(kLineEnd, at);
        if (lineEnd == std::string_view::npos) {
            return received.size() - at > kLargestRequestHead ? refused(400) : incomplete();
        }
        // A line end right at the start of a line is the empty line that closes the body. Trailer
        // fields before it are passed over unread.
        const bool last = lineEnd == at;
        at = lineEnd + kLineEnd.size();
        if (last) break;
    }
    HttpRequestRead read;
    read.status = Status::complete;
    read.length = at;
    return read;
}

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Error";
    }
}

}  // namespace

// Keeps nothing between calls: received must begin where the request does, and is parsed from
// there each time. The length of a complete request includes the empty lines skipped before it, so
// the bytes after it belong to the next request.
HttpRequestRead readHttpRequest(std::string_view received) {
    // Empty lines before a request line are skipped, as clients may send one
    // after a body.
    std::size_t start = 0;
    while (received.substr(start, kLineEnd.size()) == kLineEnd) {
        start += kLineEnd.size();
        if (start > kLargestRequestHead) return refused(400);
    }
    const std::string_view rest = received.substr(start);
    // Lines end in CRLF: a request line ended by a bare LF is refused at once.
    const std::size_t firstLf = rest.find('\n');
    if (firstLf != std::string_view::npos && (firstLf == 0 || rest[firstLf - 1] != '\r')) {
        return refused(400);
    }
    const std::size_t lineEnd = rest.find(kLineEnd);
    if (lineEnd == std::string_view::npos) {
        // The limits are tested on unfinished input as well, so a request line or head that never
        // ends cannot be collected without bound.
        return rest.size() > kLargestRequestLine ? refused(414) : incomplete();
    }
    if (lineEnd > kLargestRequestLine) return refused(414);
    const std::size_t headEnd = rest.find(kHeadEnd);
    if (headEnd == std::string_view::npos) {
        return rest.size() > kLargestRequestHead ? refused(400) : incomplete();
    }
    if (headEnd + kHeadEnd.size() > kLargestRequestHead) return refused(400);

    // method SP target SP version
    const std::string_view line = rest.substr(0, lineEnd);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 =
        space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    // Exactly two spaces are accepted: "GET /a b HTTP/1.1" has three and is refused rather than
    // guessed at.
    if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
        return refused(400);
    }
    const std::string_view method = line.substr(0, space1);
    const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = line.substr(space2 + 1);
    // Spaces, control characters and DEL are refused, while bytes from 0x80 up pass.
    const bool targetPrintable = std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
    });
    if (!isToken(method) || target.empty() || !targetPrintable) return refused(400);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refused(400);

    HttpRequestRead read;
    // HTTP/1.1 connections persist by default and HTTP/1.0 ones do not; Connection fields can
    // change either below.
    read.request.keepAlive = version == "HTTP/1.1";
    bool closeAsked = false;
    bool keepAliveAsked = false;
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    std::size_t at = lineEnd + kLineEnd.size();
    // The last field's line end is the first half of kHeadEnd, so the bound lies just after it.
    // Without fields headEnd equals lineEnd and the loop does not run.
    while (at < headEnd + kLineEnd.size()) {
        const std::size_t end = rest.find(kLineEnd, at);
        const std::string_view field = rest.substr(at, end - at);
        at = end + kLineEnd.size();
        const std::size_t colon = field.find(':');
        // The name must be a token right up to the colon, which refuses "Host :" and continuation
        // lines that begin with a blank.
        if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
            return refused(400);
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trimmed(field.substr(colon + 1));
        // The explicit length 3 puts the NUL in the set; from the literal alone the view would
        // stop before it. Lone CRs and LFs are refused here too.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            return refused(400);
        }
        if (equalsIgnoringCase(name, "Connection")) {
            closeAsked = closeAsked || listHolds(value, "close");
            keepAliveAsked = keepAliveAsked || listHolds(value, "keep-alive");
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 10 ||
                value.find_first_not_of("0123456789") != std::string_view::npos) {
                return refused(400);
            }
            const std::size_t length = std::stoul(std::string(value));
            // A repeated field is accepted when it gives the same number; two different ones would
            // leave the end of the body unclear.
            if (contentLength && *contentLength != length) return refused(400);
            contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            // Chunked is the one coding an HTTP/1.1 server must take.
            if (!equalsIgnoringCase(value, "chunked")) return refused(501);
            if (chunked) return refused(400);
            chunked = true;
        }
    }
    // Each of the two would set the body's end, so a request with both is refused instead of
    // preferring one.
    if (chunked && contentLength) return refused(400);
    // "close" wins over "keep-alive" whatever their order or field, which is why both are
    // collected before deciding.
    if (closeAsked) {
        read.request.keepAlive = false;
    } else if (keepAliveAsked) {
        read.request.keepAlive = true;
    }
    read.request.method = std::string(method);
    read.request.path = decodedPath(target);

    // headEnd counts from rest, so start is added to get back to an offset in received.
    const std::size_t bodyStart = start + headEnd + kHeadEnd.size();
    if (chunked) {
        HttpRequestRead body = readChunkedBody(received, bodyStart);
        if (body.status != Status::complete) return body;
        read.length = body.length;
    } else {
        const std::size_t length = contentLength.value_or(0);
        // Subtracting keeps a huge length from wrapping the sum. It needs kLargestRequest to be no
        // less than bodyStart, which the checks above hold to at most twice kLargestRequestHead.
        if (length > kLargestRequest - bodyStart) return refused(413);
        if (received.size() < bodyStart + length) return incomplete();
        read.length = bodyStart + length;
    }
    read.status = Status::complete;
    return read;
}

// The page is made only for GET or HEAD on kMetricsPath; another method there gets 405 and another
// path 404, whatever its method.
HttpReply answerHttpRequest(const HttpRequest& request, const std::function<std::string()>& page,
                            long keepAliveSeconds) {
    int status = 404;
    std::string body;
    if (request.path == kMetricsPath) {
        if (request.method == "GET" || request.method == "HEAD") {
            try {
                body = page();
                status = 200;
            } catch (...) {
                status = 500;
            }
        } else {
            status = 405;
        }
    }
    HttpReply reply;
    reply.close = !request.keepAlive;
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    if (status == 405) reply.bytes += "Allow: GET, HEAD\r\n";
    // For HEAD this is still the size of the page, as a GET would report it, though the body is
    // left out at the end.
    reply.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 200) {
        reply.bytes += "Content-Type: " + std::string(kMetricsContentType) + "\r\n";
    }
    reply.bytes += reply.close ? std::string("Connection: close\r\n")
                               : "Keep-Alive: timeout=" + std::to_string(keepAliveSeconds) + "\r\n";
    reply.bytes += "\r\n";
    if (request.method != "HEAD") reply.bytes += body;
    return reply;
}

// Closes the connection because the refused request's end is unknown, so the bytes after it could
// not be told apart from a next request.
HttpReply refusalReply(int status) {
    return {"HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            true};
}

}  // namespace qm4200
