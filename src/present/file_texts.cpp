// The replaced file's results in words, byte for byte as the console lines
// about a file have always read.
#include "present/file_texts.h"

#include <ostream>

namespace qm4200 {
namespace {

// The view points at a string literal, so it stays valid after the call. Each text brings its own
// article, because fileResultReason puts it straight after "it is " or "it links to ".
std::string_view kindText(FileKind kind) {
    switch (kind) {
        case FileKind::Folder:
            return "a folder";
        case FileKind::Device:
            return "a device";
        case FileKind::Fifo:
            return "a FIFO";
        case FileKind::Socket:
            return "a socket";
        // Other leaves the switch for the last return, which also catches a value that is none of
        // the enumerators.
        case FileKind::Other:
            break;
    }
    return "something else";
}

// What a step the system refused was doing, before the system's words.
std::string_view refusedStepText(FileStatus status) {
    switch (status) {
        case FileStatus::NotCreated:
            return "no file can be made in its folder";
        case FileStatus::NotWritten:
            return "writing it failed";
        case FileStatus::NotReplaced:
            return "it cannot be replaced";
        // Okay, NotRegular and NotOpen end here, so a system refusal that carries one of them
        // still gives a readable sentence.
        default:
            return "it failed";
    }
}

}  // namespace

// The cause picks the sentence; the status only matters for a system refusal, where it says which
// step was refused.
std::string fileResultReason(const FileResult& result) {
    switch (result.cause) {
        case FileCause::None:
            // The empty string means there is no reason, and operator<< leaves out the ": "
            // because of it.
            return {};
        case FileCause::TargetIs:
            return "it is " + std::string(kindText(result.kind)) + ", not a regular file";
        case FileCause::TargetLinksTo:
            return "it links to " + std::string(kindText(result.kind)) + ", not a regular file";
        case FileCause::System: {
            std::string reason =
                std::string(refusedStepText(result.status)) + " (" + result.systemWords + ")";
            // A single try adds nothing. With tries at 20 and triedFor at 391 the text gains ",
            // still refused after 20 tries in 391 ms"; the count is printed unconverted, so it has
            // to be in milliseconds already.
            if (result.tries > 1) {
                reason += ", still refused after " + std::to_string(result.tries) + " tries in " +
                          std::to_string(result.triedFor.count()) + " ms";
            }
            return reason;
        }
        case FileCause::NamesTaken:
            return "no file can be made in its folder (every name drawn was taken)";
        case FileCause::NoFileName:
            return "it names no file";
        case FileCause::OpenedBefore:
            return "the writer was opened before";
        case FileCause::NothingOpen:
            return "no file is open for writing";
    }
    return {};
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
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new status has no text here.
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, FileStatus status) {
    return out << fileStatusText(status);
}

std::ostream& operator<<(std::ostream& out, const FileResult& result) {
    out << fileStatusText(result.status);
    // A result without a reason prints as its status alone, with no dangling colon.
    if (const std::string reason = fileResultReason(result); !reason.empty()) {
        out << ": " << reason;
    }
    return out;
}

}  // namespace qm4200
