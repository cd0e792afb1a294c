// Under a decimal-comma locale, as the window kit may set it from the environment,
// readings, the log and the setpoints keep their decimal point.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "present/console_notices.h"
#include "present/reading_texts.h"
#include "present/readings_log.h"
#include "rectifier/module_search.h"
#include "rectifier/register_map.h"
#include "rectifier_view_fixture.h"

namespace qm4200::testing {
namespace {

// The locale belongs to the whole process, so each test sets it in SetUp and hands back "C" in
// TearDown. GoogleTest runs TearDown after a skip or a failed assertion too, so a later test does
// not inherit the comma.
class DecimalCommaLocaleTest : public RectifierViewFixture {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
        }
        // Without the comma this test would prove nothing.
        char probe[8];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        ASSERT_STREQ(probe, "0,5");

        modules.addReadings(3);
        access.refresh_scales(3);
        // The scales are read before clearWrites, so the port's record holds none of this setup
        // traffic when a test looks at it.
        port.clearWrites();
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DecimalCommaLocaleTest, ReadingsAndTheirLogLineKeepTheDecimalPoint) {
    // mkdtemp replaces the X's in place, which takes a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/rectifier-locale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directoryPath = pattern;
    const std::filesystem::path logPath = directoryPath / "log.csv";
    ReadingsLog readingsLog(state.logReadings, nullptr);
    readingsLog.setPath(logPath);
    ModuleListeners listeners;
    listeners.add(view);
    listeners.add(readingsLog);
    ModuleSearch search(access, state, listeners);
    // The fixed clock makes the first column of the log line predictable.
    search.setClock([] { return std::int64_t{1700000000}; });
    directory.moduleAddress[1] = 3;
    // The log was built with this flag still at its earlier value; setting it here is enough for
    // the next poll to be logged.
    state.logReadings = true;

    search.pollModule(1);

    std::vector<std::string> row;
    for (int column = kFirstReadingColumn; column <= kLastTextColumn; ++column) {
        row.push_back(cell(1, column));
    }
    EXPECT_EQ(row,
              (std::vector<std::string>{"2.30", "2.31", "2.29", "53.500", "25.000", "25.500"}));
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    std::filesystem::remove_all(directoryPath);
    const std::string line = log.str();
    // Time, address and six readings.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
    // Eight fields need seven commas. Had the six readings taken the locale's comma, the line
    // would hold thirteen and its columns would no longer line up.
    EXPECT_EQ(line, "1700000000,3,2.30,2.31,2.29,53.500,25.000,25.500\n");
}

TEST_F(DecimalCommaLocaleTest, SetpointsAreReadWithADecimalPoint) {
    // The register values expected below follow from this scale: 53.5 V * 100 = 5350 and 5.35 V *
    // 100 = 535.
    ASSERT_EQ(access.voltageScale, 100);
    EXPECT_EQ(access.write_vset(3, "53.5").result, MB_OKAY);
    // Blanks around the number are accepted.
    EXPECT_EQ(access.write_vcmd(3, " 5.35 ").result, MB_OKAY);
    // A decimal comma is no number, whatever the locale.
    EXPECT_EQ(access.write_vcmd(3, "5,35").refusal, SetpointRefusal::NotANumber);
    EXPECT_EQ(modules.registers[3][kRegVset], 5350);
    EXPECT_EQ(modules.registers[3][kRegVcmd], 535);
    EXPECT_EQ(scaledText(access.read_vset(3)), "53.500");

    port.clearWrites();
    // 700.5 V * 100 = 70050, which does not fit a 16-bit register; 65535 / 100 gives the 655.35 of
    // the message. The text still parses as a number, so the refusal is OutOfRange and not
    // NotANumber, and it comes before anything is sent.
    const SetpointWrite refused = access.write_vset(3, "700.5");
    EXPECT_EQ(refused.refusal, SetpointRefusal::OutOfRange);
    // 700.5 has an exact binary form, so comparing floats for equality holds here.
    EXPECT_EQ(refused.volts, 700.5f);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(setpointNotWrittenText(Setpoint::Vset, *refused.refusal, "700.5", refused.volts,
                                     access.voltageScale),
              "Vset not written: 700.5 is out of range 0..655.35\r\n");
}

}  // namespace
}  // namespace qm4200::testing
