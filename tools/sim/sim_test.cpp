// Tests of the simulated bus without a line: the answers of the modules to
// request frames, the cutting of a byte stream into Modbus and manager frames,
// module behaviour over time, and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_model.h"
#include "request_framer.h"
#include "rtu_server.h"
#include "sim_options.h"
#include "sim_test_support.h"
#include "wire_timing.h"

namespace qm4200::sim {
namespace {

using test_support::join;
using test_support::managerFrame;

// The frame is taken by value, so callers can pass a braced list and get back the same bytes with
// the CRC behind them. It serves requests and expected replies alike.
Bytes withCrc(Bytes frame) {
    appendCrc(frame);
    return frame;
}

// Register and count go out high byte first: register 83, count 1 gives 3, 3, 0x00, 0x53, 0x00,
// 0x01 for module 3, then the CRC. Nothing is range-checked, because the tests also need requests
// with a count of 0 or 126.
Bytes readRequest(std::uint8_t address, std::uint16_t first, std::uint16_t count) {
    return withCrc({address, kFunctionReadHolding, static_cast<std::uint8_t>(first >> 8),
                    static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(count >> 8),
                    static_cast<std::uint8_t>(count)});
}

// A module confirms an accepted single write by echoing it, so the same helper also builds the
// expected reply. The value 5000 is 0x1388 and travels as 0x13, 0x88.
Bytes writeRequest(std::uint8_t address, std::uint16_t reg, std::uint16_t value) {
    return withCrc({address, kFunctionWriteSingle, static_cast<std::uint8_t>(reg >> 8),
                    static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value)});
}

// Each call builds new modules 3 and 6, so no register value carries over from one bus to another.
// The map gives the number of replies an address may send: 0 means silent from the start, and an
// address without an entry goes on answering.
RtuServer makeBus(std::map<std::uint8_t, unsigned> answerLimits = {}) {
    return RtuServer({ModuleModel(3), ModuleModel(6)}, std::move(answerLimits));
}

// Register values of a read reply, or nothing when it is no read reply.
std::vector<std::uint16_t> replyValues(const Bytes& reply) {
    std::vector<std::uint16_t> values;
    // Five bytes are the least a read reply can have: address, function, byte count and two CRC
    // bytes. The size is tested first so that the indexing after it stays in range. An exception
    // reply carries 0x83 as its function and so comes back as an empty list.
    if (reply.size() < 5 || reply[1] != kFunctionReadHolding || !hasValidCrc(reply)) {
        return values;
    }
    // The third byte counts data bytes, not registers, hence the step of two. With a count of 4
    // and the data 0, 100, 0, 100 the loop runs for k = 0 and 2 and gives 100 twice.
    for (std::size_t k = 0; k < reply[2]; k += 2) {
        values.push_back(static_cast<std::uint16_t>((reply[3 + k] << 8) | reply[4 + k]));
    }
    return values;
}

// Reads through a whole request and reply, so the framing, the CRC and the module's reply limit
// all take part. The time t is the simulated clock in seconds, handed to the bus with the request.
std::uint16_t readOne(RtuServer& bus, std::uint8_t address, std::uint16_t reg, double t = 0) {
    const std::vector<std::uint16_t> values =
        replyValues(bus.answer(readRequest(address, reg, 1), t));
    // An ASSERT cannot be used in a function that returns a value, so a missing reply is recorded
    // as a failure here and 0 is returned instead of indexing an empty list.
    EXPECT_EQ(values.size(), 1u) << "register " << reg;
    return values.empty() ? 0 : values[0];
}

// Each register holds one character in its low byte. The text ends at the first zero register or
// after the given length, whichever comes first. The caller must make sure that first + length
// lies within the values, since only the length bounds the loop.
std::string text(const std::vector<std::uint16_t>& values, std::size_t first, std::size_t length) {
    std::string result;
    for (std::size_t k = first; k < first + length && values[k] != 0; ++k) {
        result += static_cast<char>(values[k] & 0xFF);
    }
    return result;
}

// One request and the exact bytes expected back, CRC included.
struct ExchangeCase {
    const char* name;
    Bytes request;
    Bytes reply;  // empty: no reply expected
};

TEST(RtuServerTest, AnswersEachKindOfRequest) {
    // An exception reply sets the top bit of the function (3 becomes 0x83, 6 becomes 0x86) and
    // adds a code: 1 for the function, 2 for the register, 3 for the value or count. Modbus allows
    // at most 125 registers in a read, so 126 is the first count refused. The read at 0xFFFF must
    // not wrap round to register 0. The last write has a good CRC but is 9 bytes long instead of
    // 8, and is met with silence rather than an exception.
    const std::vector<ExchangeCase> cases = {
        {"read group", readRequest(3, kRegGroup, 1), withCrc({3, 3, 2, 0xA5, 0x04})},
        {"read command register", readRequest(6, kRegCommand, 1), withCrc({6, 3, 2, 0, 0})},
        {"read scales", readRequest(3, kRegVoltageScale, 2), withCrc({3, 3, 4, 0, 100, 0, 100})},
        {"write setpoint", writeRequest(3, kRegVset, 5000), writeRequest(3, kRegVset, 5000)},
        {"count 0", readRequest(3, kRegGroup, 0), withCrc({3, 0x83, 3})},
        {"count 126", readRequest(3, kRegGroup, 126), withCrc({3, 0x83, 3})},
        {"unmapped register", readRequest(3, 83, 1), withCrc({3, 0x83, 2})},
        {"range into a gap", readRequest(3, kRegVanode, 2), withCrc({3, 0x83, 2})},
        {"range past 65535", readRequest(3, 0xFFFF, 2), withCrc({3, 0x83, 2})},
        {"read upgrade register", readRequest(3, kRegUpgradeRequest, 1), withCrc({3, 0x83, 2})},
        {"write read-only", writeRequest(3, kRegRectStatus, 0), withCrc({3, 0x86, 2})},
        {"write unmapped", writeRequest(3, 2000, 1), withCrc({3, 0x86, 2})},
        {"unknown command", writeRequest(3, kRegCommand, 7), withCrc({3, 0x86, 3})},
        {"other function", withCrc({3, 4, 0, 1, 0, 1}), withCrc({3, 0x84, 1})},
        {"no such module", readRequest(9, kRegGroup, 1), {}},
        {"broadcast read", readRequest(kBroadcastAddress, kRegGroup, 1), {}},
        {"bad crc", {3, 3, 0, 19, 0, 1, 0x12, 0x34}, {}},
        {"write of wrong length", withCrc({3, 6, 3, 0x88, 0, 1, 0}), {}},
    };
    for (const ExchangeCase& c : cases) {
        // A new bus for each case keeps the setpoint write from affecting the rows after it.
        RtuServer bus = makeBus();
        EXPECT_EQ(bus.answer(c.request, 0), c.reply) << c.name;
    }
}

// The read starts at register 1, so index k in the values is register k + 1. All 82 registers fit
// in one request, and register 83, just behind them, is the unmapped one in the exchange table.
TEST(RtuServerTest, IdentityBlockReadsAsOneRequest) {
    RtuServer bus = makeBus();
    const auto module3 = replyValues(bus.answer(readRequest(3, 1, 82), 0));
    const auto module6 = replyValues(bus.answer(readRequest(6, 1, 82), 0));
    // These must stop the test on a short reply, because text() and the iterators below index up
    // to 81 without a check.
    ASSERT_EQ(module3.size(), 82u);
    ASSERT_EQ(module6.size(), 82u);
    // The two serial numbers cover both ways a text can end: module 3 has 17 characters and a zero
    // register after them, while module 6 has 18 and fills its field with no terminator.
    EXPECT_EQ(text(module3, 0, 18), "QM4200-SIM-000003");
    EXPECT_EQ(text(module6, 0, 18), "QM4200-SIM-000006R");
    EXPECT_EQ(text(module3, 19, 11), "CC-SIM-003");
    EXPECT_EQ(text(module3, 30, 20), "QM4200-48V-3KW-SIM-A");
    EXPECT_EQ(text(module3, 50, 7), "QM4200");
    // These seven registers hold plain numbers, not characters, so they are compared as values.
    // Index 64 is the exclusive end.
    EXPECT_EQ(std::vector<std::uint16_t>(module3.begin() + 57, module3.begin() + 64),
              (std::vector<std::uint16_t>{2, 14, 3, 11, 2024, 14, 5}));
    EXPECT_EQ(text(module3, 71, 10), "QMSIM4200A");
    // The ten characters before this fill their ten registers completely, so the zero behind them
    // is checked by itself.
    EXPECT_EQ(module3[81], 0);
}

// A limit of 0 suppresses the replies only; the request is still carried out, as the setpoint
// shows.
TEST(RtuServerTest, SilentModuleActsButNeverAnswers) {
    RtuServer bus = makeBus({{6, 0}});
    EXPECT_TRUE(bus.answer(writeRequest(6, kRegVset, 5000), 0).empty());
    EXPECT_TRUE(bus.answer(readRequest(6, kRegVset, 1), 0).empty());
    // The register is read from the module directly, since a read over the bus would get no reply
    // to look at.
    EXPECT_EQ(bus.module(6)->read(kRegVset), 5000);
    EXPECT_FALSE(bus.answer(readRequest(3, kRegVset, 1), 0).empty());
}

// With a limit of 2 the third identical read gets nothing. Module 3 still answers afterwards, so
// the limit belongs to one address and not to the bus.
TEST(RtuServerTest, ModuleFallsSilentAfterItsAnswers) {
    RtuServer bus = makeBus({{6, 2}});
    EXPECT_FALSE(bus.answer(readRequest(6, kRegVset, 1), 0).empty());
    EXPECT_FALSE(bus.answer(readRequest(6, kRegVset, 1), 0).empty());
    EXPECT_TRUE(bus.answer(readRequest(6, kRegVset, 1), 0).empty());
    EXPECT_FALSE(bus.answer(readRequest(3, kRegVset, 1), 0).empty());
}

// A broadcast gets no reply that could confirm it, so each module is asked for its status
// afterwards under its own address.
TEST(RtuServerTest, BroadcastWriteReachesEveryModuleUnanswered) {
    RtuServer bus = makeBus();
    EXPECT_TRUE(
        bus.answer(writeRequest(kBroadcastAddress, kRegCommand, kCommandEnterStandby), 0).empty());
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus), kStatusStandby | kStatusReady);
    EXPECT_EQ(readOne(bus, 6, kRegRectStatus), kStatusStandby | kStatusReady);
}

