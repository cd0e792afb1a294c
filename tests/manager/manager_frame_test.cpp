// The manager's frames on a scripted port: fixed frame vectors with the parity
// of every byte, the two send forms, the judging of replies of any shape, the
// exchange's tries and timing, the dump line and the trace.
#include "manager/manager_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/manager_commands.h"
#include "manager/manager_link_fixtures.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::frameFrom;
using testing::frameParities;
using testing::good;
using testing::GuardedReply;
using testing::judged;
using testing::Judged;
using testing::ManagerLinkTest;
using testing::paritiesOf;
using testing::ReplyPart;
using testing::replyWith;
using testing::valuesOf;

// Copies the bytes into a zeroed buffer of fixed size, so a frame's end is known only from its
// length byte. std::copy checks nothing: the bytes must fit the buffer.
ManagerFrame frameBuffer(const Bytes& bytes) {
    ManagerFrame frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

struct VectorCase {
    const char* name;
    Bytes frame;  // as it goes onto the line, CRC included
};
void PrintTo(const VectorCase& c, std::ostream* out) {
    *out << c.name;
}

// Frames whose bytes were worked out independently of this code.
const std::vector<VectorCase> kVectors = {
    {"StatusRequest", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1}},
    {"Call", {0xFF, 0x06, 0x50, 0x00, 0x31, 0xEC}},
    {"CFrame", {0xFF, 0x06, 0x43, 0x04, 0xC2, 0xE0}},
    {"PresenceCheck", {0x01, 0x06, 0x52, 0x02, 0x78, 0x5D}},
    {"Write", {0x01, 0x08, 0x57, 0xA3, 0x70, 0x01, 0x5D, 0xE4}},
    {"DataBlock", {0x01, 0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89}},
};

class FrameVectors : public ManagerLinkTest, public ::testing::WithParamInterface<VectorCase> {};

// Wipes the CRC, has it worked out again and compares with the fixed vector, then damages the
// frame bit by bit.
TEST_P(FrameVectors, CrcIsFilledInHighByteFirstAndChecked) {
    const Bytes& expected = GetParam().frame;
    ManagerFrame frame = frameBuffer(expected);
    frame[expected.size() - 2] = 0;
    frame[expected.size() - 1] = 0;
    // None of the vectors has a CRC of 00 00, so the wiped frame must fail. That shows the later
    // success comes from setFrameCrc.
    EXPECT_FALSE(checkFrameCrc(frame));

    setFrameCrc(frame);

    // Comparing the whole frame also shows that sealing changes nothing ahead of the CRC.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + expected.size()), expected);
    EXPECT_TRUE(checkFrameCrc(frame));
    // Any one bit wrong anywhere fails the check.
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // Flips in the length byte are the special ones, as they move the place where the CRC is
        // looked for. 07 with bit 1 flipped is 05, so bytes 3 and 4 are taken as the CRC; with bit
        // 2 flipped it is 03, too short for a frame.
        for (int bit = 0; bit < 8; ++bit) {
            ManagerFrame damaged = frameBuffer(expected);
            damaged[k] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(checkFrameCrc(damaged)) << "byte " << k << " bit " << bit;
        }
    }
}

TEST_P(FrameVectors, BothFormsPutTheSameBytesOnTheLineMarkThenSpace) {
    const Bytes& expected = GetParam().frame;
    const int length = static_cast<int>(expected.size());
    ManagerFrame frame = frameBuffer(expected);

    EXPECT_EQ(sendFrame(link, frame), ManagerResult::Okay);
    // One write per byte, and the 1 ms pause after each.
    EXPECT_EQ(port.writes().size(), expected.size());
    EXPECT_EQ(now(), length * 1ms);
    EXPECT_EQ(valuesOf(port.bytesWithParity()), expected);
    EXPECT_EQ(paritiesOf(port.bytesWithParity()), frameParities(expected.size()));

    port.clearWrites();
    EXPECT_EQ(sendBlockFrame(link, frame), ManagerResult::Okay);
    // The address byte alone, then the rest in one write.
    EXPECT_EQ(port.writes(), (std::vector<Bytes>{Bytes{expected[0]},
                                                 Bytes(expected.begin() + 1, expected.end())}));
    EXPECT_EQ(port.parityOfWrites(), (std::vector<Parity>{Parity::Mark, Parity::Space}));
    EXPECT_EQ(paritiesOf(port.bytesWithParity()), frameParities(expected.size()));
    EXPECT_EQ(port.requests(), std::vector<Bytes>{expected});
    EXPECT_EQ(port.parity(), Parity::Space);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerLinkTest, FramesShorterThanFiveOrBeyondTheirBufferAreNeitherSealedNorSent) {
    for (std::uint8_t length = 0; length < 5; ++length) {
        ManagerFrame frame{0x01, length, 'R', 0xA1, 0x70, 0x55, 0x66};
        const ManagerFrame before = frame;
        setFrameCrc(frame);
        EXPECT_EQ(frame, before) << int{length};
        EXPECT_FALSE(checkFrameCrc(frame));
        EXPECT_EQ(sendFrame(link, frame), ManagerResult::BadFrame);
        EXPECT_EQ(sendBlockFrame(link, frame), ManagerResult::BadFrame);
    }
    // A length byte that claims more than the buffer holds.
    std::array<std::uint8_t, 7> shortBuffer{0x01, 0x08, 'R', 0xA1, 0x70, 0x11, 0xC1};
    const auto before = shortBuffer;
    setFrameCrc(shortBuffer);
    EXPECT_EQ(shortBuffer, before);
    EXPECT_FALSE(checkFrameCrc(shortBuffer));
    EXPECT_EQ(sendFrame(link, shortBuffer), ManagerResult::BadFrame);
    EXPECT_EQ(sendBlockFrame(link, shortBuffer), ManagerResult::BadFrame);

    EXPECT_TRUE(port.writes().empty());
    // The shortest frame there is passes.
    EXPECT_TRUE(checkFrameCrc(frameBuffer(replyWith('K', {}))));
}

