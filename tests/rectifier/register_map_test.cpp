// The register map: identity decoding, the readings' raw values and scales,
// the setpoints with their refusals, the status word and the upgrade request.
#include "rectifier/register_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/upgrade_password.h"
#include "fake_modules.h"

namespace qm4200::testing {
namespace {

using RegisterMapTest = ModuleBusFixture;

// Builds an expected reading; its value is raw divided by scale.
Reading reading(std::int32_t raw, float scale) {
    return Reading{raw, scale};
}
// A failed read has no raw value but still carries the scale it would have been read with.
Reading noAnswer(float scale) {
    return Reading{std::nullopt, scale};
}

TEST_F(RegisterMapTest, DecodesTheIdentityBlock) {
    struct Case {
        const char* what;
        std::map<int, std::uint16_t> changes;  // on top of a complete identity
        // A pointer to member, so one loop can check a different field in each case.
        std::string ModuleIdentity::*field;
        std::string expected;
    };
    // The serial holds one character per register, in the low byte: 0x4100 in register 18 has a
    // zero low byte, so only the eighteenth character is lost. With all seven firmware registers
    // at 65535 the text would run to 41 characters; the cut at 29 falls right after the date.
    const Case cases[] = {
        {"serial of 18 characters stops before the group",
         {},
         &ModuleIdentity::serial,
         "SN0123456789ABCDEF"},
        {"zero low byte in register 18 ends the serial",
         {{18, 0x4100}},
         &ModuleIdentity::serial,
         "SN0123456789ABCDE"},
        {"zero in register 1 leaves the serial empty", {{1, 0}}, &ModuleIdentity::serial, ""},
        {"group shows its low byte", {}, &ModuleIdentity::group, "0x05"},
        {"cc", {}, &ModuleIdentity::cc, "CC345678901"},
        {"part of 20 characters kept apart from the series",
         {},
         &ModuleIdentity::part,
         "PART5678901234567890"},
        {"series", {}, &ModuleIdentity::series, "SER4567"},
        {"clei", {}, &ModuleIdentity::clei, "CLEI567890"},
        {"dc firmware", {}, &ModuleIdentity::dcSwv, "1.2 2023/12/31 23:59"},
        {"pfc firmware", {}, &ModuleIdentity::pfcSwv, "3.4 2022/1/2 3:4"},
        {"firmware text cut at 29 characters",
         {{58, 65535},
          {59, 65535},
          {60, 65535},
          {61, 65535},
          {62, 65535},
          {63, 65535},
          {64, 65535}},
         &ModuleIdentity::dcSwv,
         "65535.65535 65535/65535/65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the changes of the case before, which would otherwise show in this one.
        modules.registers.clear();
        modules.addIdentity(7, "SN0123456789ABCDEF");
        // Must follow addIdentity, which writes the complete block these values override.
        for (const auto& [reg, value] : c.changes) modules.registers[7][reg] = value;
        const std::optional<ModuleIdentity> identity = access.read_identity(7);
        ASSERT_TRUE(identity);
        EXPECT_EQ((*identity).*(c.field), c.expected);
    }
}

// The read itself gives nullopt; the "?" texts come from unreadIdentity(), which is checked apart
// from it.
TEST_F(RegisterMapTest, IdentityOfAModuleThatDoesNotAnswerIsAllUnknown) {
    const auto expectUnknown = [](const ModuleIdentity& identity) {
        for (const std::string* field :
             {&identity.serial, &identity.group, &identity.cc, &identity.part, &identity.series,
              &identity.dcSwv, &identity.pfcSwv, &identity.clei}) {
            EXPECT_EQ(*field, "?");
        }
    };
    EXPECT_EQ(access.read_identity(7), std::nullopt);
    expectUnknown(unreadIdentity());
    // A silent module costs one request: without an answer to the probe, the identity block is not
    // asked for.
    ASSERT_EQ(requests().size(), 1u);  // the probe only
    EXPECT_EQ(requests()[0].reg, kRegGroup);

    // Answers the probe, then falls silent before the block.
    port.scriptReply(withCrc({7, 3, 2, 0x01, 0x05}));
    EXPECT_EQ(access.read_identity(7), std::nullopt);
}

TEST_F(RegisterMapTest, InputsComeInHundredthsAndTwoHundredths) {
    modules.addReadings(4);
    // The raw values are three voltages and then three currents: 230 / 100 = 2.30 and 150 / 200 =
    // 0.75.
    EXPECT_EQ(access.read_inputs(4),
              (InputReadings{reading(230, 100), reading(231, 100), reading(229, 100),
                             reading(150, 200), reading(152, 200), reading(148, 200)}));

    // Nothing was added at address 9, so the read gets no answer.
    EXPECT_EQ(access.read_inputs(9), std::nullopt);
    EXPECT_EQ(unreadInputs(), (InputReadings{noAnswer(100), noAnswer(100), noAnswer(100),
                                             noAnswer(200), noAnswer(200), noAnswer(200)}));
}

// A reply with a good CRC but fewer values than asked for leaves the reading
// unknown, never showing what an earlier read left behind.
TEST_F(RegisterMapTest, AReplyWithFewerValuesThanAskedIsAFailure) {
    modules.addIdentity(4, "SN1");
    modules.addReadings(4);
    struct Case {
        const char* what;
        std::vector<Bytes> replies;
        // Called twice for each case: once against the fake module and once against the scripted
        // replies.
        std::function<std::string()> read;
        std::string failed;
    };
    // Turns a reading into text, so that cases with different return types share one comparison.
    const auto rawOf = [](const Reading& r) { return r.raw ? std::to_string(*r.raw) : "none"; };
    const Case cases[] = {
        {"power", {withCrc({4, 3, 0})}, [&] { return rawOf(access.read_power(4)); }, "none"},
        {"temperature", {withCrc({4, 3, 0})}, [&] { return rawOf(access.read_temp(4)); }, "none"},
        {"inputs",
         {withCrc({4, 3, 4, 0x00, 0x01, 0x00, 0x02})},
         [&] {
             // Shows the first and last of the six values. The scripted reply carries only two, so
             // the last would have to come from somewhere other than that reply.
             const std::optional<InputReadings> readings = access.read_inputs(4);
             if (!readings) return std::string("none");
             return rawOf((*readings)[0]) + " " + rawOf((*readings)[5]);
         },
         "none"},
        {"identity",
         {withCrc({4, 3, 2, 0x01, 0x05}), withCrc({4, 3, 4, 0x41, 0x53, 0x41, 0x4E})},
         [&] {
             // Here the probe is answered properly and the block is cut short to two registers, so
             // the failure has to be noticed at the second read.
             const std::optional<ModuleIdentity> identity = access.read_identity(4);
             return identity ? identity->serial : std::string("none");
         },
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a successful first read, the failure below could not tell a refused reply from a
        // read that never works.
        EXPECT_NE(c.read(), c.failed) << "a good read first leaves its values behind";
        // Scripted replies take the place of the fake module's own answers, in the order given.
        for (const Bytes& reply : c.replies) port.scriptReply(reply);
        EXPECT_EQ(c.read(), c.failed);
    }
}

TEST_F(RegisterMapTest, ScaledReadingsCarryTheirScale) {
    modules.addReadings(4);
    EXPECT_EQ(access.read_temp(4), reading(255, 10));
    EXPECT_EQ(access.read_power(4), reading(1234, 1));
    // No scale factors yet: a reading has no value.
    EXPECT_EQ(access.read_vcathode(4), reading(5350, 0));
    // Scale 0 means the factor is not known: value() is then empty instead of dividing by 0.
    EXPECT_FALSE(access.read_vcathode(4).value());
    EXPECT_EQ(access.read_temp(9), noAnswer(10));
    EXPECT_EQ(access.read_power(9), noAnswer(1));

    access.refresh_scales(4);
    EXPECT_EQ(access.busScale, 10);
    EXPECT_EQ(access.voltageScale, 100);
    EXPECT_EQ(access.currentScale, 10);
    EXPECT_EQ(access.read_vcathode(4), reading(5350, 100));
    // 5350 / 100 = 53.5.
    EXPECT_EQ(access.read_vcathode(4).value(), 53.5);
    EXPECT_EQ(access.read_current(4), reading(250, 10));
    EXPECT_EQ(access.read_vbus_minus(4), reading(3990, 10));

    // A module that does not answer leaves every factor 0.
    access.refresh_scales(9);
    EXPECT_EQ(access.voltageScale, 0);
    // The raw value still arrives, but the factor 100 read earlier from module 4 is gone, so no
    // stale scale is applied.
    EXPECT_EQ(access.read_vset(4), reading(5350, 0));
}

TEST_F(RegisterMapTest, RefreshScalesReadsTheThreeFactorsInOrder) {
    modules.addReadings(4);
    access.refresh_scales(4);
    std::vector<int> regs;
    for (const Request& r : requests()) regs.push_back(r.reg);
    // 854 gives the bus factor, 860 the voltage factor and 861 the current factor.
    EXPECT_EQ(regs, (std::vector<int>{854, 860, 861}));
}

// The whole text must be a number: one read only from its start ("53,7" as
// 53, "48 V" as 48) is refused like a value that does not fit the register.
TEST_F(RegisterMapTest, SetpointsAreWrittenInScaleUnitsOrRefused) {
    struct Case {
        const char* text;
        // Chooses write_vcmd (register 905) over write_vset (register 904).
        bool vcmd;
        float scale;
        ModbusResult result;
        int writtenRegister;  // 0: nothing sent
        int writtenWord;
        // Empty when the setpoint is sent.
        std::optional<SetpointRefusal> refusal;
    };
    const auto notANumber = SetpointRefusal::NotANumber;
    const auto outOfRange = SetpointRefusal::OutOfRange;
    // The scaled value is cut, not rounded: 5.3519 * 100 = 535.19 gives 535, and 655.359 gives
    // 65535, the largest word that fits, while 656 gives 65600 and is refused. Blanks around the
    // number are allowed, an exponent or "inf" is not. The text is judged before the scale: "abc"
    // with scale 0 is NotANumber, not NoVoltageScale.
    const Case cases[] = {
        {"5.35", false, 100, MB_OKAY, 904, 535, {}},
        {"5.3519", false, 100, MB_OKAY, 904, 535, {}},
        {"  53.5\t", false, 100, MB_OKAY, 904, 5350, {}},
        {"5.35", true, 100, MB_OKAY, 905, 535, {}},
        {"0", false, 100, MB_OKAY, 904, 0, {}},
        {"655.359", false, 100, MB_OKAY, 904, 65535, {}},
        {"abc", false, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"", true, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"53,7", false, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"  53.5 V", false, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"5e1", true, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"inf", false, 100, MB_NOT_SENT, 0, 0, notANumber},
        {"abc", false, 0, MB_NOT_SENT, 0, 0, notANumber},
        {"53.5", false, 0, MB_NOT_SENT, 0, 0, SetpointRefusal::NoVoltageScale},
        {"700", false, 100, MB_NOT_SENT, 0, 0, outOfRange},
        {"656", true, 100, MB_NOT_SENT, 0, 0, outOfRange},
        {"-1", true, 100, MB_NOT_SENT, 0, 0, outOfRange},
        {"99999999999999999999999999999999999999999", false, 100, MB_NOT_SENT, 0, 0, outOfRange},
    };
    // Indexing the map creates an empty entry, which is enough for the fake module at address 4 to
    // answer.
    modules.registers[4];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The checks below count requests and console text, so both must hold this case's alone.
        port.clearWrites();
        console.clear();
        // Set directly, since refresh_scales would put three reads of its own on the bus.
        access.voltageScale = c.scale;
        const SetpointWrite write =
            c.vcmd ? access.write_vcmd(4, c.text) : access.write_vset(4, c.text);
        EXPECT_EQ(write.result, c.result);
        EXPECT_EQ(write.refusal, c.refusal);
        const auto sent = requests();
        if (c.writtenRegister == 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_FALSE(write.sent.has_value());
            // The caller says why: nothing is told here.
            EXPECT_EQ(console.text(), "");
        } else {
            EXPECT_EQ(write.sent, c.writtenWord);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].function, kWriteSingleRegister);
            EXPECT_EQ(sent[0].reg, c.writtenRegister);
            EXPECT_EQ(sent[0].word, c.writtenWord);
        }
    }
}

// A setpoint refused here never reaches the bus and is not sent; one the module
// refuses is its exception 3, told apart from the refusal here.
TEST_F(RegisterMapTest, ASetpointTheModuleRefusesIsItsExceptionNotARefusalHere) {
    // Answers every request with an exception: 0x86 is function 6 with its top bit set, and 3 is
    // the code for an illegal data value.
    port.setResponder([](const Bytes& written) {
        return std::optional<Bytes>(withCrc({written[0], 0x86, 0x03}));
    });
    access.voltageScale = 100;

    const SetpointWrite refused = access.write_vset(4, "700");
    EXPECT_EQ(refused.result, MB_NOT_SENT);
    EXPECT_EQ(refused.refusal, SetpointRefusal::OutOfRange);
    // The parsed voltage is kept even when the setpoint is refused.
    EXPECT_EQ(refused.volts, 700.0f);
    EXPECT_TRUE(port.writes().empty());

    const SetpointWrite answered = access.write_vset(4, "53.5");
    EXPECT_EQ(answered.result, MB_ILLEGAL_DATA_VALUE);
    EXPECT_EQ(answered.result.status, ModbusStatus::Exception);
    EXPECT_EQ(answered.result.exception, 3);
    EXPECT_FALSE(answered.refusal.has_value()) << "the module's answer is no refusal here";
    // The word that went out, 53.5 * 100, is reported although the module turned it down.
    EXPECT_EQ(answered.sent, 5350);
    // One write over both calls: the first sent nothing, and the exception did not cause a second
    // try.
    EXPECT_EQ(port.writes().size(), 1u);
    EXPECT_NE(console.text().find("(illegal data value)\r\n"), std::string::npos) << console.text();
}

TEST_F(RegisterMapTest, CommandsWriteTheCommandRegister) {
    modules.registers[4];
    EXPECT_EQ(access.lamp_test(4), MB_OKAY);
    EXPECT_EQ(access.restart_module(4), MB_OKAY);
    EXPECT_EQ(access.enter_standby(4), MB_OKAY);
    EXPECT_EQ(access.exit_standby(4), MB_OKAY);
    // No module answers at 9, yet the command does go out, which is why the list below ends with a
    // second 64.
    EXPECT_EQ(access.lamp_test(9), MB_NO_RESPONSE);
    std::vector<std::pair<int, int>> sent;
    for (const Request& r : requests()) sent.emplace_back(r.reg, r.word);
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{
                        {803, 64}, {803, 32}, {803, 1}, {803, 2}, {803, 64}}));
}