// Time passes only through the argument given to the bus, so a restart is tested without waiting.
// Standby takes the output to zero at once.
TEST(ModuleModelTest, StandbyAndRestartShowInStatusAndOutput) {
    RtuServer bus = makeBus();
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus), kStatusOn | kStatusReady);
    bus.answer(writeRequest(3, kRegCommand, kCommandEnterStandby), 1);
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus, 1), kStatusStandby | kStatusReady);
    EXPECT_EQ(readOne(bus, 3, kRegVcathode, 1), 0);
    EXPECT_EQ(readOne(bus, 3, kRegCurrent, 1), 0);
    bus.answer(writeRequest(3, kRegCommand, kCommandExitStandby), 2);
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus, 2), kStatusOn | kStatusReady);

    bus.answer(writeRequest(3, kRegCommand, kCommandRestart), 10);
    // One second into the restart the module still reports on, but without the ready bit and with
    // no output voltage. Ready is back exactly kRestartSeconds after the command, so the end of
    // the interval counts as finished.
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus, 11), kStatusOn);
    EXPECT_EQ(readOne(bus, 3, kRegVcathode, 11), 0);
    EXPECT_EQ(readOne(bus, 3, kRegRectStatus, 10 + kRestartSeconds), kStatusOn | kStatusReady);
}

