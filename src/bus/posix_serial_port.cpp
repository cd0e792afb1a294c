// The termios serial port: exclusive open, raw 19200 8E1 line settings, writes
// with a 1 ms pause, poll()-timed single-byte reads, parity switching, and the
// list of the ports that can be opened right now.
#include "bus/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <tuple>

namespace qm4200 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceDirectory = "/dev";

// The kinds of serial device nodes offered, in the order they are listed.
constexpr std::array<std::string_view, 5> kSerialDeviceKinds = {"ttyUSB", "ttyACM", "ttyAMA",
                                                                "rfcomm", "ttyS"};
// Longer numbers are not device numbers (and would not fit the sort key).
constexpr std::size_t kMaxDeviceNumberDigits = 9;

// Milliseconds from now until deadline, rounded up so a poll never ends early;
// 0 once the deadline has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Whether fd is a terminal: a character device whose line settings can be
// read. Anything else (a regular file, a FIFO, /dev/null) would take a request
// as data, a file's first bytes overwritten, and give back what follows as a
// reply. When it is not, errno tells why (ENOTTY for a file or a FIFO).
bool isTerminal(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (!S_ISCHR(info.st_mode)) {
        errno = ENOTTY;
        return false;
    }
    termios settings{};
    return ::tcgetattr(fd, &settings) == 0;
}

// Opens path the way a port is used: read/write, not as controlling terminal,
// non-blocking (waits are done with poll), and exclusively; what is not a
// terminal is refused before anything is written to it. flock is what
// refuses a second open (also by root, and also within this process, since the
// lock belongs to the open file description); TIOCEXCL additionally makes the
// kernel refuse other non-root openers before they get a handle. Gives the
// handle, or -1 with errno telling why.
//
// The kernel lets root open a tty despite TIOCEXCL, so a port another program
// holds that way (a terminal program, socat; without flock) would open for
// root, and closing it would clear that program's exclusive mode. Such a port
// is refused as busy right after the open, before it is locked or changed,
// and its handle closed without touching the mode. Where TIOCGEXCL fails (not
// a tty, a kernel before 3.8) flock alone decides.
int openExclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isTerminal(fd)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    int heldExclusively = 0;
    if (::ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::ioctl(fd, TIOCEXCL);
    return fd;
}

// Undoes openExclusive: the exclusive flag must not outlive the handle on a
// pseudo-terminal, whose tty stays in the kernel while its master side is open.
int closeExclusive(int fd) {
    ::ioctl(fd, TIOCNXCL);
    return ::close(fd);
}

// The errors with which a tty's calls fail once its device has gone: an
// unplugged USB adapter, a pseudo-terminal whose other side was closed.
bool meansDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

// One read of a byte that poll() reported ready.
enum class ReadOutcome { Byte, Again, Gone, Failed };
struct ReadyByte {
    ReadOutcome outcome;
    std::uint8_t byte = 0;
};
ReadyByte readReadyByte(int fd) {
    std::uint8_t byte = 0;
    const ssize_t count = ::read(fd, &byte, 1);
    if (count == 1) return {ReadOutcome::Byte, byte};
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return {ReadOutcome::Again};
    }
    // A tty reads 0 bytes only after a hang-up.
    if (count == 0 || meansDeviceGone(errno)) return {ReadOutcome::Gone};
    return {ReadOutcome::Failed};
}

}  // namespace

termios lineSettings(termios base) {
    termios t = base;
    // Raw input: bytes as received, whatever their parity bit (the mark/space
    // exchanges read replies sent with another parity; Modbus has its CRC).
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    // Reads are non-blocking and timed by poll; these only matter to other users.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, kLineBaud);
    cfsetospeed(&t, kLineBaud);
    return t;
}

termios withParity(termios current, Parity p) {
    termios t = current;
    t.c_cflag &= ~static_cast<tcflag_t>(PARODD | CMSPAR);
    t.c_cflag |= PARENB;
    switch (p) {
        case Parity::Even:
            break;
        case Parity::Mark:
            t.c_cflag |= CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= CMSPAR;
            break;
    }
    return t;
}

