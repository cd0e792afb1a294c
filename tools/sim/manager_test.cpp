// Tests of the simulated upgrade manager without a line: the shape that tells
// its frames from Modbus frames, its answers to each kind of frame, the upgrade
// password, the erase, the image blocks and the image files, and the bus that
// routes frames between the manager and the modules with its reply faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bus/crc16.h"
#include "bus_dispatcher.h"
#include "manager_frame.h"
#include "manager_model.h"
#include "rtu_server.h"
#include "sim_test_support.h"

namespace qm4200::sim {
namespace {

using test_support::join;
using test_support::managerFrame;
using test_support::readFile;
using test_support::ScratchFolder;

// The same four characters as bytes are 4B 57 4C 4D. The Modbus tests write them to a module as
// two registers, 0x4B57 and 0x4C4D, so this constant and those literals have to change together.
constexpr Password kPassword = {'K', 'W', 'L', 'M'};

// Appends the CRC low byte first, the Modbus order. A manager frame has the same CRC with its
// bytes the other way round, so a request built with the wrong helper lands on the wrong side of
// the bus.
Bytes withModbusCrc(Bytes frame) {
    appendCrc(frame);
    return frame;
}

// Turns characters into plain bytes without a terminating zero, so a 12-character identity adds
// exactly 12 bytes to a frame.
Bytes text(std::string_view letters) {
    return Bytes(letters.begin(), letters.end());
}

// Requests, as the tool sends them.
Bytes call(std::uint8_t number) {
    // The 0 in byte 1 holds the place of the length byte, which managerFrame sets to the size of
    // the whole frame before it appends the CRC. Call 0 comes out as FF 06 50 00 31 EC: six bytes,
    // length 6.
    return managerFrame({0xFF, 0, 'P', number});
}
Bytes assignment(std::string_view identity, std::uint8_t address) {
    // Three leading bytes, twelve of identity and one of address put the new address in byte 15,
    // the same place where the manager's call reply names its own.
    return managerFrame(join({{0xFF, 0, 'A'}, text(identity), {address}}));
}
Bytes presence(std::uint8_t address) {
    return managerFrame({address, 0, 'R', 0x02});
}
Bytes targetsRequest(std::uint8_t address) {
    return managerFrame({address, 0, 'R', 0xA6});
}
Bytes statusRequest(std::uint8_t address, char target) {
    return managerFrame({address, 0, 'R', 0xA1, static_cast<std::uint8_t>(target)});
}
Bytes passwordRequest(std::uint8_t address, std::string_view password) {
    // The text goes in at whatever length it has, so with four characters the frame is 4 + 4 + 2 =
    // 10 bytes, which is kPasswordRequestLength.
    return managerFrame(join({{address, 0, 'R', 0xA5}, text(password)}));
}
Bytes writeCommand(std::uint8_t address, char target, std::uint8_t value) {
    return managerFrame({address, 0, 'W', 0xA3, static_cast<std::uint8_t>(target), value});
}
Bytes dataBlock(std::uint8_t address, char target, std::uint16_t block, const Bytes& data) {
    // Seven bytes come before the data and two after it, so four data bytes make a frame of 13
    // (length byte 0x0D). The size of the data is not sent separately; it follows from the length
    // byte. Block 0x0102 would go out as 01 02.
    return managerFrame(
        join({{address, 0, 'R', 0xA4, static_cast<std::uint8_t>(target),
               static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF)},
              data}));
}

// Replies, as the tool expects them: address 0, CRC high byte first.
Bytes reply(Bytes body) {
    return managerFrame(join({{0, 0}, body}));
}
Bytes blockReply(char letter, std::uint8_t status, std::uint16_t next) {
    // In the finished frame the letter is byte 2, the status byte 3 and the next block number
    // bytes 4 and 5, high first. The tests that pick out single bytes with at(2), at(3) and at(5)
    // rely on this layout.
    return reply({static_cast<std::uint8_t>(letter), status, static_cast<std::uint8_t>(next >> 8),
                  static_cast<std::uint8_t>(next & 0xFF)});
}

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t k = 0; k < size; ++k) {
        // Byte j of block b is 7j + 225b + 31 * seed, modulo 256. Without the k >> 5 term the step
        // from block to block would be 224, and the pattern would repeat after 8 blocks; with it
        // 256 blocks in a row differ, so a swapped, lost or doubled block shows when images are
        // compared.
        bytes[k] = static_cast<std::uint8_t>((k * 7 + seed * 31 + (k >> 5)) & 0xFF);
    }
    return bytes;
}

// A manager on the bus at address 1, as the tool's discovery leaves it.
ManagerSettings settings(std::optional<Password> password, std::filesystem::path imageDir = {}) {
    // The fault settings keep their defaults, so the erase finishes and no exit is lost unless a
    // test sets them afterwards. An empty imageDir keeps images in memory only.
    ManagerSettings made;
    made.password = password;
    made.imageDir = std::move(imageDir);
    return made;
}

// The default argument names the settings function with its namespace because the parameter, also
// called settings, is already in scope there and hides it.
ManagerModel assignedManager(ManagerSettings settings = qm4200::sim::settings(kPassword)) {
    ManagerModel manager(std::move(settings));
    // Without this assignment the manager has no address and stays silent to requests. The
    // assignment itself gets no reply, so there is nothing to check here.
    manager.answer(assignment(kDefaultIdentity, 1), 0);
    return manager;
}

// One frame and the side of the bus it has to be given to; the name goes into the failure message,
// since all cases share one loop.
struct ClassifyCase {
    const char* name;
    Bytes frame;
    FrameKind kind;
};

