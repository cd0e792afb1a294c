// Reply gathering and the system clock of the bus work.
#include "bus/link_core.h"

#include <algorithm>
#include <thread>

#include "bus/serial_port_core.h"

namespace qm4200 {

std::chrono::milliseconds SystemLinkClock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

bool SystemLinkClock::sleepFor(std::chrono::milliseconds wait) {
    if (runFlag() != nullptr) return runFlag()->sleepUnlessCleared(wait);
    std::this_thread::sleep_for(wait);
    return true;
}

namespace {

// The drained bytes' trace line opens with this label.
constexpr std::string_view kDrainedLabel = "drained:";

// Reads with read into buffer until it brings no byte value or the buffer is full.
std::size_t fillWith(SerialPort& port, int (SerialPort::*read)(), std::span<std::uint8_t> buffer) {
    std::size_t stored = 0;
    while (stored < buffer.size()) {
        const int byte = (port.*read)();
        // Anything but a byte value ends the reading, as silence does.
        if (byte < 0 || byte > 0xFF) break;
        buffer[stored++] = static_cast<std::uint8_t>(byte);
    }
    return stored;
}

// What check makes of the bytes gathered, past a local echo of the request
// that opens them. While they may still be that echo, More.
FrameCheck checkPastEcho(std::span<const std::uint8_t> gathered, FrameChecker check,
                         std::span<const std::uint8_t> echo) {
    const std::size_t common = std::min(gathered.size(), echo.size());
    const bool echoSoFar =
        !echo.empty() &&
        std::equal(echo.begin(), echo.begin() + static_cast<std::ptrdiff_t>(common),
                   gathered.begin());
    if (!echoSoFar) return check(gathered);
    if (gathered.size() <= echo.size()) return FrameCheck::More;
    return check(gathered.subspan(echo.size()));
}

}  // namespace

std::size_t gatherReply(SerialPort& port, std::span<std::uint8_t> buffer) {
    return fillWith(port, &SerialPort::get_byte, buffer);
}

std::size_t gatherFrame(SerialPort& port, LinkClock& clock, std::span<std::uint8_t> buffer,
                        FrameChecker check, std::chrono::milliseconds skippedWait,
                        std::span<const std::uint8_t> echo) {
    if (buffer.empty()) return 0;
    const auto isByte = [](int value) { return value >= 0 && value <= 0xFF; };
    // The first byte gets the byte time-out and the skipped wait: whole
    // time-outs as further reads, which end as soon as a byte comes, and
    // the rest as a wait after which a byte must be there already.
    int first = port.get_byte();
    for (auto left = skippedWait; !isByte(first) && left > std::chrono::milliseconds(0);
         left -= kByteTimeout) {
        if (left >= kByteTimeout) {
            first = port.get_byte();
        } else {
            if (!clock.sleepFor(left)) return 0;
            first = port.get_waiting_byte();
        }
    }
    if (!isByte(first)) return 0;
    buffer[0] = static_cast<std::uint8_t>(first);
    std::size_t stored = 1;
    while (stored < buffer.size()) {
        const FrameCheck verdict = checkPastEcho(buffer.first(stored), check, echo);
        if (verdict == FrameCheck::WaitForSilence) break;
        const int byte = verdict == FrameCheck::Whole ? port.get_waiting_byte() : port.get_byte();
        if (!isByte(byte)) return stored;
        buffer[stored++] = static_cast<std::uint8_t>(byte);
        // Bytes past a whole frame: the rest of them ends with the silence.
        if (verdict == FrameCheck::Whole) break;
    }
    return stored + gatherReply(port, buffer.subspan(stored));
}

std::size_t drainReply(SerialPort& port, std::size_t limit) {
    std::size_t dropped = 0;
    while (dropped < limit) {
        const int byte = port.get_byte();
        if (byte < 0 || byte > 0xFF) break;
        ++dropped;
    }
    return dropped;
}

std::size_t takeWaitingBytes(SerialPort& port, std::span<std::uint8_t> buffer) {
    return fillWith(port, &SerialPort::get_waiting_byte, buffer);
}

std::size_t drainWaitingBytes(SerialPort& port, ProcessConsole& console, std::size_t lineBytes,
                              int maxLines, bool mask) {
    std::array<std::uint8_t, kMaxDrainLineBytes> drained{};
    const std::span<std::uint8_t> chunk = std::span<std::uint8_t>(drained).first(
        std::clamp<std::size_t>(lineBytes, 1, drained.size()));
    std::size_t total = 0;
    for (int round = 0; round < maxLines; ++round) {
        const std::size_t taken = takeWaitingBytes(port, chunk);
        if (taken == 0) break;
        total += taken;
        FixedText<kDrainedLabel.size() + 3 * kMaxDrainLineBytes + 2> line;
        line.append(kDrainedLabel);
        for (std::size_t k = 0; k < taken; ++k) {
            line.append(' ');
            if (mask) {
                line.append("**");
            } else {
                line.appendHexDigits(chunk[k]);
            }
        }
        line.append("\r\n");
        console.write(line.view());
        if (taken < chunk.size()) break;
    }
    return total;
}

}  // namespace qm4200
