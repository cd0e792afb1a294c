// The upload of a firmware image to the primary target of qm4200-sim's upgrade
// manager (on a pseudo-terminal), in two measurements. Only the block phase is
// timed: from the first data block going out to the acknowledgement of the
// last, blocks of 32 bytes, each sent with cmdData exactly as the programming
// run sends it. The discovery, the password, the erase and its wait for the
// erased bit come before the clock starts; the final write and the image check
// come after it stops. The image the simulator stored (--image-dir) must equal
// the one sent.
//
// 1. 16 KiB at the protocol's pace, as bytes per second against the most the
//    protocol allows. One block cannot take less than its mandated waits: the
//    pause after each of the frame's two writes (address byte, then the rest),
//    the fixed wait before the reply is read, the reply's time on the wire
//    (nothing worth counting on a pseudo-terminal, 8 bytes of 11 bits on a real
//    19200 baud line) and the silence that ends the reading. The floor is 32
//    bytes over that time.
//
// 2. 64 KiB on the fast link, against a simulator that keeps the timing of a
//    19200 baud line (--wire-baud, with --proc-ms of processing before each
//    reply), as the time a block takes against the wire's limit: the request of
//    41 bytes and its reply of 8, 11 bits a byte, plus the processing time. The
//    same 64 KiB at the protocol's pace on the same emulated wire, measured in
//    the same run, gives the speed-up.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
constexpr std::size_t kFastImageBytes = 64 * 1024;
static_assert(kFastImageBytes % kMaxBlockBytes == 0, "the image is whole blocks");

// The emulated line of the fast link's measurement, and the manager's
// processing time before each reply there.
constexpr const char* kWireBaud = "19200";
constexpr int kProcessingMs = 2;
// A full data block's request: the frame's 9 bytes around its 32 data bytes.
constexpr int kBlockRequestBytes = 41;
constexpr double kFastTargetRatio = 1.15;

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
std::vector<std::uint8_t> makeImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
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
        const ManagerRead<std::uint8_t> status = cmdStatus(link, kManagerAddress, kTarget);
        if (status.okay() && (status.value & kStatusErased) != 0) return true;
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

// One block phase: the blocks' times, in order, and the image's size as stored.
struct Upload {
    std::vector<double> blockMs;
    double measuredMs = 0.0;
    std::size_t storedBytes = 0;
};

// Starts qm4200-sim with simOptions, makes target p ready for programming and
// uploads image on the protocol's pace or the fast link. Nothing when a step
// failed, after saying why.
std::optional<Upload> uploadToSimulator(const std::vector<std::string>& simOptions,
                                        const std::vector<std::uint8_t>& image, bool fast) {
    const ScratchDirectory images;
    std::vector<std::string> options = {"--modules", "3", "--image-dir", images.path().string()};
    options.insert(options.end(), simOptions.begin(), simOptions.end());
    const Simulator simulator(options);
    if (!simulator.ready()) {
        std::fprintf(stderr, "qm4200-sim did not come up\n");
        return std::nullopt;
    }

    PosixSerialPort port;
    openQuietly(port, simulator.link());
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", simulator.link().c_str());
        return std::nullopt;
    }
    QuietConsole console;
    SystemLinkClock clock;
    const std::atomic<bool> fastLink{fast};
    ManagerLink link{port, console, clock, &fastLink};
    ManagerState state;
    const auto failed = [&](const char* what) {
        fail(what, console, simulator);
        return std::nullopt;
    };

    if (!findManager(link, state)) return failed("no manager found");
    const TargetLetters targets = cmdTargets(link, kManagerAddress).value;
    if (targets.view().find(kTarget) == std::string_view::npos) {
        return failed("the manager does not serve target p");
    }
    const UpgradePassword password = parseUpgradePassword(kPassword);
    if (cmdPassword(link, kManagerAddress, password) != ManagerResult::Okay) {
        return failed("the password was refused");
    }
    cmdWrite(link, kManagerAddress, kTarget, kWriteEnterBootloader);
    const ManagerRead<std::uint8_t> bootStatus = cmdStatus(link, kManagerAddress, kTarget);
    if (!bootStatus.okay() || (bootStatus.value & kStatusInBoot) == 0) {
        return failed("target p did not enter its bootloader");
    }
    cmdWrite(link, kManagerAddress, kTarget, kWriteErase);
    if (!waitForErased(link)) return failed("target p was not erased");

    const std::size_t blocks = image.size() / kMaxBlockBytes;
    Upload upload;
    upload.blockMs.reserve(blocks);
    const auto start = Clock::now();
    auto blockStart = start;
    for (std::size_t number = 0; number < blocks; ++number) {
        const std::span<const std::uint8_t> block(image.data() + number * kMaxBlockBytes,
                                                  kMaxBlockBytes);
        const ManagerRead<BlockAnswer> answer =
            cmdData(link, kManagerAddress, kTarget, static_cast<int>(number), block);
        const int next = answer.okay() ? answer.value.next : -1;
        const auto blockEnd = Clock::now();
        upload.blockMs.push_back(Milliseconds(blockEnd - blockStart).count());
        blockStart = blockEnd;
        if (next != static_cast<int>(number) + 1) {
            std::fprintf(stderr, "block %zu: acknowledged with %d\n", number, next);
            return failed("a block was not acknowledged");
        }
    }
    upload.measuredMs = Milliseconds(blockStart - start).count();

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
        return failed("image mismatch");
    }
    upload.storedBytes = stored.size();
    return upload;
}