// A manager frame needs both a length byte equal to its full size and a CRC with the high byte
// first. The status request has 0x07 in byte 1 and seven bytes in all. With its CRC turned round
// to C1 11 it counts as Modbus, although byte 1 still fits: that side is judged by the CRC, not by
// a known function code. The longest case is 2 + 251 + 2 = 255 bytes, the most a length byte can
// state.
TEST(ManagerFrameTest, FramesAreToldApartByLengthByteAndCrcOrder) {
    const std::vector<ClassifyCase> cases = {
        // Manager frames written out in full, as the tool sends them.
        {"status request", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1}, FrameKind::kManager},
        {"call 0", {0xFF, 0x06, 0x50, 0x00, 0x31, 0xEC}, FrameKind::kManager},
        {"presence check", {0x01, 0x06, 0x52, 0x02, 0x78, 0x5D}, FrameKind::kManager},
        {"C frame", {0xFF, 0x06, 0x43, 0x04, 0xC2, 0xE0}, FrameKind::kManager},
        {"write command", {0x01, 0x08, 0x57, 0xA3, 0x70, 0x01, 0x5D, 0xE4}, FrameKind::kManager},
        {"data block",
         {0x01, 0x0D, 0x52, 0xA4, 0x70, 0, 0, 0x41, 0x42, 0x43, 0x44, 0xE6, 0x89},
         FrameKind::kManager},
        {"longest", managerFrame(join({{0x01, 0}, Bytes(251, 0x20)})), FrameKind::kManager},
        // Modbus requests.
        {"modbus read", {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF}, FrameKind::kModbus},
        {"modbus write", withModbusCrc({3, 6, 0x03, 0x88, 0x13, 0x88}), FrameKind::kModbus},
        {"modbus other function", withModbusCrc({3, 16, 0, 1, 0, 1, 2, 0, 5}), FrameKind::kModbus},
        // The CRC's byte order decides.
        {"manager bytes, crc low first",
         {0x01, 0x07, 0x52, 0xA1, 0x70, 0xC1, 0x11},
         FrameKind::kModbus},
        {"modbus bytes, crc high first",
         {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0xCF, 0x75},
         FrameKind::kNeither},
        // The length byte must count the frame.
        {"length one short", {0x01, 0x06, 0x52, 0xA1, 0x70, 0x11, 0xC1}, FrameKind::kNeither},
        {"extra byte after the crc",
         {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1, 0x00},
         FrameKind::kNeither},
        {"four bytes", managerFrame({0x01, 0}), FrameKind::kNeither},
        {"bad crc", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC2}, FrameKind::kNeither},
        {"empty", {}, FrameKind::kNeither},
    };
    for (const ClassifyCase& c : cases) {
        EXPECT_EQ(classifyFrame(c.frame), c.kind) << c.name;
    }
}

// One manager frame in 256 has a CRC with equal bytes, so it passes the Modbus
// check too; it is still the manager's, or every try of such a data block would
// fail the same way.
TEST(ManagerFrameTest, FrameWithEqualCrcBytesIsTheManagers) {
    std::vector<Bytes> found;
    // Varies the last two data bytes until three frames have a CRC with equal bytes. As about one
    // value in 256 does, this takes some 768 tries, far below the limit of 65536, which only ends
    // the loop if the CRC itself is broken.
    for (unsigned value = 0; value < 0x10000 && found.size() < 3; ++value) {
        const Bytes block =
            managerFrame({1, 0, 'R', 0xA4, 'p', 0, 0, static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value & 0xFF)});
        if (block[block.size() - 2] == block.back()) {
            found.push_back(block);
        }
    }
    ASSERT_EQ(found.size(), 3u);
    for (const Bytes& block : found) {
        // Confirms that the frame really passes the Modbus check as well; otherwise the
        // classification below would prove nothing about the tie.
        ASSERT_TRUE(hasValidCrc(block));
        EXPECT_EQ(classifyFrame(block), FrameKind::kManager);
        // Module 1 and the manager deliberately share address 1, so the address cannot settle who
        // answers. Taken as Modbus, the frame would reach the module with its length byte, 0x0B
        // for these 11 bytes, read as the function code.
        BusDispatcher bus(RtuServer({ModuleModel(1)}, {}), assignedManager(), {});
        // Refused, 'p' being out of its bootloader: the answer of the manager,
        // not the exception of module 1.
        const Bytes refused = bus.answer(block, 0).bytes;
        EXPECT_EQ(refused, blockReply('?', kStatusManager | kStatusBadAddr, 0));
    }
}

TEST(ManagerFrameTest, RepliesCarryAddressZeroLengthAndCrcHighFirst) {
    const Bytes built = managerReply('R', std::array<std::uint8_t, 2>{'p', 's'});
    // The CRC covers the five bytes before it: address, length, letter and two data bytes. The
    // length byte says 7 because it counts the two CRC bytes as well.
    const std::uint16_t crc = crc16(built.data(), 5);
    EXPECT_EQ(built, (Bytes{0x00, 0x07, 'R', 'p', 's', static_cast<std::uint8_t>(crc >> 8),
                            static_cast<std::uint8_t>(crc & 0xFF)}));
    EXPECT_TRUE(isManagerFrame(built));
}

struct AnswerCase {
    const char* name;
    Bytes request;
    Bytes reply;  // empty: the manager keeps silent
};