TEST_F(RegisterMapTest, StatusWordOrNone) {
    // The top bit is set, so a word wrongly taken as signed 16-bit would come back negative
    // instead of as 35329.
    modules.registers[4][301] = 0x8A01;
    EXPECT_EQ(access.read_rectStatus(4), 0x8A01);
    // The read's two trace lines, then a third labelled with the status.
    const std::string trace = console.text();
    // Each trace line ends in "\r\n", so counting '\n' counts lines.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
    // Searching from size - 3 steps over the line end that closes the trace and finds the one
    // before it; 2 further on the last line starts. The 23 characters are the label and the start
    // of the request, where 01 2D is register 301.
    EXPECT_EQ(trace.substr(trace.rfind("\r\n", trace.size() - 3) + 2, 23),
              "rectStatus: 04 03 01 2D");

    EXPECT_EQ(access.read_rectStatus(9), std::nullopt);
    modules.registers[5];
    port.scriptReply(withCrc({5, 3, 0}));  // a reply without values
    EXPECT_EQ(access.read_rectStatus(5), std::nullopt);
}

TEST_F(RegisterMapTest, UpgradeRequestSendsThePasswordWithoutTracingIt) {
    modules.registers[4];
    EXPECT_EQ(access.request_upgrade_mode(4).refusal, std::nullopt);
    const auto written = port.writes();
    // Stops here if a write is missing, because the loop below indexes all three.
    ASSERT_EQ(written.size(), 3u);
    // "Ab3$": 'A' 'b' into 1506, '3' '$' into 1507, first character in the high byte.
    const Bytes expected[] = {
        {4, 6, 0x05, 0xE2, 'A', 'b'}, {4, 6, 0x05, 0xE3, '3', '$'}, {4, 6, 0x05, 0xE4, 0x73, 0x01}};
    for (int k = 0; k < 3; ++k) {
        // Compares the first six bytes only, which leaves out the two CRC bytes.
        EXPECT_EQ(Bytes(written[k].begin(), written[k].begin() + 6), expected[k]);
    }
    const std::string trace = console.text();
    // Four bytes are hidden, the two characters and the CRC computed over them, both in the
    // request and in the module's echo of it.
    EXPECT_NE(trace.find("send request: 04 06 05 E2 ** ** ** ** :: 04 06 05 E2 ** ** ** ** "),
              std::string::npos);
    // 41 62 is 'A' 'b' and 33 24 is '3' '$': neither half of the password may appear in the trace.
    EXPECT_EQ(trace.find("41 62"), std::string::npos);
    EXPECT_EQ(trace.find("33 24"), std::string::npos);
    // The third write carries no part of the password and is traced in full.
    EXPECT_NE(trace.find("04 06 05 E4 73 01"), std::string::npos);
}

TEST_F(RegisterMapTest, UpgradeRequestWithoutAPasswordSendsNothing) {
    modules.registers[4];
    // The cast gives both list entries the type const char*; a bare nullptr would keep the list's
    // type from being deduced. The two values are no password at all and one a character shorter
    // than the four used above.
    for (const char* value : {static_cast<const char*>(nullptr), "Ab3"}) {
        console.clear();
        const UpgradePassword password = parseUpgradePassword(value);
        // Uses the fixture's master, so anything it sent or traced would show in port and console.
        RectifierAccess withoutPassword(master, password);
        const UpgradeRequestSent request = withoutPassword.request_upgrade_mode(4);
        EXPECT_EQ(request.result, MB_NOT_SENT);
        EXPECT_EQ(request.refusal, UpgradeRequestRefusal::NoPassword);
        // The reason found while parsing is handed on unchanged, so the caller can tell the two
        // cases apart.
        EXPECT_EQ(request.problem, password.problem);
        EXPECT_TRUE(port.writes().empty());
        EXPECT_EQ(console.text(), "") << "the refusal is the caller's to tell";
    }
}

}  // namespace
}  // namespace qm4200::testing
