// The discovery cycle against devices on a scripted port: the order of the
// steps and their frames, what a call reply does to the table, the presence
// checks, the stop, and the listing.
#include "manager/discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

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

constexpr DiscoveryChange kNoChange{};
constexpr DiscoveryChange kStored{true, 0};
constexpr DiscoveryChange droppedDevices(int count) {
    return {false, count};
}

// A slot as a test writes it: an empty identity is a free slot.
struct Slot {
    // A free slot is written as an empty string here but stored in the table as zero bytes;
    // slotsOf and tenSlots turn both forms into the same one.
    std::string identity;
    // The address byte the device reported. It is not the bus address the manager assigns, which
    // is the slot's number counted from 1.
    int address = 0;
};

// Pads with zeros to the fixed identity length and cuts anything longer, so an empty identity
// becomes all zeros, which the table reads as a free slot.
Bytes identityBytes(const std::string& identity) {
    Bytes bytes(identity.begin(), identity.end());
    bytes.resize(kIdentityLength, 0);
    return bytes;
}

// A device's answer to a call: its identity and the address byte it reports.
Bytes callReply(const std::string& identity, std::uint8_t reported) {
    // The payload is the 12 identity bytes, then the address byte. With three bytes ahead of it
    // and two of CRC behind, the whole reply is 18 bytes long.
    Bytes payload = identityBytes(identity);
    payload.push_back(reported);
    return replyWith('P', payload);
}

// The 0 in second place stands where the finished frame has its length: call 0, spelled out in the
// cycle test, has 06 there, which counts the two CRC bytes too.
Bytes callFrame(int n) {
    return frameFrom({0xFF, 0, 'P', static_cast<std::uint8_t>(n)});
}

Bytes assignFrame(const std::string& identity, int busAddress) {
    Bytes head{0xFF, 0, 'A'};
    const Bytes id = identityBytes(identity);
    head.insert(head.end(), id.begin(), id.end());
    head.push_back(static_cast<std::uint8_t>(busAddress));
    return frameFrom(head);
}

Bytes presenceFrame(int busAddress) {
    return frameFrom({static_cast<std::uint8_t>(busAddress), 0, 'R', 0x02});
}

// Spelled out with its length and CRC, so a comparison with it does not rest on frameFrom.
const Bytes kCFrame = {0xFF, 0x06, 0x43, 0x04, 0xC2, 0xE0};

// Reads the table back in the form tests are written in. A slot counts as free by its first
// identity byte alone, and the address left in a free slot is not shown, so a test that cares
// about it must look at the entry itself.
std::vector<Slot> slotsOf(const ManagerState& state) {
    std::vector<Slot> slots;
    for (const DeviceEntry& entry : state.deviceTable) {
        if (entry.identity[0] == 0) {
            slots.push_back({});
        } else {
            slots.push_back({std::string(entry.identity.data(), kIdentityLength), entry.address});
        }
    }
    return slots;
}

// Comparing two vectors of slots with EXPECT_EQ needs this operator, and PrintTo makes a mismatch
// readable.
bool operator==(const Slot& a, const Slot& b) {
    return a.identity == b.identity && a.address == b.address;
}

void PrintTo(const Slot& slot, std::ostream* out) {
    *out << "{" << ::testing::PrintToString(slot.identity) << ", " << slot.address << "}";
}

// Ten slots: the ones given, then free ones.
std::vector<Slot> tenSlots(std::vector<Slot> slots) {
    // Free slots keep their empty identity, as slotsOf gives them, while the others are padded to
    // full length, because slotsOf copies the zero padding out of the table as well.
    slots.resize(kDeviceSlots);
    for (Slot& slot : slots) {
        if (slot.identity.empty()) continue;
        const Bytes id = identityBytes(slot.identity);
        slot.identity.assign(id.begin(), id.end());
    }
    return slots;
}

class DiscoveryTest : public ManagerLinkTest {
  protected:
    DiscoveryTest() {
        port.setResponder([this](const Bytes& request) { return respond(request); });
    }

    // Writes the identity bytes and the address but leaves the terminator after the identity
    // alone. Slots beyond those given keep what they held.
    void fillTable(const std::vector<Slot>& slots) {
        for (std::size_t k = 0; k < slots.size() && k < kDeviceSlots; ++k) {
            const Bytes id = identityBytes(slots[k].identity);
            DeviceEntry& entry = state.deviceTable[k];
            for (std::size_t c = 0; c < kIdentityLength; ++c)
                entry.identity[c] = static_cast<char>(id[c]);
            entry.address = slots[k].address;
        }
    }