// Silence and refusal are different answers. A wrong or too short password and a data block that
// cannot be taken get a '?' reply, while a bad status request, an unknown operation or another
// address gets nothing. Frames written out in hex check the manager without relying on the helpers
// above.
TEST(ManagerModelTest, AnswersEachKindOfFrame) {
    const Bytes identity = text(kDefaultIdentity);
    const std::vector<AnswerCase> cases = {
        {"its call", call(1), reply(join({{'P'}, identity, {1}}))},
        {"other call 0", call(0), {}},
        {"other call 2", call(2), {}},
        {"other call 3", call(3), {}},
        {"C frame", {0xFF, 0x06, 0x43, 0x04, 0xC2, 0xE0}, {}},
        {"assignment", assignment(kDefaultIdentity, 1), {}},
        {"presence check", {0x01, 0x06, 0x52, 0x02, 0x78, 0x5D}, reply({'R', 0x02})},
        {"presence check elsewhere", presence(2), {}},
        {"presence check to everybody", presence(0xFF), {}},
        {"target letters", targetsRequest(1), reply({'R', 'p', 's'})},
        {"status of p", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1}, reply({'R', 0x40, 'p'})},
        {"status of s", statusRequest(1, 's'), reply({'R', 0x40, 's'})},
        {"status of a target not served", statusRequest(1, 'x'), {}},
        {"status with letter W", managerFrame({1, 0, 'W', 0xA1, 'p'}), {}},
        {"status too long", managerFrame({1, 0, 'R', 0xA1, 'p', 0}), {}},
        {"right password", passwordRequest(1, "KWLM"), reply({'R'})},
        {"wrong password", passwordRequest(1, "KWLN"), reply({'?', 0xA5})},
        {"password too short", managerFrame({1, 0, 'R', 0xA5, 'K', 'W', 'L'}), reply({'?', 0xA5})},
        {"write command", {0x01, 0x08, 0x57, 0xA3, 0x70, 0x01, 0x5D, 0xE4}, {}},
        {"data block out of the bootloader", dataBlock(1, 'p', 0, {1, 2, 3}),
         blockReply('?', 0x48, 0)},
        {"unknown operation", managerFrame({1, 0, 'R', 0x77}), {}},
    };
    for (const AnswerCase& c : cases) {
        // A new manager for each case, because requests leave state behind: a right password
        // unlocks 'p', and a refused data block sets the bad-address bit in later statuses.
        ManagerModel manager = assignedManager();
        EXPECT_EQ(manager.answer(c.request, 0), c.reply) << c.name;
    }
}

// The bytes of "QM4200-MGR-1" add up to 725, and 725 modulo 4 is 1. Each step of the last digit
// adds one, so the name ending in 4 gives 728 and wraps to call 0.
TEST(ManagerModelTest, CallNumberFollowsTheIdentity) {
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"QM4200-MGR-1", 1}, {"QM4200-MGR-2", 2}, {"QM4200-MGR-3", 3}, {"QM4200-MGR-4", 0}};
    for (const auto& [identity, number] : cases) {
        ManagerSettings named;
        named.identity = identity;
        ManagerModel manager(named);
        for (std::uint8_t n = 0; n < 4; ++n) {
            // A call reply is 18 bytes: address, length, 'P', twelve of identity, the bus address
            // and two of CRC. Size 0 is silence, so each manager has to answer exactly one of the
            // four calls.
            EXPECT_EQ(manager.answer(call(n), 0).size(), n == number ? 18u : 0u)
                << identity << " call " << int(n);
        }
    }
}

TEST(ManagerModelTest, AnswersRequestsOnlyAtTheAssignedAddress) {
    ManagerModel manager({});
    // Before any assignment: discovery only, naming the address it would take.
    EXPECT_EQ(manager.answer(call(1), 0).at(15), kPreferredAddress);
    // The address named in the call reply is only an offer. Until it is assigned the manager does
    // not listen there, so even a presence check to address 1 gets no answer.
    EXPECT_TRUE(manager.answer(presence(1), 0).empty());

    // Twelve characters that differ only in the last one: the whole identity has to match, or two
    // managers on a bus would both take the address.
    manager.answer(assignment("QM4200-MGR-9", 4), 0);
    EXPECT_FALSE(manager.address());
    // 0xFF is the address the discovery frames are sent to, so the manager does not accept it as
    // its own even when the identity matches.
    manager.answer(assignment(kDefaultIdentity, 0xFF), 0);
    EXPECT_FALSE(manager.address());

    manager.answer(assignment(kDefaultIdentity, 4), 0);
    EXPECT_EQ(manager.address(), 4);
    EXPECT_EQ(manager.answer(presence(4), 0), reply({'R', 0x02}));
    EXPECT_TRUE(manager.answer(presence(1), 0).empty());
    // Once assigned, the call reply names the current address, 4, and no longer the preferred one.
    EXPECT_EQ(manager.answer(call(1), 0).at(15), 4);

    // The tool assigns again on every call it has answered.
    manager.answer(assignment(kDefaultIdentity, 1), 0);
    EXPECT_FALSE(manager.answer(presence(1), 0).empty());
    // A new assignment moves the manager instead of giving it a second address, so the old one
    // falls silent.
    EXPECT_TRUE(manager.answer(presence(4), 0).empty());
}

// " ~a0" holds both ends of the allowed range, 0x20 and 0x7E, and 0x7F is the first value past it.
// The case with C3 A9 has the right length of four bytes, so it fails on the range check alone; a
// null pointer stands for a missing value.
TEST(ManagerModelTest, PasswordIsFourPrintableCharacters) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"KWLM", true},   {" ~a0", true},     {nullptr, false},
        {"", false},      {"KWL", false},     {"KWLMN", false},
        {"KW\tM", false}, {"KWL\x7F", false}, {"KW\xC3\xA9", false},
    };
    for (const auto& [value, valid] : cases) {
        EXPECT_EQ(parsePassword(value).has_value(), valid) << (value ? value : "(missing)");
    }
    EXPECT_EQ(parsePassword("KWLM"), kPassword);
}

struct BootCase {
    const char* name;
    std::optional<Password> configured;
    std::vector<std::string> passwordsSent;  // before the write 1
    bool enters;
};

