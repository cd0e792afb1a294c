// The platform-free half of the replaced file: the target's check, the
// temporary file's name, and the order of the steps. The calls on files are in
// posix_replaced_file.cpp and win32_replaced_file.cpp.
#include "bus/replaced_file.h"

#include <ostream>
#include <random>

#include "bus/replaced_file_internal.h"

namespace qm4200 {
namespace {

// How much of the target's name the temporary name repeats, so the prefix and
// suffix never push it past a file system's 255-unit limit.
constexpr std::size_t kNameKept = 200;
constexpr std::size_t kSuffixLength = 6;

std::string_view kindText(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory:
            return "a folder";
        case file_type::character:
        case file_type::block:
            return "a device";
        case file_type::fifo:
            return "a FIFO";
        case file_type::socket:
            return "a socket";
        default:
            return "something else";
    }
}

}  // namespace

namespace files_detail {

FileResult targetRefusal(const std::filesystem::path& target) {
    using std::filesystem::file_type;
    std::error_code error;
    const std::filesystem::file_status own = std::filesystem::symlink_status(target, error);
    // A target that cannot be looked at (a folder on the way that is missing or
    // not searchable) is left to the temporary file's creation to report.
    if (error || own.type() == file_type::regular || own.type() == file_type::not_found) {
        return {};
    }
    if (own.type() != file_type::symlink) {
        return {FileStatus::NotRegular,
                "it is " + std::string(kindText(own.type())) + ", not a regular file"};
    }
    const std::filesystem::file_status pointed = std::filesystem::status(target, error);
    if (error || pointed.type() == file_type::regular || pointed.type() == file_type::not_found) {
        return {};
    }
    return {FileStatus::NotRegular,
            "it links to " + std::string(kindText(pointed.type())) + ", not a regular file"};
}

FileResult notCreated(std::string_view systemText) {
    return {FileStatus::NotCreated,
            "no file can be made in its folder (" + std::string(systemText) + ")"};
}

FileResult namesAllTaken() {
    return {FileStatus::NotCreated,
            "no file can be made in its folder (every name drawn was taken)"};
}

FileResult notWritten(std::string_view systemText) {
    return {FileStatus::NotWritten, "writing it failed (" + std::string(systemText) + ")"};
}

FileResult notReplaced(std::string_view systemText) {
    return {FileStatus::NotReplaced, "it cannot be replaced (" + std::string(systemText) + ")"};
}

std::filesystem::path temporaryFor(const std::filesystem::path& target) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once per thread, so threads never draw the same names in step.
    thread_local std::mt19937_64 draw{
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);

    using Unit = std::filesystem::path::value_type;
    const std::filesystem::path::string_type name = target.filename().native();
    std::filesystem::path::string_type temporary(1, Unit('.'));
    temporary.append(name, 0, std::min(name.size(), kNameKept));
    temporary.push_back(Unit('.'));
    for (std::size_t k = 0; k < kSuffixLength; ++k) {
        temporary.push_back(static_cast<Unit>(kLetters[pick(draw)]));
    }
    for (const char c : std::string_view(".tmp")) temporary.push_back(static_cast<Unit>(c));
    return target.parent_path() / temporary;
}

}  // namespace files_detail

ReplacedFile::~ReplacedFile() {
    if (handle_ != kNoHandle) (void)closeTemporary();
    if (!temporary_.empty()) removeTemporary();
}

FileResult ReplacedFile::open(const std::filesystem::path& target) {
    if (opened_) return {FileStatus::NotOpen, "the writer was opened before"};
    opened_ = true;
    target_ = target;
    if (!target.has_filename()) {
        failed_ = {FileStatus::NotCreated, "it names no file"};
        return failed_;
    }
    failed_ = files_detail::targetRefusal(target);
    if (!failed_.okay()) return failed_;
    failed_ = createTemporary();
    return failed_;
}

FileResult ReplacedFile::write(std::span<const std::uint8_t> bytes) {
    if (!opened_ || committed_) return {FileStatus::NotOpen, "no file is open for writing"};
    if (!failed_.okay() || bytes.empty()) return failed_;
    failed_ = writeTemporary(bytes.data(), bytes.size());
    return failed_;
}

FileResult ReplacedFile::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

FileResult ReplacedFile::commit(ReplaceFallback fallback) {
    if (!opened_ || committed_) return {FileStatus::NotOpen, "no file is open for writing"};
    committed_ = true;
    if (handle_ != kNoHandle) {
        const FileResult closed = closeTemporary();
        if (failed_.okay()) failed_ = closed;
    }
    if (failed_.okay()) failed_ = renameOverTarget(fallback);
    if (failed_.okay()) {
        temporary_.clear();
    } else if (!temporary_.empty()) {
        removeTemporary();
    }
    return failed_;
}

FileResult replaceFileWith(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           ReplaceFallback fallback) {
    ReplacedFile file;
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

std::string_view fileStatusText(FileStatus status) {
    switch (status) {
        case FileStatus::Okay:
            return "okay";
        case FileStatus::NotRegular:
            return "not a regular file";
        case FileStatus::NotCreated:
            return "not created";
        case FileStatus::NotWritten:
            return "not written";
        case FileStatus::NotReplaced:
            return "not replaced";
        case FileStatus::NotOpen:
            return "not open";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, FileStatus status) {
    return out << fileStatusText(status);
}

std::ostream& operator<<(std::ostream& out, const FileResult& result) {
    out << fileStatusText(result.status);
    if (!result.reason.empty()) out << ": " << result.reason;
    return out;
}

}  // namespace qm4200
