// An HTTP client on a plain loopback socket, for what a library client never
// does: requests in one write, a shut sending side, bytes one at a time,
// replies read slowly or not at all; connections held open by the thousand;
// and the server's side of the process's descriptors, counted from /proc.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm4200::testing {

struct SeenReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

class RawHttpClient {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to the loopback's port; receiveBuffer > 0 shrinks the socket's
    // receive buffer first, so a client that reads slowly holds the server's
    // writes back soon.
    explicit RawHttpClient(int port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) return;
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        const sockaddr_in to = loopbackAddress(port);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawHttpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // All of bytes, in as few writes as the kernel takes.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

    // Replies, one for each entry of headOnly (true: it answers a HEAD, so it
    // has no body), as they come, until all have come, the server closes or
    // limit passes.
    std::vector<SeenReply> replies(const std::vector<bool>& headOnly,
                                   std::chrono::milliseconds limit) {
        std::vector<SeenReply> seen;
        const auto deadline = Clock::now() + limit;
        while (seen.size() < headOnly.size()) {
            if (takeReply(headOnly[seen.size()], seen)) continue;
            if (!receiveSome(deadline)) break;
        }
        return seen;
    }

    // Whether the server ends the connection within limit; what comes before
    // its end is read and dropped.
    bool closedWithin(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            char chunk[64 * 1024];
            const std::optional<ssize_t> n = receiveBefore(deadline, chunk, sizeof chunk);
            if (!n) return false;
            if (*n <= 0) return true;  // its end, or a reset
        }
    }

  private:
    // Takes a whole reply from the front of what was received.
    bool takeReply(bool headOnly, std::vector<SeenReply>& seen) {
        const std::size_t headEnd = received_.find("\r\n\r\n");
        if (headEnd == std::string::npos) return false;
        SeenReply reply;
        // "HTTP/1.1 200 OK"
        if (received_.compare(0, 9, "HTTP/1.1 ") != 0) {
            seen.push_back(reply);  // status 0: not a reply
            received_.clear();
            return true;
        }
        reply.status = std::atoi(received_.c_str() + 9);
        std::size_t at = received_.find("\r\n") + 2;
        while (at < headEnd + 2) {
            const std::size_t end = received_.find("\r\n", at);
            const std::string field = received_.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = field.find(':');
            std::string name = field.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const std::size_t value = field.find_first_not_of(' ', colon + 1);
            reply.headers[name] = value == std::string::npos ? "" : field.substr(value);
        }
        const std::size_t length =
            headOnly ? 0 : std::strtoul(reply.header("content-length").c_str(), nullptr, 10);
        if (received_.size() < headEnd + 4 + length) return false;
        reply.body = received_.substr(headEnd + 4, length);
        received_.erase(0, headEnd + 4 + length);
        seen.push_back(std::move(reply));
        return true;
    }

    // Waits until deadline for bytes: recv's count (0 at the server's end, -1
    // for a reset), or nothing when none came in time.
    std::optional<ssize_t> receiveBefore(Clock::time_point deadline, char* chunk,
                                         std::size_t size) {
        pollfd polled{fd_, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        return ::recv(fd_, chunk, size, 0);
    }

    // Reads what has come, waiting until deadline; false when nothing will.
    bool receiveSome(Clock::time_point deadline) {
        char chunk[64 * 1024];
        const std::optional<ssize_t> n = receiveBefore(deadline, chunk, sizeof chunk);
        if (!n || *n <= 0) return false;
        received_.append(chunk, static_cast<std::size_t>(*n));
        return true;
    }

    int fd_;
    std::string received_;
};

// Connections to a loopback port, opened one after another and held open,
// sending nothing, until the object goes. Each is waited for before the next,
// up to eachLimit, so the opening stops where a server stops taking them
// instead of leaving them queued in the kernel, unseen by the server.
class HeldConnections {
  public:
    HeldConnections(int port, int count, std::chrono::milliseconds eachLimit) {
        const sockaddr_in to = loopbackAddress(port);
        for (int k = 0; k < count; ++k) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            fds_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS) {
                break;
            }
            pollfd polled{fd, POLLOUT, 0};
            if (::poll(&polled, 1, static_cast<int>(eachLimit.count())) <= 0) break;
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) break;
            ++connected_;
        }
    }
    ~HeldConnections() {
        for (const int fd : fds_) ::close(fd);
    }
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    int connected() const { return connected_; }

  private:
    std::vector<int> fds_;
    int connected_ = 0;
};

// How many of this process's descriptors are connections a server on port
// accepted (its listening socket not counted); -1 when they cannot be listed
// (the listing needs a descriptor too).
inline int acceptedConnections(int port) {
    int count = 0;
    std::error_code error;
    const std::filesystem::directory_iterator listing("/proc/self/fd", error);
    if (error) return -1;
    for (const auto& entry : listing) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        int localPort = -1;
        if (address.ss_family == AF_INET) {
            localPort = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        } else if (address.ss_family == AF_INET6) {
            localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        if (localPort == port && listening == 0) ++count;
    }
    return count;
}

}  // namespace qm4200::testing