    DiscoveryChange step() {
        port.clearWrites();
        port.clock().clearSleeps();
        return discoveryStep(link, state);
    }

    // No value means silence. The C frame and the assignment fall through to it, so only calls and
    // presence checks are ever answered.
    std::optional<Bytes> respond(const Bytes& request) {
        // The kind of request is in the third byte and its argument in the fourth, so anything
        // shorter cannot be told apart.
        if (request.size() < 4) return std::nullopt;
        if (request[2] == 'P') return answerToCall;
        if (request[2] == 'R' && request[3] == 0x02) {
            if (present.count(request[0])) return replyWith('K', {});
            // Has the shape and length of a good answer, so only its CRC can give it away.
            if (garbled.count(request[0])) return Bytes{0x00, 0x05, 'K', 0x12, 0x34};
        }
        return std::nullopt;
    }

    ManagerState state;
    std::optional<Bytes> answerToCall;  // every call gets this answer
    std::set<int> present;              // bus addresses that pass the presence check
    std::set<int> garbled;              // bus addresses that answer it with a bad CRC
};

TEST_F(DiscoveryTest, ACycleIsCFramePresenceChecksThenFourCalls) {
    struct Expected {
        std::vector<Bytes> frames;
        int stateAfter;
        std::vector<std::chrono::milliseconds> waits;
    };
    const std::vector<Expected> cycle = {
        {{kCFrame}, 5, {}},
        {{}, 0, {}},  // the table is empty: no slot to check
        {{{0xFF, 0x06, 0x50, 0x00, 0x31, 0xEC}}, 1, {50ms}},
        {{callFrame(1)}, 2, {50ms}},
        {{callFrame(2)}, 3, {50ms}},
        {{callFrame(3)}, 4, {50ms}},
        {{kCFrame}, 5, {}},
    };
    EXPECT_EQ(state.discoveryState, 4);
    for (std::size_t k = 0; k < cycle.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        EXPECT_EQ(step(), kNoChange);
        EXPECT_EQ(port.requests(), cycle[k].frames);
        EXPECT_EQ(state.discoveryState, cycle[k].stateAfter);
        EXPECT_EQ(port.clock().sleeps(), cycle[k].waits);
        std::vector<Parity> parities;
        for (const Bytes& frame : cycle[k].frames) {
            const auto each = frameParities(frame.size());
            parities.insert(parities.end(), each.begin(), each.end());
        }
        EXPECT_EQ(paritiesOf(port.bytesWithParity()), parities);
        EXPECT_EQ(port.unlockedWrites(), 0u);
    }
}

TEST_F(DiscoveryTest, AStateOutOfRangeReturnsToTheCFrameWithoutSending) {
    for (const int bad : {-1, 6, 99}) {
        state.discoveryState = bad;
        EXPECT_EQ(step(), kNoChange);
        EXPECT_EQ(state.discoveryState, kDiscoveryStart);
        EXPECT_TRUE(port.writes().empty());
        EXPECT_TRUE(port.clock().sleeps().empty());
    }
}

