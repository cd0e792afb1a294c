// The metrics page's HTTP server: one thread waiting on non-blocking sockets
// (bus/stream_socket.h), a fixed number of connections, a deadline per
// request, and a wake-up that ends the loop.
#include "app/metrics_http/metrics_http_server.h"

#include <algorithm>
#include <array>
#include <thread>
#include <tuple>
#include <vector>

#include "app/metrics_http/http_request.h"
#include "bus/stream_socket.h"

namespace qm4200 {
namespace {

using Clock = std::chrono::steady_clock;

// The last descriptors the process may open are left to its files: a
// connection that would take one of them is closed at once.
constexpr std::size_t kReservedDescriptors = 64;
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
// The longest one wait lasts with nothing due.
constexpr long long kLongestSleepMs = 60'000;

struct Connection {
    SocketHandle fd = kNoSocket;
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

}  // namespace

struct MetricsHttpServer::Serving {
    Render render;
    MetricsServerLimits limits;
    long keepAliveSeconds = 1;
    SocketHandle listener = kNoSocket;
    SocketWakeup wake;
    std::thread thread;
    std::vector<Connection> connections;
    Clock::time_point acceptPausedUntil;
    std::array<char, kReadChunk> buffer{};

    ~Serving() { closeSocket(listener); }

    Clock::time_point deadlineOf(const Connection& c) const {
        if (c.lingering) return c.since + kLinger;
        return c.since + (c.busy() ? limits.request : limits.idle);
    }

    static void end(Connection& c) {
        closeSocket(c.fd);
        c.fd = kNoSocket;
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
            shutdownSending(c.fd);
            c.lingering = true;
            c.in.clear();
            c.since = now;
        } else if (c.in.empty()) {
            c.since = now;
        }
    }

    void send(Connection& c, Clock::time_point now) {
        while (c.sending()) {
            const SocketTransfer sent = sendTo(c.fd, std::string_view(c.out).substr(c.sent));
            if (sent.status == SocketIo::WouldBlock) return;
            if (sent.status != SocketIo::Moved) {
                end(c);
                return;
            }
            c.sent += sent.count;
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
        const SocketTransfer got = receiveFrom(c.fd, buffer);
        if (got.status == SocketIo::Moved) {
            if (!c.busy()) c.since = now;  // a request begins
            c.in.append(buffer.data(), got.count);
        } else if (got.status == SocketIo::Ended) {
            c.peerDone = true;
            if (!c.busy()) end(c);
        } else if (got.status == SocketIo::Failed) {
            end(c);
        }
    }

    void drain(Connection& c) {
        const SocketIo got = receiveFrom(c.fd, buffer).status;
        if (got == SocketIo::Ended || got == SocketIo::Failed) end(c);
    }

    void acceptNew(Clock::time_point now) {
        const std::size_t ceiling = handleCeiling(kReservedDescriptors);
        for (int k = 0; k < kAcceptsPerTurn; ++k) {
            const AcceptedSocket accepted = acceptConnection(listener);
            if (accepted.outcome == AcceptOutcome::Dropped) continue;
            if (accepted.outcome == AcceptOutcome::OutOfHandles)
                acceptPausedUntil = now + kAcceptPause;
            if (accepted.outcome != AcceptOutcome::Taken) return;
            const SocketHandle fd = accepted.socket;
            if (static_cast<std::size_t>(fd) >= ceiling) {
                closeSocket(fd);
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
        std::vector<WatchedSocket> watched;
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

            watched.clear();
            watched.push_back({.socket = wake.handle(), .forReading = true});
            const bool accepting = now >= acceptPausedUntil;
            watched.push_back({.socket = accepting ? listener : kNoSocket, .forReading = true});
            Clock::time_point due = accepting ? Clock::time_point::max() : acceptPausedUntil;
            for (const Connection& c : connections) {
                WatchedSocket w{.socket = c.fd};
                if (c.lingering) {
                    w.forReading = true;
                } else if (c.sending()) {
                    w.forWriting = true;
                } else if (!c.peerDone) {
                    w.forReading = true;
                }
                watched.push_back(w);
                due = std::min(due, deadlineOf(c));
            }
            std::chrono::milliseconds timeout{-1};
            if (more) {
                timeout = std::chrono::milliseconds(0);
            } else if (due != Clock::time_point::max()) {
                const long long left =
                    std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                timeout = std::chrono::milliseconds(std::clamp(left, 0LL, kLongestSleepMs));
            }
            if (!waitForSockets(watched, timeout)) continue;
            const WatchedSocket& woken = watched[0];
            if (woken.readable || woken.hungUp || woken.failed) break;

            now = Clock::now();
            for (std::size_t k = 0; k < connections.size(); ++k) {
                Connection& c = connections[k];
                const WatchedSocket& got = watched[k + 2];
                if (c.fd < 0) continue;
                if (got.failed) {
                    end(c);
                } else if (!got.readable && !got.writable && !got.hungUp) {
                    continue;
                } else if (c.lingering) {
                    drain(c);
                } else if (c.sending() && (got.writable || got.hungUp)) {
                    send(c, now);
                } else if (got.readable || got.hungUp) {
                    receive(c, now);
                }
            }
            sweep();
            if (watched[1].readable) acceptNew(now);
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
    serving->listener = listenOnTcp(address.host, address.port);
    if (serving->listener == kNoSocket) return refusal;
    if (!serving->wake.ready()) return "cannot serve metrics: no wake-up for its thread";
    Serving* running = serving.get();
    serving->thread = std::thread([running] { running->run(); });
    serving_ = std::move(serving);
    return {};
}

void MetricsHttpServer::stop() {
    if (!serving_) return;
    serving_->wake.wake();
    if (serving_->thread.joinable()) serving_->thread.join();
    serving_.reset();
}

}  // namespace qm4200
