// The termios calls of the serial port: exclusive open, raw 19200 8E1 line
// settings, writes that wait for room, poll()-timed single-byte reads, parity
// switching, and the serial devices in /dev.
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
#include <map>
#include <string_view>
#include <tuple>

#include "bus/deadline.h"

namespace qm4200 {
namespace {

// The kinds of serial device nodes offered, in the order they are listed.
constexpr std::array<std::string_view, 5> kSerialDeviceKinds = {"ttyUSB", "ttyACM", "ttyAMA",
                                                                "rfcomm", "ttyS"};
// Longer numbers are not device numbers (and would not fit the sort key).
constexpr std::size_t kMaxDeviceNumberDigits = 9;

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

// One read of a byte that poll() reported ready; Nothing when the byte was
// taken by someone else or the read was interrupted.
ReadResult readReadyByte(int fd) {
    std::uint8_t byte = 0;
    const ssize_t count = ::read(fd, &byte, 1);
    if (count == 1) return {ReadOutcome::Byte, byte};
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return {ReadOutcome::Nothing};
    }
    // A tty reads 0 bytes only after a hang-up.
    if (count == 0 || meansDeviceGone(errno)) return {ReadOutcome::Gone};
    return {ReadOutcome::Failed};
}

// The names of the links in byIdFolder by the device each leads to (its
// canonical path); a link that leads nowhere is left out. Where two links lead
// to the same device the first by name stays, so the name shown is stable.
std::map<std::string, std::string> linksByDevice(const std::string& byIdFolder) {
    std::vector<std::string> links;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(byIdFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        links.push_back(entry->path().filename().string());
    }
    std::sort(links.begin(), links.end());
    std::map<std::string, std::string> byDevice;
    for (auto& link : links) {
        std::error_code unresolved;
        const auto device = std::filesystem::canonical(byIdFolder + "/" + link, unresolved);
        if (!unresolved) byDevice.emplace(device.string(), std::move(link));
    }
    return byDevice;
}

int fdOf(DeviceHandle handle) {
    return static_cast<int>(handle);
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

PosixSerialPort::PosixSerialPort(std::vector<std::string> extraPaths, DeviceFolders folders)
    : SerialPortCore([&extraPaths] {
          std::vector<ExtraPort> ports;
          for (auto& path : extraPaths) ports.push_back({path, path});
          return ports;
      }()),
      folders_(std::move(folders)) {}

PosixSerialPort::PosixSerialPort(std::vector<ExtraPort> extraPorts, DeviceFolders folders)
    : SerialPortCore(std::move(extraPorts)), folders_(std::move(folders)) {}

PosixSerialPort::~PosixSerialPort() {
    close_comport();
}

std::vector<PortName> PosixSerialPort::systemPorts() {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folders_.devices, error), end;
         !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    // Read afresh every time: an adapter plugged in since has its link now.
    const auto links = linksByDevice(folders_.byId);
    std::vector<PortName> ports;
    for (auto& name : serialDeviceNames(std::move(names))) {
        std::string path = folders_.devices + "/" + name;
        std::error_code unresolved;
        const auto device = std::filesystem::canonical(path, unresolved);
        const auto link = unresolved ? links.end() : links.find(device.string());
        if (link == links.end()) {
            ports.push_back({name, std::move(path), name});
        } else {
            ports.push_back({name + "  " + link->second, folders_.byId + "/" + link->second, name});
        }
    }
    return ports;
}

bool PosixSerialPort::sameDevice(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    // stat follows the links; two device nodes of one device share its number.
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

DeviceOpen PosixSerialPort::openDevice(const std::string& path) {
    const int fd = openExclusive(path);
    if (fd >= 0) return {fd, 0};
    return {kNoDevice, errno != 0 ? errno : EIO};
}

void PosixSerialPort::setUpLine(DeviceHandle handle) {
    // The results are not judged: a pseudo-terminal drops PARENB, and tcsetattr
    // reports EINVAL when the settings read back unchanged.
    termios current{};
    ::tcgetattr(fdOf(handle), &current);
    const termios settings = lineSettings(current);
    ::tcsetattr(fdOf(handle), TCSANOW, &settings);
}

int PosixSerialPort::closeDevice(DeviceHandle handle) {
    return closeExclusive(fdOf(handle));
}

WriteResult PosixSerialPort::writeBytes(DeviceHandle handle, const std::uint8_t* bytes,
                                        std::size_t count) {
    const int fd = fdOf(handle);
    WriteResult result;
    const Deadline deadline = Deadline::after(kWriteRoomTimeout);
    while (result.written < count) {
        const ssize_t status = ::write(fd, bytes + result.written, count - result.written);
        result.status = static_cast<long>(status);
        if (status > 0) {
            result.written += static_cast<std::size_t>(status);
            continue;
        }
        if (status < 0 && errno == EINTR) continue;
        if (status < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            result.error = static_cast<unsigned long>(errno);
            const int wait = static_cast<int>(deadline.left().count());
            if (wait == 0) break;
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, wait) < 0 && errno != EINTR) break;
            if ((room.revents & POLLOUT) == 0 && (room.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                result.deviceGone = true;
                break;
            }
            continue;
        }
        const int error = status < 0 ? errno : 0;
        result.error = static_cast<unsigned long>(error);
        result.deviceGone = status < 0 && meansDeviceGone(error);
        break;
    }
    return result;
}

ReadResult PosixSerialPort::readByte(DeviceHandle handle, std::chrono::milliseconds wait) {
    const int fd = fdOf(handle);
    pollfd input{fd, POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(wait.count()));
    if (ready < 0) return {errno == EINTR ? ReadOutcome::Nothing : ReadOutcome::Failed};
    if (ready == 0) return {ReadOutcome::Nothing};
    if (input.revents & POLLIN) return readReadyByte(fd);
    if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return {ReadOutcome::Gone};
    return {ReadOutcome::Failed};
}

ReadResult PosixSerialPort::readWaitingByte(DeviceHandle handle) {
    const int fd = fdOf(handle);
    for (;;) {
        // A poll that does not wait tells a byte waiting from none, and from a
        // hang-up, whatever the line's VMIN (with 0 a read of nothing gives 0).
        pollfd input{fd, POLLIN, 0};
        const int ready = ::poll(&input, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {ReadOutcome::Nothing};
        if (input.revents & POLLIN) {
            const ReadResult read = readReadyByte(fd);
            // The poll that does not wait tells whether one is still there.
            if (read.outcome == ReadOutcome::Nothing) continue;
            return read;
        }
        if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return {ReadOutcome::Gone};
        return {ReadOutcome::Nothing};
    }
}

bool PosixSerialPort::setParity(DeviceHandle handle, Parity parity) {
    const int fd = fdOf(handle);
    // Bytes still waiting in the output keep the parity they were written with.
    if (::tcdrain(fd) != 0 && meansDeviceGone(errno)) return false;
    termios current{};
    if (::tcgetattr(fd, &current) == 0) {
        const termios settings = withParity(current, parity);
        ::tcsetattr(fd, TCSADRAIN, &settings);
    }
    return true;
}

}  // namespace qm4200