struct CallCase {
    const char* name;
    std::vector<Slot> before;
    std::optional<Bytes> reply;
    bool stored;
    std::vector<Slot> after;  // the slots given, the rest free
    int assigned;             // the bus address assigned, 0 for no assignment
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

// The literal is split because A to F are hex digits and would be read as part of the \xC3 escape.
// Three high bytes and nine letters make the 12 of an identity.
const std::string kHigh =
    "\x80\xFF\xC3"
    "ABCDEFGHI";

// The stored addresses, 20 to 29, lie apart from the bus addresses 1 to 10, so a case shows which
// of the two was sent: the device in the last slot reports 29 and is assigned 10.
std::vector<Slot> fullTable() {
    std::vector<Slot> slots;
    for (int k = 0; k < 10; ++k) slots.push_back({"FULL-DEVICE" + std::to_string(k), k + 20});
    return slots;
}

// The cases follow one rule: a device gets the first slot that is free or already holds its
// identity, and the bus address is that slot's number. With slot 1 free and the device in slot 2,
// it is stored in slot 1 with the address it now reports, 9, and assigned 1. A match stores
// nothing, so a known device that reports 9 keeps its stored 7.
const std::vector<CallCase> kCalls = {
    {"NewDeviceTakesTheFirstSlot", {}, callReply("DEVICE000001", 7), 1, {{"DEVICE000001", 7}}, 1},
    {"KnownDeviceIsOnlyAssignedAgain",
     {{"DEVICE000001", 7}},
     callReply("DEVICE000001", 9),
     0,
     {{"DEVICE000001", 7}},
     1},
    {"KnownDeviceKeepsItsLaterSlot",
     {{"OTHERDEVICE1", 5}, {"DEVICE000001", 7}},
     callReply("DEVICE000001", 7),
     0,
     {{"OTHERDEVICE1", 5}, {"DEVICE000001", 7}},
     2},
    {"KnownDeviceMovesToAnEarlierFreedSlot",
     {{}, {"DEVICE000001", 7}},
     callReply("DEVICE000001", 9),
     1,
     {{"DEVICE000001", 9}, {"DEVICE000001", 7}},
     1},
    {"IdentityWithHighBytesMatchesItsCopy", {{kHigh, 3}}, callReply(kHigh, 3), 0, {{kHigh, 3}}, 1},
    {"ReportedAddressZeroStillFillsTheSlot",
     {},
     callReply("ZEROADDRESS1", 0),
     1,
     {{"ZEROADDRESS1", 0}},
     1},
    {"FullTableIgnoresANewDevice", fullTable(), callReply("DEVICE000001", 7), 0, fullTable(), 0},
    {"FullTableStillAssignsAKnownDevice", fullTable(), callReply("FULL-DEVICE9", 29), 0,
     fullTable(), 10},
    {"LongerGoodReplyIsTaken",
     {},
     replyWith('P',
               [] {
                   Bytes payload = identityBytes("DEVICE000001");
                   // The address is the byte right after the identity, 07; the two bytes behind it
                   // are covered by the CRC but not used.
                   payload.insert(payload.end(), {0x07, 0xAA, 0xBB});
                   return payload;
               }()),
     1,
     {{"DEVICE000001", 7}},
     1},
    // Seventeen bytes carry no address byte: refused, nothing stored.
    {"ShortGoodReplyIsRefused", {}, replyWith('P', identityBytes("DEVICE000001")), 0, {}, 0},
    {"BadCrcIsIgnored",
     {},
     [] {
         Bytes reply = callReply("DEVICE000001", 7);
         // Only the last CRC byte is changed, so the rest is the very reply that fills a slot in
         // the first case.
         reply.back() ^= 0xFF;
         return reply;
     }(),
     0,
     {},
     0},
    {"CollisionOfTwoAnswersIsIgnored",
     {},
     [] {
         // Either reply would be taken on its own. Run together they arrive as one answer, and
         // neither device may be stored or assigned.
         Bytes both = callReply("DEVICE000001", 7);
         const Bytes second = callReply("DEVICE000002", 8);
         both.insert(both.end(), second.begin(), second.end());
         return both;
     }(),
     0,
     {},
     0},
    {"SilenceIsIgnored", {{"DEVICE000001", 7}}, std::nullopt, 0, {{"DEVICE000001", 7}}, 0},
    // Stored, it would read as a free slot, and the next device would be given
    // the same bus address.
    {"IdentityStartingWithZeroIsIgnored",
     {{"DEVICE000001", 7}},
     callReply(std::string("\0EVICE000002", 12), 8),
     0,
     {{"DEVICE000001", 7}},
     0},
};

// DiscoveryTest already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring a second one.
class CallReplies : public DiscoveryTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallReplies, StoreAndAssignAsTheTableAllows) {
    const CallCase& c = GetParam();
    fillTable(c.before);
    answerToCall = c.reply;
    state.discoveryState = 1;

    EXPECT_EQ(step(), (DiscoveryChange{c.stored, 0}));

