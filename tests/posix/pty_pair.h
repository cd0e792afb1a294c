// A pseudo-terminal pair for the serial port tests: the test holds the master
// side as the device at the other end of the line, the port under test opens
// the slave path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm4200::testing {

using Bytes = std::vector<std::uint8_t>;

// How long the peer waits for bytes the port is expected to have sent.
constexpr std::chrono::milliseconds kPeerReadTimeout{1000};

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no ptsname");
        slavePath_ = name;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // Hangs up the line: the slave side then sees POLLHUP and end of file.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // The line settings of the slave side, as the port left them.
    termios slaveSettings() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }

    // Whether all of bytes went to the port.
    bool send(const Bytes& bytes) const {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Up to count bytes sent by the port, gathered until timeout.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = kPeerReadTimeout) const {
        Bytes bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            pollfd input{master_, POLLIN, 0};
            if (::poll(&input, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buffer[256];
            const std::size_t want = std::min(count - bytes.size(), sizeof buffer);
            const ssize_t got = ::read(master_, buffer, want);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace qm4200::testing
