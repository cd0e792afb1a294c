// Reply gathering and the system clock of the bus work.
#include "bus/link_core.h"

#include <thread>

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

}  // namespace

std::size_t gatherReply(SerialPort& port, std::span<std::uint8_t> buffer) {
    return fillWith(port, &SerialPort::get_byte, buffer);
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

}  // namespace qm4200