struct ReplyCase {
    const char* name;
    std::vector<ReplyPart> parts;
    Judged result;
    std::size_t leftOnLine = 0;
};
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// Steps of 7 modulo 256 give 01, 08, 0F and so on without a repeat in the first 256 bytes, so a
// shifted or lost byte changes the payload.
Bytes payloadOf(std::size_t count) {
    Bytes payload(count);
    for (std::size_t k = 0; k < count; ++k) payload[k] = static_cast<std::uint8_t>(k * 7 + 1);
    return payload;
}

Bytes withLastByteFlipped(Bytes bytes) {
    bytes.back() ^= 0x01;
    return bytes;
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<ReplyCase> kReplies = {
    {"Silence", {}, {ManagerResult::NoReply}},
    {"SingleZeroByte", {{{0x00}}}, {ManagerResult::BadLength}},
    {"TwoBytesMatchingTheirLength", {{{0x00, 0x02}}}, {ManagerResult::BadCrc}},
    {"ThreeBytesMatchingTheirLength", {{{0x00, 0x03, 'K'}}}, {ManagerResult::BadCrc}},
    {"FourBytesMatchingTheirLength", {{{0x00, 0x04, 'K', 0x01}}}, {ManagerResult::BadCrc}},
    {"GoodCrcFromAddressOne", {{frameFrom({0x01, 0, 'K', 0x81})}}, {ManagerResult::NotForUs}},
    {"OtherAddressWithWrongLengthToo", {{{0x01, 0x09, 'K', 0x81}}}, {ManagerResult::NotForUs}},
    {"LengthByteOneShort", {{concat(replyWith('K', {}), {0x00})}}, {ManagerResult::BadLength}},
    {"LengthByteBeyondTheBytes",
     {{{0x00, 0x07, 'K', 0x81, 0x12, 0x34}}},
     {ManagerResult::BadLength}},
    {"BadCrc", {{withLastByteFlipped(replyWith('K', {0x81}))}}, {ManagerResult::BadCrc}},
    {"GoodShortestReply", {{replyWith('K', {})}}, good(5)},
    {"GoodStatusReply", {{replyWith('K', {0x81})}}, good(6)},
    {"GoodReplyFillingTheBuffer", {{replyWith('K', payloadOf(95))}}, good(100)},
    {"OneByteTooLong", {{replyWith('K', payloadOf(96))}}, {ManagerResult::TooLong}},
    {"LongestFrame", {{replyWith('K', payloadOf(250))}}, {ManagerResult::TooLong}},
    // What does not fit is dropped up to 255 bytes; anything beyond stays.
    {"EndlessNoise", {{payloadOf(400)}}, {ManagerResult::TooLong}, 400 - 100 - 255},
    // Bytes that come with gaps under 50 ms are one reply.
    {"TwoFramesCloseTogether",
     {{replyWith('K', {})}, {replyWith('K', {}), 30ms}},
     {ManagerResult::BadLength}},
    {"TwoFramesApart", {{replyWith('K', {})}, {replyWith('K', {}), 60ms}}, good(5), 5},
};

class ReplyJudging : public ManagerLinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyJudging, GivesTheFirstRuleThatAppliesAndStaysInTheBuffer) {
    const ReplyCase& c = GetParam();
    port.scriptTimedReply(c.parts);
    port.put_byte(0x01);  // the request the reply answers
    GuardedReply reply;

