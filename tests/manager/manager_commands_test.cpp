// The manager commands on a scripted port: the request each sends, what each
// takes from a reply and when it fails, the data block's trace and line, the
// password kept off the console, and replies of any shape.
#include "manager/manager_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bus/modbus_master.h"
#include "manager/discovery.h"
#include "manager/manager_link_fixtures.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::frameFrom;
using testing::frameParities;
using testing::ManagerLinkTest;
using testing::paritiesOf;
using testing::replyWith;
using testing::valuesOf;
using testing::withFrameCrc;

// The leak test below searches the console for these characters, their hexadecimal values and the
// CRC of their request, and the Password row of kRequests spells out the same frame. A new value
// here means new bytes in both places.
const UpgradePassword kPassword = parseUpgradePassword("Zq9#");
const Bytes kAbcd = {'A', 'B', 'C', 'D'};

// Works on a copy and flips bits in the last byte, which is the low half of the CRC. Address,
// length byte and letter stay good, so the CRC is the one rule the reply breaks. The frame must
// not be empty, because back() needs a byte.
Bytes badCrc(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

// Counts up from 'a' without stopping at 'z': 19 bytes end at 's', while 32 bytes run on to 0x80.
// The larger counts therefore serve as plain data and not as text.
Bytes letters(std::size_t count) {
    Bytes bytes;
    for (std::size_t k = 0; k < count; ++k) bytes.push_back(static_cast<std::uint8_t>('a' + k));
    return bytes;
}

using CommandsTest = ManagerLinkTest;

// The request is the whole frame as it goes onto the line, length byte and CRC included. With
// blockForm set, everything after the address byte is expected in one write; otherwise each byte
// has a write of its own.
struct RequestCase {
    const char* name;
    std::function<void(ManagerLink&)> command;
    Bytes request;
    bool blockForm;
};

// GoogleTest finds this overload by the type's namespace and prints the case name in a failure in
// place of a dump of the object's bytes.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds the expected data request without going through cmdData. The sequence goes high byte
// first, so 0x1234 becomes 12 34. The 0 in second place is a slot for the length byte, which
// frameFrom fills in along with the CRC: 7 head bytes, 32 of data and 2 of CRC give 41.
Bytes dataRequest(std::uint16_t sequence, const Bytes& data) {
    Bytes head{0x01,
               0,
               'R',
               0xA4,
               'p',
               static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence & 0xFF)};
    head.insert(head.end(), data.begin(), data.end());
    return frameFrom(head);
}

// Several rows spell out each byte, so a mistake shared by the commands and the frame helpers
// would still show. The second byte counts the whole frame, CRC included: 07 for the seven bytes
// of the status request. The data rows cover both ends of the block size, 1 and 32 bytes, and the
// last sequence, 0xFFFF.
const std::vector<RequestCase> kRequests = {
    {"Status",
     [](ManagerLink& l) { cmdStatus(l, 1, 'p'); },
     {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1},
     false},
    {"Write",
     [](ManagerLink& l) { cmdWrite(l, 1, 'p', 1); },
     {0x01, 0x08, 0x57, 0xA3, 0x70, 0x01, 0x5D, 0xE4},
     false},
    {"Targets", [](ManagerLink& l) { cmdTargets(l, 1); }, frameFrom({0x01, 0, 'R', 0xA6}), false},
    {"Password",
     [](ManagerLink& l) { cmdPassword(l, 1, kPassword); },
     {0x01, 0x0A, 0x52, 0xA5, 0x5A, 0x71, 0x39, 0x23, 0x26, 0x7B},
     false},
    {"DataBlock",
     [](ManagerLink& l) { cmdData(l, 1, 'p', 0, kAbcd); },
     {0x01, 0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89},
     true},
    {"LargestDataBlock", [](ManagerLink& l) { cmdData(l, 1, 'p', 0x1234, letters(32)); },
     dataRequest(0x1234, letters(32)), true},
    {"SmallestDataBlockAtTheLastSequence",
     [](ManagerLink& l) { cmdData(l, 1, 'p', 0xFFFF, Bytes{0x00}); }, dataRequest(0xFFFF, {0x00}),
     true},
    {"OtherAddressAndTarget", [](ManagerLink& l) { cmdStatus(l, 10, 's'); },
     frameFrom({0x0A, 0, 'R', 0xA1, 's'}), false},
};

