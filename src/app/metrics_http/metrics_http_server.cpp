// The metrics page's HTTP server on poll(): one thread, non-blocking sockets,
// a fixed number of connections, a deadline per request, and a pipe that
// wakes the loop to stop.
#include "app/metrics_http/metrics_http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "app/metrics_http/http_request.h"

namespace qm4200 {
namespace {

using Clock = std::chrono::steady_clock;

// Connections waiting to be accepted. The kernel holds them, not this
// process, and a full queue drops connections for a second: the loop takes
// them faster than they come, closing the ones it cannot keep.
constexpr int kBacklog = SOMAXCONN;
// The last descriptors the process may open are left to its files: a
// connection that would take one of them is closed at once.
constexpr rlim_t kReservedDescriptors = 64;
// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections accepted in one turn of the loop, so a flood of them does not
// keep the loop from the connections it holds.
constexpr int kAcceptsPerTurn = 64;
// Bytes read from a connection at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
// After a connection's last reply its sending side is shut, and what the
// client still sends is read and dropped for this long: a close with unread
// bytes would reset the connection before the client had read the reply.
constexpr auto kLinger = std::chrono::milliseconds(1000);
// The longest one poll() waits with nothing due (it takes an int of milliseconds).
constexpr long long kLongestSleepMs = 60'000;

struct Connection {
    int fd = -1;
    std::string in;           // received, not yet taken as requests
    std::string out;          // the reply being sent
    std::size_t sent = 0;     // bytes of out sent
    Clock::time_point since;  // idle: since when; busy: when its request began
    bool peerDone = false;    // the client has shut its sending side
    bool closeAfter = false;  // the connection ends once out is sent
    bool lingering = false;   // sending side shut, reading until the client closes

    bool sending() const { return sent < out.size(); }
    bool busy() const { return !in.empty() || sending(); }
};

// Which connection gives way first to a new one: one lingering, then one
// idle, then one busy; of those, the one idle (or busy) longest.
int rankOf(const Connection& c) {
    if (c.lingering) return 0;
    return c.busy() ? 2 : 1;
}

// The highest descriptor number a connection may take, plus one.
rlim_t descriptorCeiling() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<rlim_t>(INT_MAX);
    }
    return limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 0;
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

struct MetricsHttpServer::Serving {
    Render render;
    MetricsServerLimits limits;
    long keepAliveSeconds = 1;
    int listener = -1;
    std::array<int, 2> wake{-1, -1};
    std::thread thread;
    std::vector<Connection> connections;
    Clock::time_point acceptPausedUntil;
    std::array<char, kReadChunk> buffer{};

    ~Serving() {
        for (const int fd : {listener, wake[0], wake[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }

    Clock::time_point deadlineOf(const Connection& c) const {
        if (c.lingering) return c.since + kLinger;
        return c.since + (c.busy() ? limits.request : limits.idle);
    }

    static void end(Connection& c) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }

    void sweep() {
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }

    // The reply is out: the connection closes, lingers, waits for the next
    // request, or goes on with one already received.
    void replied(Connection& c, Clock::time_point now) {
        c.out.clear();
        c.sent = 0;
        if (c.closeAfter || (c.peerDone && c.in.empty())) {
            if (c.peerDone) {
                end(c);
                return;
            }
            ::shutdown(c.fd, SHUT_WR);
            c.lingering = true;
            c.in.clear();
            c.since = now;
        } else if (c.in.empty()) {
            c.since = now;
        }
    }

    void send(Connection& c, Clock::time_point now) {
        while (c.sending()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && wouldBlock(errno)) {
                return;
            } else {
                end(c);
                return;
            }
        }
        replied(c, now);
    }

    // Takes the first request received and starts its reply; true when it did.
    bool serve(Connection& c, Clock::time_point now) {
        if (c.lingering || c.sending() || c.in.empty()) return false;
        const HttpRequestRead read = readHttpRequest(c.in);
        switch (read.status) {
            case HttpRequestRead::Status::incomplete:
                if (c.peerDone) end(c);  // half a request, and nothing more to come
                return false;
            case HttpRequestRead::Status::refused:
                c.out = refusalReply(read.refusal).bytes;
                c.closeAfter = true;
                c.in.clear();
                break;
            case HttpRequestRead::Status::complete: {
                HttpReply reply = answerHttpRequest(read.request, render, keepAliveSeconds);
                c.in.erase(0, read.length);
                c.out = std::move(reply.bytes);
                c.closeAfter = reply.close;
                break;
            }
        }
        c.sent = 0;
        send(c, now);
        return true;
    }

    void receive(Connection& c, Clock::time_point now) {
        const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            if (!c.busy()) c.since = now;  // a request begins
            c.in.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            c.peerDone = true;
            if (!c.busy()) end(c);
        } else if (!wouldBlock(errno)) {
            end(c);
        }
    }

