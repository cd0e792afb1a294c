// The details and status reports as they appear in the console.
#include "rectifier/module_reports.h"

#include <gtest/gtest.h>

#include "rectifier_view_fixture.h"

namespace qm4200::testing {
namespace {

class ModuleReportsTest : public RectifierViewFixture {
  protected:
    // Built from the base fixture's access and view, which exist before this member is
    // initialised.
    ModuleReports reports{access, view};
};

TEST_F(ModuleReportsTest, StatusLineNamesTheBitsThatAreSet) {
    // Names follow the bits from the lowest up: 0x0A00 is bits 9 and 11, giving stdby and ON, and
    // 0x8011 is bits 0, 4 and 15. The last case sets all sixteen, which pins every name and its
    // place.
    const std::pair<int, std::string> cases[] = {
        {0x0000, "5 rectStatus: (0x0) \r\n"},
        {0x0A00, "5 rectStatus: (0xA00) stdby ON \r\n"},
        {0x8011, "5 rectStatus: (0x8011) orFetFail rectFail currentLimit \r\n"},
        {0xFFFF,
         "5 rectStatus: (0xFFFF) orFetFail acInFail r2 thermFail rectFail r5 lShareImb "
         "loadshring manualShutdown stdby hvShutdown ON ready newID r14 currentLimit \r\n"},
    };
    for (const auto& [status, line] : cases) {
        SCOPED_TRACE(line);
        // The cases share one console, so it is emptied before each report.
        kit.setText(handles.consoleText, "");
        modules.registers[5][301] = static_cast<std::uint16_t>(status);
        reports.report_rect_status(5);
        EXPECT_EQ(consoleText(), line);
    }
    // Module 6 was given no registers, so its status cannot be read. The line then shows eight F's
    // and no names, which sets it apart from a real 0xFFFF, where every bit is named.
    kit.setText(handles.consoleText, "");
    reports.report_rect_status(6);
    EXPECT_EQ(consoleText(), "6 rectStatus: (0xFFFFFFFF) \r\n");
}

TEST_F(ModuleReportsTest, DetailsOfAFullModule) {
    modules.addIdentity(7, "SN0123456789ABCDEF");
    modules.addReadings(7);
    access.refresh_scales(7);
    // What the console shows when the current is asked for: every line before it, no later one.
    std::string beforeCurrent;
    // The hook runs inside the exchange, before the answer is used, so it catches the console
    // exactly as it stands when the current is requested.
    modules.onRequest = [&](const Request& request) {
        // Read as a test's probe, not as a kit call: the exchange is in progress.
        if (request.reg == kRegCurrent) beforeCurrent = kit.record(handles.consoleText).text;
    };

    reports.report_details(7);

    const std::string head =
        "7 details:\r\n"
        "\tserial\tSN0123456789ABCDEF\r\n"
        "\tgroup\t0x05\r\n"
        "\tpart\tPART5678901234567890\r\n"
        "\tcc\tCC345678901\r\n"
        "\tseries\tSER4567\r\n"
        "\tclei\tCLEI567890\r\n"
        "\tdc-swv\t1.2 2023/12/31 23:59\r\n"
        "\tpfc-swv\t3.4 2022/1/2 3:4\r\n"
        "\tvin\t2.30 / 2.31 / 2.29\r\n"
        "\tiin\t0.75 / 0.76 / 0.74\r\n"
        "\tpower\t1234\r\n"
        "\tvcathode\t53.500\r\n"
        "\tvanode\t53.400\r\n";
    EXPECT_EQ(consoleText(), head +
                                 "\tcurrent\t25.000\r\n"
                                 "\ttemp\t25.500\r\n"
                                 "\tvbus+\t400.000\r\n"
                                 "\tvbus-\t399.000\r\n");
    // Everything up to vanode was already on the console at that moment, so the lines appear while
    // the module is still being read and not in one piece at the end.
    EXPECT_EQ(beforeCurrent, head);
}

TEST_F(ModuleReportsTest, DetailsShowTheIdentitysControlCharactersEscaped) {
    // The serial carries terminal sequences, a bell, a line end, a tab and a two-byte UTF-8
    // letter, each of which the report must treat in its own way.
    modules.addIdentity(7, "SN\x1B[2J\x1B]0;x\x07\r\n\t\xC3\xA9");
    // Five characters overwrite the start of the ten-character clei, so its old tail 67890 stays
    // behind them.
    modules.setText(7, 72, "CL\x7F\\\x01");
    modules.addReadings(7);

    reports.report_details(7);

    const std::string text = consoleText();
    // CR, LF and tab come out as \r, \n and \t, other control characters as \x and two hex digits,
    // and the UTF-8 letter unchanged. The CR LF that ends the line belongs to the report and stays
    // real.
    EXPECT_NE(text.find("\tserial\tSN\\x1B[2J\\x1B]0;x\\x07\\r\\n\\t\xC3\xA9\r\n"),
              std::string::npos)
        << text;
    // The module's own backslash is not doubled: it stands as it is, directly before the escaped
    // \x01.
    EXPECT_NE(text.find("\tclei\tCL\\x7F\\\\x0167890\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
}

TEST_F(ModuleReportsTest, DetailsWithFailedReadings) {
    reports.report_details(3);
    EXPECT_EQ(consoleText(), "3 details:\r\n\tno data available\r\n");
    // One unanswered request ends the report; the remaining fields are not asked for.
    EXPECT_EQ(port.writes().size(), 1u);

    // Identity answers, every later reading fails.
    modules.addIdentity(4, "SN4");
    kit.setText(handles.consoleText, "");
    // The module vanishes at the first request from kRegInputsFirst on, after its identity has
    // been read. From there each value shows as ?, but the report still runs to its last line,
    // unlike the one above.
    modules.onRequest = [&](const Request& request) {
        if (request.reg >= kRegInputsFirst) modules.registers.erase(4);
    };
    reports.report_details(4);
    const std::string text = consoleText();
    EXPECT_NE(text.find("\tvin\t? / ? / ?\r\n\tiin\t? / ? / ?\r\n\tpower\t?\r\n\tvcathode\t?\r\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\tvbus-\t?\r\n"));
}

}  // namespace
}  // namespace qm4200::testing
