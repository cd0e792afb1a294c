// A file replaced whole: the bytes go to a temporary file of the writer's own
// beside the target, and only when all of them are there does that file take
// the target's name. A reader that opens the target at any moment finds the
// file before or the file after, never a part of one, and a failure leaves the
// target as it was. Every write-then-rename of the programs comes through here:
// the metrics textfile, a package member extracted for an upload, the window's
// layout report, the simulator's image file.
//
// The temporary file
//   - is named ".NAME.XXXXXX.tmp" in the target's folder (NAME the target's
//     file name, XXXXXX six random letters and digits): the rename stays on one
//     file system, two writers of one target never share a temporary file, and
//     a reader of "*.prom" (node_exporter's textfile collector) or "*.zip" (the
//     package list) never picks one up;
//   - is created exclusively and never through a link: a name that is already
//     taken (a file, a folder, a symbolic link someone planted) is never
//     opened, written or removed; another name is drawn instead. POSIX:
//     O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0644 less the umask; Windows:
//     CREATE_NEW;
//   - is the only thing a writer ever removes: on any failure, and when a
//     writer is destroyed without a commit (one exception: the fallback that a
//     caller asks for, below).
//
// The target may be missing, a regular file or a symbolic link (to a regular
// file or to nothing): the rename replaces the link itself, so whatever it
// pointed at stays as it was. Anything else - a folder, a device node, a FIFO,
// a socket, a link to one of them - is refused by open() and left as it is, so
// a typo such as "--metrics-file /dev/ttyUSB0" never replaces the adapter's
// node with a regular file.
//
// Nothing is synced to the disk. These files are made again at the next poll
// or run (the metrics page after every poll, an image extracted before each
// upload), and the metrics page is written on the worker's thread between two
// bus transactions, where a sync on a slow or busy disk (an SD card) could
// hold the bus up for far longer than a transaction. After a power cut a
// target may hold the file before, the file after or, on some file systems,
// nothing; never a mix of two.
//
// On Windows a file that another program holds open without delete sharing
// (a reader of the metrics page, most readers there) cannot be replaced until
// it lets go. commit() then tries again, kReplaceAttempts times in all with
// kReplacePause between two tries, and fails with a reason once the reader
// has held on for all of them: a poll's page waits a moment for a scraper, the
// worker is never held up for long, and a failure is said, never swallowed.
//
// A writer is used by one thread at a time; writers of different targets, or
// of one target, may run on any number of threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qm4200 {

enum class FileStatus {
    Okay,         // the target holds the new bytes
    NotRegular,   // the target is there and is not a regular file: left as it is
    NotCreated,   // no temporary file could be made in the target's folder
    NotWritten,   // the bytes could not all be written to the temporary file
    NotReplaced,  // the temporary file could not take the target's name
    NotOpen,      // write or commit without a successful open, or after a commit
};

// What a refused target is.
enum class FileKind : std::uint8_t {
    Folder,
    Device,  // a character or block device
    Fifo,
    Socket,
    Other,
};

// Why a step failed, within its status.
enum class FileCause : std::uint8_t {
    None,           // okay
    TargetIs,       // NotRegular: the target is a kind
    TargetLinksTo,  // NotRegular: the target is a link to a kind
    System,         // NotCreated, NotWritten, NotReplaced: systemWords says why
    NamesTaken,     // NotCreated: every name drawn for the temporary file was taken
    NoFileName,     // NotCreated: the target names no file
    OpenedBefore,   // NotOpen: open was called a second time
    NothingOpen,    // NotOpen: write or commit without an open, or after a commit
};

// The result of a writer's step: the status, the cause, and what goes with it
// (the target's kind, the system's own words, the tries of a replace). No text
// is made here; the presentation words it for a console line.
struct FileResult {
    FileResult() = default;
    FileResult(FileStatus status, FileCause cause, FileKind kind = FileKind::Other)
        : status(status), cause(cause), kind(kind) {}

    FileStatus status = FileStatus::Okay;
    FileCause cause = FileCause::None;
    FileKind kind = FileKind::Other;  // for TargetIs, TargetLinksTo
    std::string systemWords;          // for System: the system's text of the error
    // For a NotReplaced that the system refused on every try of a commit on
    // Windows (more than one): how many tries, and the time they took.
    int tries = 0;
    std::chrono::milliseconds triedFor{0};

    bool okay() const { return status == FileStatus::Okay; }
    bool operator==(const FileResult&) const = default;
};

// The tries of a commit on Windows, and the pause between two of them: about
// 0.4 s in all, less than the shortest poll a program makes.
constexpr int kReplaceAttempts = 20;
constexpr std::chrono::milliseconds kReplacePause{20};

// What commit does when the system refuses to rename over the target.
enum class ReplaceFallback {
    None,          // fail: the target stays as it was
    RemoveTarget,  // remove the target (a regular file or link only) and rename
                   // once more: the target is missing meanwhile, and for good
                   // when that rename fails too. For a target that is a
                   // scratch copy no reader watches, never for a published file.
};

class ReplacedFile {
  public:
    ReplacedFile() = default;
    // Removes the temporary file when there was no commit; the target stays.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Checks the target and creates the temporary file beside it. A writer
    // opens once.
    FileResult open(const std::filesystem::path& target);
    // Appends bytes to the temporary file, in as many calls as the caller
    // likes. After a failure every later write and the commit give the same
    // failure and write nothing.
    FileResult write(std::span<const std::uint8_t> bytes);
    FileResult write(std::string_view bytes);
    // Closes the temporary file and renames it over the target (on Windows
    // with the tries above). On failure the temporary file is removed and the
    // target stays, fallback aside. The writer is spent either way.
    FileResult commit(ReplaceFallback fallback = ReplaceFallback::None);

    // The temporary file while the writer is open, else empty.
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Called on the committing thread after each try that another program's
    // open handle refused and that will be made again, with its number (1 for
    // the first), before the pause: a test lets its reader go at a known try.
    // Never called on POSIX, whose rename does not wait for readers.
    void onRefusedTry(std::function<void(int attempt)> hook) { refusedTry_ = std::move(hook); }

  private:
    // What the platform's half does; the checks and names around them are shared.
    FileResult createTemporary();
    // One try at making the temporary file under the name temporary_ holds:
    // made (handle_ set), the name taken (another is drawn), or refused with
    // the system's words.
    struct CreateTry {
        bool made = false;
        bool nameTaken = false;
        std::string systemWords;
    };
    CreateTry tryCreateTemporary();
    FileResult writeTemporary(const std::uint8_t* bytes, std::size_t count);
    FileResult closeTemporary();
    FileResult renameOverTarget(ReplaceFallback fallback);
    void removeTemporary();

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // a file descriptor, or a Windows HANDLE
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    FileResult failed_;  // the first failure since open, sticky
    bool opened_ = false;
    bool committed_ = false;
    std::function<void(int)> refusedTry_;
};

// open, write all of bytes, commit: the whole file in one call.
FileResult replaceFileWith(const std::filesystem::path& target, std::string_view bytes,
                           ReplaceFallback fallback = ReplaceFallback::None);
FileResult replaceFileWith(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           ReplaceFallback fallback = ReplaceFallback::None);

}  // namespace qm4200