void printBlocks(const char* what, const Upload& upload) {
    const auto [fastest, slowest] =
        std::minmax_element(upload.blockMs.begin(), upload.blockMs.end());
    const auto blocks = upload.blockMs.size();
    std::printf(
        "# %s: %.1f ms for %zu blocks, %.2f ms a block (fastest %.2f, slowest %.2f);"
        " the stored image is identical (%zu bytes)\n",
        what, upload.measuredMs, blocks, upload.measuredMs / static_cast<double>(blocks), *fastest,
        *slowest, upload.storedBytes);
}

// 16 KiB at the protocol's pace on a plain pseudo-terminal.
bool measureProtocolPace() {
    const std::optional<Upload> upload = uploadToSimulator({}, makeImage(kImageBytes), false);
    if (!upload) return false;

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
    printBlocks("measured", *upload);

    const double measuredRate = static_cast<double>(kImageBytes) * 1000.0 / upload->measuredMs;
    const double floorRate = blockBytes * 1000.0 / floorBlockMs;
    std::printf("upload 16 KiB: measured %.1f B/s / floor %.1f B/s = ratio %.3f (target >= %.2f)\n",
                measuredRate, floorRate, measuredRate / floorRate, kTargetThroughputRatio);
    std::fflush(stdout);
    return true;
}

// 64 KiB on the fast link and at the protocol's pace, both on the emulated wire.
bool measureFastLink() {
    const std::vector<std::string> wire = {"--wire-baud", kWireBaud, "--proc-ms",
                                           std::to_string(kProcessingMs)};
    const std::vector<std::uint8_t> image = makeImage(kFastImageBytes);
    const std::optional<Upload> fast = uploadToSimulator(wire, image, true);
    if (!fast) return false;
    const std::optional<Upload> protocol = uploadToSimulator(wire, image, false);
    if (!protocol) return false;

    const double blocks = static_cast<double>(fast->blockMs.size());
    const double byteMs = kBitsPerByte * 1000.0 / kLineBaud;
    const double wireBlockMs = (kBlockRequestBytes + kBlockReplyBytes) * byteMs;
    const double limitBlockMs = wireBlockMs + kProcessingMs;
    const double fastBlockMs = fast->measuredMs / blocks;
    const double protocolBlockMs = protocol->measuredMs / blocks;

    std::printf(
        "# against qm4200-sim --wire-baud %s --proc-ms %d: %.0f blocks of %zu bytes to target p\n",
        kWireBaud, kProcessingMs, blocks, kMaxBlockBytes);
    std::printf(
        "# wire limit of one block: (%d + %d) bytes x %d bits / %.0f baud = %.2f ms"
        " + processing %d ms = %.2f ms\n",
        kBlockRequestBytes, kBlockReplyBytes, kBitsPerByte, kLineBaud, wireBlockMs, kProcessingMs,
        limitBlockMs);
    printBlocks("fast link", *fast);
    printBlocks("protocol's pace", *protocol);
    std::printf(
        "upload 64 KiB fast link: measured %.2f ms / wire limit %.2f ms a block = ratio %.3f"
        " (target <= %.2f)\n",
        fastBlockMs, limitBlockMs, fastBlockMs / limitBlockMs, kFastTargetRatio);
    std::printf(
        "upload 64 KiB fast link: %.2f ms a block (%.1f s) against %.2f ms (%.1f s) at the"
        " protocol's pace = speed-up %.2f\n",
        fastBlockMs, fast->measuredMs / 1000.0, protocolBlockMs, protocol->measuredMs / 1000.0,
        protocolBlockMs / fastBlockMs);
    std::fflush(stdout);
    return true;
}

int run() {
    // The simulated manager reads its password from the environment at start.
    ::setenv(kUpgradePasswordVariable, kPassword, 1);
    if (!measureProtocolPace()) return 1;
    return measureFastLink() ? 0 : 1;
}

}  // namespace

int main() {
    return run();
}