// Steps of 7.3 s up to 600 s give 83 samples. The tolerances are in raw register units: 5350 *
// 0.0031 is 16.6, so the output voltage may read from 5334 to 5366, and 1200 * 0.021 lets the
// current read from 1175 to 1225.
TEST(ModuleModelTest, ReadingsDriftWithinPlausibleBounds) {
    RtuServer bus = makeBus();
    std::vector<std::uint16_t> seen;
    for (double t = 0; t < 600; t += 7.3) {
        const std::uint16_t vcathode = readOne(bus, 3, kRegVcathode, t);
        EXPECT_NEAR(vcathode, 5350, 5350 * 0.0031) << t;
        EXPECT_NEAR(readOne(bus, 3, kRegCurrent, t), 1200, 1200 * 0.021) << t;
        EXPECT_NEAR(readOne(bus, 3, kRegTemperature, t), 410, 4) << t;
        EXPECT_NEAR(readOne(bus, 3, kRegInputVoltageFirst, t), 23010, 23010 * 0.0031) << t;
        seen.push_back(vcathode);
    }
    // A reading that never changed would pass all the bounds above, so at least two samples must
    // differ.
    EXPECT_GT(*std::max_element(seen.begin(), seen.end()),
              *std::min_element(seen.begin(), seen.end()));

    // The output follows the commanded voltage: after this write the readings centre on 5000,
    // within 15.5 either way, instead of on 5350.
    bus.answer(writeRequest(3, kRegVcmd, 5000), 0);
    EXPECT_NEAR(readOne(bus, 3, kRegVcathode), 5000, 5000 * 0.0031);
}

