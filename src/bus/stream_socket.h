// TCP stream sockets for the programs' servers (the metrics page): the
// platform's calls behind a few functions, so the servers above hold only
// their own logic. Every socket is non-blocking and closed on exec; a handle
// is a small non-negative number, kNoSocket none.
//
// Each transfer gives what became of it: some bytes moved (count > 0), the
// peer's end of its sending side (Ended, from a receive only), nothing to do
// before the socket is ready again (WouldBlock), or a failure that ends the
// connection (Failed). A send never raises a signal on a closed peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qm4200 {

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

enum class SocketIo { Moved, Ended, WouldBlock, Failed };
struct SocketTransfer {
    SocketIo status = SocketIo::Failed;
    std::size_t count = 0;  // bytes moved, when Moved
};

// A socket listening on host:port (a name or a numeric IPv4 or IPv6 address;
// an IPv6 socket takes IPv4 too), with the longest backlog the system allows,
// since the kernel, not this process, holds what waits. Address reuse only,
// never port sharing: a second server on a port in use is refused. kNoSocket
// when no address of host can be bound.
SocketHandle listenOnTcp(const std::string& host, int port);

enum class AcceptOutcome {
    Taken,         // socket is the new connection
    NoneWaiting,   // no connection waits
    Dropped,       // one went away before it was taken: others may wait
    OutOfHandles,  // the process or the system has no descriptor left
    Failed,        // the listener failed
};
struct AcceptedSocket {
    AcceptOutcome outcome = AcceptOutcome::Failed;
    SocketHandle socket = kNoSocket;
};
AcceptedSocket acceptConnection(SocketHandle listener);

SocketTransfer receiveFrom(SocketHandle socket, std::span<char> into);
SocketTransfer sendTo(SocketHandle socket, std::string_view bytes);
// Ends the sending side: the peer reads the end after what was sent.
void shutdownSending(SocketHandle socket);
void closeSocket(SocketHandle socket);

// The first handle number the process may not give a connection when it
// keeps `reserved` descriptors of its limit for its files.
std::size_t handleCeiling(std::size_t reserved);

// What a wait watches on one socket, and what it found.
struct WatchedSocket {
    SocketHandle socket = kNoSocket;  // kNoSocket: not watched this time
    bool forReading = false;
    bool forWriting = false;
    // Filled by waitForSockets.
    bool readable = false;  // bytes, a connection or the peer's end to take
    bool writable = false;
    bool hungUp = false;  // the peer is gone
    bool failed = false;  // an error on the socket, or not a socket
};

// A wake-up other threads can give a wait: wake() makes the next (or the
// current) waitForSockets that watches handle() return with it readable.
class SocketWakeup {
  public:
    SocketWakeup();
    ~SocketWakeup();
    SocketWakeup(const SocketWakeup&) = delete;
    SocketWakeup& operator=(const SocketWakeup&) = delete;

    bool ready() const { return read_ != kNoSocket; }
    SocketHandle handle() const { return read_; }
    void wake();

  private:
    SocketHandle read_ = kNoSocket;
    SocketHandle write_ = kNoSocket;
};

// Waits until one of the watched sockets is ready, or for at most timeout
// (negative: no limit); false when the wait itself failed (it may be tried
// again).
bool waitForSockets(std::span<WatchedSocket> watched, std::chrono::milliseconds timeout);

}  // namespace qm4200