// Only the last password before the write counts: right then wrong stays locked, wrong then right
// opens. "kwlm" also shows that case matters. With no password configured, even "KWLM" is refused.
TEST(ManagerModelTest, PrimaryEntersItsBootloaderOnlyAfterTheRightPassword) {
    const std::vector<BootCase> cases = {
        {"right password", kPassword, {"KWLM"}, true},
        {"wrong password", kPassword, {"KWLX"}, false},
        {"no password sent", kPassword, {}, false},
        {"right, then wrong", kPassword, {"KWLM", "kwlm"}, false},
        {"wrong, then right", kPassword, {"XXXX", "KWLM"}, true},
        {"none configured", std::nullopt, {"KWLM"}, false},
    };
    for (const BootCase& c : cases) {
        ManagerModel manager = assignedManager(settings(c.configured));
        for (const std::string& sent : c.passwordsSent) {
            // A good password is answered with address, length, 'R' and two CRC bytes, five in
            // all. The refusal also carries the operation byte and has six, so the size alone
            // tells the two apart.
            const Bytes answer = manager.answer(passwordRequest(1, sent), 0);
            // The tool takes exactly five bytes for "okay".
            EXPECT_EQ(answer.size() == 5, sent == "KWLM" && c.configured) << c.name;
        }
        manager.answer(writeCommand(1, 'p', kWriteEnterBoot), 0);
        EXPECT_EQ(manager.answer(statusRequest(1, 'p'), 0).at(3),
                  c.enters ? kStatusInBoot | kStatusManager : kStatusManager)
            << c.name;
        // The password and the write name 'p' alone; 's' must not follow it into the bootloader.
        EXPECT_EQ(manager.status('s') & kStatusInBoot, 0) << c.name;
    }
}

// Entering the bootloader uses up the unlock, so after leaving, a second entry needs the password
// again. The first status check alone would not prove an entry took place; the right password case
// above covers that.
TEST(ManagerModelTest, GoodPasswordOpensTheBootloaderOnce) {
    ManagerModel manager = assignedManager();
    manager.answer(passwordRequest(1, "KWLM"), 0);
    manager.answer(writeCommand(1, 'p', kWriteEnterBoot), 0);
    manager.answer(writeCommand(1, 'p', kWriteLeaveBoot), 0);
    EXPECT_EQ(manager.status('p') & kStatusInBoot, 0);
    manager.answer(writeCommand(1, 'p', kWriteEnterBoot), 0);
    EXPECT_EQ(manager.status('p') & kStatusInBoot, 0);
}

TEST(ManagerModelTest, EraseShowsAfterItsDelayOrNeverOnCue) {
    for (const bool neverErased : {false, true}) {
        ManagerSettings faulty = settings(kPassword);
        faulty.neverErased = neverErased;
        ManagerModel manager = assignedManager(faulty);
        // Out of the bootloader an erase is refused.
        manager.answer(writeCommand(1, 's', kWriteErase), 0);
        // Asked 100 seconds later, long after kEraseSeconds, so an erase wrongly accepted at 0
        // would have shown its bit by now.
        EXPECT_EQ(manager.answer(statusRequest(1, 's'), 100).at(3), kStatusManager);

        manager.answer(writeCommand(1, 's', kWriteEnterBoot), 100);
        manager.answer(writeCommand(1, 's', kWriteErase), 200);
        const std::uint8_t inBoot = kStatusInBoot | kStatusManager;
        // The erase ordered at 200 ends at 201.5. At 201.49 the bit must be missing and at exactly
        // 201.5 it must be there, so the end time is inclusive. 1.5 and 201.5 are exact in binary,
        // so rounding does not blur this check.
        EXPECT_EQ(manager.answer(statusRequest(1, 's'), 200 + kEraseSeconds - 0.01).at(3), inBoot);
        EXPECT_EQ(manager.answer(statusRequest(1, 's'), 200 + kEraseSeconds).at(3),
                  neverErased ? inBoot : inBoot | kStatusErased);
        EXPECT_EQ(manager.answer(statusRequest(1, 's'), 10000).at(3),
                  neverErased ? inBoot : inBoot | kStatusErased);
        EXPECT_EQ(manager.status('p'), kStatusManager);
    }
}

// Enters the bootloader of the target and erases it; the erase is over at `seconds`.
void prepare(ManagerModel& manager, char target, double seconds) {
    // Only 'p' needs the password; 's' enters its bootloader on the write command alone, so
    // prepare also works for 's' on a manager without one.
    if (target == 'p') {
        manager.answer(passwordRequest(1, "KWLM"), seconds - kEraseSeconds);
    }
    // Both writes are sent kEraseSeconds early, so for prepare(manager, 's', 10) they go out at
    // 8.5 and the erase is just over at 10. The order matters: an erase before the entry would be
    // refused.
    manager.answer(writeCommand(1, target, kWriteEnterBoot), seconds - kEraseSeconds);
    manager.answer(writeCommand(1, target, kWriteErase), seconds - kEraseSeconds);
    // A failed ASSERT in a helper returns from the helper only. The calling test goes on, so its
    // later failures may just follow from this one.
    ASSERT_EQ(manager.answer(statusRequest(1, target), seconds).at(3),
              kStatusInBoot | kStatusManager | kStatusErased);
}

TEST(ManagerModelTest, BlocksInOrderAreAcknowledgedWithTheNextNumber) {
    ManagerModel manager = assignedManager();
    prepare(manager, 'p', 10);
    const std::uint8_t inBoot = kStatusInBoot | kStatusManager;
    // 69 bytes make two full blocks and one of 5, so a short last block is covered too.
    const Bytes image = pattern(69, 1);
    const std::vector<Bytes> blocks = {Bytes(image.begin(), image.begin() + 32),
                                       Bytes(image.begin() + 32, image.begin() + 64),
                                       Bytes(image.begin() + 64, image.end())};
    // The erased bit goes with the first block written.
    EXPECT_EQ(manager.answer(dataBlock(1, 'p', 0, blocks[0]), 11), blockReply('R', inBoot, 1));
    EXPECT_EQ(manager.answer(dataBlock(1, 'p', 1, blocks[1]), 11), blockReply('R', inBoot, 2));
    // Sent again because the acknowledgement was lost: acknowledged again, kept once.
    EXPECT_EQ(manager.answer(dataBlock(1, 'p', 1, blocks[1]), 11), blockReply('R', inBoot, 2));
    EXPECT_EQ(manager.answer(dataBlock(1, 'p', 2, blocks[2]), 11), blockReply('R', inBoot, 3));
    EXPECT_TRUE(manager.image('p').empty()) << "stored before the image is complete";
    manager.answer(writeCommand(1, 'p', kWriteImageComplete), 12);
    // Comparing the whole image proves that the repeated block 1 was not added again; it would
    // have made 101 bytes instead of 69.
    EXPECT_EQ(manager.image('p'), image);
    EXPECT_TRUE(manager.image('s').empty());
}