// The password fills two registers with two characters each, and the high byte of the request
// names the target: 0x73 is the letter s. A request counts only with a password written since the
// last one, but is acknowledged with kOk either way, so the counter is what tells them apart.
TEST(ModuleModelTest, UpgradeRequestIsReportedWithoutPassword) {
    ModuleModel module(3);
    std::vector<std::string> events;
    module.setEventLog([&events](std::uint8_t address, std::string_view event) {
        events.push_back(std::to_string(address) + ": " + std::string(event));
    });
    EXPECT_EQ(module.write(kRegUpgradePassword1, ('W' << 8) | 'x'), WriteResult::kOk);
    EXPECT_EQ(module.write(kRegUpgradePassword2, ('y' << 8) | 'Z'), WriteResult::kOk);
    EXPECT_EQ(module.write(kRegUpgradeRequest, 0x7301), WriteResult::kOk);
    EXPECT_EQ(module.upgradeRequests(), 1);
    // A second request without a fresh password does not count.
    EXPECT_EQ(module.write(kRegUpgradeRequest, 0x7301), WriteResult::kOk);
    EXPECT_EQ(module.upgradeRequests(), 1);
    // The target letter is the same as before; only the low byte differs, and 0 there is refused
    // as a bad value.
    EXPECT_EQ(module.write(kRegUpgradeRequest, 0x7300), WriteResult::kBadValue);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "3: upgrade request (target s)");
    // The search is for any single character of the password, which is stricter than looking for
    // the whole word: a log line with just half of it would fail too. All events are searched, as
    // each write may add one.
    for (const std::string& event : events) {
        EXPECT_EQ(event.find_first_of("WxyZ"), std::string::npos) << event;
    }
}

// A zero scale takes the voltage reading to 0 with it, while the current scale keeps its default,
// so the fault stays on the voltage side.
TEST(ModuleModelTest, ZeroVoltageScaleZeroesVoltageReadings) {
    ModuleModel module(3);
    module.zeroVoltageScale();
    EXPECT_EQ(module.read(kRegVoltageScale), 0);
    EXPECT_EQ(module.read(kRegVcathode), 0);
    EXPECT_EQ(module.read(kRegCurrentScale), kDefaultCurrentScale);
}

// A case separates frames recognised as soon as their bytes are in from a frame handed over only
// once the line has gone quiet. With nullopt, silence yields nothing.
struct FramingCase {
    const char* name;
    Bytes received;
    std::vector<Bytes> requests;  // taken as the bytes arrive
    std::optional<Bytes> afterSilence;
};

TEST(RequestFramerTest, CutsStreamIntoFrames) {
    const Bytes read = readRequest(3, kRegGroup, 1);
    const Bytes write = writeRequest(6, kRegVset, 5000);
    // Function 16 is well formed Modbus, but the framer does not cut it out of the running stream.
    // It comes out whole on silence.
    const Bytes longer = withCrc({3, 16, 3, 0x88, 0, 1, 2, 0x13, 0x88});
    // The second byte of this request and of the call below is the length of the whole frame, CRC
    // included: 7 and 6.
    const Bytes status = {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1};
    const Bytes call = {0xFF, 0x06, 0x50, 0x00, 0x31, 0xEC};
    const Bytes block = managerFrame(join({{1, 0, 'R', 0xA4, 's', 0, 0}, Bytes(32, 0x06)}));
    // One flipped bit in the last byte leaves the length right and makes only the CRC wrong.
    Bytes damaged = status;
    damaged.back() ^= 1;
    // The length byte now says 6 for a frame of 7 bytes, so a cut at that length ends one byte
    // early and its CRC cannot match.
    Bytes shortLength = status;
    --shortLength[1];
    // The junk is chosen to mislead: 0xFF may start a manager frame, and a stray 0x03 before a
    // request to module 3 reads as address 3, function 3. The framer has to drop such bytes one
    // position at a time without losing the real frame behind them.
    const std::vector<FramingCase> cases = {
        {"one request", read, {read}, std::nullopt},
        {"two back to back", join({read, write}), {read, write}, std::nullopt},
        {"junk before", join({{0x00, 0xFF, 0x03}, read}), {read}, std::nullopt},
        {"junk after", join({read, {0x55, 0x03}}), {read}, std::nullopt},
        {"half a request", Bytes(read.begin(), read.begin() + 5), {}, std::nullopt},
        {"other function", longer, {}, longer},
        {"junk, then other function", join({{0x42}, longer}), {}, longer},
        {"bad crc", {3, 3, 0, 19, 0, 1, 0x12, 0x34}, {}, std::nullopt},
        {"manager request", status, {status}, std::nullopt},
        {"manager data block", block, {block}, std::nullopt},
        {"junk, then manager request", join({{0x00, 0x31, 0xFF}, call}), {call}, std::nullopt},
        {"manager, then modbus", join({call, read, status}), {call, read, status}, std::nullopt},
        {"modbus, then manager", join({write, status}), {write, status}, std::nullopt},
        {"manager request with bad crc", damaged, {}, std::nullopt},
        {"manager request, length byte one short", shortLength, {}, std::nullopt},
    };
    for (const FramingCase& c : cases) {
        RequestFramer framer;
        framer.append(c.received);
        std::vector<Bytes> taken;
        // One append can bring several frames, so requests are taken until none is left. This has
        // to come before the silence step, which deals with whatever remains.
        while (auto request = framer.takeRequest()) {
            taken.push_back(*request);
        }
        EXPECT_EQ(taken, c.requests) << c.name;
        EXPECT_EQ(framer.takeOnSilence(), c.afterSilence) << c.name;
        // Silence clears the buffer even when it held only half a request or a damaged one, so old
        // bytes cannot join the next frame.
        EXPECT_TRUE(framer.empty()) << c.name;
    }
}