class Requests : public CommandsTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, GoOutMarkThenSpaceInTheirForm) {
    const RequestCase& c = GetParam();
    // One six-byte reply serves all the rows, although a data block is answered by eight bytes and
    // a write reads nothing. The commands' results are not looked at here, just what went out.
    port.scriptReply(replyWith('K', {0x81}));

    c.command(link);

    // Stops the test before requests()[0] and writes()[0] are read from an empty list.
    ASSERT_FALSE(port.requests().empty());
    EXPECT_EQ(port.requests()[0], c.request);
    const auto written = port.bytesWithParity();
    // Keeps the bytes of the first request alone, since a command that is not content with the
    // reply may send its frame again.
    const std::vector<testing::WrittenByte> first(written.begin(),
                                                  written.begin() + c.request.size());
    EXPECT_EQ(valuesOf(first), c.request);
    EXPECT_EQ(paritiesOf(first), frameParities(c.request.size()));
    // The address byte goes out at mark parity and the rest at space parity, so it has a write of
    // its own in both forms. The 13-byte data block then puts 12 bytes into its second write,
    // while the byte form puts one.
    EXPECT_EQ(port.writes()[0].size(), 1u);
    EXPECT_EQ(port.writes()[1].size(), c.blockForm ? c.request.size() - 1 : 1u);
    EXPECT_EQ(port.unlockedWrites(), 0u);
}

// GoogleTest builds the test names from these strings, so each must be unique within its table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, Requests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, WriteIsSentOnceAndReadsNoReply) {
    port.scriptReply(replyWith('K', {}));

    EXPECT_EQ(cmdWrite(link, 1, 'p', kWriteEnterBootloader), ManagerResult::Okay);

    EXPECT_EQ(port.requests().size(), 1u);
    // Eight bytes with their pauses, no wait, no read.
    EXPECT_EQ(now(), 8ms);
    // An exchange at the protocol's pace records a sleep of kManagerReplyWait on each try, so an
    // empty list shows that the write did not go through one.
    EXPECT_TRUE(port.clock().sleeps().empty());
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(CommandsTest, WriteWithoutATargetSendsNothing) {
    // A target of 0 stands for no target. It is turned down before the first byte goes out, with a
    // result of its own.
    EXPECT_EQ(cmdWrite(link, 1, 0, kWriteErase), ManagerResult::TargetNotGiven);
    EXPECT_TRUE(port.writes().empty());
}

struct TargetsCase {
    const char* name;
    Bytes reply;
    ManagerResult result;
    std::string text;
};

void PrintTo(const TargetsCase& c, std::ostream* out) {
    *out << c.name;
}

// The letters are whatever lies between the reply's letter and its CRC, so a five-byte reply is a
// good one with an empty list. The limit lies between 19 letters, a frame of 24 bytes, and 20
// letters, a frame of 25, which is refused whole and not cut short.
const std::vector<TargetsCase> kTargets = {
    {"TwoTargets", replyWith('K', {'p', 's'}), ManagerResult::Okay, "ps"},
    {"GoodReplyOfFiveBytes", replyWith('K', {}), ManagerResult::Okay, ""},
    {"NineteenLetters", replyWith('K', letters(19)), ManagerResult::Okay, "abcdefghijklmnopqrs"},
    {"TwentyLettersAreRefused", replyWith('K', letters(20)), ManagerResult::WrongLength, ""},
    {"BadCrc", badCrc(replyWith('K', {'p', 's'})), ManagerResult::BadCrc, ""},
    {"Silence", {}, ManagerResult::NoReply, ""},
};

class Targets : public CommandsTest, public ::testing::WithParamInterface<TargetsCase> {};