    void drain(Connection& c) {
        const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && !wouldBlock(errno))) end(c);
    }

    void acceptNew(Clock::time_point now) {
        const rlim_t ceiling = descriptorCeiling();
        for (int k = 0; k < kAcceptsPerTurn; ++k) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    acceptPausedUntil = now + kAcceptPause;
                }
                return;
            }
            if (static_cast<rlim_t>(fd) >= ceiling) {
                ::close(fd);
                continue;
            }
            Connection c;
            c.fd = fd;
            c.since = now;
            connections.push_back(std::move(c));
            if (connections.size() > limits.connections) {
                const auto victim = std::min_element(
                    connections.begin(), connections.end() - 1, [](const auto& a, const auto& b) {
                        return std::tuple(rankOf(a), a.since) < std::tuple(rankOf(b), b.since);
                    });
                end(*victim);
                connections.erase(victim);
            }
        }
    }

    void run() {
        std::vector<pollfd> polled;
        for (;;) {
            Clock::time_point now = Clock::now();
            for (Connection& c : connections) {
                if (now >= deadlineOf(c)) end(c);
            }
            // One request per connection a turn, so a client that sent many
            // does not keep the others waiting; a turn that leaves more to
            // take does not sleep.
            bool more = false;
            for (Connection& c : connections) {
                if (c.fd >= 0 && serve(c, now) && c.fd >= 0 && !c.sending() && !c.in.empty()) {
                    more = true;
                }
            }
            sweep();

            polled.clear();
            polled.push_back({wake[0], POLLIN, 0});
            const bool accepting = now >= acceptPausedUntil;
            polled.push_back({accepting ? listener : -1, POLLIN, 0});
            Clock::time_point due = accepting ? Clock::time_point::max() : acceptPausedUntil;
            for (const Connection& c : connections) {
                short events = 0;
                if (c.lingering) {
                    events = POLLIN;
                } else if (c.sending()) {
                    events = POLLOUT;
                } else if (!c.peerDone) {
                    events = POLLIN;
                }
                polled.push_back({c.fd, events, 0});
                due = std::min(due, deadlineOf(c));
            }
            int timeout = -1;
            if (more) {
                timeout = 0;
            } else if (due != Clock::time_point::max()) {
                const long long left =
                    std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                timeout = static_cast<int>(std::clamp(left, 0LL, kLongestSleepMs));
            }
            if (::poll(polled.data(), polled.size(), timeout) < 0) continue;
            if (polled[0].revents != 0) break;

            now = Clock::now();
            for (std::size_t k = 0; k < connections.size(); ++k) {
                Connection& c = connections[k];
                const short got = polled[k + 2].revents;
                if (got == 0 || c.fd < 0) continue;
                if ((got & (POLLERR | POLLNVAL)) != 0) {
                    end(c);
                } else if (c.lingering) {
                    drain(c);
                } else if (c.sending() && (got & (POLLOUT | POLLHUP)) != 0) {
                    send(c, now);
                } else if ((got & (POLLIN | POLLHUP)) != 0) {
                    receive(c, now);
                }
            }
            sweep();
            if ((polled[1].revents & POLLIN) != 0) acceptNew(now);
        }
        for (Connection& c : connections) end(c);
        connections.clear();
    }
};

MetricsHttpServer::MetricsHttpServer(MetricsServerLimits limits) : limits_(limits) {
    limits_.connections = std::max<std::size_t>(limits_.connections, 1);
}

MetricsHttpServer::~MetricsHttpServer() {
    stop();
}

std::string MetricsHttpServer::listen(const ListenAddress& address, Render render) {
    stop();
    auto serving = std::make_unique<Serving>();
    serving->render = std::move(render);
    serving->limits = limits_;
    serving->keepAliveSeconds = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limits_.idle).count()));

    const std::string refusal =
        "cannot serve metrics on " + address.host + ":" + std::to_string(address.port) +
        " (the port is in use, or the address is not one of this machine's)";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) !=
        0) {
        return refusal;
    }
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                at->ai_protocol);
        if (fd < 0) continue;
        // Address reuse only, never SO_REUSEPORT: with it a second exporter on
        // the same port would bind too and take every other scrape, instead
        // of being told the port is in use.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (at->ai_family == AF_INET6) {
            const int no = 0;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
            serving->listener = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    if (serving->listener < 0) return refusal;
    if (::pipe2(serving->wake.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
        return "cannot serve metrics: " + std::string(std::strerror(errno));
    }
    Serving* running = serving.get();
    serving->thread = std::thread([running] { running->run(); });
    serving_ = std::move(serving);
    return {};
}

void MetricsHttpServer::stop() {
    if (!serving_) return;
    const char byte = 1;
    if (::write(serving_->wake[1], &byte, 1) < 0) {
        // The pipe is never full: one byte, written once.
    }
    if (serving_->thread.joinable()) serving_->thread.join();
    serving_.reset();
}

}  // namespace qm4200