// Three of the eight bytes are not enough for a request, and they must be kept until the other
// five arrive.
TEST(RequestFramerTest, RequestSplitAcrossReadsIsTakenWhenComplete) {
    const Bytes read = readRequest(3, kRegGroup, 1);
    RequestFramer framer;
    framer.append(std::span(read).first(3));
    EXPECT_FALSE(framer.takeRequest());
    framer.append(std::span(read).subspan(3));
    EXPECT_EQ(framer.takeRequest(), read);
}

// The piece sizes must add up to the size of the frame, or the final take finds it incomplete.
struct PiecesCase {
    const char* name;
    Bytes frame;
    std::vector<std::size_t> pieces;  // sizes of the reads it arrives in
};

// The tool writes a manager request one byte at a time, a data block as the
// address byte and then the rest; the frame is taken with its last byte.
TEST(RequestFramerTest, ManagerFrameArrivingInPiecesIsTakenWhenComplete) {
    const Bytes block = managerFrame(join({{1, 0, 'R', 0xA4, 'p', 0, 7}, Bytes(20, 0x03)}));
    const std::vector<PiecesCase> cases = {
        {"request byte by byte", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1}, {1, 1, 1, 1, 1, 1, 1}},
        {"call byte by byte", {0xFF, 0x06, 0x50, 0x00, 0x31, 0xEC}, {1, 1, 1, 1, 1, 1}},
        {"data block", block, {1, block.size() - 1}},
    };
    for (const PiecesCase& c : cases) {
        RequestFramer framer;
        std::size_t at = 0;
        for (std::size_t piece : c.pieces) {
            // Asked before each append, so a 7-byte request is tried with 0 to 6 bytes held and
            // must not come out early.
            EXPECT_FALSE(framer.takeRequest()) << c.name << " at " << at;
            if (at > 0) {
                // A pause here may be longer than a Modbus frame allows.
                EXPECT_EQ(framer.silenceToEnd(), kManagerFrameGap) << c.name << " at " << at;
            }
            framer.append(std::span(c.frame).subspan(at, piece));
            at += piece;
        }
        EXPECT_EQ(framer.takeRequest(), c.frame) << c.name;
        EXPECT_TRUE(framer.empty()) << c.name;
        // No byte may have been thrown away as junk while the frame was still growing.
        EXPECT_TRUE(framer.takeDropped().empty()) << c.name;
    }
}

TEST(RequestFramerTest, OnlyBytesThatMayStartAManagerFrameWaitLonger) {
    // A lone 0x01 could begin either kind of frame, and the doubt is settled in favour of the
    // longer wait. Once a byte rules a manager frame out, the short Modbus silence applies again.
    const std::vector<std::pair<Bytes, std::chrono::milliseconds>> cases = {
        {{0x01}, kManagerFrameGap},
        {{0xFF, 0x06, 0x50}, kManagerFrameGap},
        {{0x00}, kFrameSilence},              // replies, never requests, carry address 0
        {{0x01, 0x03, 0x00}, kFrameSilence},  // a length byte below 5
        {{0x00, 0x00}, kFrameSilence},
        {withCrc({3, 16, 3, 0x88, 0, 1, 2, 0x13, 0x88}), kFrameSilence},  // a Modbus frame is in
    };
    for (const auto& [held, silence] : cases) {
        RequestFramer framer;
        framer.append(held);
        EXPECT_EQ(framer.silenceToEnd(), silence) << held.size() << " bytes";
    }
}

