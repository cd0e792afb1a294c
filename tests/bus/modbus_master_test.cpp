// The Modbus master against a scripted port: request bytes, the trace line,
// the judging of replies and the decoding of register values.
#include "bus/modbus_master.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/fake_serial_port.h"
#include "support/frames.h"

namespace qm4200 {
namespace {

using testing::Bytes;
using testing::FakeSerialPort;
using testing::withCrc;

class ModbusMasterTest : public ::testing::Test {
  protected:
    ModbusMasterTest() {
        master.setPause([this](std::chrono::milliseconds wait) { pauses.push_back(wait); });
    }

    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master{port, console};
    std::vector<std::chrono::milliseconds> pauses;
    std::array<std::int32_t, 129> values{};
};

TEST_F(ModbusMasterTest, ReadSendsTheRequestAndTracesTwoLines) {
    port.scriptReply({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});

    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);

    EXPECT_EQ(values[0], 0x2A);
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0], (Bytes{0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF}));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{kReplyDelay});
    EXPECT_EQ(console.text(),
              "send request: 01 03 00 13 00 01 75 CF :: 01 03 02 00 2A 39 9B  (okay)\r\n"
              "mb_read_reg: 01 03 00 13 00 01 75 CF :: 01 03 02 00 2A 39 9B  (okay)\r\n");
}

