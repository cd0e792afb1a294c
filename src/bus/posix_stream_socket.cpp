// The POSIX calls of the stream sockets: getaddrinfo, socket, bind, listen,
// accept4, recv, send, shutdown, poll, a pipe for the wake-up, and the
// descriptor limit.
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
#include <vector>

#include "bus/stream_socket.h"

namespace qm4200 {

namespace {

// EINTR counts as would-block, so receiveFrom reports an interrupted recv as WouldBlock and leaves
// the retry to its caller. acceptConnection and sendTo retry EINTR themselves before they ask
// here.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

SocketHandle listenOnTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return kNoSocket;
    }
    SocketHandle listener = kNoSocket;
    // The addresses are tried in the order getaddrinfo gives them, and the first that both binds
    // and listens becomes the one listener. A failed candidate is closed before the next is tried;
    // when none works the result is kNoSocket.
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                at->ai_protocol);
        if (fd < 0) continue;
        // Address reuse only, never SO_REUSEPORT: with it a second server on
        // the same port would bind too and take every other connection,
        // instead of being told the port is in use.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (at->ai_family == AF_INET6) {
            const int no = 0;
            // With V6ONLY off, a listener on the IPv6 wildcard also takes IPv4 clients, as mapped
            // addresses. This must be set before bind to have effect.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            listener = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return listener;
}

AcceptedSocket acceptConnection(SocketHandle listener) {
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so both flags
        // are asked for here.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return {AcceptOutcome::Taken, fd};
        if (errno == EINTR) continue;
        // This one connection died while queued. Others may be waiting behind it, hence an outcome
        // apart from NoneWaiting.
        if (errno == ECONNABORTED || errno == EPROTO) return {AcceptOutcome::Dropped, kNoSocket};
        if (wouldBlock(errno)) return {AcceptOutcome::NoneWaiting, kNoSocket};
        // When descriptors run out the connection stays queued and the listener stays readable, so
        // a caller that polls it again at once would spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            return {AcceptOutcome::OutOfHandles, kNoSocket};
        }
        return {AcceptOutcome::Failed, kNoSocket};
    }
}

SocketTransfer receiveFrom(SocketHandle socket, std::span<char> into) {
    const ssize_t n = ::recv(socket, into.data(), into.size(), 0);
    if (n > 0) return {SocketIo::Moved, static_cast<std::size_t>(n)};
    // recv also gives 0 for an empty buffer, so into must have room or a live connection would be
    // taken for ended.
    if (n == 0) return {SocketIo::Ended, 0};
    return {wouldBlock(errno) ? SocketIo::WouldBlock : SocketIo::Failed, 0};
}

SocketTransfer sendTo(SocketHandle socket, std::string_view bytes) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. Fewer bytes than given may be taken; the caller sends the
        // rest from the returned count.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) return {SocketIo::Moved, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock(errno)) return {SocketIo::WouldBlock, 0};
        return {SocketIo::Failed, 0};
    }
}

void shutdownSending(SocketHandle socket) {
    ::shutdown(socket, SHUT_WR);
}

void closeSocket(SocketHandle socket) {
    if (socket >= 0) ::close(socket);
}

std::size_t handleCeiling(std::size_t reserved) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<std::size_t>(INT_MAX);
    }
    const auto current = static_cast<std::size_t>(limit.rlim_cur);
    // A limit of 1024 with 24 reserved leaves 1000; a limit at or below the reserve gives 0, where
    // the unsigned subtraction would wrap to a huge number.
    return current > reserved ? current - reserved : 0;
}

SocketWakeup::SocketWakeup() {
    std::array<int, 2> ends{-1, -1};
    // Non-blocking ends keep wake from stalling on a full pipe, and let a reader drain it until
    // nothing is left.
    if (::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
        read_ = ends[0];
        write_ = ends[1];
    }
}

SocketWakeup::~SocketWakeup() {
    closeSocket(read_);
    closeSocket(write_);
}

void SocketWakeup::wake() {
    const char byte = 1;
    if (::write(write_, &byte, 1) < 0) {
        // A full pipe is a wake-up already given.
    }
}

bool waitForSockets(std::span<WatchedSocket> watched, std::chrono::milliseconds timeout) {
    // Kept from one wait to the next: a server waits many times a second.
    thread_local std::vector<pollfd> polled;
    polled.clear();
    for (const WatchedSocket& w : watched) {
        short events = 0;
        if (w.forReading) events |= POLLIN;
        if (w.forWriting) events |= POLLOUT;
        polled.push_back({w.socket, events, 0});
    }
    // A negative timeout waits without limit. A long one is capped because poll takes an int:
    // 3000000000 ms becomes 2147483647.
    const int wait =
        timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), INT_MAX));
    // On failure, an interrupting signal included, the result flags in watched keep their old
    // values and must not be used.
    if (::poll(polled.data(), polled.size(), wait) < 0) return false;
    for (std::size_t k = 0; k < watched.size(); ++k) {
        const short got = polled[k].revents;
        watched[k].readable = (got & POLLIN) != 0;
        watched[k].writable = (got & POLLOUT) != 0;
        // poll reports hang-ups and errors even for an entry that asked for neither reading nor
        // writing.
        watched[k].hungUp = (got & POLLHUP) != 0;
        watched[k].failed = (got & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

}  // namespace qm4200