// The blocks in accepted are sent first to bring the manager to a known point; then block and data
// make the one frame that has to be refused.
struct RefusalCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, Bytes>> accepted;  // block number and data
    std::uint16_t block;
    Bytes data;
    std::uint16_t next;  // what the refusal names as expected
};

// Only the block taken last may come again, and only with the same data. An older block, or the
// last number with other bytes, is refused, since acknowledging it would let the tool believe that
// data was stored. The size must be 1 to 32 bytes.
TEST(ManagerModelTest, BlocksOutOfOrderAreRefused) {
    const Bytes a = pattern(32, 1);
    const Bytes b = pattern(32, 2);
    const std::vector<RefusalCase> cases = {
        {"first block not 0", {}, 1, a, 0},
        {"block skipped", {{0, a}}, 2, b, 1},
        {"block 0 again after block 1", {{0, a}, {1, b}}, 0, a, 2},
        {"last block again, other data", {{0, a}}, 0, b, 1},
        {"33 data bytes", {}, 0, pattern(33, 3), 0},
        {"no data bytes", {}, 0, {}, 0},
    };
    const std::uint8_t refusedStatus = kStatusInBoot | kStatusManager | kStatusBadAddr;
    for (const RefusalCase& c : cases) {
        ManagerModel manager = assignedManager();
        prepare(manager, 's', 10);
        for (const auto& [block, data] : c.accepted) {
            ASSERT_EQ(manager.answer(dataBlock(1, 's', block, data), 11).at(2), 'R') << c.name;
        }
        // A refusal changes nothing in the image memory: if no block was accepted before it, the
        // erased bit still shows beside the bad-address bit.
        const std::uint8_t erased = c.accepted.empty() ? kStatusErased : 0;
        EXPECT_EQ(manager.answer(dataBlock(1, 's', c.block, c.data), 11),
                  blockReply('?', refusedStatus | erased, c.next))
            << c.name;
        // The run can go on with the block expected, which clears bad-addr.
        const Bytes next = pattern(32, 9);
        // Acceptance here shows that the refused block did not move the expected number. The
        // status in the reply already has the bad-address bit cleared.
        EXPECT_EQ(manager.answer(dataBlock(1, 's', c.next, next), 11),
                  blockReply('R', kStatusInBoot | kStatusManager, c.next + 1))
            << c.name;
    }
}

TEST(ManagerModelTest, BlocksNeedAFinishedErase) {
    ManagerModel manager = assignedManager();
    manager.answer(writeCommand(1, 's', kWriteEnterBoot), 0);
    const std::uint8_t refused = kStatusInBoot | kStatusManager | kStatusBadAddr;
    EXPECT_EQ(manager.answer(dataBlock(1, 's', 0, {1}), 0), blockReply('?', refused, 0));
    // Ordered at 1, the erase runs until 2.5. The block sent at 2 is therefore refused and the
    // same block at 2.5 is taken.
    manager.answer(writeCommand(1, 's', kWriteErase), 1);
    EXPECT_EQ(manager.answer(dataBlock(1, 's', 0, {1}), 2), blockReply('?', refused, 0));
    EXPECT_EQ(manager.answer(dataBlock(1, 's', 0, {1}), 1 + kEraseSeconds).at(2), 'R');
    // After a complete image the memory is no longer erased.
    manager.answer(writeCommand(1, 's', kWriteImageComplete), 3);
    // This is the block 0 acknowledged just before, but completing the image ended that run: it is
    // no longer a repetition, and the expected number is back at 0.
    EXPECT_EQ(manager.answer(dataBlock(1, 's', 0, {1}), 4), blockReply('?', refused, 0));
}

TEST(ManagerModelTest, CompleteImageIsWrittenToTheImageFolder) {
    ScratchFolder folder;
    ManagerModel manager = assignedManager(settings(kPassword, folder.path()));
    const Bytes primary = pattern(1000, 4);  // 31 blocks of 32 and one of 8
    const Bytes secondary = pattern(32, 5);
    // Both targets are in their bootloaders at the same time from here on, so the test also shows
    // that their blocks, numbers and images are kept apart.
    prepare(manager, 'p', 10);
    prepare(manager, 's', 20);
    for (std::size_t at = 0, block = 0; at < primary.size(); at += 32, ++block) {
        // std::min cuts the last block to the 8 bytes left; without it the range would run past
        // the end of the image.
        const Bytes data(primary.begin() + at, primary.begin() + std::min(at + 32, primary.size()));
        // Byte 5 is the low byte of the next block number. It is enough here, as the 32 blocks
        // bring that number no higher than 32.
        ASSERT_EQ(
            manager.answer(dataBlock(1, 'p', static_cast<std::uint16_t>(block), data), 30).at(5),
            static_cast<std::uint8_t>(block + 1));
    }
    ASSERT_EQ(manager.answer(dataBlock(1, 's', 0, secondary), 30).at(2), 'R');
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "p.bin"));

    manager.answer(writeCommand(1, 'p', kWriteImageComplete), 31);
    EXPECT_EQ(readFile(folder.path() / "p.bin"), primary);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "s.bin"));
    manager.answer(writeCommand(1, 's', kWriteImageComplete), 31);
    EXPECT_EQ(readFile(folder.path() / "s.bin"), secondary);
    // Counts the entries in the folder: p.bin and s.bin, with no temporary or extra file left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              2);

    // An empty image: erased, then complete at once.
    manager.answer(writeCommand(1, 's', kWriteErase), 40);
    // Completing an image does not leave the bootloader, so 's' could be erased again without a
    // new entry. The file then shrinks from 32 bytes to 0: an empty image replaces the earlier one
    // instead of being skipped.
    manager.answer(writeCommand(1, 's', kWriteImageComplete), 40 + kEraseSeconds);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "s.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "s.bin"), 0u);
}

