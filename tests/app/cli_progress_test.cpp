// The command-line tool's upload line on standard error: in place on a
// terminal, below trace lines that scroll past it; line by line, at most one a
// second of the upload's own time and the last, to a file; and the end line.
#include "app/cli_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

// An upload told to the printer as the upgrade view tells it: after every
// activity and result.
class Printed : public ::testing::Test {
  protected:
    CliProgress printer(bool inPlace) {
        return CliProgress([this](std::string_view text) { out += text; }, inPlace);
    }
    void tell(CliProgress& progress, const UpgradeActivity& activity) {
        upload.activity(activity);
        progress.update(upload);
    }
    void tell(CliProgress& progress, UpgradeResult result) {
        upload.result(StepResult{result});
        progress.update(upload);
    }
    // The start at 0 and count blocks of 32 bytes of total, one every 100 ms.
    void send(CliProgress& progress, int count, long total) {
        tell(progress, {UpgradeStage::Programming, 0, 0, 0ms});
        for (int k = 1; k <= count; ++k) {
            tell(progress, {UpgradeStage::Sending, 32L * k, total, k * 100ms});
        }
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> found;
        std::size_t from = 0;
        for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            found.push_back(text.substr(from, end - from));
        }
        return found;
    }

    UploadProgress upload;
    std::string out;
};

TEST_F(Printed, ToAFileALineASecondTheLastAndTheEndLine) {
    CliProgress progress = printer(false);
    send(progress, 25, 800);
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              "programming... 32 bytes of 800  4%  320 B/s, 0:03 left",
                              "programming... 352 bytes of 800  44%  320 B/s, 0:02 left",
                              "programming... 672 bytes of 800  84%  320 B/s, 0:01 left",
                              "programming... 800 bytes of 800  100%  320 B/s, 0:00 left",
                              "uploaded 800 bytes in 2.5 s, 2.6 kbit/s",
                          }));
    EXPECT_EQ(out.find('\r'), std::string::npos);

    // The result that follows adds nothing; a stopped upload ends with the
    // latest line not yet written and says where it stopped.
    out.clear();
    tell(progress, UpgradeResult::ProgrammingDone);
    EXPECT_EQ(out, "");
    send(progress, 3, 800);
    tell(progress, UpgradeResult::SequenceTrouble);
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              "programming... 32 bytes of 800  4%  320 B/s, 0:03 left",
                              "programming... 96 bytes of 800  12%  320 B/s, 0:03 left",
                              "upload stopped at 96 bytes of 800 after 0.3 s",
                          }));
}

TEST_F(Printed, OnATerminalOneLineInPlaceBelowTheTraceLines) {
    CliProgress progress = printer(true);
    CapturingConsole trace;
    ProgressConsole console(trace, progress);
    const auto spaces = [](const std::string& line) { return std::string(line.size(), ' '); };
    const std::string first = "programming... 32 bytes of 96  33%  320 B/s, 0:01 left";
    const std::string second = "programming... 64 bytes of 96  66%  58 B/s, 0:01 left";
    const std::string last = "programming... 96 bytes of 96  100%  80 B/s, 0:00 left";

    tell(progress, {UpgradeStage::Programming, 0, 0, 0ms});
    tell(progress, {UpgradeStage::Sending, 32, 96, 100ms});
    EXPECT_EQ(out, "\r" + first);
    // A shorter line wipes what the longer one left.
    out.clear();
    tell(progress, {UpgradeStage::Sending, 64, 96, 1100ms});
    EXPECT_EQ(out, "\r" + second + " ");

    // A trace line wipes the line, which comes back below it; a part of a
    // line leaves it wiped until the line is ended.
    out.clear();
    console.write("cmdData: status=0xC0 seq=2\r\n");
    EXPECT_EQ(out, "\r " + spaces(second) + "\r" + second);
    out.clear();
    console.write("01 29 R ");
    EXPECT_EQ(out, "\r" + spaces(second) + "\r");
    console.write("A4\r\n");
    EXPECT_EQ(out, "\r" + spaces(second) + "\r" + second);
    EXPECT_EQ(trace.text(), "cmdData: status=0xC0 seq=2\r\n01 29 R A4\r\n");

    // The end line takes the progress line's place.
    out.clear();
    tell(progress, {UpgradeStage::Sending, 96, 96, 1200ms});
    EXPECT_EQ(
        out, "\r" + last + "\r" + spaces(last) + "\r" + "uploaded 96 bytes in 1.2 s, 0.6 kbit/s\n");
    out.clear();
    progress.finish();
    console.write("drained: 03\r\n");
    EXPECT_EQ(out, "") << "nothing left to show";
}

}  // namespace
}  // namespace qm4200