    EXPECT_EQ(state.discoveryState, 2);
    EXPECT_EQ(slotsOf(state), tenSlots(c.after));
    std::vector<Bytes> frames = {callFrame(1)};
    std::vector<std::chrono::milliseconds> waits = {50ms};
    if (c.assigned != 0) {
        const Bytes& reply = *c.reply;
        frames.push_back(
            assignFrame(std::string(reply.begin() + 3, reply.begin() + 15), c.assigned));
        waits.push_back(50ms);
    }
    EXPECT_EQ(port.requests(), frames);
    EXPECT_EQ(port.clock().sleeps(), waits);
    EXPECT_EQ(port.unlockedWrites(), 0u);
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Calls, CallReplies, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, CallThreeHandsOverToTheCFrame) {
    state.discoveryState = 3;
    answerToCall = callReply("DEVICE000001", 7);
    EXPECT_EQ(step(), kStored);
    EXPECT_EQ(state.discoveryState, 4);
    EXPECT_EQ(port.requests(), (std::vector<Bytes>{callFrame(3), assignFrame("DEVICE000001", 1)}));
}

TEST_F(DiscoveryTest, PresenceChecksDropEveryDeviceWithoutAGoodAnswer) {
    fillTable(
        {{"FIRSTDEVICE1", 1}, {"SILENTDEVICE", 2}, {}, {"GARBLEDDEVIC", 4}, {"FIFTHDEVICE5", 5}});
    present = {1, 5};
    garbled = {4};
    state.discoveryState = 5;

    EXPECT_EQ(step(), droppedDevices(2));

    EXPECT_EQ(state.discoveryState, 0);
    EXPECT_EQ(port.requests(), (std::vector<Bytes>{{0x01, 0x06, 0x52, 0x02, 0x78, 0x5D},
                                                   presenceFrame(2),
                                                   presenceFrame(4),
                                                   presenceFrame(5)}));
    EXPECT_EQ(port.clock().sleeps(), std::vector<std::chrono::milliseconds>(4, 50ms));
    EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}, {}, {}, {}, {"FIFTHDEVICE5", 5}}));
    EXPECT_EQ(state.deviceTable[1].address, 0);

    // The ones that answered stay.
    state.discoveryState = 5;
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(port.requests(), (std::vector<Bytes>{presenceFrame(1), presenceFrame(5)}));
}

// On a line with local echo every frame comes back ahead of any answer: the
// C frame's and the assignment's echoes are taken off the line before the
// next frame, and calls and checks are judged past their own echo.
TEST_F(DiscoveryTest, WithLocalEchoACycleFindsAndKeepsTheSameDevices) {
    port.setResponder([this](const Bytes& request) -> std::optional<Bytes> {
        Bytes line = request;
        if (const std::optional<Bytes> answer = respond(request)) {
            line.insert(line.end(), answer->begin(), answer->end());
        }
        return line;
    });
    fillTable({{"FIRSTDEVICE1", 1}, {"SILENTDEVICE", 2}});
    present = {1};
    answerToCall = callReply("DEVICE000003", 9);
    state.discoveryState = kDiscoveryStart;

    EXPECT_EQ(step(), kNoChange);          // the C frame
    EXPECT_EQ(step(), droppedDevices(1));  // the checks: only the silent device goes
    EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}}));
    EXPECT_EQ(step(), kStored);  // call 0: the new device takes the freed slot
    EXPECT_EQ(port.requests(), (std::vector<Bytes>{callFrame(0), assignFrame("DEVICE000003", 2)}));
    EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}, {"DEVICE000003", 9}}));

    // The next calls find it known; the next checks keep both devices.
    present = {1, 2};
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(step(), kNoChange);
    EXPECT_EQ(port.requests(), (std::vector<Bytes>{presenceFrame(1), presenceFrame(2)}));
    EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}, {"DEVICE000003", 9}}));
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST_F(DiscoveryTest, AfterAStopNothingGoesOutAndNothingChanges) {
    fillTable({{"FIRSTDEVICE1", 1}});
    answerToCall = callReply("DEVICE000002", 2);
    running.clear();
    for (const int s : {4, 5, 0, 3}) {
        state.discoveryState = s;
        EXPECT_EQ(step(), kNoChange) << s;
        EXPECT_EQ(state.discoveryState, s);
        EXPECT_TRUE(port.writes().empty()) << s;
        EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}}));
    }
}

TEST_F(DiscoveryTest, AStopDuringThePresenceChecksDropsNoDevice) {
    fillTable({{"FIRSTDEVICE1", 1}, {"SECONDDEVICE", 2}});
    // The first check is answered, and the stop comes with that answer.
    port.setResponder([this](const Bytes& request) -> std::optional<Bytes> {
        running.clear();
        return request[0] == 1 ? std::optional<Bytes>(replyWith('K', {})) : std::nullopt;
    });
    state.discoveryState = 5;

    EXPECT_EQ(step(), kNoChange);

    EXPECT_EQ(port.requests().size(), 1u);
    EXPECT_EQ(slotsOf(state), tenSlots({{"FIRSTDEVICE1", 1}, {"SECONDDEVICE", 2}}));
    EXPECT_EQ(state.discoveryState, 5);
}