TEST(ManagerModelTest, ImageCompleteAndLeavingNeedTheBootloader) {
    ScratchFolder folder;
    ManagerModel manager = assignedManager(settings(std::nullopt, folder.path()));
    // Sent before 's' has entered its bootloader. If it were obeyed it would leave an s.bin, which
    // the check for an empty folder at the end would catch.
    manager.answer(writeCommand(1, 's', kWriteImageComplete), 0);
    prepare(manager, 's', 10);
    ASSERT_EQ(manager.answer(dataBlock(1, 's', 0, {7, 8}), 11).at(2), 'R');
    // Leaving drops the unfinished image; its completion after that stores nothing.
    manager.answer(writeCommand(1, 's', kWriteLeaveBoot), 12);
    EXPECT_EQ(manager.status('s'), kStatusManager);
    manager.answer(writeCommand(1, 's', kWriteImageComplete), 13);
    // Two blocks of state could have survived the exit, in memory and on disk, so both are
    // checked.
    EXPECT_TRUE(manager.image('s').empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// Neither module has address 1, where assignedManager puts the manager, so in these tests the
// address alone already tells the two sides apart.
RtuServer twoModules() {
    return RtuServer({ModuleModel(3), ModuleModel(6)}, {});
}

// Register and value go out high byte first, which puts the value in bytes 4 and 5. A module that
// accepts the write echoes the frame unchanged, so the tests can compare the answer with the
// request.
Bytes modbusWrite(std::uint8_t address, std::uint16_t reg, std::uint16_t value) {
    return withModbusCrc({address, kFunctionWriteSingle, static_cast<std::uint8_t>(reg >> 8),
                          static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value)});
}

// Asks for a single register. A good reply is then 7 bytes: address, function, byte count 2, the
// value high byte first, and the CRC.
Bytes modbusRead(std::uint8_t address, std::uint16_t reg) {
    return withModbusCrc({address, kFunctionReadHolding, static_cast<std::uint8_t>(reg >> 8),
                          static_cast<std::uint8_t>(reg), 0, 1});
}

struct UpgradeRequestCase {
    const char* name;
    std::vector<Bytes> writes;
    bool secondaryEnters;
};

// The high byte of the request value is the target letter: 0x73 is 's' and 0x70 is 'p'. The
// request works only after both password words were written to the same module, and it opens 's'
// only; 'p' stays out even when named.
TEST(BusDispatcherTest, ModuleUpgradeRequestPutsSecondaryIntoItsBootloader) {
    const Bytes word1 = modbusWrite(6, kRegUpgradePassword1, ('K' << 8) | 'W');
    const Bytes word2 = modbusWrite(6, kRegUpgradePassword2, ('L' << 8) | 'M');
    const std::vector<UpgradeRequestCase> cases = {
        {"request to module 6", {word1, word2, modbusWrite(6, kRegUpgradeRequest, 0x7301)}, true},
        {"request to module 3",
         {modbusWrite(3, kRegUpgradePassword1, 0x4B57),
          modbusWrite(3, kRegUpgradePassword2, 0x4C4D), modbusWrite(3, kRegUpgradeRequest, 0x7301)},
         true},
        {"without the password words", {modbusWrite(6, kRegUpgradeRequest, 0x7301)}, false},
        {"password words only", {word1, word2}, false},
        {"request naming p", {word1, word2, modbusWrite(6, kRegUpgradeRequest, 0x7001)}, false},
        {"request to a module not on the bus",
         {modbusWrite(9, kRegUpgradePassword1, 0x4B57),
          modbusWrite(9, kRegUpgradePassword2, 0x4C4D), modbusWrite(9, kRegUpgradeRequest, 0x7301)},
         false},
    };
    for (const UpgradeRequestCase& c : cases) {
        // A new bus for each case, or password words written to a module in one case could still
        // count in the next.
        BusDispatcher bus(twoModules(), assignedManager(), {});
        for (const Bytes& write : c.writes) {
            const BusReply answer = bus.answer(write, 5);
            // The module's echo, never anything from the manager.
            if (write[0] != 9) {
                EXPECT_EQ(answer.bytes, write) << c.name;
            }
        }
        // Reads the result through a manager frame on the same bus, so the case covers the whole
        // path from a register write in a module to the manager's status byte.
        EXPECT_EQ(bus.answer(statusRequest(1, 's'), 6).bytes.at(3),
                  c.secondaryEnters ? kStatusInBoot | kStatusManager : kStatusManager)
            << c.name;
        EXPECT_EQ(bus.manager()->status('p'), kStatusManager) << c.name;
    }
}

// The exit is a write without a reply: a lost one leaves the target in its
// bootloader until a later one arrives; an exit for a target out of its
// bootloader spends no loss.
TEST(ManagerModelTest, LostExitsLeaveTheTargetInItsBootloader) {
    for (const unsigned lost : {0u, 1u, 2u}) {
        SCOPED_TRACE(lost);
        ManagerSettings lossy = settings(kPassword);
        lossy.lostExits = lost;
        ManagerModel manager = assignedManager(lossy);
        // 's' is not in its bootloader yet. If this exit used up a loss, then with one loss set
        // the exit at 3 would get through and the check in the loop would fail.
        manager.answer(writeCommand(1, 's', kWriteLeaveBoot), 1);
        // Opens 's' the way a module's request does, without a frame to the manager.
        manager.takeUpgradeRequest('s', 2);
        for (unsigned k = 0; k < lost; ++k) {
            manager.answer(writeCommand(1, 's', kWriteLeaveBoot), 3);
            EXPECT_EQ(manager.status('s'), kStatusInBoot | kStatusManager) << "exit " << k;
        }
        // With two losses the exits at 3 are both lost and this third one works; with none the
        // loop does not run and this first exit works at once.
        manager.answer(writeCommand(1, 's', kWriteLeaveBoot), 4);
        EXPECT_EQ(manager.status('s'), kStatusManager);
    }
}

// The expected minor versions of both modules: 14 means unchanged, 15 means raised by one. Module
// 6 is checked to show that the install reaches only the module that made the request.
struct InstallCase {
    const char* name;
    std::vector<std::uint8_t> keepVersion;
    bool imageCompleted;
    std::uint16_t minorOf3;
    std::uint16_t minorOf6;
};

// The module whose request opened s runs the image once s leaves its
// bootloader with it complete; only then does its dc version move.
TEST(BusDispatcherTest, AnImageInstalledInSecondaryRaisesItsModulesDcVersion) {
    constexpr std::uint16_t kDcMinor = kRegDcVersionFirst + 1;
    const std::vector<InstallCase> cases = {
        {"installed for module 3", {}, true, 15, 14},
        {"left without a complete image", {}, false, 14, 14},
        {"module 3 keeps its version", {3}, true, 14, 14},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ModuleModel> modules = {ModuleModel(3), ModuleModel(6)};
        for (ModuleModel& module : modules) {
            // Has to be done before the modules are moved into the server; after that this vector
            // no longer holds them.
            for (const std::uint8_t keeps : c.keepVersion) {
                if (module.address() == keeps) module.keepVersion();
            }
        }
        BusDispatcher bus(RtuServer(std::move(modules), {}), assignedManager(), {});
        bus.answer(modbusWrite(3, kRegUpgradePassword1, 0x4B57), 1);
        bus.answer(modbusWrite(3, kRegUpgradePassword2, 0x4C4D), 1);
        bus.answer(modbusWrite(3, kRegUpgradeRequest, 0x7301), 1);
        ASSERT_EQ(bus.manager()->status('s'), kStatusInBoot | kStatusManager);
        bus.answer(writeCommand(1, 's', kWriteErase), 2);
        // The erase ordered at 2 ends at 3.5, so it is over when asked at 5. A block sent without
        // this wait would be refused.
        ASSERT_EQ(bus.answer(statusRequest(1, 's'), 5).bytes.at(3),
                  kStatusInBoot | kStatusManager | kStatusErased);
        ASSERT_EQ(bus.answer(dataBlock(1, 's', 0, pattern(32, 4)), 6).bytes.at(2), 'R');
        if (c.imageCompleted) bus.answer(writeCommand(1, 's', kWriteImageComplete), 7);
        // The exit sets off the install. In the second case it comes without the image complete
        // command, so the block written before is dropped and the version stays at 14.
        bus.answer(writeCommand(1, 's', kWriteLeaveBoot), 8);
        ASSERT_EQ(bus.manager()->status('s'), kStatusManager);

        const auto minor = [&bus, kDcMinor](std::uint8_t address) {
            const Bytes read = bus.answer(modbusRead(address, kDcMinor), 9).bytes;
            // A reply of any other size, such as none or an exception, gives 0, which matches no
            // expected version, so the check fails instead of reading past the end.
            return read.size() == 7 ? static_cast<std::uint16_t>(read[3] << 8 | read[4]) : 0;
        };
        EXPECT_EQ(minor(3), c.minorOf3);
        EXPECT_EQ(minor(6), c.minorOf6);
    }
}

TEST(BusDispatcherTest, EachProtocolIsAnsweredByItsOwnSide) {
    // Module 1 and the manager share bus address 1.
    BusDispatcher bus(RtuServer({ModuleModel(1)}, {}), assignedManager(), {});
    // Both requests go to address 1, and only their framing decides who answers.
    const BusReply modbus = bus.answer(modbusRead(1, kRegGroup), 0);
    EXPECT_EQ(modbus.bytes, withModbusCrc({1, 3, 2, 0xA5, 0x02}));
    const BusReply manager = bus.answer(presence(1), 0);
    EXPECT_EQ(manager.bytes, reply({'R', 0x02}));

    // A search probes addresses 1 to 99: the manager never answers one.
    BusDispatcher search(RtuServer({ModuleModel(3)}, {}), assignedManager(), {});
    for (std::uint8_t address = 1; address <= 99; ++address) {
        // At address 1 this reaches the manager's own address, yet it is a Modbus frame: its byte
        // 1 is the function code 3 while the frame has 8 bytes. Only module 3 replies.
        const BusReply answer = search.answer(modbusRead(address, kRegGroup), 0);
        EXPECT_EQ(answer.fate, address == 3 ? ReplyFate::kSent : ReplyFate::kNone) << int(address);
        EXPECT_FALSE(isManagerFrame(answer.bytes)) << int(address);
    }

    BusDispatcher noManager(twoModules(), std::nullopt, {});
    for (const Bytes& request : {call(1), presence(1), targetsRequest(1), statusRequest(1, 'p')}) {
        // Without a manager its frames are met with silence; they are not passed to the modules as
        // a fallback.
        EXPECT_EQ(noManager.answer(request, 0).fate, ReplyFate::kNone);
    }
    EXPECT_EQ(noManager.answer(modbusRead(3, kRegGroup), 0).fate, ReplyFate::kSent);
}

TEST(BusDispatcherTest, DropEveryWithholdsManagerRepliesButActsOnTheRequests) {
    // The first number withholds manager replies, here each third one; the second corrupts
    // replies, and 0 turns that off.
    BusDispatcher bus(twoModules(), assignedManager(), LineFaults{3, 0});
    std::vector<ReplyFate> fates;
    // Each round sends three frames but adds only one to the count, the presence reply. Were the
    // others counted too, the losses would not fall on rounds 3 and 6.
    for (int k = 0; k < 6; ++k) {
        fates.push_back(bus.answer(presence(1), 0).fate);
        // Modbus replies are neither dropped nor counted.
        EXPECT_EQ(bus.answer(modbusRead(3, kRegGroup), 0).fate, ReplyFate::kSent);
        // Nor are the requests the manager gets no reply to.
        bus.answer(writeCommand(1, 'x', 9), 0);
    }
    EXPECT_EQ(fates,
              (std::vector<ReplyFate>{ReplyFate::kSent, ReplyFate::kSent, ReplyFate::kWithheld,
                                      ReplyFate::kSent, ReplyFate::kSent, ReplyFate::kWithheld}));

    // A block whose acknowledgement was withheld is taken; its repetition is acknowledged.
    BusDispatcher blocks(twoModules(), assignedManager(), LineFaults{2, 0});
    blocks.answer(writeCommand(1, 's', kWriteEnterBoot), 0);
    blocks.answer(writeCommand(1, 's', kWriteErase), 0);
    // This status reply is the first one counted, which makes the acknowledgement below the
    // second, the one withheld. Another request with a reply in between would shift the loss to
    // the wrong frame.
    ASSERT_EQ(blocks.answer(statusRequest(1, 's'), 2).bytes.at(3) & kStatusErased, kStatusErased);
    const BusReply lost = blocks.answer(dataBlock(1, 's', 0, {1, 2, 3}), 2);
    EXPECT_EQ(lost.fate, ReplyFate::kWithheld);
    // A withheld reply still comes back with its bytes; only the fate says that it must not be
    // sent.
    EXPECT_EQ(lost.bytes, blockReply('R', kStatusInBoot | kStatusManager, 1));
    const BusReply again = blocks.answer(dataBlock(1, 's', 0, {1, 2, 3}), 2);
    EXPECT_EQ(again.fate, ReplyFate::kSent);
    EXPECT_EQ(again.bytes, lost.bytes);
    blocks.answer(writeCommand(1, 's', kWriteImageComplete), 3);
    EXPECT_EQ(blocks.manager()->image('s'), (Bytes{1, 2, 3}));
}

TEST(BusDispatcherTest, CorruptEveryCountsTheRepliesOfBothProtocols) {
    // Manager replies are withheld at each fourth, and replies of both protocols corrupted at each
    // second. The sixth request brings the fourth manager reply, which is withheld and not counted
    // for corruption. The seventh is thus the sixth reply counted, an even one, and is corrupted;
    // had the withheld one counted, it would go out intact.
    BusDispatcher bus(twoModules(), assignedManager(), LineFaults{4, 2});
    const std::vector<Bytes> requests = {presence(1), modbusRead(3, kRegGroup), targetsRequest(1),
                                         presence(1), modbusRead(6, kRegGroup), presence(1),
                                         presence(1)};
    const std::vector<ReplyFate> expected = {
        ReplyFate::kSent, ReplyFate::kCorrupted, ReplyFate::kSent,     ReplyFate::kCorrupted,
        ReplyFate::kSent, ReplyFate::kWithheld,  ReplyFate::kCorrupted};
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const BusReply answer = bus.answer(requests[k], 0);
        EXPECT_EQ(answer.fate, expected[k]) << k;
        const bool manager = isManagerFrame(requests[k]);
        // Each reply is checked by the rule of its own protocol, as the CRC byte order differs. A
        // withheld reply must be intact too.
        const bool good = manager ? isManagerFrame(answer.bytes) : hasValidCrc(answer.bytes);
        EXPECT_EQ(good, answer.fate != ReplyFate::kCorrupted) << k;
        if (answer.fate == ReplyFate::kCorrupted) {
            Bytes repaired = answer.bytes;
            // Flipping the last byte back has to restore a valid frame, which proves that the
            // fault changes this one byte by 0xFF and nothing else.
            repaired.back() ^= 0xFF;
            EXPECT_TRUE(manager ? isManagerFrame(repaired) : hasValidCrc(repaired)) << k;
        }
    }
}