    EXPECT_EQ(judged(readReply(port, reply.buffer()), reply.buffer()), c.result);

    EXPECT_TRUE(reply.fencesIntact());
    EXPECT_EQ(port.pendingInput(), c.leftOnLine);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyJudging, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerLinkTest, SilenceLeavesAnEmptyReplyThatDumpsAsOneBlank) {
    ManagerReply reply;
    reply.fill(0x55);

    EXPECT_EQ(readReply(port, reply), ManagerResult::NoReply);

    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(frameDump(reply).view(), " ");
    // The read waited out the silence once.
    EXPECT_EQ(now(), 50ms);
}

struct ExchangeCase {
    const char* name;
    std::vector<Bytes> replies;  // one per try; empty is silence
    Judged result;
    int tries;
};
void PrintTo(const ExchangeCase& c, std::ostream* out) {
    *out << c.name;
}

// Has to stay above the tables that copy it: objects of one file are constructed in the order they
// are defined, and a table placed earlier would copy a vector not yet constructed.
const Bytes kStatusRequest = {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1};

const std::vector<ExchangeCase> kExchanges = {
    {"AllSilent", {{}, {}, {}}, {ManagerResult::NoReply}, 3},
    {"GoodAtOnce", {replyWith('K', {0x81})}, good(6), 1},
    {"BadCrcThenGood",
     {withLastByteFlipped(replyWith('K', {0x81})), replyWith('K', {0x81})},
     good(6),
     2},
    {"TimeOutsThenBadCrc",
     {{}, {}, withLastByteFlipped(replyWith('K', {0x81}))},
     {ManagerResult::BadCrc},
     3},
    {"BadCrcThenTimeOuts",
     {withLastByteFlipped(replyWith('K', {0x81})), {}, {}},
     {ManagerResult::NoReply},
     3},
    {"OtherAddressThenTooLongThenBadLength",
     {frameFrom({0x01, 0, 'K'}), replyWith('K', payloadOf(120)), {0x00, 0x09}},
     {ManagerResult::BadLength},
     3},
};

class Exchanges : public ManagerLinkTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchanges, TriesUpToThreeTimesAndGivesTheLastResult) {
    const ExchangeCase& c = GetParam();
    for (const Bytes& reply : c.replies) port.scriptReply(reply);
    ManagerFrame request{0x01, 0x07, 'R', 0xA1, 'p'};
    ManagerReply reply{};

    EXPECT_EQ(judged(exchange(link, request, reply), reply), c.result);

    // The same request each time, 50 ms before each read; a try costs its
    // 7 ms of writing, the wait and the 50 ms of silence that end the reply.
    EXPECT_EQ(port.requests(),
              std::vector<Bytes>(static_cast<std::size_t>(c.tries), kStatusRequest));
    EXPECT_EQ(port.clock().sleeps(), std::vector<std::chrono::milliseconds>(
                                         static_cast<std::size_t>(c.tries), kManagerReplyWait));
    EXPECT_EQ(now(), c.tries * 107ms);
    EXPECT_EQ(port.unlockedWrites(), 0u);
    // The line stays at space parity, the replies included.
    EXPECT_EQ(port.parity(), Parity::Space);
}

INSTANTIATE_TEST_SUITE_P(Tries, Exchanges, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.name); });

// An adapter with local echo hands every frame back as it goes out, ahead of
// any reply: the exchange judges what follows the echo of its own request.
struct EchoCase {
    const char* name;
    Bytes request;
    std::vector<std::vector<ReplyPart>> lines;  // what the line brings back on each try
    Judged result;
    std::size_t tries;
    Bytes replyStart;         // what the reply buffer begins with afterwards
    bool writeFirst = false;  // a write goes out first and its echo stays on the line
};
void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

const Bytes kStatusReply = replyWith('K', {0x81});
// The largest data block: 32 bytes of image make a request of 41.
const Bytes kLargestBlock = [] {
    Bytes head{0x01, 0, 'R', 0xA4, 'p', 0x12, 0x34};
    for (std::uint8_t k = 0; k < 32; ++k) head.push_back(static_cast<std::uint8_t>('A' + k));
    return frameFrom(head);
}();
// Serves twice in the test: as the echo that comes back and as the request expected first on the
// line.
const Bytes kWriteEcho = {0x01, 0x08, 0x57, 0xA3, 0x70, 0x01, 0x5D, 0xE4};

