// The metrics page: label values escaped as the text format demands, a
// reading without an answer left out, the histogram cumulative, and the whole
// page accepted by Prometheus's own checker (promtool), hostile identity
// texts included.
#include "present/metrics_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qm4200 {
namespace {

struct EscapeCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold just
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // A std::string rather than a char pointer, because NulKept needs its length given: "a\0b" is
    // three bytes, and a pointer would end it after the first.
    std::string raw;
    std::string escaped;
};

class LabelEscaping : public ::testing::TestWithParam<EscapeCase> {};

// Quote, backslash and line feed gain a backslash. Invalid UTF-8 is replaced byte by byte, not
// once per broken sequence: the cut character E2 82 gives two U+FFFD (EF BF BD), the surrogate ED
// A0 80 three.
TEST_P(LabelEscaping, LeavesNoByteThatEndsTheValueOrBreaksItsEncoding) {
    EXPECT_EQ(escapeLabelValue(GetParam().raw), GetParam().escaped);
}

// The ValidUtf8Kept literals are split before the C because a hex escape takes every hex digit
// that follows, so \xB0C would be read as one number too large for a byte.
INSTANTIATE_TEST_SUITE_P(
    Values, LabelEscaping,
    ::testing::Values(EscapeCase{"Plain", "QM4200-SIM-000003", "QM4200-SIM-000003"},
                      EscapeCase{"Quote", "a\"b", "a\\\"b"},
                      EscapeCase{"Backslash", "a\\b", "a\\\\b"},
                      EscapeCase{"LineFeed", "a\nb", "a\\nb"},
                      EscapeCase{"QuoteBraceLineFeed", "\"} 1\nx{", "\\\"} 1\\nx{"},
                      EscapeCase{"ValidUtf8Kept",
                                 "25\xC2\xB0"
                                 "C \xE2\x82\xAC",
                                 "25\xC2\xB0"
                                 "C \xE2\x82\xAC"},
                      EscapeCase{"LoneContinuation", "a\x80z", "a\xEF\xBF\xBDz"},
                      EscapeCase{"HighByte", "\xFF", "\xEF\xBF\xBD"},
                      EscapeCase{"CutCharacter", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
                      EscapeCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      EscapeCase{"Surrogate", "\xED\xA0\x80",
                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      EscapeCase{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// A reading that was answered: raw divided by scale is the value shown, so 5340 with 100 gives
// 53.4.
Reading reading(std::int32_t raw, float scale) {
    return Reading{raw, scale};
}

// Module 3 answered everything, with a serial number made to break a page;
// module 6 was found, then gave no answer to its poll; module 9 answered its
// output voltage only, and a scale of 0 leaves its current out.
MetricsSnapshot rack() {
    MetricsSnapshot snapshot;
    snapshot.bus = "/dev/ttyUSB0";
    ModuleSample three;
    three.address = 3;
    ModuleIdentity identity;
    // Holds a quote, a closing brace, a backslash, a line feed and a byte that is not UTF-8, so
    // one label tries every escape at once.
    identity.serial = "A\"}\\\n\xFF 1";
    identity.part = "QM4200-48V";
    identity.dcSwv = "2.14 3/11/2024 14:5";
    identity.pfcSwv = "1.7 21/6/2023 9:30";
    three.identity = identity;
    PolledReadings polled;
    polled.row = 1;
    polled.address = 3;
    polled.inputs = {reading(22963, 100), reading(22952, 100), reading(23060, 100)};
    polled.vout = reading(5340, 100);
    polled.iout = reading(1186, 100);
    polled.maxTemp = reading(408, 10);
    // Shown in decimal on the page: 0x0105 is 256 + 5 = 261.
    polled.statusWord = 0x0105;
    polled.vset = reading(5350, 100);
    polled.vcmd = reading(5300, 100);
    three.readings = polled;
    // The total equals the outcomes below, 3 + 1 + 1, and the five responses spread over the
    // buckets. Keep them in step when changing one, as the expected histogram count is 5.
    three.health.transactions = 5;
    three.health.okay = 3;
    three.health.noReply = 1;
    three.health.badCrc = 1;
    // These are counts per bucket, while the page adds them up: le="0.05" shows 0, le="0.075"
    // shows 4, and the sum stays 4 up to le="2.5".
    three.health.buckets[2] = 4;
    // The slot one past the last bound holds responses slower than all the bounds. It appears in
    // le="+Inf" alone, raising it from 4 to 5.
    three.health.buckets[kResponseBucketsMs.size()] = 1;
    // Four responses of 72 ms and one of 3000 ms make 3288 ms, which the page gives in seconds as
    // 3.288. Both times fit the buckets chosen above.
    three.health.totalResponseMs = 4 * 72 + 3000;
    snapshot.modules.push_back(three);

    ModuleSample six;
    six.address = 6;
    six.identity = ModuleIdentity{};
    six.identity->serial = "S6";
    // Present but without a single answer, which is what makes module_up 0 for this module.
    six.readings = PolledReadings{};
    six.readings->row = 2;
    six.readings->address = 6;
    snapshot.modules.push_back(six);

    ModuleSample nine;
    nine.address = 9;
    nine.readings = PolledReadings{};
    nine.readings->row = 3;
    nine.readings->address = 9;
    nine.readings->vout = reading(5410, 100);
    // The raw value is there, but a scale of 0 means it is unknown, so the amperes line must be
    // missing rather than show a division by zero.
    nine.readings->iout = reading(100, 0);
    snapshot.modules.push_back(nine);
    return snapshot;
}

// The line feeds on both sides demand a whole line, so an expected "} 53" is not met by "} 53.5".
// A page's very first line has none before it and would not be found.
bool hasLine(const std::string& page, const std::string& line) {
    return page.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsPage, ShowsEveryFamilyWithBusAndAddressAndLeavesOutWhatWasNotAnswered) {
    const std::string page = metricsPage(rack());
    const std::string three = "bus=\"/dev/ttyUSB0\",address=\"3\"";
    for (const std::string& line : std::vector<std::string>{
             "qm4200_module_up{" + three + "} 1",
             "qm4200_module_info{" + three +
                 ",serial=\"A\\\"}\\\\\\n\xEF\xBF\xBD 1\",part=\"QM4200-48V\",dc_swv=\"2.14 "
                 "3/11/2024 14:5\",pfc_swv=\"1.7 21/6/2023 9:30\"} 1",
             "qm4200_input_volts{" + three + ",phase=\"A\"} 229.63",
             "qm4200_input_volts{" + three + ",phase=\"C\"} 230.6",
             "qm4200_output_volts{" + three + "} 53.4",
             "qm4200_output_amperes{" + three + "} 11.86",
             "qm4200_temperature_celsius{" + three + "} 40.8",
             "qm4200_status_word{" + three + "} 261",
             "qm4200_setpoint_volts{" + three + ",setpoint=\"vset\"} 53.5",
             "qm4200_setpoint_volts{" + three + ",setpoint=\"vcmd\"} 53",
             "qm4200_transactions_total{" + three + ",result=\"okay\"} 3",
             "qm4200_transactions_total{" + three + ",result=\"no_reply\"} 1",
             "qm4200_transactions_total{" + three + ",result=\"bad_crc\"} 1",
             "qm4200_transactions_total{" + three + ",result=\"bad_reply\"} 0",
             "qm4200_response_seconds_bucket{" + three + ",le=\"0.05\"} 0",
             "qm4200_response_seconds_bucket{" + three + ",le=\"0.075\"} 4",
             "qm4200_response_seconds_bucket{" + three + ",le=\"2.5\"} 4",
             "qm4200_response_seconds_bucket{" + three + ",le=\"+Inf\"} 5",
             "qm4200_response_seconds_sum{" + three + "} 3.288",
             "qm4200_response_seconds_count{" + three + "} 5",
             "qm4200_module_up{bus=\"/dev/ttyUSB0\",address=\"6\"} 0",
             "qm4200_module_up{bus=\"/dev/ttyUSB0\",address=\"9\"} 1",
             "qm4200_output_volts{bus=\"/dev/ttyUSB0\",address=\"9\"} 54.1",
             "# TYPE qm4200_transactions_total counter",
             "# TYPE qm4200_response_seconds histogram",
         }) {
        // The whole page goes into the message, since a missing line is mostly explained by what
        // stands in its place.
        EXPECT_TRUE(hasLine(page, line)) << line << "\nnot in:\n" << page;
    }
    // Module 6 answered nothing, and 9 only its output voltage: no 0 stands in.
    for (const char* absent : {
             "qm4200_output_volts{bus=\"/dev/ttyUSB0\",address=\"6\"}",
             "qm4200_input_volts{bus=\"/dev/ttyUSB0\",address=\"6\"",
             "qm4200_status_word{bus=\"/dev/ttyUSB0\",address=\"6\"}",
             "qm4200_setpoint_volts{bus=\"/dev/ttyUSB0\",address=\"6\"",
             "qm4200_output_amperes{bus=\"/dev/ttyUSB0\",address=\"9\"}",
             "qm4200_module_info{bus=\"/dev/ttyUSB0\",address=\"9\"",
         }) {
        // Searches for the start of a sample, so a line with any value fails. The texts without a
        // closing brace belong to families with further labels after the address, such as phase or
        // setpoint.
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    }
}

// The bus label names the port as the user does: Windows' device namespace
// is left out, a POSIX path stays whole (a path only begins with "\\.\" on
// Windows).
TEST(MetricsPage, BusLabelIsThePortAsTheUserNamesIt) {
    // The prefix is dropped only when a name follows it: "\\.\COM5" becomes "COM5", but "\\.\"
    // alone stays as it is rather than become empty. The similar "\\?\" prefix is kept too.
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"\\\\.\\COM5", "COM5"},
        {"\\\\.\\COM12", "COM12"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/tmp/qm4200-demo-Ab12Cd/bus", "/tmp/qm4200-demo-Ab12Cd/bus"},
        {"COM3", "COM3"},
        {"\\\\.\\", "\\\\.\\"},
        {"\\\\?\\COM5", "\\\\?\\COM5"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(busLabel(c.path), c.label);
    }

    // On the page, every family's label.
    MetricsSnapshot snapshot = rack();
    snapshot.bus = "\\\\.\\COM5";
    const std::string page = metricsPage(snapshot);
    EXPECT_TRUE(hasLine(page, "qm4200_module_up{bus=\"COM5\",address=\"3\"} 1")) << page;
    EXPECT_TRUE(hasLine(page, "qm4200_output_volts{bus=\"COM5\",address=\"9\"} 54.1")) << page;
    EXPECT_EQ(page.find("COM5\\"), std::string::npos) << page;
    // Escaping would double any backslashes left from the prefix, so a label that still begins
    // with one is looked for directly.
    EXPECT_EQ(page.find("bus=\"\\"), std::string::npos) << page;
}

// promtool's verdict on page: its exit status and what it said.
std::pair<int, std::string> promtoolCheck(const std::string& page) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // page.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qm4200-page-" + std::to_string(getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool opens it.
    std::ofstream(file, std::ios::binary) << page;
    // popen hands back standard output alone, so standard error is joined to it to catch the
    // complaints as well.
    const std::string command = "/usr/bin/promtool check metrics < " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string said;
    std::array<char, 256> buffer{};
    // A line longer than the buffer arrives in pieces, which are simply appended. If the pipe
    // could not be opened the loop is skipped and the status becomes -1.
    while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        said += buffer.data();
    }
    // pclose gives the wait status, not the plain exit code, so callers should compare it with 0
    // and nothing else.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    std::filesystem::remove(file);
    return {status, said};
}

TEST(MetricsPage, PromtoolAcceptsThePageOfAHostileRackAndOfAnEmptyBus) {
    // Without the checker the test fails at once instead of being skipped.
    ASSERT_EQ(access("/usr/bin/promtool", X_OK), 0) << "promtool (Debian's prometheus) is missing";
    for (const MetricsSnapshot& snapshot : {rack(), MetricsSnapshot{}}) {
        const auto [status, said] = promtoolCheck(metricsPage(snapshot));
        EXPECT_EQ(status, 0) << said;
        // Silence is required as well as success, so a mere remark from promtool about the page
        // also fails the test.
        EXPECT_EQ(said, "");
    }
    // The checker does catch a broken page: a raw quote in a label value.
    const auto [status, said] = promtoolCheck("# TYPE x gauge\nx{serial=\"a\"b\"} 1\n");
    // Shows that the zeros above mean something: the same path through file, shell and pipe does
    // report a bad page.
    EXPECT_NE(status, 0) << said;
}

}  // namespace
}  // namespace qm4200