TEST_F(ModbusMasterTest, RequestBytesOfBothFunctions) {
    EXPECT_EQ(buildRequest(1, 3, 0, 1),
              (std::array<std::uint8_t, 8>{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
    // Register 301 goes out as 01 2D, with no offset of one.
    const auto write = buildRequest(5, 6, 301, 0xBEEF);
    EXPECT_EQ(Bytes(write.begin(), write.begin() + 6), (Bytes{5, 6, 0x01, 0x2D, 0xBE, 0xEF}));
    EXPECT_EQ(Bytes(write.begin(), write.end()), withCrc({5, 6, 0x01, 0x2D, 0xBE, 0xEF}));
    // Only the low bits of each argument are sent.
    port.scriptReply(withCrc({0x34, 0x06, 0x12, 0x34, 0x56, 0x78}));
    master.mb_send_request(0x1234, 0x106, 0x11234, 0x15678);
    EXPECT_EQ(Bytes(master.mbRequest.begin(), master.mbRequest.begin() + 6),
              (Bytes{0x34, 0x06, 0x12, 0x34, 0x56, 0x78}));
}

TEST_F(ModbusMasterTest, BroadcastReadsNothingAndSucceeds) {
    port.preload({0x55});  // a stray byte waiting is drained before the request
    port.scriptReply({0x66});

    EXPECT_EQ(master.mb_write_reg(0, 904, 4800), MB_OKAY);

    EXPECT_EQ(master.mbReplyLength, 0u);
    EXPECT_EQ(port.get_byte(), 0x66) << "what answers a broadcast stays unread";
    EXPECT_EQ(console.text(),
              "drained: 55\r\n"
              "send request: 00 06 03 88 12 C0 04 85 ::  (okay)\r\n"
              "mb_write_reg: 00 06 03 88 12 C0 04 85 ::  (okay)\r\n");
}

Bytes bytesOf(const RequestBytes& request) {
    return Bytes(request.begin(), request.end());
}

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The bytes as a trace shows them: "%02X" each, a blank between.
std::string hexText(const Bytes& bytes) {
    FixedText<3 * kReplyCapacity> text;
    for (const std::uint8_t byte : bytes) text.appendHex(byte);
    std::string shown(text.view());
    if (!shown.empty()) shown.pop_back();
    return shown;
}

// The request mb_read_reg(1, 500, 1) sends, as a line with local echo hands it back.
const Bytes kReadEcho = bytesOf(buildRequest(1, 3, 500, 1));

struct ReplyCase {
    const char* name;
    Bytes reply;
    ModbusResult result;
    std::vector<std::int32_t> values;  // decoded by a read, when the result is okay
};

class ReplyJudging : public ModbusMasterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyJudging, GivesTheResultAndStaysInsideTheReply) {
    const ReplyCase& c = GetParam();
    port.scriptReply(c.reply);
    values.fill(-7);

    const int count = master.mb_read_reg(1, 500, 1, values.data());

    EXPECT_EQ(master.mbLastResult, c.result);
    EXPECT_EQ(count, static_cast<int>(c.values.size()));
    EXPECT_EQ(std::vector<std::int32_t>(values.begin(), values.begin() + count), c.values);
    if (!c.result.okay()) {
        EXPECT_EQ(values[0], -7) << "a failed read leaves the values alone";
    }
    EXPECT_EQ(master.mbReplyLength, std::min<std::size_t>(c.reply.size(), kReplyCapacity));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyJudging,
    ::testing::Values(
        ReplyCase{"Silence", {}, MB_NO_RESPONSE, {}},
        ReplyCase{"ThreeCorrectBytes", withCrc({0x01}), MB_NO_RESPONSE, {}},
        ReplyCase{"BadCrc", {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9C}, MB_BAD_CRC, {}},
        ReplyCase{"IllegalDataAddress", {0x01, 0x83, 0x02, 0xC0, 0xF1}, moduleException(2), {}},
        // The module's exceptions 9, 11 and 12 are its answers, not a bad CRC, a
        // silence or a reply refused here.
        ReplyCase{"Exception9", withCrc({0x01, 0x83, 0x09}), moduleException(9), {}},
        ReplyCase{"Exception11", withCrc({0x01, 0x83, 0x0B}), moduleException(11), {}},
        ReplyCase{"Exception12", withCrc({0x01, 0x83, 0x0C}), moduleException(12), {}},
        // Exception codes start at 1: a 0 is no success.
        ReplyCase{"ExceptionCodeZero", withCrc({0x01, 0x83, 0x00}), MB_BAD_REPLY, {}},
        ReplyCase{"ExceptionAboveTheTable", withCrc({0x01, 0x83, 0x11}), moduleException(17), {}},
        ReplyCase{"Exception255", withCrc({0x01, 0x83, 0xFF}), moduleException(255), {}},
        ReplyCase{"OtherFunction", withCrc({0x01, 0x04, 0x02, 0x00, 0x2A}), MB_BAD_REPLY, {}},
        // A late reply of another module is not this module's answer.
        ReplyCase{"OtherAddressRefused", withCrc({0x07, 0x03, 0x02, 0x01, 0x02}), MB_BAD_REPLY, {}},
        ReplyCase{"OtherAddressExceptionRefused", withCrc({0x07, 0x83, 0x02}), MB_BAD_REPLY, {}},
        // A read's reply carries exactly the registers asked for, no more, no fewer.
        ReplyCase{"MoreRegistersThanAsked",
                  withCrc({0x01, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF}),
                  MB_BAD_REPLY,
                  {}},
        ReplyCase{"NoRegisters", withCrc({0x01, 0x03, 0x00}), MB_BAD_REPLY, {}},
        // An odd byte count would take the CRC's low byte as data.
        ReplyCase{"OddByteCount", withCrc({0x01, 0x03, 0x03, 0x12, 0x34, 0x56}), MB_BAD_REPLY, {}},
        ReplyCase{
            "ByteCountBeyondTheReply", withCrc({0x01, 0x03, 0xFE, 0x00, 0x05}), MB_BAD_REPLY, {}},
        ReplyCase{"BytesBeyondTheByteCount",
                  withCrc({0x01, 0x03, 0x02, 0x00, 0x05, 0xAA}),
                  MB_BAD_REPLY,
                  {}},
        // Local echo: the request comes back first, whether a module answers or not.
        ReplyCase{"LocalEchoAlone", kReadEcho, MB_NO_RESPONSE, {}},
        ReplyCase{"LocalEchoThenTheReply",
                  joined(kReadEcho, {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}),
                  MB_OKAY,
                  {0x2A}},
        ReplyCase{"LocalEchoThenAnException",
                  joined(kReadEcho, {0x01, 0x83, 0x02, 0xC0, 0xF1}),
                  moduleException(2),
                  {}},
        ReplyCase{"LocalEchoThenTooFewBytes", joined(kReadEcho, {0x01, 0x03}), MB_NO_RESPONSE, {}},
        ReplyCase{"LocalEchoThenAnotherModulesReply",
                  joined(kReadEcho, withCrc({0x07, 0x03, 0x02, 0x01, 0x02})),
                  MB_BAD_REPLY,
                  {}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The request mb_write_reg(3, 803, 1) sends; its exact echo is the write's reply.
const Bytes kWriteEcho = bytesOf(buildRequest(3, 6, 803, 1));

struct WriteCase {
    const char* name;
    Bytes reply;
    ModbusResult result;
};

class WriteJudging : public ModbusMasterTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteJudging, OnlyThisWritesEchoIsOkay) {
    port.scriptReply(GetParam().reply);
    EXPECT_EQ(master.mb_write_reg(3, 803, 1), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WriteJudging,
    ::testing::Values(
        // A late echo of an earlier write to the module is no echo of this one.
        WriteCase{"EchoOfAnotherValue", withCrc({0x03, 0x06, 0x03, 0x23, 0x00, 0x02}),
                  MB_BAD_REPLY},
        WriteCase{"EchoOfAnotherRegister", withCrc({0x03, 0x06, 0x03, 0x24, 0x00, 0x01}),
                  MB_BAD_REPLY},
        WriteCase{"EchoWithMoreBytesUnderItsCrc",
                  withCrc({0x03, 0x06, 0x03, 0x23, 0x00, 0x01, 0x00}), MB_BAD_REPLY},
        WriteCase{"ExceptionCodeZero", withCrc({0x03, 0x86, 0x00}), MB_BAD_REPLY},
        // Local echo, then what the module itself answered.
        WriteCase{"LocalEchoThenTheModulesEcho", joined(kWriteEcho, kWriteEcho), MB_OKAY},
        WriteCase{"LocalEchoThenAnotherValue",
                  joined(kWriteEcho, withCrc({0x03, 0x06, 0x03, 0x23, 0x00, 0x02})), MB_BAD_REPLY},
        WriteCase{"LocalEchoThenAnException", joined(kWriteEcho, withCrc({0x03, 0x86, 0x04})),
                  moduleException(4)},
        WriteCase{"IllegalDataValue", withCrc({0x03, 0x86, 0x03}), MB_ILLEGAL_DATA_VALUE}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// On the port's virtual clock: the reply's own timing decides what is gathered.
class TimedModbusMaster : public ::testing::Test {
  protected:
    TimedModbusMaster() { master.setClock(port.clock()); }

    FakeSerialPort port;
    CapturingConsole console;
    // Declared before the master, which holds its address while set.
    std::atomic<bool> fast{false};
    ModbusMaster master{port, console};
    std::array<std::int32_t, 129> values{};
};

// An adapter's echo comes in bursts of its own, and the module's reply after a
// gap; all within 50 ms of each other is one reply.
TEST_F(TimedModbusMaster, ALocalEchoInBurstsAndTheReplyAfterAGapAreGatheredAsOne) {
    using namespace std::chrono_literals;
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
    port.scriptTimedReply({{Bytes(kReadEcho.begin(), kReadEcho.begin() + 3)},
                           {Bytes(kReadEcho.begin() + 3, kReadEcho.end()), 4ms},
                           {reply, 45ms}});
    EXPECT_EQ(master.mb_read_reg(1, 500, 1, values.data()), 1);
    EXPECT_EQ(values[0], 0x2A);

    port.scriptTimedReply({{kWriteEcho}, {kWriteEcho, 40ms}});
    EXPECT_EQ(master.mb_write_reg(3, 803, 1), MB_OKAY);
    EXPECT_EQ(master.mbReplyLength, 16u);
}

// The worker's pause between two polling passes.
constexpr std::chrono::milliseconds kBetweenPasses{300};
// A reply that begins this long after its request has missed its window
// (20 ms of wait and 50 ms of silence).
constexpr std::chrono::milliseconds kLate{80};

TEST_F(TimedModbusMaster, ALateReplyIsDrainedAndTracedAndTheNextReadGetsItsOwn) {
    const Bytes inputs = withCrc(
        {0x03, 0x03, 0x0C, 0x00, 0xE6, 0x00, 0xE7, 0x00, 0xE5, 0x00, 0x96, 0x00, 0x98, 0x00, 0x94});
    port.scriptTimedReply({{inputs, kLate}});
    EXPECT_EQ(master.mb_read_reg(3, 500, 6, values.data()), 0);
    EXPECT_EQ(master.mbLastResult, MB_NO_RESPONSE);
    port.clock().advance(kBetweenPasses);
    const Bytes power = withCrc({0x03, 0x03, 0x02, 0x04, 0xD2});
    port.scriptReply(power);
    console.clear();

    EXPECT_EQ(master.mb_read_reg(3, 506, 1, values.data()), 1);

    EXPECT_EQ(values[0], 1234);
    const std::string request = hexText(bytesOf(buildRequest(3, 3, 506, 1)));
    EXPECT_EQ(console.text(), "drained: " + hexText(inputs) + "\r\n" + "send request: " + request +
                                  " :: " + hexText(power) + "  (okay)\r\n" + "mb_read_reg: " +
                                  request + " :: " + hexText(power) + "  (okay)\r\n");
}

// With no pause between the transactions a late reply lands inside the next
// one's window; the judging refuses it there.
TEST_F(TimedModbusMaster, AStaleWriteEchoInTheNextWindowIsABadReply) {
    port.scriptTimedReply({{kWriteEcho, kLate}});
    EXPECT_EQ(master.mb_write_reg(3, 803, 1), MB_NO_RESPONSE);
    port.scriptReply({});  // the module says nothing to the second write

    EXPECT_EQ(master.mb_write_reg(3, 803, 2), MB_BAD_REPLY);
}

// A write on a line with local echo: the echo is byte for byte the module's
// answer, so only a line seen to echo (by a read's reply) tells an absent
// module's lone echo from a present module's. The module's copy comes 10 ms
// after the echo, within the byte time-out, so at either pace it is the same
// reply; on the fast link the write's reply ends with the module's copy.
constexpr std::chrono::milliseconds kModuleAfterEcho{10};
const Bytes kReadReply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};

struct EchoCase {
    const char* name;
    std::vector<Bytes> readsFirst;  // replies to reads of module 1 made before the write
    std::vector<testing::ReplyPart> writeReply;
    ModbusResult result;
    std::size_t gathered;  // reply bytes of the write
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

class LineEchoWrites : public TimedModbusMaster, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(LineEchoWrites, AreJudgedByWhatTheReadsShowedOfTheLine) {
    const EchoCase& c = GetParam();
    master.setFastLink(fast);
    for (const bool fastLink : {false, true}) {
        SCOPED_TRACE(fastLink ? "fast link" : "protocol pace");
        fast = fastLink;
        port.open_comport("/dev/ttyUSB0");  // forgets what the line showed
        for (const Bytes& reply : c.readsFirst) {
            port.scriptReply(reply);
            master.mb_read_reg(1, 500, 1, values.data());
        }
        port.scriptTimedReply(c.writeReply);

        EXPECT_EQ(master.mb_write_reg(3, 803, 1), c.result);

        EXPECT_EQ(master.mbReplyLength, c.gathered);
        EXPECT_EQ(port.pendingInput(), 0u) << "the module's copy was left for the next request";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LineEchoWrites,
    ::testing::Values(
        EchoCase{"PresentWithoutEcho", {}, {{kWriteEcho}}, MB_OKAY, 8},
        EchoCase{"AbsentWithoutEcho", {}, {}, MB_NO_RESPONSE, 0},
        EchoCase{
            "PresentWithoutEchoAfterAReadShowedNone", {kReadReply}, {{kWriteEcho}}, MB_OKAY, 8},
        EchoCase{"PresentWithEchoAfterAReadShowedIt",
                 {joined(kReadEcho, kReadReply)},
                 {{kWriteEcho}, {kWriteEcho, kModuleAfterEcho}},
                 MB_OKAY,
                 16},
        EchoCase{"AbsentWithEchoAfterAReadShowedIt",
                 {joined(kReadEcho, kReadReply)},
                 {{kWriteEcho}},
                 MB_NO_RESPONSE,
                 8},
        // A module's exception shows the line as well as its answer does.
        EchoCase{"AbsentWithEchoAfterAnExceptionShowedIt",
                 {joined(kReadEcho, {0x01, 0x83, 0x02, 0xC0, 0xF1})},
                 {{kWriteEcho}},
                 MB_NO_RESPONSE,
                 8},
        // The latest read that a module answered decides.
        EchoCase{"PresentAfterTheEchoWentAway",
                 {joined(kReadEcho, kReadReply), kReadReply},
                 {{kWriteEcho}},
                 MB_OKAY,
                 8},
        // Before any read was answered the line's echo cannot be told from the
        // module's: the write passes, as it always did (the module's copy
        // comes at once here: on the fast link a later one would be drained).
        EchoCase{
            "PresentWithEchoBeforeAnyRead", {}, {{joined(kWriteEcho, kWriteEcho)}}, MB_OKAY, 16},
        EchoCase{"AbsentWithEchoBeforeAnyRead", {}, {{kWriteEcho}}, MB_OKAY, 8},
        // A read's echo with no module after it shows nothing of the line.
        EchoCase{"AbsentWithEchoAfterAnUnansweredRead", {kReadEcho}, {{kWriteEcho}}, MB_OKAY, 8},
        EchoCase{"AnotherValueAfterTheEcho",
                 {joined(kReadEcho, kReadReply)},
                 {{kWriteEcho}, {withCrc({0x03, 0x06, 0x03, 0x23, 0x00, 0x02}), kModuleAfterEcho}},
                 MB_BAD_REPLY,
                 16}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// On the fast link a write's reply on a line seen to echo ends with the
// module's copy: not at the echo, nor after the line's silence.
TEST_F(TimedModbusMaster, TheFastLinksWriteReplyEndsWithTheModulesCopyAfterTheEcho) {
    fast = true;
    master.setFastLink(fast);
    port.scriptReply(joined(kReadEcho, kReadReply));
    ASSERT_EQ(master.mb_read_reg(1, 500, 1, values.data()), 1);
    port.scriptTimedReply({{kWriteEcho}, {kWriteEcho, kModuleAfterEcho}});
    const auto sentAt = port.clock().now();

    EXPECT_EQ(master.mb_write_reg(3, 803, 1), MB_OKAY);

    EXPECT_EQ(master.mbReplyLength, 16u);
    EXPECT_EQ(port.clock().now() - sentAt, FakeSerialPort::kWritePause + kModuleAfterEcho);
    EXPECT_TRUE(port.clock().sleeps().empty());
}

// What the reads showed holds for the port as it was opened: opened again, it
// may be another adapter. The trace of the write is as ever.
TEST_F(TimedModbusMaster, TheLinesEchoIsForgottenWhenThePortIsOpenedAgain) {
    port.scriptReply(joined(kReadEcho, kReadReply));
    ASSERT_EQ(master.mb_read_reg(1, 500, 1, values.data()), 1);
    port.scriptReply(kWriteEcho);
    console.clear();
    EXPECT_EQ(master.mb_write_reg(3, 803, 1), MB_NO_RESPONSE);
    const std::string write = hexText(kWriteEcho);
    EXPECT_EQ(console.text(), "send request: " + write + " :: " + write + "  (no response)\r\n" +
                                  "mb_write_reg: " + write + " :: " + write +
                                  "  (no response)\r\n");

    port.close_comport();
    port.open_comport("/dev/ttyUSB0");
    port.scriptReply(kWriteEcho);
    EXPECT_EQ(master.mb_write_reg(3, 803, 1), MB_OKAY);
}

// The late echo of a password write never shows the password: drained, or
// gathered at the start of the next transaction's reply.
struct LateSecretCase {
    const char* name;
    std::chrono::milliseconds pause;  // between the two transactions
    std::string trace;
};

class LateSecretEcho : public TimedModbusMaster,
                       public ::testing::WithParamInterface<LateSecretCase> {};

TEST_P(LateSecretEcho, StaysMasked) {
    const Bytes secretEcho = withCrc({0x03, 0x06, 0x05, 0xE3, 'L', 'M'});
    port.scriptTimedReply({{secretEcho, kLate}});
    EXPECT_EQ(master.mb_send_request(3, 6, 1507, ('L' << 8) | 'M', true), MB_NO_RESPONSE);
    port.clock().advance(GetParam().pause);
    port.scriptReply(bytesOf(buildRequest(3, 6, 1508, 0x7301)));

    master.mb_send_request(3, 6, 1508, 0x7301);

    EXPECT_EQ(console.text(), GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, LateSecretEcho,
    ::testing::Values(
        LateSecretCase{"Drained", kBetweenPasses,
                       "send request: 03 06 05 E3 ** ** ** ** ::  (no response)\r\n"
                       "drained: ** ** ** ** ** ** ** **\r\n"
                       "send request: 03 06 05 E4 73 01 2C 23 :: 03 06 05 E4 73 01 2C 23  "
                       "(okay)\r\n"},
        LateSecretCase{"InTheNextReply", std::chrono::milliseconds{0},
                       "send request: 03 06 05 E3 ** ** ** ** ::  (no response)\r\n"
                       "send request: 03 06 05 E4 73 01 2C 23 :: ** ** ** ** ** ** ** ** ** ** "
                       "** ** ** ** ** **  (bad crc)\r\n"}),
    [](const ::testing::TestParamInfo<LateSecretCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(ModbusMasterTest, AnOverlongReplyIsCutAndItsRestIsDrainedBeforeTheNextRequest) {
    Bytes noise(300);
    for (std::size_t k = 0; k < noise.size(); ++k)
        noise[k] = static_cast<std::uint8_t>(k * 37 + 11);
    port.scriptReply(noise);

    EXPECT_EQ(master.mb_read_reg(1, 1, 82, values.data()), 0);
    EXPECT_EQ(master.mbLastResult, MB_BAD_CRC);
    EXPECT_EQ(master.mbReplyLength, kReplyCapacity);
    EXPECT_EQ(port.pendingInput(), 300 - kReplyCapacity);

    port.scriptReply({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});
    console.clear();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    EXPECT_EQ(values[0], 0x2A);
    const std::string drained =
        "drained: " + hexText(Bytes(noise.begin() + kReplyCapacity, noise.end())) + "\r\n";
    EXPECT_EQ(console.text().substr(0, drained.size()), drained);
}

TEST_F(ModbusMasterTest, RandomRepliesGiveAResultAndStayInsideTheBuffers) {
    // Noise of every length, often with a valid CRC and a byte count that lies,
    // run under the address sanitizer in the suite.
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
        Bytes reply(random() % 300);
        for (auto& byte : reply) byte = static_cast<std::uint8_t>(random());
        if (reply.size() > 3 && round % 2 == 0) {
            reply[1] = 3;
            reply.resize(reply.size() - 2);
            reply = withCrc(reply);
        }
        port.scriptReply(reply);
        values.fill(0);
        const int count = master.mb_read_reg(1, 1, 82, values.data());
        // Values come only with a reply judged okay, and then all 82 asked for.
        EXPECT_EQ(count, master.mbLastResult.okay() ? 82 : 0);
        if (count > 0) {
            // Every value decoded came from bytes that arrived.
            EXPECT_LT(static_cast<std::size_t>(2 * count + 2), master.mbReplyLength);
        }
        // Only an exception carries a code, and never 0.
        EXPECT_EQ(master.mbLastResult.exception != 0,
                  master.mbLastResult.status == ModbusStatus::Exception);
        EXPECT_FALSE(mbResultText(master.mbLastResult).empty());
        // Whatever did not fit the reply buffer waits on the line; drop it.
        while (port.get_byte() != kNoByte) {
        }
    }
}

// The texts the trace and the console show. The module's exceptions 9, 11 and
// 12 read like the local failures, as they always have; the results differ.
TEST_F(ModbusMasterTest, ResultTexts) {
    const std::vector<std::pair<ModbusResult, std::string>> cases = {
        {MB_OKAY, "okay"},
        {MB_BAD_CRC, "bad crc"},
        {MB_NO_RESPONSE, "no response"},
        {MB_BAD_REPLY, "bad reply"},
        {MB_NOT_SENT, "not sent"},
        {moduleException(1), "illegal function"},
        {moduleException(2), "illegal data address"},
        {MB_ILLEGAL_DATA_VALUE, "illegal data value"},
        {moduleException(8), "memory error"},
        {moduleException(9), "bad crc"},
        {moduleException(10), "gateway"},
        {moduleException(11), "no response"},
        {moduleException(12), "bad reply"},
        {moduleException(13), "exception 13"},
        {moduleException(255), "exception 255"},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(mbResultText(result), text) << result;
    EXPECT_NE(moduleException(11), MB_NO_RESPONSE);
    EXPECT_NE(moduleException(9), MB_BAD_CRC);
    EXPECT_NE(moduleException(12), MB_BAD_REPLY);
}

TEST_F(ModbusMasterTest, EveryTransactionRunsAtEvenParity) {
    port.set_parity_mark(1);
    port.set_parity_mark(0);  // as a manager frame leaves the line

    master.mb_write_reg(0, 803, 1);

    EXPECT_EQ(port.parityOfWrites(), std::vector<Parity>{Parity::Even});
}

TEST_F(ModbusMasterTest, NoPortGivesNoResponse) {
    port.close_comport();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 0);
    EXPECT_EQ(master.mbLastResult, MB_NO_RESPONSE);
    EXPECT_TRUE(port.writes().empty());
}

TEST_F(ModbusMasterTest, HiddenValueIsMaskedInRequestAndEcho) {
    const Bytes request = withCrc({0x03, 0x06, 0x05, 0xE2, 'K', 'W'});
    port.scriptReply(request);

    EXPECT_EQ(master.mb_send_request(3, 6, 1506, ('K' << 8) | 'W', true), MB_OKAY);

    EXPECT_EQ(port.writes()[0], request);
    EXPECT_EQ(console.text(),
              "send request: 03 06 05 E2 ** ** ** ** :: 03 06 05 E2 ** ** ** **  (okay)\r\n");
    // The next transaction shows its bytes again.
    port.scriptReply({});
    master.mb_send_request(3, 6, 1508, 0x7301);
    EXPECT_NE(console.text().find("03 06 05 E4 73 01"), std::string::npos);
}

// Stray bytes ahead of the echo move the hidden value and its CRC along; they
// stay masked wherever they land (found by the fuzz target fuzz_modbus_reply).
TEST_F(ModbusMasterTest, HiddenValueStaysMaskedWhereverItsEchoLands) {
    const Bytes echo = withCrc({0x03, 0x06, 0x05, 0xE2, 'K', 'W'});
    FixedText<4> crcHigh;  // " XX ", as the trace would show the CRC's high byte
    crcHigh.append(' ');
    crcHigh.appendHex(echo[7]);
    for (const std::size_t stray : {1u, 2u, 3u, 6u}) {
        Bytes reply(stray, 0x00);
        reply.insert(reply.end(), echo.begin(), echo.end());
        port.scriptReply(reply);
        console.clear();

        master.mb_send_request(3, 6, 1506, ('K' << 8) | 'W', true);

        const std::string trace = console.text();
        SCOPED_TRACE(trace);
        const std::string replyPart = trace.substr(trace.find("::"));
        EXPECT_EQ(replyPart.find(" 4B "), std::string::npos);  // 'K'
        EXPECT_EQ(replyPart.find(" 57 "), std::string::npos);  // 'W'
        EXPECT_EQ(replyPart.find(crcHigh.view()), std::string::npos);
        if (stray == 1) {
            EXPECT_EQ(trace,
                      "send request: 03 06 05 E2 ** ** ** ** :: 00 03 06 05 ** ** ** ** **  (bad "
                      "crc)\r\n");
        }
    }
}

TEST(ModbusMasterClock, TheReplyDelayGoesThroughTheClockAndAStopSendsNothing) {
    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master(port, console);
    master.setClock(port.clock());
    RunFlag running;
    port.clock().setRunFlag(running);
    std::array<std::int32_t, 129> values{};
    port.scriptReply({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});

    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    EXPECT_EQ(port.clock().sleeps(), std::vector<std::chrono::milliseconds>{kReplyDelay});

    running.clear();
    port.clearWrites();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 0);
    EXPECT_EQ(master.mbLastResult, MB_NO_RESPONSE);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(port.clock().sleeps().size(), 1u);
}

TEST(ModbusMasterClock, AClearedRunFlagStopsTheMasterWhateverItsClock) {
    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master(port, console);
    RunFlag running;
    master.setRunFlag(running);
    master.setClock(port.clock());
    running.clear();

    EXPECT_EQ(master.mb_write_reg(1, 803, 1), MB_NO_RESPONSE);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(console.text(),
              "send request: 01 06 03 23 00 01 B9 84 ::  (no response)\r\n"
              "mb_write_reg: 01 06 03 23 00 01 B9 84 ::  (no response)\r\n");
}

struct FrameCheckCase {
    const char* name;
    Bytes bytes;
    FrameCheck check;
};

TEST(ModbusFrameCheck, TellsAWholeReplyByItsFunctionAndByteCount) {
    const Bytes read = withCrc({0x03, 0x03, 0x04, 0x00, 0xE6, 0x00, 0xE7});
    const Bytes exception = withCrc({0x03, 0x83, 0x02});
    const Bytes write = withCrc({0x03, 0x06, 0x03, 0x23, 0x00, 0x01});
    const Bytes writeMany = withCrc({0x03, 0x10, 0x05, 0xE2, 0x00, 0x03});
    Bytes badCrc = read;
    badCrc.back() ^= 0x01;
    Bytes tail = read;
    tail.push_back(0x00);
    const std::vector<FrameCheckCase> cases = {
        {"Nothing", {}, FrameCheck::More},
        {"AddressAlone", {0x03}, FrameCheck::More},
        {"ReadWithoutItsByteCount", {0x03, 0x03}, FrameCheck::More},
        {"ReadShortOfItsCrc", Bytes(read.begin(), read.end() - 1), FrameCheck::More},
        {"WholeRead", read, FrameCheck::Whole},
        {"ReadWithNoRegisters", withCrc({0x03, 0x03, 0x00}), FrameCheck::Whole},
        {"ExceptionShortOfItsCrc", Bytes(exception.begin(), exception.end() - 1), FrameCheck::More},
        {"WholeException", exception, FrameCheck::Whole},
        {"WholeWriteEcho", write, FrameCheck::Whole},
        {"WholeWriteMultipleEcho", writeMany, FrameCheck::Whole},
        {"WriteEchoShortOfItsCrc", Bytes(write.begin(), write.end() - 1), FrameCheck::More},
        {"BadCrc", badCrc, FrameCheck::WaitForSilence},
        {"TailPastTheEnd", tail, FrameCheck::WaitForSilence},
        {"UnknownFunction", withCrc({0x03, 0x04, 0x02, 0x00, 0x01}), FrameCheck::WaitForSilence},
    };
    for (const FrameCheckCase& c : cases) {
        EXPECT_EQ(modbusFrameCheck(c.bytes), c.check) << c.name;
    }
}

// The fast link: the same request and trace, without the 20 ms wait and the
// 50 ms of silence; a late tail is drained before the next request.
TEST(ModbusMasterFastLink, SameBytesAndTraceWithoutTheWaits) {
    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master(port, console);
    master.setClock(port.clock());
    std::atomic<bool> fast{true};
    master.setFastLink(fast);
    std::array<std::int32_t, 129> values{};
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};

    port.scriptReply(reply);
    const auto start = port.clock().now();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    EXPECT_EQ(values[0], 0x2A);
    EXPECT_EQ(port.clock().now() - start, FakeSerialPort::kWritePause);
    EXPECT_TRUE(port.clock().sleeps().empty());
    EXPECT_EQ(console.text(),
              "send request: 01 03 00 13 00 01 75 CF :: 01 03 02 00 2A 39 9B  (okay)\r\n"
              "mb_read_reg: 01 03 00 13 00 01 75 CF :: 01 03 02 00 2A 39 9B  (okay)\r\n");

    // Stray bytes 5 ms after a whole reply: not part of it, and not of the next.
    using namespace std::chrono_literals;
    port.scriptTimedReply({{reply}, {{0x55, 0x66}, 5ms}});
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    port.clock().advance(10ms);
    const Bytes power = withCrc({0x01, 0x03, 0x02, 0x04, 0xD2});
    port.scriptReply(power);
    console.clear();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    EXPECT_EQ(values[0], 1234);
    EXPECT_EQ(console.text().substr(0, console.text().find("\r\n")), "drained: 55 66");

    // Cleared, the protocol's pace again.
    fast = false;
    port.scriptReply(reply);
    const auto slow = port.clock().now();
    EXPECT_EQ(master.mb_read_reg(1, 19, 1, values.data()), 1);
    EXPECT_EQ(port.clock().now() - slow, FakeSerialPort::kWritePause + kReplyDelay + 50ms);
}

}  // namespace
}  // namespace qm4200
