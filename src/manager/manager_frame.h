// The upgrade manager's frames on the bus: the frame layout and its CRC, the
// two ways a frame is sent (address byte at mark parity, the rest at space
// parity), the reply gathered and judged, the request-and-reply exchange with
// its tries, and the one-line dump and trace of frames.
//
// A frame: address, length (of the whole frame), command letter, payload, CRC
// high byte, CRC low byte. The CRC is the Modbus CRC-16 over everything before
// it, carried high byte first.
//
// Every operation here says what became of it as a ManagerResult
// (manager/manager_result.h), the manager link's one result type.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bus/link_core.h"
#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "manager/manager_result.h"

namespace qm4200 {

// Frame sizes and positions.
constexpr std::size_t kMinFrameLength = 5;
constexpr std::size_t kMaxFrameLength = 255;
constexpr std::size_t kFrameAddress = 0;
constexpr std::size_t kFrameLength = 1;
constexpr std::size_t kFrameLetter = 2;
constexpr std::size_t kFrameOperation = 3;
// Every reply is gathered into a buffer of this size.
constexpr std::size_t kManagerReplyCapacity = 100;

// Bus addresses: every device on the line, and this system (replies carry it).
constexpr std::uint8_t kEveryDevice = 0xFF;
constexpr std::uint8_t kOwnAddress = 0x00;

// Command letters and the operations of requests to one device.
constexpr std::uint8_t kLetterRead = 'R';
constexpr std::uint8_t kLetterWrite = 'W';
constexpr std::uint8_t kOpPresence = 0x02;   // are you there
constexpr std::uint8_t kOpStatus = 0xA1;     // a target's status byte
constexpr std::uint8_t kOpWrite = 0xA3;      // a command value for a target
constexpr std::uint8_t kOpDataBlock = 0xA4;  // one block of a firmware image
constexpr std::uint8_t kOpPassword = 0xA5;   // the upgrade password
constexpr std::uint8_t kOpTargets = 0xA6;    // the target letters served

// A request is built in a buffer that holds any frame; a reply is gathered
// into the smaller reply buffer. The operations below take either as a span
// and never touch a byte outside it, whatever the length byte says.
using ManagerFrame = std::array<std::uint8_t, kMaxFrameLength>;
using ManagerReply = std::array<std::uint8_t, kManagerReplyCapacity>;

// What the operations run on: the port, the process console for their lines
// and the clock their waits go through. The clock also carries the stop: once
// it reports stopped, no frame goes out and every exchange gives Stopped.
//
// While fastLink points to a set flag, exchange reads from right after each
// request and a reply ends with its last byte (the fast link); unset, or the
// flag clear, the protocol's pace.
struct ManagerLink {
    SerialPort& port;
    ProcessConsole& console;
    LinkClock& clock;
    const std::atomic<bool>* fastLink = nullptr;
    // A password frame went out and no exchange has had a good reply since:
    // its late echo may still be on its way, so whatever is taken off the
    // line before a frame shows as "**" in the trace.
    bool passwordUnsettled = false;