std::vector<std::string> serialDeviceNames(std::vector<std::string> names) {
    using Key = std::tuple<std::size_t, unsigned long, std::string>;
    std::vector<Key> keys;
    for (auto& name : names) {
        for (std::size_t kind = 0; kind < kSerialDeviceKinds.size(); ++kind) {
            const std::string_view prefix = kSerialDeviceKinds[kind];
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const std::string digits = name.substr(prefix.size());
            const bool numeric = std::all_of(digits.begin(), digits.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; });
            if (numeric && digits.size() <= kMaxDeviceNumberDigits) {
                keys.emplace_back(kind, std::stoul(digits), std::move(name));
            }
            break;
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> ordered;
    ordered.reserve(keys.size());
    for (auto& key : keys) ordered.push_back(std::move(std::get<2>(key)));
    return ordered;
}

PosixSerialPort::PosixSerialPort(std::vector<std::string> extraPaths) {
    for (auto& path : extraPaths) extraPorts_.push_back({path, path});
}

PosixSerialPort::PosixSerialPort(std::vector<ExtraPort> extraPorts)
    : extraPorts_(std::move(extraPorts)) {}

PosixSerialPort::~PosixSerialPort() {
    close_comport();
}

ComPortList PosixSerialPort::list_comports() {
    ComPortList list;
    list[0] = ComPortEntry{0, kNotConnectedText, ""};
    std::size_t next = 1;

    // Listed when it can be opened right now exactly as open_comport would;
    // the probe's handle is closed at once.
    auto offer = [&](const std::string& text, const std::string& path) {
        const int fd = openExclusive(path);
        if (fd < 0) return;
        closeExclusive(fd);
        list[next++] = ComPortEntry{0, text, path};
    };

    for (const auto& extra : extraPorts_) {
        if (next > kMaxListedPorts) break;
        offer(extra.text, extra.path);
    }

    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(kDeviceDirectory, error), end;
         !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    for (const auto& name : serialDeviceNames(std::move(names))) {
        if (next > kMaxListedPorts) break;
        const std::string path = std::string(kDeviceDirectory) + "/" + name;
        const bool extra =
            std::any_of(extraPorts_.begin(), extraPorts_.end(),
                        [&path](const ExtraPort& port) { return port.path == path; });
        if (extra) continue;
        offer(name, path);
    }
    // list[next] keeps its empty text and ends the list.
    return list;
}

int PosixSerialPort::open_comport(const std::string& path) {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    closeHandleLocked();
    setChosenPath({});

    const int fd = openExclusive(path);
    if (fd < 0) {
        const int error = errno;
        tellOpenResult("Error opening comport " + path + " err=" + std::to_string(error) + "\n");
        return error != 0 ? error : EIO;
    }
    adoptHandleLocked(fd);
    setChosenPath(path);
    return 0;
}

int PosixSerialPort::close_comport() {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    setChosenPath({});
    return closeHandleLocked();
}

int PosixSerialPort::reopenLost() {
    const std::lock_guard exchange(exchangeMutex_);
    // A port chosen or closed meanwhile is no longer lost.
    if (!lost()) return 0;
    // The dead handle goes first: a USB adapter plugged in again gets its old
    // device name back only once nobody holds the old one.
    const int deadFd = fd_.exchange(-1);
    if (deadFd >= 0) closeExclusive(deadFd);

    const int fd = openExclusive(chosenPath());
    if (fd < 0) return errno != 0 ? errno : EIO;
    adoptHandleLocked(fd);
    return 0;
}

void PosixSerialPort::adoptHandleLocked(int fd) {
    tellOpenResult("Successful opening comport\n");

    // The results are not judged: a pseudo-terminal drops PARENB, and tcsetattr
    // reports EINVAL when the settings read back unchanged.
    termios current{};
    ::tcgetattr(fd, &current);
    const termios settings = lineSettings(current);
    ::tcsetattr(fd, TCSANOW, &settings);
    parity_.store(Parity::Even);
    clearLost();
    fd_.store(fd);
}

int PosixSerialPort::closeHandleLocked() {
    clearLost();
    const int fd = fd_.exchange(-1);
    if (fd < 0) return -1;
    return closeExclusive(fd);
}

PosixSerialPort::WriteOutcome PosixSerialPort::writeAll(int fd, const std::uint8_t* bytes,
                                                        std::size_t count) const {
    WriteOutcome outcome;
    const auto deadline = Clock::now() + kWriteRoomTimeout;
    while (outcome.written < count) {
        const ssize_t status = ::write(fd, bytes + outcome.written, count - outcome.written);
        outcome.lastStatus = status;
        if (status > 0) {
            outcome.written += static_cast<std::size_t>(status);
            continue;
        }
        if (status < 0 && errno == EINTR) continue;
        if (status < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outcome.error = errno;
            const int wait = millisecondsUntil(deadline);
            if (wait == 0) break;
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, wait) < 0 && errno != EINTR) break;
            if ((room.revents & POLLOUT) == 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                outcome.deviceGone = true;
                break;
            }
            continue;
        }
        outcome.error = status < 0 ? errno : 0;
        outcome.deviceGone = status < 0 && meansDeviceGone(outcome.error);
        break;
    }
    return outcome;
}