const std::vector<EchoCase> kEchoes = {
    {"EchoThenReply",
     kStatusRequest,
     {{{concat(kStatusRequest, kStatusReply)}}},
     good(6),
     1,
     kStatusReply},
    {"EchoInBurstsThenReplyAfterAGap",
     kStatusRequest,
     {{{Bytes(kStatusRequest.begin(), kStatusRequest.begin() + 3)},
       {Bytes(kStatusRequest.begin() + 3, kStatusRequest.end()), 4ms},
       {kStatusReply, 30ms}}},
     good(6),
     1,
     kStatusReply},
    // The echo alone leaves nothing of itself in the buffer.
    {"EchoAlone",
     kStatusRequest,
     {{{kStatusRequest}}, {{kStatusRequest}}, {{kStatusRequest}}},
     {ManagerResult::NoReply},
     3,
     Bytes(kStatusRequest.size(), 0)},
    {"EchoThenBadCrc",
     kStatusRequest,
     std::vector<std::vector<ReplyPart>>(
         3, {{concat(kStatusRequest, withLastByteFlipped(kStatusReply))}}),
     {ManagerResult::BadCrc},
     3,
     withLastByteFlipped(kStatusReply)},
    // Only an exact copy of the request is an echo.
    {"DamagedEchoIsNoEcho",
     kStatusRequest,
     {{{concat(withLastByteFlipped(kStatusRequest), kStatusReply)}},
      {{concat(kStatusRequest, kStatusReply)}}},
     good(6),
     2,
     kStatusReply},
    {"WriteEchoLeftOnTheLine",
     kStatusRequest,
     {{{concat(kStatusRequest, kStatusReply)}}},
     good(6),
     1,
     kStatusReply,
     true},
    {"LargestDataBlockEchoThenReply",
     kLargestBlock,
     {{{concat(kLargestBlock, replyWith('K', {0x81, 0x12, 0x35}))}}},
     good(8),
     1,
     replyWith('K', {0x81, 0x12, 0x35})},
    // The echo takes its share of the buffer: 7 bytes and a reply of 93 fill it.
    {"EchoAndReplyFillTheBuffer",
     kStatusRequest,
     {{{concat(kStatusRequest, replyWith('K', payloadOf(88)))}}},
     good(93),
     1,
     replyWith('K', payloadOf(88))},
    // One byte more does not fit: the reply is cut, its rest dropped, and the
    // next try starts on a clear line.
    {"EchoAndReplyBeyondTheBuffer",
     kStatusRequest,
     {{{concat(kStatusRequest, replyWith('K', payloadOf(89)))}},
      {{concat(kStatusRequest, kStatusReply)}}},
     good(6),
     2,
     kStatusReply},
};

class LocalEcho : public ManagerLinkTest, public ::testing::WithParamInterface<EchoCase> {
  protected:
    void exchangeJudgesTheReplyPastTheEcho();
};

TEST_P(LocalEcho, TheReplyIsJudgedPastTheEchoOfItsRequest) {
    exchangeJudgesTheReplyPastTheEcho();
}

// The fast link looks past the echo too, and comes to the same reply.
TEST_P(LocalEcho, TheFastLinkJudgesTheSameReply) {
    const std::atomic<bool> fast{true};
    link.fastLink = &fast;
    exchangeJudgesTheReplyPastTheEcho();
}

