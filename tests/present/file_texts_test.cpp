// The replaced file's results in words: each cause with what goes with it,
// including those a test on a real folder rarely reaches (every name taken, a
// replace refused on every try), and the line a diagnostic prints.
#include "present/file_texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

// Builds a result whose cause is the system's own error, with its words moved in. The defaults of
// 0 tries and 0 ms stand for a failure that involved no repeated attempts, so just the replace
// cases pass the last two arguments.
FileResult refused(FileStatus status, std::string words, int tries = 0,
                   std::chrono::milliseconds triedFor = 0ms) {
    FileResult result{status, FileCause::System};
    result.systemWords = std::move(words);
    result.tries = tries;
    result.triedFor = triedFor;
    return result;
}

// Each row is checked twice: the bare reason from fileResultReason, then the streamed line that
// puts the status in front of it. A new FileCause needs a row here to have its wording held.
TEST(FileTexts, EachCauseIsWordedWithWhatGoesWithIt) {
    const struct {
        const char* what;
        // Braced rows give status, cause and, where the target's type matters, its kind. The empty
        // braces are a default result, which must have no reason at all.
        FileResult result;
        std::string reason;
    } cases[] = {
        {"okay", {}, ""},
        {"a folder",
         {FileStatus::NotRegular, FileCause::TargetIs, FileKind::Folder},
         "it is a folder, not a regular file"},
        {"a device",
         {FileStatus::NotRegular, FileCause::TargetIs, FileKind::Device},
         "it is a device, not a regular file"},
        {"a FIFO",
         {FileStatus::NotRegular, FileCause::TargetIs, FileKind::Fifo},
         "it is a FIFO, not a regular file"},
        {"a link to a socket",
         {FileStatus::NotRegular, FileCause::TargetLinksTo, FileKind::Socket},
         "it links to a socket, not a regular file"},
        {"a link to something else",
         {FileStatus::NotRegular, FileCause::TargetLinksTo, FileKind::Other},
         "it links to something else, not a regular file"},
        {"no temporary file", refused(FileStatus::NotCreated, "No such file or directory"),
         "no file can be made in its folder (No such file or directory)"},
        {"every name taken",
         {FileStatus::NotCreated, FileCause::NamesTaken},
         "no file can be made in its folder (every name drawn was taken)"},
        {"no file name", {FileStatus::NotCreated, FileCause::NoFileName}, "it names no file"},
        {"a full disk", refused(FileStatus::NotWritten, "No space left on device"),
         "writing it failed (No space left on device)"},
        {"refused once", refused(FileStatus::NotReplaced, "Permission denied"),
         "it cannot be replaced (Permission denied)"},
        // One try is no "still refused": only a commit that tried again says so.
        {"refused at the only try", refused(FileStatus::NotReplaced, "Access is denied.", 1, 0ms),
         "it cannot be replaced (Access is denied.)"},
        {"refused on every try",
         refused(FileStatus::NotReplaced,
                 "The process cannot access the file because it is being used by another process",
                 20, 391ms),
         "it cannot be replaced (The process cannot access the file because it is being used by "
         "another process), still refused after 20 tries in 391 ms"},
        {"nothing open",
         {FileStatus::NotOpen, FileCause::NothingOpen},
         "no file is open for writing"},
        {"opened twice",
         {FileStatus::NotOpen, FileCause::OpenedBefore},
         "the writer was opened before"},
    };
    for (const auto& c : cases) {
        // Adds the row's description to a failure's message, since all rows share the same
        // expectation lines.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fileResultReason(c.result), c.reason);
        std::ostringstream printed;
        printed << c.result;
        const std::string status(fileStatusText(c.result.status));
        // With a reason the line is status, colon, reason, as in "not open: no file is open for
        // writing". Without one the status stands alone, with no colon left hanging.
        EXPECT_EQ(printed.str(), c.reason.empty() ? status : status + ": " + c.reason);
    }
}

// The test above takes its status word from fileStatusText itself, so it would not notice a
// changed word. Here the words are spelled out, and a new status needs its own row.
TEST(FileTexts, EveryStatusHasItsName) {
    const std::pair<FileStatus, const char*> names[] = {
        {FileStatus::Okay, "okay"},
        {FileStatus::NotRegular, "not a regular file"},
        {FileStatus::NotCreated, "not created"},
        {FileStatus::NotWritten, "not written"},
        {FileStatus::NotReplaced, "not replaced"},
        {FileStatus::NotOpen, "not open"},
    };
    for (const auto& [status, name] : names) {
        std::ostringstream printed;
        // Streams the bare status, an overload apart from the one that prints a whole FileResult.
        printed << status;
        EXPECT_EQ(printed.str(), name);
    }
}

}  // namespace
}  // namespace qm4200
