// Cutting the byte stream received from the line into request frames of both
// protocols on the bus: Modbus RTU for the modules, and the upgrade manager's
// frames. Pure: bytes in, frames out; the caller measures the silences.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bytes.h"

namespace qm4200::sim {

// Silence that ends a frame of a length not known in advance: Modbus RTU ends
// a frame after 3.5 characters, 1.75 ms at 19200 baud; a little more is safe.
constexpr std::chrono::milliseconds kFrameSilence{3};
// The tool writes a manager request one byte at a time with a pause of 1 ms
// after each, and a data block as the address byte and then the rest, so a
// pause longer than Modbus allows may fall inside one frame. Bytes that can
// still grow into a manager frame wait this long for the rest; the tool reads
// its reply only 50 ms after its last byte, so the wait costs it nothing.
constexpr std::chrono::milliseconds kManagerFrameGap{40};

// Cuts received bytes into request frames. A frame whose end its first bytes
// tell is taken as soon as it is complete: a Modbus request of functions 1 to 6
// (8 bytes, CRC low byte first) and a manager frame (its length byte counts the
// whole frame, CRC high byte first). Anything else waits for the silence that
// ends a frame. Bytes that belong to no frame with a good CRC are dropped,
// which resynchronises on noise.
class RequestFramer {
  public:
    void append(std::span<const std::uint8_t> bytes);

    // The first complete frame of a known length among the bytes received,
    // dropping whatever came before it.
    std::optional<Bytes> takeRequest();

    // How long the line must stay silent before takeOnSilence: longer while
    // the bytes held may be the start of a manager frame.
    std::chrono::milliseconds silenceToEnd() const;

    // Called once the line has been silent: the bytes left form one frame when
    // some tail of them has a good Modbus CRC; the rest is dropped.
    std::optional<Bytes> takeOnSilence();

    bool empty() const { return buffer_.empty(); }

    // The bytes dropped since the last call.
    Bytes takeDropped();

  private:
    // The start of the first tail with a good Modbus CRC.
    std::optional<std::size_t> modbusTail() const;
    bool mayGrowIntoManagerFrame() const;
    void drop(std::size_t count);

    Bytes buffer_;
    Bytes dropped_;
};

}  // namespace qm4200::sim