struct TraceCase {
    const char* name;
    Bytes frame;
    std::size_t hiddenFrom;
    std::size_t hiddenCount;
};

// What is hidden depends on the frame's meaning, not on its bytes: 0x4B57 is masked when written
// to a password register and shown when written as the setpoint. A manager password fills bytes 4
// to 7, a register value bytes 4 and 5. The last case belongs to neither protocol and is traced as
// it is.
TEST(BusDispatcherTest, TraceHidesThePasswordBytes) {
    const std::vector<TraceCase> cases = {
        {"manager password", passwordRequest(1, "KWLM"), 4, 4},
        {"module password, first word", modbusWrite(3, kRegUpgradePassword1, 0x4B57), 4, 2},
        {"module password, second word", modbusWrite(3, kRegUpgradePassword2, 0x4C4D), 4, 2},
        {"upgrade request", modbusWrite(3, kRegUpgradeRequest, 0x7301), 0, 0},
        {"setpoint", modbusWrite(3, kRegVset, 0x4B57), 0, 0},
        {"manager status", {0x01, 0x07, 0x52, 0xA1, 0x70, 0x11, 0xC1}, 0, 0},
        {"password bytes with a bad crc", {0x4B, 0x57, 0x4C, 0x4D}, 0, 0},
    };
    for (const TraceCase& c : cases) {
        std::string expected;
        for (std::size_t k = 0; k < c.frame.size(); ++k) {
            // A space, two hex digits and the terminating zero fill the four characters exactly.
            char item[4];
            std::snprintf(item, sizeof item, " %02X", c.frame[k]);
            const bool hidden = k >= c.hiddenFrom && k < c.hiddenFrom + c.hiddenCount;
            // A hidden byte takes three characters like a shown one, so the trace still tells the
            // frame's length and the position of each byte.
            expected += hidden ? " **" : item;
        }
        EXPECT_EQ(traceHex(c.frame), expected) << c.name;
    }
}

}  // namespace
}  // namespace qm4200::sim
