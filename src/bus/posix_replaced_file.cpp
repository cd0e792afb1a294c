// The POSIX calls of the replaced file: an exclusive create that never follows
// a link, writes that go on after a short write, rename(2), which replaces the
// target at once whoever has it open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "bus/replaced_file.h"
#include "bus/replaced_file_internal.h"

namespace qm4200 {
namespace {

std::string systemText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

ReplacedFile::CreateTry ReplacedFile::tryCreateTemporary() {
    const int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        handle_ = fd;
        return {true, false, {}};
    }
    const int error = errno;
    // A name taken, or a try a signal cut short: another name is drawn.
    if (error == EEXIST || error == EINTR) return {false, true, {}};
    return {false, false, systemText(error)};
}

FileResult ReplacedFile::writeTemporary(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t wrote = ::write(static_cast<int>(handle_), bytes, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return files_detail::systemRefused(FileStatus::NotWritten, systemText(errno));
        }
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return {};
}

FileResult ReplacedFile::closeTemporary() {
    const int fd = static_cast<int>(handle_);
    handle_ = kNoHandle;
    // Linux releases the descriptor even when close is interrupted.
    if (::close(fd) != 0 && errno != EINTR) {
        return files_detail::systemRefused(FileStatus::NotWritten, systemText(errno));
    }
    return {};
}

FileResult ReplacedFile::renameOverTarget(ReplaceFallback fallback) {
    if (::rename(temporary_.c_str(), target_.c_str()) == 0) return {};
    const int error = errno;
    if (fallback == ReplaceFallback::RemoveTarget) {
        struct stat own {};
        if (::lstat(target_.c_str(), &own) == 0 && (S_ISREG(own.st_mode) || S_ISLNK(own.st_mode)) &&
            ::unlink(target_.c_str()) == 0 && ::rename(temporary_.c_str(), target_.c_str()) == 0) {
            return {};
        }
    }
    return files_detail::systemRefused(FileStatus::NotReplaced, systemText(error));
}

void ReplacedFile::removeTemporary() {
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace qm4200
