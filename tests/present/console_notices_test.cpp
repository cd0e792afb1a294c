// The console's lines made from the domain's values: the refusal of an action
// on an address that is not a module's (at the edges of the address range and
// past them), and a log's change (lines lost, logging again) with the log's
// file name, the system's reason or none, and what the log says is lost; a
// port's open results as the console and standard output show them.
#include "present/console_notices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bus/system_error.h"

namespace qm4200 {
namespace {

// The system's words for error 2, as Windows and Wine word it, or the C library.
#ifdef _WIN32
const std::vector<std::string> kNoSuchFileWords = {"The system cannot find the file specified.",
                                                   "File not found."};
#else
const std::vector<std::string> kNoSuchFileWords = {"No such file or directory"};
#endif

struct NotModuleAddressCase {
    std::string_view action;
    std::int32_t address;
    std::string_view text;
};

TEST(ConsoleNoticesTest, AnAddressThatIsNotAModulesIsSaidWithTheActionAndTheRange) {
    const NotModuleAddressCase cases[] = {
        {"details", 0, "details not sent: 0 is not a module address (1 to 247)"},
        {"lamp test", 248, "lamp test not sent: 248 is not a module address (1 to 247)"},
        {"restart", -1, "restart not sent: -1 is not a module address (1 to 247)"},
        {"enter standby", std::numeric_limits<std::int32_t>::max(),
         "enter standby not sent: 2147483647 is not a module address (1 to 247)"},
        {"exit standby", std::numeric_limits<std::int32_t>::min(),
         "exit standby not sent: -2147483648 is not a module address (1 to 247)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(notModuleAddressText(c.action, c.address), c.text);
    }
}

struct LogNoticeCase {
    const char* path;
    const char* lost;
    LogNotice notice;
    std::string_view text;
};

TEST(ConsoleNoticesTest, ALogsChangeIsSaidWithItsFileNameReasonAndWhatIsLost) {
    const LogNoticeCase cases[] = {
        {"qm4200-log.csv",
         "readings are not logged",
         {LogChange::Failing, "Is a directory"},
         "qm4200-log.csv: cannot write (Is a directory); readings are not logged\r\n"},
        {"/var/log/qm/readings.csv",
         "readings are not logged",
         {LogChange::Failing, "No space left on device"},
         "readings.csv: cannot write (No space left on device); readings are not logged\r\n"},
        // A write the system gave no reason for was cut short.
        {"qm4200-log.csv",
         "readings are not logged",
         {LogChange::Failing, ""},
         "qm4200-log.csv: cannot write (the write was cut short); readings are not logged\r\n"},
        {"qm4200-upgrade-report.csv",
         "the report lacks this line",
         {LogChange::Failing, "Permission denied"},
         "qm4200-upgrade-report.csv: cannot write (Permission denied); the report lacks this "
         "line\r\n"},
        {"/tmp/qm4200-log.csv",
         "readings are not logged",
         {LogChange::Again, ""},
         "qm4200-log.csv: logging again\r\n"},
        {"qm4200-log.csv", "readings are not logged", {LogChange::None, ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CsvLog log(c.path, c.lost);
        EXPECT_EQ(logNoticeText(log, c.notice), c.text);
    }
}

TEST(ConsoleNoticesTest, TheLinesALogLostAreCountedWithTheReasonOfTheLatest) {
    EXPECT_EQ(readingsNotLoggedText(1, "qm4200-log.csv", "Is a directory"),
              "readings not logged: 1 line lost to qm4200-log.csv (Is a directory)");
    EXPECT_EQ(readingsNotLoggedText(3, "qm4200-log.csv", ""),
              "readings not logged: 3 lines lost to qm4200-log.csv (the write was cut short)");
}

struct OpenResultCase {
    const char* name;
    const char* path;
    int error;
    std::string console;
    std::string standardOutput;
};

// Passes what it is given on, counting the writes.
class CountingConsole final : public ProcessConsole {
  public:
    explicit CountingConsole(ProcessConsole& to) : to_(to) {}
    void write(std::string_view text) override {
        ++writes;
        to_.write(text);
    }
    int writes = 0;

  private:
    ProcessConsole& to_;
};

// The same result reads the same on the console and on standard output, but
// for the line ends; the system's words stand on a line of their own.
TEST(ConsoleNoticesTest, APortsOpenResultIsSaidWithItsPathErrorNumberAndTheSystemsWords) {
    const std::string words = systemErrorText(2);
    ASSERT_THAT(kNoSuchFileWords, ::testing::Contains(words));
    const std::vector<OpenResultCase> cases = {
        {"opened", "/dev/ttyUSB0", 0, "Successful opening comport\r\n",
         "Successful opening comport\n"},
        {"not opened", "/no/such/port", 2,
         "Error opening comport /no/such/port err=2\r\n" + words + "\r\n",
         "Error opening comport /no/such/port err=2\n" + words + "\n"},
        {"a Windows path", "\\\\.\\COM9", 2,
         "Error opening comport \\\\.\\COM9 err=2\r\n" + words + "\r\n",
         "Error opening comport \\\\.\\COM9 err=2\n" + words + "\n"},
    };
    for (const OpenResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PortOpenResult result{c.path, c.error};
        EXPECT_EQ(portOpenResultText(result, "\r\n"), c.console);
        if (!result.opened()) {
            EXPECT_EQ(portNotOpenedText(c.path, c.error), c.console);
        }
        // Written whole, in one write, so no other line lands between its two.
        CapturingConsole out;
        CountingConsole counting(out);
        PortOpenLines lines(counting);
        lines.portOpenResult(result);
        EXPECT_EQ(out.text(), c.standardOutput);
        EXPECT_EQ(counting.writes, 1);
    }
}

}  // namespace
}  // namespace qm4200