int PosixSerialPort::put_buffer(const std::uint8_t* bytes, std::size_t count) {
    const int fd = fd_.load();
    if (fd < 0 || aborting() || lost()) return 0;
    if (writeAll(fd, bytes, count).deviceGone) {
        markLost();
        return 0;
    }
    std::this_thread::sleep_for(kWritePause);
    return 0;
}

int PosixSerialPort::put_byte(std::uint8_t byte) {
    const int fd = fd_.load();
    if (fd < 0 || aborting() || lost()) return 0;
    const WriteOutcome outcome = writeAll(fd, &byte, 1);
    if (outcome.deviceGone) {
        markLost();
        return 0;
    }
    std::this_thread::sleep_for(kWritePause);
    if (outcome.written != 1) {
        char line[80];
        std::snprintf(line, sizeof line, "put_byte status=%d wrote=%d byte=%02X err=%d\n",
                      static_cast<int>(outcome.lastStatus), static_cast<int>(outcome.written),
                      static_cast<unsigned>(byte), outcome.error);
        tellProblem(line);
    }
    return 0;
}

int PosixSerialPort::get_byte() {
    const int fd = fd_.load();
    if (fd < 0 || aborting() || lost()) return kNoByte;
    const auto deadline = Clock::now() + kByteTimeout;

    // Any other failure may repeat at once, every time; waiting out the
    // time-out makes it behave like a silent port instead of spinning the
    // caller's read loop.
    auto silentUntilDeadline = [deadline] {
        std::this_thread::sleep_until(deadline);
        return kNoByte;
    };
    // A hung-up device stays hung up: the port is lost.
    auto gone = [this] {
        markLost();
        return kNoByte;
    };

    for (;;) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) {
            // A whole time-out of silence on a line that stayed up.
            markWorked();
            return kNoByte;
        }
        pollfd input{fd, POLLIN, 0};
        const int ready = ::poll(&input, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return silentUntilDeadline();
        }
        if (ready == 0) continue;  // the deadline check above ends the wait
        if (input.revents & POLLIN) {
            const ReadyByte read = readReadyByte(fd);
            switch (read.outcome) {
                case ReadOutcome::Byte:
                    markWorked();
                    return read.byte;
                case ReadOutcome::Again:
                    continue;
                case ReadOutcome::Gone:
                    return gone();
                case ReadOutcome::Failed:
                    return silentUntilDeadline();
            }
        }
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return gone();
        return silentUntilDeadline();
    }
}

int PosixSerialPort::get_waiting_byte() {
    const int fd = fd_.load();
    if (fd < 0 || aborting() || lost()) return kNoByte;
    for (;;) {
        // A poll that does not wait tells a byte waiting from none, and from a
        // hang-up, whatever the line's VMIN (with 0 a read of nothing gives 0).
        pollfd input{fd, POLLIN, 0};
        const int ready = ::poll(&input, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return kNoByte;
        if (input.revents & POLLIN) {
            const ReadyByte read = readReadyByte(fd);
            switch (read.outcome) {
                case ReadOutcome::Byte:
                    markWorked();
                    return read.byte;
                case ReadOutcome::Again:
                    continue;  // the poll that does not wait tells whether one is still there
                case ReadOutcome::Gone:
                    markLost();
                    return kNoByte;
                case ReadOutcome::Failed:
                    return kNoByte;
            }
        }
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) markLost();
        return kNoByte;
    }
}

void PosixSerialPort::set_parity_mark(int on) {
    applyParity(on ? Parity::Mark : Parity::Space);
}

void PosixSerialPort::set_parity_even() {
    if (parity_.load() == Parity::Even) return;
    applyParity(Parity::Even);
}

void PosixSerialPort::applyParity(Parity p) {
    const int fd = fd_.load();
    if (fd < 0 || aborting() || lost()) return;
    // Bytes still waiting in the output keep the parity they were written with.
    if (::tcdrain(fd) != 0 && meansDeviceGone(errno)) {
        markLost();
        return;
    }
    termios current{};
    if (::tcgetattr(fd, &current) == 0) {
        const termios settings = withParity(current, p);
        ::tcsetattr(fd, TCSADRAIN, &settings);
    }
    parity_.store(p);
}

}  // namespace qm4200
