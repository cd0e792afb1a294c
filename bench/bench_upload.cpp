// The upload of a 16 KiB image to the primary target of qm4200-sim's upgrade
// manager (on a pseudo-terminal), as bytes per second against the most the
// protocol allows. Only the block phase is timed: from the first data block
// going out to the acknowledgement of the last, 512 blocks of 32 bytes, each
// sent with cmdData exactly as the programming run sends it. The discovery,
// the password, the erase and its wait for the erased bit come before the
// clock starts; the final write and the image check come after it stops.
//
// One block cannot take less than its mandated waits: the pause after each of
// the frame's two writes (address byte, then the rest), the fixed wait before
// the reply is read, the reply's time on the wire (nothing worth counting on a
// pseudo-terminal, 8 bytes of 11 bits on a real 19200 baud line) and the
// silence that ends the reading. The floor is 32 bytes over that time.
//
// The image the simulator stored (--image-dir) must equal the one sent.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bus/link_core.h"
#include "bus/posix_serial_port.h"
#include "core/upgrade_password.h"
#include "manager/discovery.h"
#include "manager/manager_commands.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"
#include "support/processes.h"

namespace {

using namespace qm4200;
using namespace qm4200::bench;
using qm4200::testing::readWholeFile;
using qm4200::testing::ScratchDirectory;
using qm4200::testing::Simulator;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The password this run gives both the simulated manager and the tool.
constexpr const char* kPassword = "KWLM";

constexpr std::size_t kImageBytes = 16 * 1024;
constexpr std::size_t kBlocks = kImageBytes / kMaxBlockBytes;
static_assert(kImageBytes % kMaxBlockBytes == 0, "the image is whole blocks");

// The manager takes slot 1 of the device table, hence bus address 1.
constexpr int kManagerAddress = 1;
constexpr char kTarget = 'p';

// The block form of a frame is two writes: the address byte, then the rest.
constexpr int kWritesPerBlock = 2;
// A block's reply: address, length, letter, status, next block (2 bytes), CRC (2 bytes).
constexpr int kBlockReplyBytes = 8;
// One byte on the line: start bit, 8 data bits, parity bit, stop bit.
constexpr int kBitsPerByte = 11;
constexpr double kLineBaud = 19200.0;

constexpr double kTargetThroughputRatio = 0.97;

// Discovery steps tried before giving up: a whole cycle is the C frame, the
// presence checks and the four calls.
constexpr int kDiscoverySteps = 24;
constexpr std::chrono::seconds kEraseLimit{30};
constexpr std::chrono::seconds kImageFileLimit{5};

// The trace of the exchanges is dropped: printing it would cost time of its
// own. The last line is kept to explain a failure.
class QuietConsole final : public ProcessConsole {
  public:
    void write(std::string_view text) override {
        if (!text.empty()) last_.assign(text);
    }
    const std::string& last() const { return last_; }