    LinkPace pace() const {
        return fastLink != nullptr && fastLink->load() ? LinkPace::Fast : LinkPace::Protocol;
    }
};

// A reply judged Okay is as long as its length byte says.
constexpr std::size_t goodReplyLength(std::span<const std::uint8_t> reply) {
    return reply.size() > kFrameLength ? reply[kFrameLength] : 0;
}

// Tries of one exchange, and the wait between sending a request and reading its reply.
constexpr int kExchangeTries = 3;
constexpr std::chrono::milliseconds kManagerReplyWait{50};

// Fills in the CRC of a frame whose length byte is 5 or more and fits in
// frame; leaves any other frame unchanged.
void setFrameCrc(std::span<std::uint8_t> frame);
// True when the length byte is 5 or more, fits in frame, and the two bytes
// before the end hold the CRC of the bytes before them.
bool checkFrameCrc(std::span<const std::uint8_t> frame);

// sendFrame, sendBlockFrame and readReply are the pieces of one exchange: the
// caller holds port.beginExchange() around a request and its reply.
//
// Both send forms first take off the line, without waiting, whatever is
// already waiting in the port's input: a late reply, or on an adapter with
// local echo the echo of a frame sent without reading a reply, so that it
// cannot open the reply to this frame. At most kMaxClearedBytes go; a line
// that keeps sending still lets the frame out. What they take is traced on
// the link's console as the Modbus master traces it (drainWaitingBytes), a
// line per 100 bytes, every byte as "**" while link.passwordUnsettled;
// sending a password frame sets it.
constexpr std::size_t kMaxClearedBytes = 4 * kManagerReplyCapacity;

// The byte-by-byte form, for every request but the data block: fills in the
// CRC, writes byte 0 at mark parity and the rest one byte at a time at space
// parity (the port pauses 1 ms after each). Gives Okay, or BadFrame with
// nothing taken off the line and nothing sent when the length byte is below 5
// or beyond frame.
ManagerResult sendFrame(ManagerLink& link, std::span<std::uint8_t> frame);
// The block form, for the data block: fills in the CRC, writes byte 0 as a
// block of one at mark parity, then the rest as one block at space parity.
// Gives Okay, or BadFrame with nothing taken off the line and nothing sent
// when the length byte is below 5 or beyond frame.
ManagerResult sendBlockFrame(ManagerLink& link, std::span<std::uint8_t> frame);

// Judges a reply of received bytes stored in buffer; overflowed tells that
// more came than the buffer holds. The first rule that applies gives the
// result: NoReply when nothing came, then TooLong, NotForUs, BadLength,
// BadCrc; otherwise the reply is good: Okay, its length that of its length
// byte (goodReplyLength).
ManagerResult judgeManagerReply(std::span<const std::uint8_t> buffer, std::size_t received,
                                bool overflowed);

// Where a reply frame ends, from its first bytes (for the fast link): after
// its length byte's count of bytes, with its CRC. A frame not addressed to
// this system (the echo of a request, another device's frame) or with a
// length byte below 5: WaitForSilence.
FrameCheck managerFrameCheck(std::span<const std::uint8_t> bytes);

// Sets bytes 0 and 1 of buffer to 0, gathers the reply into buffer until the
// line is silent and judges it. A reply longer than the buffer keeps its first
// bytes in the buffer; the rest, up to 255 bytes more, is read and dropped so
// that it does not open the next reply, and the result is TooLong.
//
// With request, the frame just sent (its length byte's count of bytes), a
// line with local echo is read too: when the bytes gathered begin with an
// exact copy of the request, only what follows the copy is the reply. It is
// moved to the buffer's start and judged alone, the bytes it vacates are set
// to 0, and an echo with nothing after it is NoReply with bytes 0 and 1 at
// 0. The echo takes its share of the buffer: when the echo and the reply do
// not fit in it together, the result is TooLong. A request longer than
// the buffer, or of no valid length, is never taken for an echo.
//
// With fastClock, the fast link: the first byte gets the fixed wait the
// request was not given (kManagerReplyWait) on top of its own time-out, and
// the reply ends with its last byte (gatherFrame with managerFrameCheck, its
// waits through fastClock).
//
// A result that is no good reply becomes PortFailed when the port is lost
// (SerialPort::lost) by the end of the gathering.
ManagerResult readReply(SerialPort& port, std::span<std::uint8_t> buffer,
                        std::span<const std::uint8_t> request = {}, LinkClock* fastClock = nullptr);

// Up to three tries of: send the request (the block form for a data block),
// wait 50 ms (not on the fast link, whose reading starts at once), read the
// reply (past the request's local echo, see readReply);
// stops after the first good reply, and at PortFailed, as a lost port takes
// no further try. Gives the last try's result. Holds the port's exchange lock
// for each try. Once the link is stopped no try starts and a wait in progress
// ends; the result is then Stopped with the reply buffer reading as empty, as
// it is when a stop leaves the last try with no reply. A good reply to a
// frame other than a password frame clears link.passwordUnsettled.
ManagerResult exchange(ManagerLink& link, std::span<std::uint8_t> request,
                       std::span<std::uint8_t> reply);

// Frame positions a dump must not show, with the CRC bytes, which derive from
// them: hidden bytes show as "**" in the hexadecimal part and '*' in the
// payload part.
struct HiddenBytes {
    std::size_t first = 0;
    std::size_t count = 0;
};
// The four password characters of a password request.
constexpr HiddenBytes kPasswordBytes{4, 4};
// What a dump of frame hides: the password bytes of a password request, else nothing.
HiddenBytes secretBytesOf(std::span<const std::uint8_t> frame);

// One dump line: at most 150 characters.
constexpr std::size_t kFrameDumpCapacity = 150;
using FrameDump = FixedText<kFrameDumpCapacity>;

// The frame as one line: each byte up to the length byte's count (and within
// frame) as two hexadecimal digits, the command letter as its character (a
// control character in its escaped form of bus/printable_text.h, such as
// "\x1B"; a byte of 0x80 or above as '.'), each followed by a blank, until the
// line has 149 characters or more; one more blank; then, while the line has
// fewer than 149 characters, the payload bytes as characters (0x21 to 0x7E as
// themselves, others as '.'). The limits count the characters of the line, an
// escaped letter's four as four. A frame whose length byte is 0 dumps as one
// blank.
FrameDump frameDump(std::span<const std::uint8_t> frame, HiddenBytes hidden = {});

// Writes "<request dump> | <reply dump> | <label>\r\n" to the console. The
// password of a password request (and anything of it a reply might echo)
// never shows. A label is cut after 64 characters.
void traceExchange(ProcessConsole& console, std::span<const std::uint8_t> request,
                   std::span<const std::uint8_t> reply, std::string_view label);

}  // namespace qm4200
