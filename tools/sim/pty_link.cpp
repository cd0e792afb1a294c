// Pseudo-terminal of the simulated line and the symlink to it.
#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qm4200::sim {
namespace {

// How long a write waits for room before the rest of its bytes are dropped.
constexpr int kWriteWaitMs = 50;

// Takes errno as it stands on entry, so it has to directly follow the failing call, with no
// cleanup in between.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Starts from the current settings, so whatever cfmakeraw leaves alone keeps its value. Raw mode
// turns off echo, signal characters and newline translation. With echo on, a reply written to the
// master would come back to it as if a client had sent it, and bytes such as 0x03 or 0x0D would
// not pass unchanged.
void makeRaw(int fd, const std::string& what) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        throwErrno("tcgetattr " + what);
    }
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        throwErrno("tcsetattr " + what);
    }
}

// Returns an empty string when the path is missing or is not a symlink. readlink adds no
// terminator, so the returned length cuts the buffer to size.
std::string readLink(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
        return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

}  // namespace

PtyLink::PtyLink() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        throwErrno("posix_openpt");
    }
    // A constructor that throws never gets its destructor run, so the handler below has to close
    // the descriptors itself.
    try {
        // The slave cannot be opened until it has been unlocked, so this precedes the open.
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throwErrno("unlockpt");
        }
        const char* name = ptsname(master_);
        if (name == nullptr) {
            throwErrno("ptsname");
        }
        slavePath_ = name;
        // Held for the whole run: without an open slave side the master reads
        // EIO between clients. No TIOCEXCL and no lock here, or clients could not
        // take the line exclusively themselves.
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) {
            throwErrno("open " + slavePath_);
        }
        makeRaw(slave_, slavePath_);
        makeRaw(master_, "pty master");
        // With the master non-blocking, read() can report kNothing and write() can limit its wait
        // through poll, instead of hanging on an idle or full line.
        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
            throwErrno("fcntl O_NONBLOCK");
        }
        struct stat device {};
        if (fstat(slave_, &device) != 0) {
            throwErrno("fstat " + slavePath_);
        }
        // Same layout as the kernel's: " major:minor:inode " of the file system.
        std::array<char, 64> key{};
        // For device 0:24 and inode 7 this gives " 00:18:7 ". The surrounding spaces keep inode 7
        // from also matching 17 or 70.
        std::snprintf(key.data(), key.size(), " %02x:%02x:%lu ", major(device.st_dev),
                      minor(device.st_dev), static_cast<unsigned long>(device.st_ino));
        lockKey_ = key.data();
        // A failure from here on is not fatal: closeWatch_ is left at -1 and the link works
        // without the watch.
        closeWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (closeWatch_ >= 0 && inotify_add_watch(closeWatch_, slavePath_.c_str(),
                                                  IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(closeWatch_);
            closeWatch_ = -1;
        }
    } catch (...) {
        if (slave_ >= 0) {
            ::close(slave_);
        }
        ::close(master_);
        throw;
    }
}

PtyLink::~PtyLink() {
    if (closeWatch_ >= 0) {
        ::close(closeWatch_);
    }
    ::close(slave_);
    ::close(master_);
}

// Notices are drained before the lock is checked, so a close that arrives during the check makes
// the descriptor readable again and is not lost.
bool PtyLink::releaseExclusiveAfterClose() {
    std::array<char, 512> notices{};
    // The descriptor is non-blocking, so the loop ends once the queue is empty. With closeWatch_
    // at -1 the first read fails and ends it too.
    while (::read(closeWatch_, notices.data(), notices.size()) > 0) {
    }
    if (lineLocked()) {
        return false;
    }
    // Exclusive mode belongs to the terminal, not to the descriptor that set it, so it can be
    // cleared through the simulator's own slave descriptor.
    ioctl(slave_, TIOCNXCL);
    return true;
}

// Searches each line of the kernel's lock table for the key built in the constructor. If the table
// cannot be opened, no line is read and the slave counts as unlocked.
bool PtyLink::lineLocked() const {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find(lockKey_) != std::string::npos) {
            return true;
        }
    }
    return false;
}

ReadStatus PtyLink::read(std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    const ssize_t got = ::read(master_, buffer.data(), buffer.size());
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return ReadStatus::kData;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return ReadStatus::kNothing;
    }
    // Reached on end of file or another error such as EIO; count stays 0.
    return ReadStatus::kDown;
}

void PtyLink::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::write(master_, bytes.data(), bytes.size());
        if (sent > 0) {
            // A write may take only part: if 5 of 8 bytes go out, the next pass sends the other 3.
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The line's buffer is full: nobody is reading. Wait a little, then
            // drop the rest rather than stall the bus.
            pollfd room{master_, POLLOUT, 0};
            // The wait applies to each stall, not to the whole call, so a slow reader that keeps
            // making room still gets everything.
            if (poll(&room, 1, kWriteWaitMs) > 0 && (room.revents & POLLOUT) != 0) {
                continue;
            }
        }
        return;
    }
}

void PtyLink::discardUnread() {
    // What the master writes waits in the slave's input queue, so the flush is of input, on the
    // slave.
    tcflush(slave_, TCIFLUSH);
}

LinkSymlink::LinkSymlink(std::string path, std::string target)
    : path_(std::move(path)), target_(std::move(target)) {
    struct stat existing {};
    // lstat looks at the link itself, so a symlink whose target is gone still counts as
    // replaceable.
    if (lstat(path_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        throw std::runtime_error(path_ + " exists and is not a symlink");
    }
    // Made under a temporary name and renamed over the old one, so the path
    // never points nowhere.
    const std::string temporary = path_ + ".tmp" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (symlink(target_.c_str(), temporary.c_str()) != 0) {
        throwErrno("symlink " + temporary);
    }
    if (rename(temporary.c_str(), path_.c_str()) != 0) {
        // Saved first because the unlink below may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "rename to " + path_);
    }
}

LinkSymlink::~LinkSymlink() {
    // Another process may have pointed the path elsewhere since; only a link that still leads to
    // this target is removed.
    if (readLink(path_) == target_) {
        ::unlink(path_.c_str());
    }
}

}  // namespace qm4200::sim
