// A log that cannot be opened is told in the system's own words, and on
// Windows a log another program holds open (a spreadsheet showing it) is told
// as such, not as a file the user may not write; it logs again once let go.
// (A read-only log cannot stand in for the refused access here: Wine run as
// root writes it anyway; the reason's table in bus/system_error_test has it.)
#include "rectifier/csv_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "present/console_notices.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace qm4200 {
namespace {

constexpr const char* kLine = "1700000000,3,2.30,2.31,2.29,53.500,25.000,25.500\n";

class CsvLogOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("qm4200-csv-log-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string fileText(const std::filesystem::path& path) const {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::filesystem::path folder;
};

TEST_F(CsvLogOpen, AFolderThatIsNotThereIsToldInTheSystemsWords) {
    CsvLog log((folder / "missing" / kLogFileName).string(), "readings are not logged");
    const std::string said = logNoticeText(log, log.append(kLine));
#ifdef _WIN32
    EXPECT_THAT(said,
                ::testing::AnyOf(
                    "qm4200-log.csv: cannot write (The system cannot find the path specified); "
                    "readings are not logged\r\n",
                    "qm4200-log.csv: cannot write (Path not found); readings are not logged\r\n"));
#else
    EXPECT_EQ(
        said,
        "qm4200-log.csv: cannot write (No such file or directory); readings are not logged\r\n");
#endif
    EXPECT_EQ(log.losses().lines, 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

#ifdef _WIN32
// Another program's handle without sharing, as a spreadsheet holds a CSV file.
class HeldFile {
  public:
    explicit HeldFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE handle_;
};

TEST_F(CsvLogOpen, ALogAnotherProgramHoldsIsInUseNotForbidden) {
    const std::filesystem::path path = folder / kLogFileName;
    CsvLog log(path.string(), "readings are not logged");
    ASSERT_EQ(logNoticeText(log, log.append(kLine)), "");

    HeldFile holder(path);
    ASSERT_TRUE(holder.held()) << GetLastError();
    EXPECT_EQ(logNoticeText(log, log.append(kLine)),
              "qm4200-log.csv: cannot write (in use by another program); readings are not "
              "logged\r\n");
    EXPECT_EQ(logNoticeText(log, log.append(kLine)), "") << "told once";
    EXPECT_EQ(log.losses().lines, 2u);
    EXPECT_EQ(log.losses().reason, "in use by another program");

    holder.release();
    EXPECT_EQ(logNoticeText(log, log.append(kLine)), "qm4200-log.csv: logging again\r\n");
    // The log is a Windows text file: each "\n" went out as "\r\n".
    const std::string windowsLine = "1700000000,3,2.30,2.31,2.29,53.500,25.000,25.500\r\n";
    EXPECT_EQ(fileText(path), windowsLine + windowsLine);
}
#endif

}  // namespace
}  // namespace qm4200
