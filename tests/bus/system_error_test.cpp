// The system's words for its error numbers, as the console shows them after a
// failure line, and the reason of a failed call on a file: a file another
// program holds open is told apart from one the user may not write. Wine words
// a few of Windows' messages its own way; both are the system's words.
#include "bus/system_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

using ::testing::AnyOfArray;

struct MessageCase {
    long code;
    std::vector<std::string> texts;  // the message as Windows or Wine words it
};

TEST(SystemErrorText, IsTheSystemsMessageOnOneLine) {
#ifdef _WIN32
    const MessageCase cases[] = {
        {2, {"The system cannot find the file specified.", "File not found."}},
        {5, {"Access is denied.", "Access denied."}},
        {32,
         {"The process cannot access the file because it is being used by another process.",
          "Sharing violation."}},
    };
#else
    const MessageCase cases[] = {
        {ENOENT, {"No such file or directory"}},
        {EACCES, {"Permission denied"}},
        {EBUSY, {"Device or resource busy"}},
        {ENOTTY, {"Inappropriate ioctl for device"}},
    };
#endif
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string text = systemErrorText(c.code);
        EXPECT_THAT(text, AnyOfArray(c.texts));
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        // In brackets the closing full stop goes, and nothing else.
        std::string reason = text;
        if (reason.back() == '.') reason.pop_back();
        EXPECT_EQ(systemErrorReason(c.code), reason);
        EXPECT_NE(systemErrorReason(c.code).back(), '.');
    }
}

#ifdef _WIN32
TEST(SystemErrorText, ANumberWithoutATextIsNamedByItsNumber) {
    EXPECT_EQ(systemErrorText(0x2000FFFF), "error 536936447");
}
#endif

struct FileErrorCase {
    const char* name;
    FileError failure;
    std::string reason;
};

TEST(FileErrorReason, TellsAFileHeldOpenApartFromOneThatMayNotBeWritten) {
#ifdef _WIN32
    const FileErrorCase cases[] = {
        {"sharing violation", {EACCES, 32}, "in use by another program"},
        {"lock violation", {EACCES, 33}, "in use by another program"},
        {"access denied", {EACCES, 5}, systemErrorReason(5)},
        {"path not found", {ENOENT, 3}, systemErrorReason(3)},
        {"the C library's own", {ENOSPC, 0}, "No space left on device"},
        {"nothing", {0, 0}, ""},
    };
#else
    const FileErrorCase cases[] = {
        {"permission denied", {EACCES, 0}, "Permission denied"},
        {"full disk", {ENOSPC, 0}, "No space left on device"},
        {"nothing", {0, 0}, ""},
    };
#endif
    for (const FileErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileErrorReason(c.failure), c.reason);
    }
}

// What a failed fopen leaves is read back, and a clear forgets it.
TEST(LastFileError, IsTheFailedOpensAndIsForgottenOnClear) {
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "qm4200-no-such-folder-w4" / "log.csv";
    clearFileError();
    std::FILE* file = std::fopen(missing.string().c_str(), "a");
    ASSERT_EQ(file, nullptr);
    const FileError failure = lastFileError();
    EXPECT_EQ(failure.error, ENOENT);
#ifdef _WIN32
    EXPECT_EQ(failure.systemCode, 3u) << "ERROR_PATH_NOT_FOUND";
    EXPECT_THAT(fileErrorReason(failure),
                ::testing::AnyOf("The system cannot find the path specified", "Path not found"));
#else
    EXPECT_EQ(failure.systemCode, 0u);
    EXPECT_EQ(fileErrorReason(failure), "No such file or directory");
#endif

    clearFileError();
    const FileError cleared = lastFileError();
    EXPECT_EQ(cleared.error, 0);
    EXPECT_EQ(cleared.systemCode, 0u);
    EXPECT_EQ(fileErrorReason(cleared), "");
}

}  // namespace
}  // namespace qm4200