// Both ways of giving a value are mixed here. The module list replaces the default 3,6, while
// repeated --silent options add up in order. The serial text keeps its comma, escape byte and
// quote unchanged. In the literal the quote also ends the hex escape, which would otherwise
// swallow the b.
TEST(SimOptionsTest, ParsesFullCommandLine) {
    const ParsedArguments parsed =
        parseArguments({"--link", "/tmp/qm", "--modules=3,6,17", "--silent", "6", "--silent", "17",
                        "--silent-after", "3:5", "--corrupt-every", "2", "--delay-ms", "30",
                        "--noise", "--zero-scale", "3", "--verbose", "--serial", "6:A,\x1B\"b"});
    ASSERT_EQ(parsed.error, "");
    const Options& o = parsed.options;
    EXPECT_EQ(o.link, "/tmp/qm");
    EXPECT_EQ(o.modules, (std::vector<std::uint8_t>{3, 6, 17}));
    EXPECT_EQ(o.silent, (std::vector<std::uint8_t>{6, 17}));
    EXPECT_EQ(o.silentAfter, (std::vector<std::pair<std::uint8_t, unsigned>>{{3, 5}}));
    EXPECT_EQ(o.zeroScale, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(o.serials, (std::vector<std::pair<std::uint8_t, std::string>>{{6, "A,\x1B\"b"}}));
    EXPECT_EQ(o.corruptEvery, 2u);
    EXPECT_EQ(o.delayMs, 30u);
    EXPECT_TRUE(o.noise);
    EXPECT_TRUE(o.verbose);
}

// A baud rate of 0 means no wire emulation. The processing time is given together with a rate
// because it is refused without one.
TEST(SimOptionsTest, WireEmulationIsOffUnlessAsked) {
    const ParsedArguments plain = parseArguments({"--link", "/tmp/qm"});
    EXPECT_EQ(plain.options.wireBaud, 0u);
    const ParsedArguments wire =
        parseArguments({"--link", "/tmp/qm", "--wire-baud", "19200", "--proc-ms=3"});
    ASSERT_EQ(wire.error, "");
    EXPECT_EQ(wire.options.wireBaud, 19200u);
    EXPECT_EQ(wire.options.procMs, 3u);
}

// 19200 baud: 11 bits take 572.9 us. A request arrives a byte time per byte
// after it was handed over (or after the line is free), the reply follows the
// processing time, and nothing overlaps on the one line.
TEST(WireTimingTest, RequestsAndRepliesTakeTheirBytesTimeOnTheLine) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    WireTiming wire(19200, milliseconds(2));
    const auto byte = wire.byteTime();
    const double byteMicroseconds = std::chrono::duration<double, std::micro>(byte).count();
    EXPECT_NEAR(byteMicroseconds, 572.9, 0.1);
    // The epoch serves as a fixed start. All times below are computed from it, so the test neither
    // sleeps nor depends on the real clock.
    const WireTiming::Clock::time_point t0{};

    // The address byte, then the other 40 bytes 1 ms later, while the first is still on the line.
    const auto address = wire.received(t0, 1);
    EXPECT_EQ(address, t0 + byte);
    // Handed over at 200 us, these bytes still wait until the address byte has left the line at
    // 572.9 us. They end after 41 byte times, about 23.49 ms; counting from 200 us would give
    // 23.12 ms.
    const auto rest = wire.received(t0 + microseconds(200), 40);
    EXPECT_EQ(rest, t0 + 41 * byte);
    // The result is the moment the first reply byte has crossed the line, hence the one byte time
    // on top of the 2 ms of processing. The size 8 is remembered: the other 7 bytes keep the line
    // busy, which is where the 7 in the next check comes from.
    const auto first = wire.replyStart(rest, {}, 8);
    EXPECT_EQ(first, rest + milliseconds(2) + byte);
    // The next request, written before the reply has left the line, waits for it.
    EXPECT_EQ(wire.received(first, 8), first + 7 * byte + 8 * byte);
    // Held back further (--delay-ms), the reply starts that much later.
    const auto later = t0 + std::chrono::seconds(1);
    // The 32 ms are the 30 ms of extra delay plus the 2 ms of processing. One second is well after
    // the earlier traffic has ended, so no waiting for the line is added.
    EXPECT_EQ(wire.replyStart(later, milliseconds(30), 5), later + milliseconds(32) + byte);
}

