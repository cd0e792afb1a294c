// The platform-free half of the replaced file: the target's check, the
// temporary file's name, and the order of the steps. The calls on files are in
// posix_replaced_file.cpp and win32_replaced_file.cpp.
#include "bus/replaced_file.h"

#include <random>

#include "bus/replaced_file_internal.h"

namespace qm4200 {
namespace {

// How much of the target's name the temporary name repeats, so the prefix and
// suffix never push it past a file system's 255-unit limit.
constexpr std::size_t kNameKept = 200;
// With kNameKept the longest name is 1 + 200 + 1 + 6 + 4 = 212 units: dot, kept name, dot,
// letters, ".tmp".
constexpr std::size_t kSuffixLength = 6;

// Reached only once targetRefusal has ruled out regular files, missing ones and links. Types
// without a case of their own, unknown included, become Other.
FileKind kindOf(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory:
            return FileKind::Folder;
        case file_type::character:
        case file_type::block:
            return FileKind::Device;
        case file_type::fifo:
            return FileKind::Fifo;
        case file_type::socket:
            return FileKind::Socket;
        default:
            return FileKind::Other;
    }
}

}  // namespace

namespace files_detail {

FileResult targetRefusal(const std::filesystem::path& target) {
    using std::filesystem::file_type;
    std::error_code error;
    // Looks at the link itself, where status() would follow it, so a link can be told from what it
    // points to and reported as TargetLinksTo.
    const std::filesystem::file_status own = std::filesystem::symlink_status(target, error);
    // A target that cannot be looked at (a folder on the way that is missing or
    // not searchable) is left to the temporary file's creation to report.
    if (error || own.type() == file_type::regular || own.type() == file_type::not_found) {
        return {};
    }
    if (own.type() != file_type::symlink) {
        return {FileStatus::NotRegular, FileCause::TargetIs, kindOf(own.type())};
    }
    // Follows the link to its end. A dangling link gives not_found and a loop gives an error; both
    // pass, since the rename replaces the link and never needs its destination.
    const std::filesystem::file_status pointed = std::filesystem::status(target, error);
    if (error || pointed.type() == file_type::regular || pointed.type() == file_type::not_found) {
        return {};
    }
    return {FileStatus::NotRegular, FileCause::TargetLinksTo, kindOf(pointed.type())};
}

FileResult systemRefused(FileStatus status, std::string_view systemWords) {
    FileResult result{status, FileCause::System};
    // Copied into the result's own string, so the caller's buffer need not outlive the call.
    result.systemWords = systemWords;
    return result;
}

// Only draws a name and does not look whether it is free; the exclusive creation in
// createTemporary's loop settles that.
std::filesystem::path temporaryFor(const std::filesystem::path& target) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once per thread, so threads never draw the same names in step.
    thread_local std::mt19937_64 draw{
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    // Both bounds are included, hence size() - 1: the 62 letters and digits have indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);

    using Unit = std::filesystem::path::value_type;
    const std::filesystem::path::string_type name = target.filename().native();
    std::filesystem::path::string_type temporary(1, Unit('.'));
    temporary.append(name, 0, std::min(name.size(), kNameKept));
    temporary.push_back(Unit('.'));
    for (std::size_t k = 0; k < kSuffixLength; ++k) {
        temporary.push_back(static_cast<Unit>(kLetters[pick(draw)]));
    }
    // Appended unit by unit because path units are wchar_t on Windows, where a char string cannot
    // be appended directly.
    for (const char c : std::string_view(".tmp")) temporary.push_back(static_cast<Unit>(c));
    // A bare file name has an empty parent path, which leaves the temporary name relative to the
    // current folder, as the target is.
    return target.parent_path() / temporary;
}

}  // namespace files_detail

ReplacedFile::~ReplacedFile() {
    // Closed before the removal, because Windows may refuse to remove a file that is still open.
    if (handle_ != kNoHandle) (void)closeTemporary();
    if (!temporary_.empty()) removeTemporary();
}

FileResult ReplacedFile::createTemporary() {
    for (int k = 0; k < files_detail::kNameTries; ++k) {
        // Stored before the try, as tryCreateTemporary takes the name from temporary_.
        temporary_ = files_detail::temporaryFor(target_);
        const CreateTry tried = tryCreateTemporary();
        if (tried.made) return {};
        // Only a taken name is worth another draw; other refusals end the loop at once.
        if (tried.nameTaken) continue;
        temporary_.clear();
        return files_detail::systemRefused(FileStatus::NotCreated, tried.systemWords);
    }
    // The last name drawn belongs to someone else's file. Left in temporary_, it would be removed
    // by the destructor or a failed commit.
    temporary_.clear();
    return {FileStatus::NotCreated, FileCause::NamesTaken};
}

FileResult ReplacedFile::open(const std::filesystem::path& target) {
    if (opened_) return {FileStatus::NotOpen, FileCause::OpenedBefore};
    // Set before the checks, so a failed open uses up the writer too, and later writes return the
    // failure kept in failed_ rather than NothingOpen.
    opened_ = true;
    target_ = target;
    // False for an empty path and for one ending in a separator, such as "out/".
    if (!target.has_filename()) {
        failed_ = {FileStatus::NotCreated, FileCause::NoFileName};
        return failed_;
    }
    failed_ = files_detail::targetRefusal(target);
    if (!failed_.okay()) return failed_;
    failed_ = createTemporary();
    return failed_;
}

FileResult ReplacedFile::write(std::span<const std::uint8_t> bytes) {
    if (!opened_ || committed_) return {FileStatus::NotOpen, FileCause::NothingOpen};
    // An empty block returns failed_ as well, which is okay while nothing has gone wrong.
    if (!failed_.okay() || bytes.empty()) return failed_;
    failed_ = writeTemporary(bytes.data(), bytes.size());
    return failed_;
}

FileResult ReplacedFile::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

FileResult ReplacedFile::commit(ReplaceFallback fallback) {
    if (!opened_ || committed_) return {FileStatus::NotOpen, FileCause::NothingOpen};
    committed_ = true;
    // The handle is closed even after a failed write, so the temporary file can be removed below.
    // A close error counts only when nothing failed earlier, which keeps the first cause.
    if (handle_ != kNoHandle) {
        const FileResult closed = closeTemporary();
        if (failed_.okay()) failed_ = closed;
    }
    // Skipped after any failure, a failed close included, so an incomplete file never takes the
    // target's name.
    if (failed_.okay()) failed_ = renameOverTarget(fallback);
    if (failed_.okay()) {
        // The file now bears the target's name; forgetting the temporary one leaves the destructor
        // nothing to remove.
        temporary_.clear();
    } else if (!temporary_.empty()) {
        removeTemporary();
    }
    return failed_;
}

FileResult replaceFileWith(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           ReplaceFallback fallback) {
    ReplacedFile file;
    // An early return here or after the write leaves the clean-up to the destructor of file.
    if (FileResult opened = file.open(target); !opened.okay()) return opened;
    if (FileResult written = file.write(bytes); !written.okay()) return written;
    return file.commit(fallback);
}

FileResult replaceFileWith(const std::filesystem::path& target, std::string_view bytes,
                           ReplaceFallback fallback) {
    return replaceFileWith(
        target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        fallback);
}

}  // namespace qm4200