void LocalEcho::exchangeJudgesTheReplyPastTheEcho() {
    const EchoCase& c = GetParam();
    if (c.writeFirst) {
        port.scriptReply(kWriteEcho);
        ASSERT_EQ(cmdWrite(link, 1, 'p', kWriteEnterBootloader), ManagerResult::Okay);
    }
    for (const auto& line : c.lines) port.scriptTimedReply(line);
    ManagerFrame request = frameBuffer(c.request);
    GuardedReply reply;

    EXPECT_EQ(judged(exchange(link, request, reply.buffer()), reply.buffer()), c.result);

    std::vector<Bytes> sent(c.tries, c.request);
    if (c.writeFirst) sent.insert(sent.begin(), kWriteEcho);
    EXPECT_EQ(port.requests(), sent);
    const auto buffer = reply.buffer();
    EXPECT_EQ(
        Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.replyStart.size())),
        c.replyStart);
    EXPECT_TRUE(reply.fencesIntact());
    EXPECT_EQ(port.pendingInput(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, LocalEcho, ::testing::ValuesIn(kEchoes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerLinkTest, OnlyTheDataBlockIsExchangedInTheBlockForm) {
    ManagerFrame data{0x01, 0x0D, 'R', 0xA4, 'p', 0x00, 0x00, 'A', 'B', 'C', 'D'};
    ManagerFrame status{0x01, 0x07, 'R', 0xA1, 'p'};
    ManagerReply reply{};
    port.scriptReply(replyWith('K', {0x81, 0x00, 0x01}));
    port.scriptReply(replyWith('K', {0x81}));

    EXPECT_EQ(judged(exchange(link, data, reply), reply), good(8));
    EXPECT_EQ(judged(exchange(link, status, reply), reply), good(6));

    EXPECT_EQ(port.writes().size(), 2u + 7u);
    EXPECT_EQ(port.writes()[0], Bytes{0x01});
    EXPECT_EQ(port.writes()[1],
              (Bytes{0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89}));
    std::vector<Parity> parities = frameParities(13);
    const std::vector<Parity> statusParities = frameParities(7);
    parities.insert(parities.end(), statusParities.begin(), statusParities.end());
    EXPECT_EQ(paritiesOf(port.bytesWithParity()), parities);
}

TEST(ManagerFrameCheck, TellsAWholeReplyByItsLengthByte) {
    const Bytes block = replyWith('K', {0x81, 0x00, 0x01});
    const Bytes request = {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1};
    Bytes tail = block;
    tail.push_back(0x00);
    const struct {
        const char* name;
        Bytes bytes;
        FrameCheck check;
    } cases[] = {
        {"Nothing", {}, FrameCheck::More},
        {"AddressAlone", {0x00}, FrameCheck::More},
        {"ShortOfItsCrc", Bytes(block.begin(), block.end() - 1), FrameCheck::More},
        {"Whole", block, FrameCheck::Whole},
        {"WholeOfTheShortestLength", frameFrom({0x00, 0, 'K'}), FrameCheck::Whole},
        {"BadCrc", withLastByteFlipped(block), FrameCheck::WaitForSilence},
        {"TailPastTheEnd", tail, FrameCheck::WaitForSilence},
        {"LengthByteBelowFive", {0x00, 0x04, 'K', 0x00}, FrameCheck::WaitForSilence},
        // The echo of a request, or another device's frame.
        {"NotForThisSystem", request, FrameCheck::WaitForSilence},
    };
    for (const auto& c : cases) EXPECT_EQ(managerFrameCheck(c.bytes), c.check) << c.name;
}

// The fast link: the same bytes with the same parities, the address byte at
// mark parity ahead of the switch, and the reply read without the 50 ms wait
// and the 50 ms of silence.
TEST_F(ManagerLinkTest, FastLinkSendsTheSameFrameAndEndsTheReplyWithItsLastByte) {
    std::atomic<bool> fast{true};
    link.fastLink = &fast;
    ManagerFrame data{0x01, 0x0D, 'R', 0xA4, 'p', 0x00, 0x00, 'A', 'B', 'C', 'D'};
    ManagerReply reply{};
    port.scriptTimedReply({{replyWith('K', {0x81, 0x00, 0x01}), 3ms}});

    EXPECT_EQ(judged(exchange(link, data, reply), reply), good(8));

    EXPECT_EQ(
        port.writes(),
        (std::vector<Bytes>{
            {0x01}, {0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89}}));
    EXPECT_EQ(paritiesOf(port.bytesWithParity()), frameParities(13));
    EXPECT_TRUE(port.clock().sleeps().empty());
    // The two writes' pauses and the reply's 3 ms.
    EXPECT_EQ(now(), 5ms);

    // A damaged reply is read to the silence and the request tried again, as
    // at the protocol's pace; a silent manager still gets 100 ms a try.
    port.clearWrites();
    port.scriptReply(withLastByteFlipped(replyWith('K', {0x81, 0x00, 0x02})));
    port.scriptReply({});
    port.scriptReply(replyWith('K', {0x81, 0x00, 0x02}));
    const auto start = now();
    EXPECT_EQ(judged(exchange(link, data, reply), reply), good(8));
    EXPECT_EQ(port.requests().size(), 3u);
    EXPECT_EQ(now() - start, (2ms + 50ms) + (2ms + 100ms) + 2ms);
}

TEST_F(ManagerLinkTest, ExchangeHoldsTheExchangeLockWhileTheReplyIsRead) {
    bool heldWhileAnswered = false;
    port.setResponder([&](const Bytes&) -> std::optional<Bytes> {
        heldWhileAnswered = ExchangeLock::heldByThisThread();
        return replyWith('K', {0x81});
    });
    ManagerFrame request{0x01, 0x07, 'R', 0xA1, 'p'};
    ManagerReply reply{};

    EXPECT_EQ(judged(exchange(link, request, reply), reply), good(6));

    EXPECT_TRUE(heldWhileAnswered);
    EXPECT_FALSE(ExchangeLock::heldByThisThread());
}

TEST_F(ManagerLinkTest, AStopEndsTheExchangeAndNoTryStartsAfterIt) {
    ManagerFrame request{0x01, 0x07, 'R', 0xA1, 'p'};
    ManagerReply reply{};
    reply.fill(0x55);

    // The stop comes while the first try waits for its reply.
    port.setResponder([&](const Bytes&) -> std::optional<Bytes> {
        running.clear();
        return std::nullopt;
    });
    EXPECT_EQ(exchange(link, request, reply), ManagerResult::Stopped);
    EXPECT_EQ(port.requests().size(), 1u);
    EXPECT_EQ(reply[1], 0);

    // Once stopped, nothing goes out and nothing is waited for.
    port.clearWrites();
    const auto before = now();
    EXPECT_EQ(exchange(link, request, reply), ManagerResult::Stopped);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(now(), before);
}

// A lost port (an unplugged adapter) is no silence: the exchange says so and
// makes no further try, as a lost port takes none.
TEST_F(ManagerLinkTest, ALostPortEndsTheExchangeAsAFailedPortAfterOneTry) {
    const struct {
        const char* name;
        bool lostBefore;  // lost before the exchange, else while its reply is due
        std::size_t sent;
    } cases[] = {{"LostBeforeTheFrame", true, 0}, {"LostWhileTheReplyIsDue", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.open_comport("/dev/ttyUSB0");
        port.clearWrites();
        port.clock().clearSleeps();
        if (c.lostBefore) port.unplug();
        port.setResponder([this](const Bytes&) -> std::optional<Bytes> {
            port.unplug();
            return replyWith('K', {0x81});
        });
        ManagerFrame request{0x01, 0x07, 'R', 0xA1, 'p'};
        ManagerReply reply{};
        reply.fill(0x55);

        EXPECT_EQ(exchange(link, request, reply), ManagerResult::PortFailed);

        EXPECT_EQ(port.requests().size(), c.sent);
        EXPECT_EQ(port.clock().sleeps(), std::vector<std::chrono::milliseconds>{kManagerReplyWait});
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(reply[1], 0);
    }
}

// What waits on the line before a frame goes out is taken off it and traced
// as the Modbus master traces its drained bytes, 100 bytes a line, at most 400.
struct DrainCase {
    const char* name;
    Bytes waiting;
    std::string trace;
};
void PrintTo(const DrainCase& c, std::ostream* out) {
    *out << c.name;
}

// The bytes as a drained line shows them: " %02X" each.
std::string hexBytes(const Bytes& bytes) {
    FixedText<3 * 500> text;
    for (const std::uint8_t byte : bytes) {
        text.append(' ');
        text.appendHexDigits(byte);
    }
    return std::string(text.view());
}

const Bytes kNoise = payloadOf(500);
Bytes noiseBytes(std::size_t from, std::size_t to) {
    return Bytes(kNoise.begin() + static_cast<std::ptrdiff_t>(from),
                 kNoise.begin() + static_cast<std::ptrdiff_t>(to));
}

const std::vector<DrainCase> kDrains = {
    {"Nothing", {}, ""},
    {"ALateReply", replyWith('K', {0x81}), "drained: 00 06 4B 81 B5 16\r\n"},
    // The echo of a write, which reads no reply, left on a line with local echo.
    {"AWritesEcho", kWriteEcho, "drained: 01 08 57 A3 70 01 5D E4\r\n"},
    {"TwoLines", noiseBytes(0, 150),
     "drained:" + hexBytes(noiseBytes(0, 100)) + "\r\ndrained:" + hexBytes(noiseBytes(100, 150)) +
         "\r\n"},
    {"MoreThanFourLines", kNoise,
     "drained:" + hexBytes(noiseBytes(0, 100)) + "\r\ndrained:" + hexBytes(noiseBytes(100, 200)) +
         "\r\ndrained:" + hexBytes(noiseBytes(200, 300)) +
         "\r\ndrained:" + hexBytes(noiseBytes(300, 400)) + "\r\n"},
};

class DrainedBytes : public ManagerLinkTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainedBytes, AreTracedBeforeEitherFormOfFrame) {
    const DrainCase& c = GetParam();
    ManagerFrame status{0x01, 0x07, 'R', 0xA1, 'p'};
    ManagerFrame data{0x01, 0x0D, 'R', 0xA4, 'p', 0x00, 0x00, 'A', 'B', 'C', 'D'};
    for (ManagerFrame* frame : {&status, &data}) {
        SCOPED_TRACE((*frame)[kFrameOperation] == kOpDataBlock ? "block form" : "byte form");
        console.clear();
        port.clearWrites();
        port.preload(c.waiting);
        ManagerReply reply{};

        // No reply comes: each try sends the frame, and the first finds the bytes.
        exchange(link, *frame, reply);

        EXPECT_EQ(console.text(), c.trace);
        EXPECT_EQ(port.requests().size(), static_cast<std::size_t>(kExchangeTries));
        EXPECT_EQ(port.pendingInput(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, DrainedBytes, ::testing::ValuesIn(kDrains),
                         [](const auto& info) { return std::string(info.param.name); });

// The echo of a password frame that comes after its reply was read is taken
// off the line before the next frame: shown as "**", byte for byte, until an
// exchange has had a good reply again.
TEST_F(ManagerLinkTest, ALatePasswordEchoIsDrainedMasked) {
    const UpgradePassword password = parseUpgradePassword("KWLM");
    const Bytes passwordFrame =
        testing::withFrameCrc({0x01, 0x0A, 'R', kOpPassword, 'K', 'W', 'L', 'M'});
    // The reply at once; the echo after the silence that ended the reply.
    port.scriptTimedReply({{replyWith('K', {})}, {passwordFrame, 110ms}});
    ASSERT_EQ(cmdPassword(link, 1, password), ManagerResult::Okay);
    port.clock().advance(20ms);

    port.scriptReply(replyWith('K', {0x81}));
    EXPECT_EQ(cmdStatus(link, 1, 'p'), (ManagerRead<std::uint8_t>{ManagerResult::Okay, 0x81}));
    port.preload({0x55, 0x66});
    port.scriptReply(replyWith('K', {0x81}));
    EXPECT_EQ(cmdStatus(link, 1, 'p'), (ManagerRead<std::uint8_t>{ManagerResult::Okay, 0x81}));

    EXPECT_EQ(console.text(),
              "drained: ** ** ** ** ** ** ** ** ** **\r\n"
              "drained: 55 66\r\n");
}

struct DumpCase {
    const char* name;
    Bytes frame;
    // Which bytes the dump replaces by stars; an empty value hides none.
    HiddenBytes hidden;
    std::string line;
};
void PrintTo(const DumpCase& c, std::ostream* out) {
    *out << c.name;
}

// Gives a reply of the wanted total length, 5 or more: three head bytes, length - 5 payload bytes
// from 0x30 up, and the CRC. For 49 the payload has 44 bytes and ends at 0x5B. Writing k + 5 <
// length avoids length - 5, which would wrap for smaller values.
Bytes frameOfLength(std::size_t length) {
    Bytes head{0x00, 0x00, 'K'};
    for (std::size_t k = 0; k + 5 < length; ++k)
        head.push_back(static_cast<std::uint8_t>(0x30 + k));
    return frameFrom(head);
}

// A byte takes three characters, a plain letter two, and one more blank follows the hex part. 49
// bytes need 48 x 3 + 2 + 1 = 147, so two payload characters fit before the limit of 149. 50 bytes
// come to 150 and leave no room. The largest data block uses 123 and keeps 26 of its characters.
// The length byte decides where a dump ends, unless the buffer ends sooner.
const std::vector<DumpCase> kDumps = {
    {"StatusRequest", kStatusRequest, {}, "01 07 R A1 70 11 C1  .p"},
    {"DataBlock",
     {0x01, 0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89},
     {},
     "01 0D R A4 70 00 00 41 42 43 44 E6 89  .p..ABCD"},
    {"EmptyReply", {0x00, 0x00, 0x00}, {}, " "},
    {"FiveBytesHaveNoPayloadPart", {0x00, 0x05, 0x4B, 0xA7, 0x32}, {}, "00 05 K A7 32  "},
    {"PayloadCharacters",
     {0x01, 0x0A, 0x52, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0x06, 0xEC},
     {},
     "01 0A R 20 21 7E 7F 80 06 EC  .!~.."},
    // A control character as the letter shows escaped, never as itself.
    {"LineEndLetter", {0x00, 0x06, 0x0A, 0x41, 0x12, 0x34}, {}, "00 06 \\n 41 12 34  A"},
    {"EscapeLetter", {0x00, 0x06, 0x1B, 0x1B, 0x12, 0x34}, {}, "00 06 \\x1B 1B 12 34  ."},
    {"DeleteLetter", {0x00, 0x06, 0x7F, 0x7F, 0x12, 0x34}, {}, "00 06 \\x7F 7F 12 34  ."},
    {"LengthByteBelowFive", {0x00, 0x03, 0x4B, 0x99}, {}, "00 03 K  "},
    {"PasswordHidden",
     {0x01, 0x0A, 0x52, 0xA5, 0x5A, 0x71, 0x39, 0x23, 0x26, 0x7B},
     kPasswordBytes,
     "01 0A R A5 ** ** ** ** ** **  .****"},
    {"LargestDataBlockCutAt149",
     frameFrom({0x01, 0x00, 0x52, 0xA4, 0x70, 0x12, 0x34, 'A', 'B', 'C', 'D', 'E', 'F',
                'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N', 'O', 'P', 'Q', 'R', 'S',
                'T',  'U',  'V',  'W',  'X',  'Y',  'Z',  'a', 'b', 'c', 'd', 'e', 'f'}),
     {},
     "01 29 R A4 70 12 34 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 "
     "58 59 5A 61 62 63 64 65 66 C7 66  .p.4ABCDEFGHIJKLMNOPQRSTUV"},
    {"FortyNineBytes",
     frameOfLength(49),
     {},
     "00 31 K 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A "
     "4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B D0 33  01"},
    {"FiftyBytesFillTheHexPart",
     frameOfLength(50),
     {},
     "00 32 K 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A "
     "4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 98 24  "},
    {"SixtyBytesAreCutAfterFifty",
     frameOfLength(60),
     {},
     "00 3C K 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A "
     "4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E  "},
    // The escaped letter's four characters count: the hex part ends one byte sooner.
    {"SixtyBytesWithAnEscapedLetter",
     [] {
         Bytes frame = frameOfLength(60);
         // Changed after the frame was sealed, so its CRC no longer matches. That does no harm
         // here, as the dump shows bytes without checking them.
         frame[kFrameLetter] = 0x1B;
         return frame;
     }(),
     {},
     "00 3C \\x1B 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 "
     "49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D  "},
    // A length byte beyond the buffer: the dump stops at the buffer's end.
    {"LengthBeyondTheBuffer", {0x00, 0x28, 0x4B, 0x41, 0x42, 0x43}, {}, "00 28 K 41 42 43  ABC"},
};

// Dumping needs neither port nor link, so plain TestWithParam is enough.
class Dumps : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Dumps, LayoutAndLimits) {
    const DumpCase& c = GetParam();
    // Copied into a string within the same statement, because the dump that the view looks into is
    // a temporary and is gone at the end of it.
    const std::string line(frameDump(c.frame, c.hidden).view());
    EXPECT_EQ(line, c.line);
    EXPECT_LE(line.size(), 150u);
}

INSTANTIATE_TEST_SUITE_P(Lines, Dumps, ::testing::ValuesIn(kDumps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dump, AReplyBufferWithAHugeLengthByteStaysWithinItself) {
    ManagerReply reply{};
    reply.fill(0x41);
    reply[0] = 0x00;
    // The length byte claims 255 bytes where the buffer has 100. The full 150 characters show that
    // the dump was cut by its own limit.
    reply[1] = 0xFF;
    EXPECT_EQ(frameDump(reply).size(), 150u);
    // Two bytes are too few even for the letter, so the dump must look at the buffer's size before
    // it reads index 2.
    std::array<std::uint8_t, 2> tiny{0x00, 0xFF};
    EXPECT_EQ(frameDump(tiny).view(), "00 FF  ");
}

TEST_F(ManagerLinkTest, TraceLineShowsRequestReplyAndLabel) {
    const Bytes request = {0x01, 0x0D, 0x52, 0xA4, 0x70, 0x00, 0x00,
                           0x41, 0x42, 0x43, 0x44, 0xE6, 0x89};
    const Bytes reply = {0x00, 0x08, 0x4B, 0x81, 0x00, 0x01, 0xD6, 0x67};

    // Nothing is hidden in a data block. The reply's payload, 81 00 01, has no printable byte and
    // appears as three dots.
    traceExchange(console, request, reply, "Data");

    EXPECT_EQ(console.text(),
              "01 0D R A4 70 00 00 41 42 43 44 E6 89  .p..ABCD | 00 08 K 81 00 01 D6 67  ... | "
              "Data\r\n");
}

TEST_F(ManagerLinkTest, TraceNeverShowsThePasswordNorItsEcho) {
    // "Zq9#" with its CRC 26 7B.
    const Bytes request = {0x01, 0x0A, 0x52, 0xA5, 0x5A, 0x71, 0x39, 0x23, 0x26, 0x7B};
    Bytes echo = request;
    // Puts the password into the reply's half of the line as well, so the hiding has to work in
    // both halves.
    echo[0] = 0x00;

    // The call passes no wish to hide anything: traceExchange has to decide that from the frames
    // and the label it is given.
    traceExchange(console, request, echo, "Password");

    const std::string text = console.text();
    EXPECT_EQ(text,
              "01 0A R A5 ** ** ** ** ** **  .**** | 00 0A R A5 ** ** ** ** ** **  .**** | "
              "Password\r\n");
    // The exact line above already implies these searches, but they keep the rule when the layout
    // and its expected text change together. The single 9 can be searched for here, because
    // nothing else in this line contains one.
    for (const char* secret : {"Zq9#", "5A", "71", "39", "23", "26 7B", "Z", "q", "9", "#"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace qm4200