// The manager is on unless --no-manager is given, and its faults are off unless asked for.
TEST(SimOptionsTest, ParsesManagerOptions) {
    const ParsedArguments faulty = parseArguments(
        {"--link", "/tmp/qm", "--drop-every", "5", "--never-erased", "--image-dir=/tmp/images"});
    ASSERT_EQ(faulty.error, "");
    EXPECT_TRUE(faulty.options.manager);
    EXPECT_EQ(faulty.options.dropEvery, 5u);
    EXPECT_TRUE(faulty.options.neverErased);
    EXPECT_EQ(faulty.options.imageDir, "/tmp/images");

    const ParsedArguments plain = parseArguments({"--link", "/tmp/qm"});
    ASSERT_EQ(plain.error, "");
    EXPECT_TRUE(plain.options.manager);
    EXPECT_EQ(plain.options.dropEvery, 0u);
    EXPECT_FALSE(plain.options.neverErased);
    EXPECT_EQ(plain.options.imageDir, "");
    const ParsedArguments without = parseArguments({"--link", "/tmp/qm", "--no-manager"});
    ASSERT_EQ(without.error, "");
    EXPECT_FALSE(without.options.manager);
}

TEST(SimOptionsTest, ParsesTheUpgradeFaults) {
    const ParsedArguments parsed =
        parseArguments({"--link", "/tmp/qm", "--modules", "3,6,17", "--lose-exits=2",
                        "--keep-version", "17", "--keep-version", "3", "--refuse-upgrade", "6"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.lostExits, 2u);
    // Addresses stay in the order of the command line, 17 before 3, and are not sorted to match
    // --modules.
    EXPECT_EQ(parsed.options.keepVersion, (std::vector<std::uint8_t>{17, 3}));
    EXPECT_EQ(parsed.options.refuseUpgrade, (std::vector<std::uint8_t>{6}));
    EXPECT_EQ(parseArguments({"--link", "/tmp/qm"}).options.lostExits, 0u);
}

TEST(SimOptionsTest, HelpListsEveryOption) {
    // Each row is a valid tail for the command line, and its first word is the option looked up in
    // the help. The list is kept by hand, so a new option needs a row here to be covered.
    // --proc-ms shares a row with --wire-baud because it is refused alone.
    const std::vector<std::vector<std::string_view>> accepted = {
        {"--modules", "3"},
        {"--silent", "3"},
        {"--silent-after", "3:1"},
        {"--corrupt-every", "2"},
        {"--delay-ms", "1"},
        {"--noise"},
        {"--zero-scale", "3"},
        {"--verbose"},
        {"--no-manager"},
        {"--drop-every", "2"},
        {"--never-erased"},
        {"--image-dir", "/tmp/x"},
        {"--echo"},
        {"--serial", "3:SN,1"},
        {"--wire-baud", "19200"},
        {"--wire-baud", "19200", "--proc-ms", "2"},
        {"--parent", "4242"},
        {"--keep-version", "6"},
        {"--lose-exits", "2"},
    };
    for (std::vector<std::string_view> args : accepted) {
        // The name is copied before the insert, after which the first word would be --link. The
        // modules 3 and 6 go in as well, so that rows naming an address find it on the bus.
        const std::string name(args.front());
        args.insert(args.begin(), {"--link", "/tmp/qm", "--modules", "3,6"});
        EXPECT_EQ(parseArguments(args).error, "") << name;
        // The line break and two spaces tie the match to the option's own description line, not
        // the synopsis, which is indented further. The space after the name keeps --silent from
        // being satisfied by --silent-after.
        EXPECT_NE(kUsage.find("\n  " + name + " "), std::string_view::npos) << name;
    }
    EXPECT_TRUE(parseArguments({"--help"}).help);
}

// A value joined to its option or the next word, whatever it is; a switch
// takes none; the first fault is the one told, even after --help.
TEST(SimOptionsTest, ValuesJoinedOrNextAndTheFirstFault) {
    // The wording is compared exactly. An empty joined value does not fall back to the next word:
    // --link= followed by --noise still lacks a path, which differs from --link as the last word,
    // where a value is missing. Short switches cannot be run together, so -hq is unknown.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> refused = {
        {{"--link="}, "--link needs a path"},
        {{"--link=", "--noise"}, "--link needs a path"},
        {{"--link"}, "--link needs a value"},
        {{"--link", "/tmp/qm", "--delay-ms="}, "bad --delay-ms value \"\" (0..60000)"},
        {{"--link", "/tmp/qm", "--noise=1"}, "--noise takes no value"},
        {{"--link", "/tmp/qm", "--help="}, "--help takes no value"},
        {{"--link", "/tmp/qm", "--bogus=1"}, "--bogus takes no value"},
        {{"--link", "/tmp/qm", "-hq"}, "unknown argument \"-hq\""},
        {{"--link", "/tmp/qm", "--"}, "unknown argument \"--\""},
        {{"--link", "/tmp/qm", "--bogus", "--delay-ms", "x"}, "unknown argument \"--bogus\""},
        {{"--help", "--bogus"}, "unknown argument \"--bogus\""},
        {{"--link", "/tmp/qm", "--modules=3", "--silent=6"}, "module 6 is not in --modules"},
    };
    for (const auto& [args, error] : refused) {
        EXPECT_EQ(parseArguments(args).error, error) << ::testing::PrintToString(args);
    }
    // An option that needs a value takes the next word even if it looks like a switch, so --noise
    // becomes the path and the noise stays off. A joined value begins after the first equals sign,
    // which leaves a=b whole.
    const ParsedArguments dashValue = parseArguments({"--link", "--noise", "--image-dir=a=b"});
    ASSERT_EQ(dashValue.error, "");
    EXPECT_EQ(dashValue.options.link, "--noise");
    EXPECT_FALSE(dashValue.options.noise);
    EXPECT_EQ(dashValue.options.imageDir, "a=b");
    const ParsedArguments help = parseArguments({"--link", "/tmp/qm", "-h", "--version"});
    EXPECT_TRUE(help.help);
    EXPECT_TRUE(help.version) << "the reading goes on after --help";
}

