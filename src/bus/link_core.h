// What both bus protocols share on the one serial port: gathering a reply
// until the line falls silent into a fixed buffer, the hexadecimal text of
// trace lines, and the clock every wait of the bus work goes through.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bus/process_console.h"
#include "bus/run_flag.h"
#include "bus/serial_port.h"

namespace qm4200 {

// Time and waiting for the bus work. The program uses SystemLinkClock; tests use
// a virtual clock on which a wait costs no real time. With a run flag set, a
// clear of the flag ends every wait at once and stopped() turns true, after
// which no exchange starts.
class LinkClock {
  public:
    virtual ~LinkClock() = default;

    // Time since an arbitrary start, never going back.
    virtual std::chrono::milliseconds now() const = 0;
    // Waits for wait; false when the run flag was or became cleared, which
    // ends the wait early.
    virtual bool sleepFor(std::chrono::milliseconds wait) = 0;

    void setRunFlag(const RunFlag& running) { running_ = &running; }
    bool stopped() const { return running_ != nullptr && !running_->isSet(); }

  protected:
    const RunFlag* runFlag() const { return running_; }

  private:
    const RunFlag* running_ = nullptr;
};

class SystemLinkClock final : public LinkClock {
  public:
    std::chrono::milliseconds now() const override;
    bool sleepFor(std::chrono::milliseconds wait) override;
};

// Reads bytes with get_byte into buffer until a read brings no byte (the port
// gives none after 50 ms of silence) or the buffer is full; a full buffer ends
// the gathering without a further read, so whatever follows stays on the line.
// Gives the number of bytes stored.
std::size_t gatherReply(SerialPort& port, std::span<std::uint8_t> buffer);

// What the bytes gathered so far make of a reply whose end its first bytes
// tell (a frame of a known length):
//  - More: fewer bytes than the frame's length;
//  - Whole: exactly the frame's length, with a good CRC;
//  - WaitForSilence: a frame whose CRC fails, bytes past the frame's end, or
//    bytes whose length cannot be told; only the line's silence ends them.
enum class FrameCheck { More, Whole, WaitForSilence };
using FrameChecker = FrameCheck (*)(std::span<const std::uint8_t> bytes);

// How the bus protocols wait for a reply. At the protocol's pace a fixed wait
// follows the request and the reply ends with the silence after it; on the fast
// link the reading starts at once and the reply ends with its last byte.
enum class LinkPace { Protocol, Fast };

// gatherReply for the fast link: reads from right after the request, with the
// fixed wait the protocol would have made (skippedWait) added to the time-out
// for the first byte, so a silent device is given as long as at the protocol's
// pace (the part of the wait shorter than a byte time-out goes through clock;
// a stop ends it with nothing gathered). Ends as soon as check finds a whole
// frame and nothing more is waiting in the port's input. When check says
// WaitForSilence, or more bytes are already waiting after a whole frame (a
// tail still coming), it goes on as gatherReply does until the line falls
// silent, so a late tail is never taken for the next reply. Gives the number
// of bytes stored.
//
// With echo, the request as it went out: on a line with local echo the
// bytes gathered open with an exact copy of it, and check judges only what
// follows the copy (while the bytes may still be the copy, the frame is not
// whole). Bytes that differ from the copy are judged from their start.
std::size_t gatherFrame(SerialPort& port, LinkClock& clock, std::span<std::uint8_t> buffer,
                        FrameChecker check, std::chrono::milliseconds skippedWait,
                        std::span<const std::uint8_t> echo = {});

// Reads and drops bytes until a read brings no byte or limit bytes have been
// dropped. Gives the number dropped.
std::size_t drainReply(SerialPort& port, std::size_t limit);

// Takes the bytes already waiting in the port's input (get_waiting_byte),
// without waiting for more, into buffer until none is waiting or the buffer is
// full. Gives the number taken; a full buffer may leave more waiting.
std::size_t takeWaitingBytes(SerialPort& port, std::span<std::uint8_t> buffer);

// The most bytes one line of drainWaitingBytes shows.
constexpr std::size_t kMaxDrainLineBytes = 256;

// Takes off the line what is already waiting in the port's input before a
// request goes out (a late reply, the echo of a frame whose reply was not
// read), so it cannot open the request's reply, and traces it on console:
// up to lineBytes (at most kMaxDrainLineBytes) a line, each byte as two
// upper-case hexadecimal digits after a blank, or as "**" when mask is set:
//     "drained: 03 06 05 E4 73 01 2C 23\r\n"
// At most maxLines full lines go, so a line that keeps sending still lets the
// request out. Gives the number of bytes taken.
std::size_t drainWaitingBytes(SerialPort& port, ProcessConsole& console, std::size_t lineBytes,
                              int maxLines, bool mask);

// A text built in a fixed buffer, such as a trace line: what does not fit is
// cut, nothing is allocated.
template <std::size_t Capacity>
class FixedText {
  public:
    void append(char c) {
        if (length_ < Capacity) chars_[length_++] = c;
    }
    void append(std::string_view text) {
        for (const char c : text) append(c);
    }
    // The byte as two upper-case hexadecimal digits ("%02X").
    void appendHexDigits(std::uint8_t byte) {
        constexpr std::string_view kDigits = "0123456789ABCDEF";
        append(kDigits[byte >> 4]);
        append(kDigits[byte & 0x0F]);
    }
    // The byte as a trace shows it: two upper-case hexadecimal digits and a
    // blank ("%02X ").
    void appendHex(std::uint8_t byte) {
        appendHexDigits(byte);
        append(' ');
    }
    static constexpr std::size_t capacity() { return Capacity; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    std::string_view view() const { return {chars_.data(), length_}; }
    void clear() { length_ = 0; }

  private:
    std::array<char, Capacity> chars_{};
    std::size_t length_ = 0;
};

}  // namespace qm4200