  private:
    std::string last_;
};

// Bytes that look like firmware rather than a pattern: a fixed linear
// congruential sequence, the same every run.
std::vector<std::uint8_t> makeImage() {
    std::vector<std::uint8_t> image(kImageBytes);
    std::uint32_t state = 0x4D2E3F1Bu;
    for (auto& byte : image) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

int fail(const char* what, const QuietConsole& console, const Simulator& simulator) {
    std::fprintf(stderr, "%s\n", what);
    if (!console.last().empty()) std::fprintf(stderr, "last trace: %s", console.last().c_str());
    const std::string log = readWholeFile(simulator.scratch() / "sim.err");
    if (!log.empty()) std::fprintf(stderr, "qm4200-sim said:\n%s", log.c_str());
    return 1;
}

// Runs discovery steps until the manager holds slot 1.
bool findManager(ManagerLink& link, ManagerState& state) {
    for (int step = 0; step < kDiscoverySteps; ++step) {
        discoveryStep(link, state);
        if (state.deviceTable[0].identity[0] != 0) {
            state.managerAddress = kManagerAddress;
            return true;
        }
    }
    return false;
}

bool waitForErased(ManagerLink& link) {
    const auto deadline = Clock::now() + kEraseLimit;
    while (Clock::now() < deadline) {
        const int status = cmdStatus(link, kManagerAddress, kTarget);
        if (status >= 0 && (status & kStatusErased) != 0) return true;
    }
    return false;
}

// The image file appears once the manager has taken the final write.
std::string storedImage(const std::filesystem::path& path) {
    const auto deadline = Clock::now() + kImageFileLimit;
    while (!std::filesystem::exists(path) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readWholeFile(path);
}

int run() {
    // The simulated manager reads its password from the environment at start.
    ::setenv(kUpgradePasswordVariable, kPassword, 1);
    const ScratchDirectory images;
    const Simulator simulator({"--modules", "3", "--image-dir", images.path().string()});
    if (!simulator.ready()) {
        std::fprintf(stderr, "qm4200-sim did not come up\n");
        return 1;
    }

    PosixSerialPort port;
    openQuietly(port, simulator.link());
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", simulator.link().c_str());
        return 1;
    }
    QuietConsole console;
    SystemLinkClock clock;
    ManagerLink link{port, console, clock};
    ManagerState state;

    if (!findManager(link, state)) return fail("no manager found", console, simulator);
    const TargetLetters targets = cmdTargets(link, kManagerAddress);
    if (targets.view().find(kTarget) == std::string_view::npos) {
        return fail("the manager does not serve target p", console, simulator);
    }
    const UpgradePassword password = parseUpgradePassword(kPassword);
    if (cmdPassword(link, kManagerAddress, password) != ManagerResult::Okay) {
        return fail("the password was refused", console, simulator);
    }
    cmdWrite(link, kManagerAddress, kTarget, kWriteEnterBootloader);
    const int bootStatus = cmdStatus(link, kManagerAddress, kTarget);
    if (bootStatus < 0 || (bootStatus & kStatusInBoot) == 0) {
        return fail("target p did not enter its bootloader", console, simulator);
    }
    cmdWrite(link, kManagerAddress, kTarget, kWriteErase);
    if (!waitForErased(link)) return fail("target p was not erased", console, simulator);

    const std::vector<std::uint8_t> image = makeImage();
    std::vector<double> blockMs;
    blockMs.reserve(kBlocks);
    int status = -1;
    const auto start = Clock::now();
    auto blockStart = start;
    for (std::size_t number = 0; number < kBlocks; ++number) {
        const std::span<const std::uint8_t> block(image.data() + number * kMaxBlockBytes,
                                                  kMaxBlockBytes);
        const int next =
            cmdData(link, kManagerAddress, kTarget, static_cast<int>(number), block, status);
        const auto blockEnd = Clock::now();
        blockMs.push_back(Milliseconds(blockEnd - blockStart).count());
        blockStart = blockEnd;
        if (next != static_cast<int>(number) + 1) {
            std::fprintf(stderr, "block %zu: acknowledged with %d\n", number, next);
            return fail("a block was not acknowledged", console, simulator);
        }
    }
    const double measuredMs = Milliseconds(blockStart - start).count();

    cmdWrite(link, kManagerAddress, kTarget, kWriteImageComplete);
    const std::string stored = storedImage(images.path() / "p.bin");
    cmdWrite(link, kManagerAddress, kTarget, kWriteLeaveBootloader);
    const bool identical =
        stored.size() == image.size() &&
        std::equal(image.begin(), image.end(), stored.begin(), [](std::uint8_t sent, char kept) {
            return sent == static_cast<std::uint8_t>(kept);
        });
    if (!identical) {
        std::fprintf(stderr, "the stored image (%zu bytes) differs from the one sent\n",
                     stored.size());
        return fail("image mismatch", console, simulator);
    }

    const double pausesMs = kWritesPerBlock * Milliseconds(kWritePause).count();
    const double replyWaitMs = Milliseconds(kManagerReplyWait).count();
    const double silenceMs = Milliseconds(kByteTimeout).count();
    // A pseudo-terminal hands the reply over at once.
    const double ptyWireMs = 0.0;
    const double lineWireMs = kBlockReplyBytes * kBitsPerByte * 1000.0 / kLineBaud;
    const double floorBlockMs = pausesMs + replyWaitMs + ptyWireMs + silenceMs;
    const double lineBlockMs = pausesMs + replyWaitMs + lineWireMs + silenceMs;
    const double blockBytes = static_cast<double>(kMaxBlockBytes);

    std::printf("# against qm4200-sim on a pseudo-terminal: %zu blocks of %zu bytes to target p\n",
                kBlocks, kMaxBlockBytes);
    std::printf(
        "# one block: write pauses %d x %.0f ms + reply wait %.0f ms + reply on the wire %.1f ms"
        " + closing silence %.0f ms = %.1f ms\n",
        kWritesPerBlock, Milliseconds(kWritePause).count(), replyWaitMs, ptyWireMs, silenceMs,
        floorBlockMs);
    std::printf(
        "# on a real line at 19200 baud the reply's %d bytes take %.1f ms: %.1f ms a block,"
        " floor %.1f B/s\n",
        kBlockReplyBytes, lineWireMs, lineBlockMs, blockBytes * 1000.0 / lineBlockMs);
    const auto [fastest, slowest] = std::minmax_element(blockMs.begin(), blockMs.end());
    std::printf(
        "# measured: %.1f ms for %zu blocks, %.2f ms a block (fastest %.2f, slowest %.2f);"
        " the stored image is identical (%zu bytes)\n",
        measuredMs, kBlocks, measuredMs / static_cast<double>(kBlocks), *fastest, *slowest,
        stored.size());

    const double measuredRate = static_cast<double>(kImageBytes) * 1000.0 / measuredMs;
    const double floorRate = blockBytes * 1000.0 / floorBlockMs;
    std::printf("upload 16 KiB: measured %.1f B/s / floor %.1f B/s = ratio %.3f (target >= %.2f)\n",
                measuredRate, floorRate, measuredRate / floorRate, kTargetThroughputRatio);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main() {
    return run();
}