struct ListingCase {
    const char* name;
    std::vector<Slot> slots;
    std::string text;
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

// Each slot gives the low byte of its address as two hex digits, a colon and the identity, and
// nine commas part the ten slots even where they are empty. In the last case ESC, CR and 0x7F are
// written as escapes, while the backslash and the bytes above 0x7F pass through as they are.
const std::vector<ListingCase> kListings = {
    {"Empty", {}, ",,,,,,,,,"},
    {"OnlyTheFirstSlot", {{"MANAGER00001", 1}}, "01:MANAGER00001,,,,,,,,,"},
    {"AddressZeroIsLeftOut",
     {{"ZEROADDRESS1", 0}, {"DEVICE000002", 0x2B}},
     ",2B:DEVICE000002,,,,,,,,"},
    {"LowByteOfTheAddress", {{}, {}, {"DEVICE000003", 0x1AB}}, ",,AB:DEVICE000003,,,,,,,"},
    {"IdentityUpToItsTerminator", {{std::string("ABC\0DEF", 7), 7}}, "07:ABC,,,,,,,,,"},
    {"ControlCharactersOfAnIdentityAreEscaped",
     {{"M\x1B[2J\r\x7F\\\xC3\xA9", 1}},
     "01:M\\x1B[2J\\r\\x7F\\\xC3\xA9,,,,,,,,,"},
};

class Listings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listings, Text) {
    ManagerState state;
    const ListingCase& c = GetParam();
    for (std::size_t k = 0; k < c.slots.size(); ++k) {
        // The zero padding ends a short identity in the listing. "ABC\0DEF" goes into the table
        // with all its bytes, yet only ABC is listed.
        const Bytes id = identityBytes(c.slots[k].identity);
        for (std::size_t i = 0; i < kIdentityLength; ++i) {
            state.deviceTable[k].identity[i] = static_cast<char>(id[i]);
        }
        state.deviceTable[k].address = c.slots[k].address;
    }
    EXPECT_EQ(deviceListing(state).view(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, Listings, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Listing, ATableOfTenDevicesFitsWhole) {
    ManagerState state;
    for (std::size_t k = 0; k < kDeviceSlots; ++k) {
        state.deviceTable[k].identity.fill('X');
        // fill also overwrote the terminator, which the listing needs to find the end of a
        // full-length identity.
        state.deviceTable[k].identity[kIdentityLength] = 0;
        state.deviceTable[k].address = static_cast<int>(k + 1);
    }
    const std::string text(deviceListing(state).view());
    // Ten entries of 15 characters, two digits, a colon and 12 letters, with nine commas between
    // them: 159.
    EXPECT_EQ(text.size(), 10u * 15u + 9u);
    EXPECT_EQ(text.substr(text.size() - 16), ",0A:XXXXXXXXXXXX");
}

TEST(Listing, EscapedIdentitiesAreCutBeforeTheFirstEscapeThatDoesNotFit) {
    ManagerState state;
    for (std::size_t k = 0; k < kDeviceSlots; ++k) {
        // ESC is listed as the four characters \x1B, so it takes the most room a byte is shown to
        // need here.
        state.deviceTable[k].identity.fill('\x1B');
        state.deviceTable[k].identity[kIdentityLength] = 0;
        state.deviceTable[k].address = static_cast<int>(k + 1);
    }
    std::string escapes;
    for (std::size_t k = 0; k < kIdentityLength; ++k) escapes += "\\x1B";
    // Each slot takes 51 characters and a comma: the fourth holds what fits of its identity.
    const std::string expected =
        "01:" + escapes + ",02:" + escapes + ",03:" + escapes + ",04:" + escapes.substr(0, 4 * 10);
    // Three slots with their commas take 3 x 52 = 156 characters, "04:" brings that to 159, and
    // ten whole escapes to 199. The eleventh is left out entirely rather than split, and nothing
    // of the later slots follows, not even their commas.
    EXPECT_EQ(deviceListing(state).view(), expected);
    EXPECT_LE(expected.size(), kDeviceListingCapacity);
}

}  // namespace
}  // namespace qm4200