TEST_P(Targets, LettersFromTheReply) {
    const TargetsCase& c = GetParam();
    // A failed exchange is tried again and its last try gives the result. With the bad reply
    // scripted once, the BadCrc row would end in silence and read NoReply.
    for (int k = 0; k < kExchangeTries; ++k) port.scriptReply(c.reply);
    const ManagerRead<TargetLetters> read = cmdTargets(link, 1);
    EXPECT_EQ(read.result, c.result);
    // Checked for the failures too: a refused or damaged reply must leave no letters behind.
    EXPECT_EQ(read.value.view(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Replies, Targets, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    Bytes reply;
    ManagerRead<std::uint8_t> read;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

// The status is the byte after address, length and letter, so six bytes is the least that carries
// one, and a good reply of five is WrongLength here although cmdTargets takes it. Longer replies
// are accepted and their further bytes ignored. The failure rows name just the result and leave
// the value at its default.
const std::vector<StatusCase> kStatuses = {
    {"GoodSixBytes", replyWith('K', {0x81}), {ManagerResult::Okay, 0x81}},
    {"AllBitsSet", replyWith('K', {0xFF}), {ManagerResult::Okay, 255}},
    {"NoBitSet", replyWith('K', {0x00}), {ManagerResult::Okay, 0}},
    {"FurtherBytesAfterTheStatus",
     replyWith('K', {0x41, 0x01, 0x02, 0x03}),
     {ManagerResult::Okay, 0x41}},
    {"GoodFiveBytesCarryNoStatus", replyWith('K', {}), {ManagerResult::WrongLength}},
    {"BadCrc", badCrc(replyWith('K', {0x81})), {ManagerResult::BadCrc}},
    {"FromAnotherAddress", frameFrom({0x01, 0, 'K', 0x81}), {ManagerResult::NotForUs}},
    {"Silence", {}, {ManagerResult::NoReply}},
};

class Statuses : public CommandsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, ByteThreeOfAGoodReplyOfSixOrMore) {
    const StatusCase& c = GetParam();
    for (int k = 0; k < kExchangeTries; ++k) port.scriptReply(c.reply);
    EXPECT_EQ(cmdStatus(link, 1, 'p'), c.read);
}

INSTANTIATE_TEST_SUITE_P(Replies, Statuses, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

struct DataCase {
    const char* name;
    Bytes reply;
    ManagerRead<BlockAnswer> answer;
};

void PrintTo(const DataCase& c, std::ostream* out) {
    *out << c.name;
}

// An answer to a data block must be exactly eight bytes: seven and nine are refused even with a
// good CRC. The next sequence comes high byte first, so 01 02 is 1 * 256 + 2 = 258. A '?' in place
// of 'K' means Refused, and the status and sequence that came with it are not handed on.
const std::vector<DataCase> kData = {
    {"Accepted", replyWith('K', {0x81, 0x00, 0x01}), {ManagerResult::Okay, {0x81, 1}}},
    {"AcceptedWithHighSequence",
     replyWith('K', {0x05, 0x01, 0x02}),
     {ManagerResult::Okay, {0x05, 258}}},
    {"Refused", replyWith('?', {0x81, 0x00, 0x01}), {ManagerResult::Refused}},
    {"GoodNineBytes", replyWith('K', {0x81, 0x00, 0x01, 0x00}), {ManagerResult::WrongLength}},
    {"GoodSevenBytes", replyWith('K', {0x81, 0x00}), {ManagerResult::WrongLength}},
    {"BadCrc", badCrc(replyWith('K', {0x81, 0x00, 0x01})), {ManagerResult::BadCrc}},
    {"Silence", {}, {ManagerResult::NoReply}},
};

class DataBlocks : public CommandsTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(DataBlocks, NextSequenceStatusAndLines) {
    const DataCase& c = GetParam();
    for (int k = 0; k < kExchangeTries; ++k) port.scriptReply(c.reply);

    EXPECT_EQ(cmdData(link, 1, 'p', 0, kAbcd), c.answer);

    // One trace line, whatever the result, then the line of an accepted block.
    const std::string text = console.text();
    // The reply's half of the trace differs from row to row, so just the request's half and the
    // closing label are fixed here. The test after this one pins down a whole line.
    const std::string trace = "01 0D R A4 70 00 00 41 42 43 44 E6 89  .p..ABCD | ";
    ASSERT_EQ(text.substr(0, trace.size()), trace);
    const auto traceEnd = text.find(" | Data\r\n");
    // Needed before the sum below: npos + 9 would wrap round to 8 and cut the text at a
    // meaningless place. The 9 is the length of the label with its separator and line end.
    ASSERT_NE(traceEnd, std::string::npos);
    std::string after = text.substr(traceEnd + 9);
    if (c.answer.okay()) {
        char line[64];
        // The status is printed in hexadecimal without padding and the sequence in decimal, so the
        // row with 05 01 02 gives status=0x5 seq=258. The longest such line has 32 characters and
        // fits the buffer.
        std::snprintf(line, sizeof line, "cmdData: status=0x%X seq=%d\r\n",
                      static_cast<unsigned>(c.answer.value.status), c.answer.value.next);
        EXPECT_EQ(after, line);
    } else {
        EXPECT_EQ(after, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, DataBlocks, ::testing::ValuesIn(kData),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, AcceptedDataBlockWritesExactlyTheseLines) {
    port.scriptReply(replyWith('K', {0x81, 0x00, 0x01}));

    EXPECT_EQ(cmdData(link, 1, 'p', 0, kAbcd),
              (ManagerRead<BlockAnswer>{ManagerResult::Okay, {0x81, 1}}));

    // The reply's payload 81 00 01 holds no printable character, hence the three dots after its
    // hexadecimal part.
    EXPECT_EQ(console.text(),
              "01 0D R A4 70 00 00 41 42 43 44 E6 89  .p..ABCD | 00 08 K 81 00 01 D6 67  ... | "
              "Data\r\n"
              "cmdData: status=0x81 seq=1\r\n");
}

TEST_F(CommandsTest, DataBlocksOfNoOrTooManyBytesAreNotSent) {
    // A block holds 1 to 32 bytes. Sizes just outside are refused before anything is sent or
    // traced, so the console stays empty as well.
    EXPECT_EQ(cmdData(link, 1, 'p', 0, Bytes{}).result, ManagerResult::BadBlock);
    EXPECT_EQ(cmdData(link, 1, 'p', 0, letters(33)).result, ManagerResult::BadBlock);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(console.text(), "");
}

// Each reply breaks the first rule its result names; the last try's reply
// gives the result.
TEST_F(CommandsTest, PasswordIsOkayOnlyOnAGoodReplyOfFiveBytesElseSaysWhichRuleFailed) {
    Bytes badLength = replyWith('K', {});
    // The frame still has five bytes but now claims six. Its CRC no longer fits either, yet the
    // length is judged first, so the result is BadLength and not BadCrc.
    badLength[1] = 6;
    // With five bytes of frame around it this makes 125 bytes, more than the 100 a reply buffer
    // holds.
    Bytes tooLong = replyWith('K', letters(120));
    tooLong[0] = 0x01;  // for another device as well: a reply too long is judged first
    const struct {
        const char* name;
        Bytes reply;
        ManagerResult result;
    } cases[] = {
        {"GoodFiveBytes", replyWith('K', {}), ManagerResult::Okay},
        {"GoodSixBytes", replyWith('K', {0x00}), ManagerResult::WrongLength},
        {"BadCrc", badCrc(replyWith('K', {})), ManagerResult::BadCrc},
        {"LengthByteDisagrees", badLength, ManagerResult::BadLength},
        {"ToAnotherDevice", frameFrom({0x01, 0, 'K'}), ManagerResult::NotForUs},
        {"LongerThanTheBuffer", tooLong, ManagerResult::TooLong},
        {"Silence", {}, ManagerResult::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The responder gives the same reply to each try, however many the command makes, and
        // replaces that of the previous case, so no unused reply is carried over. An empty reply
        // is silence.
        port.setResponder([reply = c.reply](const Bytes&) { return std::optional<Bytes>(reply); });
        EXPECT_EQ(cmdPassword(link, 1, kPassword), c.result);
    }
}

TEST_F(CommandsTest, WithoutAValidPasswordNothingIsSentAndTheConsoleSaysWhy) {
    const std::vector<std::pair<const char*, std::string>> settings = {
        {nullptr, "password not sent: the setting QM4200_UPGRADE_PASSWORD is not set\r\n"},
        {"abc",
         "password not sent: the setting QM4200_UPGRADE_PASSWORD must be exactly four printable "
         "ASCII characters\r\n"},
    };
    for (const auto& [value, line] : settings) {
        // Lets each message be compared as the whole console text, without the one before it.
        console.clear();
        EXPECT_EQ(cmdPassword(link, 1, parseUpgradePassword(value)), ManagerResult::NoPassword);
        EXPECT_EQ(console.text(), line);
    }
    EXPECT_TRUE(port.writes().empty());
}

TEST_F(CommandsTest, ThePasswordNeverReachesTheConsole) {
    // Every way the password request could be shown: accepted, refused,
    // unanswered, echoed back, and its frame handed to the trace.
    port.scriptReply(replyWith('K', {}));
    cmdPassword(link, 1, kPassword);
    for (int k = 0; k < kExchangeTries; ++k) port.scriptReply(badCrc(replyWith('K', {})));
    cmdPassword(link, 1, kPassword);
    port.setResponder([](const Bytes& request) -> std::optional<Bytes> {
        Bytes echo = request;
        // An exact copy of the request would be skipped as local echo. With the address changed to
        // 00, the one replies carry, the copy is judged as a reply, and its CRC no longer fits.
        echo[0] = 0x00;
        return echo;
    });
    cmdPassword(link, 1, kPassword);
    // This is the frame as it really went out, password included. Passing it as both request and
    // reply checks the masking on both sides of the trace.
    const Bytes sent = port.requests().front();
    traceExchange(console, sent, sent, "Password");
    // The responder is still echoing, so this block is not accepted and writes its trace alone.
    // The line of an accepted block contains "seq=", whose 'q' would trip the search below.
    cmdData(link, 1, 'p', 0, kAbcd);

    const std::string text = console.text();
    // Without a traced password line the searches below would pass on a console that showed
    // nothing.
    ASSERT_NE(text.find(" | Password\r\n"), std::string::npos);
    // "Zq9#" and its CRC bytes 26 7B, as characters or in hexadecimal.
    for (const char* secret : {"Zq9#", "Z", "q", "#", "5A", "71", "39 23", "26 7B"}) {
        // Some bytes are searched for in pairs because the data block's trace holds digits of its
        // own, such as the 89 in its CRC.
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

TEST_F(CommandsTest, AddressesOutsideTheTableSendNothing) {
    // The commands take addresses 1 to 10, and 0 and 11 lie just outside. 255 is the address byte
    // of the call frame, yet it is refused here too.
    for (const int address : {kNoManagerAddress, 0, 11, 255}) {
        EXPECT_EQ(cmdTargets(link, address).result, ManagerResult::BadAddress) << address;
        EXPECT_EQ(cmdPassword(link, address, kPassword), ManagerResult::BadAddress);
        EXPECT_EQ(cmdWrite(link, address, 'p', kWriteLeaveBootloader), ManagerResult::BadAddress);
        EXPECT_EQ(cmdStatus(link, address, 'p'),
                  ManagerRead<std::uint8_t>{ManagerResult::BadAddress});
        EXPECT_EQ(cmdData(link, address, 'p', 0, kAbcd),
                  ManagerRead<BlockAnswer>{ManagerResult::BadAddress});
    }
    EXPECT_TRUE(port.writes().empty());
}

TEST_F(CommandsTest, AfterAStopNoCommandSends) {
    // Clearing the flag is how a stop is signalled. Each command must look at it before its first
    // write and its first wait, which is why the clock has to stay at zero.
    running.clear();
    EXPECT_EQ(cmdTargets(link, 1).result, ManagerResult::Stopped);
    EXPECT_EQ(cmdPassword(link, 1, kPassword), ManagerResult::Stopped);
    EXPECT_EQ(cmdWrite(link, 1, 'p', kWriteLeaveBootloader), ManagerResult::Stopped);
    EXPECT_EQ(cmdStatus(link, 1, 'p'), ManagerRead<std::uint8_t>{ManagerResult::Stopped});
    EXPECT_EQ(cmdData(link, 1, 'p', 0, kAbcd), ManagerRead<BlockAnswer>{ManagerResult::Stopped});
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(now(), 0ms);
}

// A lost port (an unplugged adapter) is told apart from a manager that does
// not answer, one try each.
TEST_F(CommandsTest, OnALostPortTheCommandsSayThePortFailed) {
    port.unplug();
    EXPECT_EQ(cmdPassword(link, 1, kPassword), ManagerResult::PortFailed);
    EXPECT_EQ(cmdStatus(link, 1, 'p'), ManagerRead<std::uint8_t>{ManagerResult::PortFailed});
    EXPECT_EQ(cmdData(link, 1, 'p', 0, kAbcd), ManagerRead<BlockAnswer>{ManagerResult::PortFailed});
    EXPECT_EQ(cmdTargets(link, 1).result, ManagerResult::PortFailed);
    EXPECT_TRUE(port.writes().empty());
    // One wait for each of the four commands. Trying again up to the usual three times would make
    // twelve, and no byte pauses are added because nothing goes out.
    EXPECT_EQ(now(), 4 * kManagerReplyWait);
}

TEST_F(CommandsTest, ModbusAfterManagerTrafficGoesOutAtEvenParity) {
    ModbusMaster master(port, console);
    master.setClock(port.clock());
    port.scriptReply(replyWith('K', {0x81}));
    ASSERT_EQ(cmdStatus(link, 1, 'p'), (ManagerRead<std::uint8_t>{ManagerResult::Okay, 0x81}));
    // A precondition of the test: the port is left at space parity, so the even parity seen below
    // must have been set by the Modbus master itself.
    ASSERT_EQ(port.parity(), Parity::Space);

    port.clearWrites();
    master.mb_write_reg(0, 904, 4800);

    EXPECT_EQ(port.parityOfWrites(), std::vector<Parity>{Parity::Even});
}

TEST_F(CommandsTest, RandomRepliesGiveAResultInRangeAndStayInsideTheBuffers) {
    // Noise of every length, often shaped as a good frame, against every
    // reader of replies; the address sanitizer in the suite sees any stray write.
    std::mt19937 random(4200);
    // Kept across the rounds, so a discovery step works on whatever devices and state the earlier
    // steps left.
    ManagerState state;
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 299: silence, replies that fit the buffer, and ones longer than a
        // length byte can express.
        Bytes reply(random() % 300);
        for (auto& byte : reply) byte = static_cast<std::uint8_t>(random());
        // Half the rounds turn the noise into a well-formed frame. For 20 bytes, the length byte
        // becomes 20, the frame is cut to 18 and the CRC brings it back to 20. As 2 and 5 have no
        // common factor, each of the five readers below gets both shaped and raw replies.
        if (reply.size() >= 5 && reply.size() <= 255 && round % 2 == 0) {
            reply[0] = 0x00;
            reply[1] = static_cast<std::uint8_t>(reply.size());
            reply.resize(reply.size() - 2);
            reply = withFrameCrc(reply);
        }
        // The reply is held by reference and lives for one round, so the next round must set its
        // own responder before anything is sent.
        port.setResponder([&reply](const Bytes&) { return std::optional<Bytes>(reply); });

        switch (round % 5) {
            case 0: {
                testing::GuardedReply buffer;
                // Reading sends nothing by itself; this byte stands for the request that makes the
                // port's responder supply the reply.
                port.put_byte(0x01);
                const ManagerResult result = readReply(port, buffer.buffer());
                // Only the reply's own rules and the port can fail a read.
                EXPECT_TRUE(result == ManagerResult::Okay || result == ManagerResult::NoReply ||
                            result == ManagerResult::TooLong || result == ManagerResult::NotForUs ||
                            result == ManagerResult::BadLength || result == ManagerResult::BadCrc)
                    << static_cast<int>(result);
                if (result == ManagerResult::Okay) {
                    EXPECT_EQ(goodReplyLength(buffer.buffer()), reply.size());
                    EXPECT_TRUE(checkFrameCrc(buffer.buffer()));
                }
                EXPECT_TRUE(buffer.fencesIntact());
                EXPECT_LE(frameDump(buffer.buffer()).size(), 150u);
                break;
            }
            case 1: {
                const ManagerRead<std::uint8_t> status = cmdStatus(link, 1, 'p');
                // A failed read must not leak a byte of the damaged reply through its value.
                if (!status.okay()) {
                    EXPECT_EQ(status.value, 0);
                }
                break;
            }
            case 2: {
                const ManagerRead<BlockAnswer> answer = cmdData(link, 1, 'p', round, kAbcd);
                EXPECT_GE(answer.value.next, 0);
                EXPECT_LE(answer.value.next, 0xFFFF);
                if (!answer.okay()) {
                    EXPECT_EQ(answer.value, BlockAnswer{});
                }
                break;
            }
            case 3:
                // Holds whatever the result, since a failed read hands back an empty list.
                EXPECT_LE(cmdTargets(link, 1).value.size(), kMaxTargetLetters);
                break;
            case 4: {
                // A call or the presence checks.
                state.discoveryState = static_cast<int>(random() % 6);
                const DiscoveryChange change = discoveryStep(link, state);
                EXPECT_GE(change.dropped, 0);
                EXPECT_LE(change.dropped, static_cast<int>(kDeviceSlots));
                // A call stores, the presence checks drop: never both in one step.
                if (change.stored) {
                    EXPECT_EQ(change.dropped, 0);
                }
                EXPECT_LE(deviceListing(state).size(), kDeviceListingCapacity);
                break;
            }
        }
        // Whatever was left on the line does not open the next round's reply.
        while (port.get_byte() != kNoByte) {
        }
        // No round compares the console text, so the traces are dropped and do not pile up over
        // the 3000 rounds.
        console.clear();
    }
}

}  // namespace
}  // namespace qm4200