TEST(SimOptionsTest, RejectsBadArguments) {
    // Several rows sit just outside a limit: addresses 0 and 248, 21 modules where 20 are allowed,
    // a serial text of 19 characters against 18, 299 baud, and 60001 ms. Others are sound alone
    // but clash, such as a manager fault with --no-manager, or address 9 when only the default
    // modules 3 and 6 exist.
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"--modules", "3"},
        {"--link"},
        {"--link", "/tmp/qm", "--modules", "0"},
        {"--link", "/tmp/qm", "--modules", "248"},
        {"--link", "/tmp/qm", "--modules", "3,,6"},
        {"--link", "/tmp/qm", "--modules", "3,x"},
        {"--link", "/tmp/qm", "--modules", "3,3"},
        {"--link", "/tmp/qm", "--modules", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"},
        {"--link", "/tmp/qm", "--silent", "9"},
        {"--link", "/tmp/qm", "--silent-after", "3"},
        {"--link", "/tmp/qm", "--silent-after", "9:1"},
        {"--link", "/tmp/qm", "--silent-after", "3:x"},
        {"--link", "/tmp/qm", "--corrupt-every", "0"},
        {"--link", "/tmp/qm", "--delay-ms", "-1"},
        {"--link", "/tmp/qm", "--noise=1"},
        {"--link", "/tmp/qm", "--echo=1"},
        {"--link", "/tmp/qm", "--serial", "9:SN"},
        {"--link", "/tmp/qm", "--serial", "3:"},
        {"--link", "/tmp/qm", "--serial", "3:0123456789abcdefghi"},
        {"--link", "/tmp/qm", "--bogus"},
        {"--link", "/tmp/qm", "--drop-every", "0"},
        {"--link", "/tmp/qm", "--drop-every", "x"},
        {"--link", "/tmp/qm", "--image-dir="},
        {"--link", "/tmp/qm", "--no-manager=1"},
        {"--link", "/tmp/qm", "--never-erased=yes"},
        {"--link", "/tmp/qm", "--no-manager", "--drop-every", "2"},
        {"--link", "/tmp/qm", "--never-erased", "--no-manager"},
        {"--link", "/tmp/qm", "--no-manager", "--image-dir", "/tmp/x"},
        {"--link", "/tmp/qm", "--wire-baud", "299"},
        {"--link", "/tmp/qm", "--wire-baud", "fast"},
        {"--link", "/tmp/qm", "--wire-baud", "19200", "--proc-ms", "60001"},
        {"--link", "/tmp/qm", "--proc-ms", "2"},
        {"--link", "/tmp/qm", "--lose-exits", "0"},
        {"--link", "/tmp/qm", "--lose-exits", "x"},
        {"--link", "/tmp/qm", "--no-manager", "--lose-exits", "1"},
        {"--link", "/tmp/qm", "--keep-version", "9"},
    };
    for (const auto& args : cases) {
        const ParsedArguments parsed = parseArguments(args);
        // Only the presence of an error is required here, not its wording. The empty command line
        // has no last word to name, and back() on it would be undefined.
        EXPECT_NE(parsed.error, "") << (args.empty() ? "(none)" : args.back());
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace qm4200::sim
