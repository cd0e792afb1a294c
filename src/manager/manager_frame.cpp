// The manager's frames: CRC, sending, reply judging, the exchange and the dump.
#include "manager/manager_frame.h"

#include <algorithm>

#include "bus/crc16.h"
#include "bus/printable_text.h"

namespace qm4200 {
namespace {

// The length byte of frame when the frame fits in its buffer, otherwise 0.
std::size_t fittingLength(std::span<const std::uint8_t> frame) {
    if (frame.size() <= kFrameLength) return 0;
    const std::size_t length = frame[kFrameLength];
    return length <= frame.size() ? length : 0;
}

// The dump's hexadecimal part ends once the line has this many characters.
constexpr std::size_t kDumpLimit = 149;
// A label of a trace line is cut after this many characters.
constexpr std::size_t kMaxLabel = 64;
// Bytes of an overlong reply that are read and dropped after the buffer is full.
constexpr std::size_t kMaxDropped = kMaxFrameLength;
// What is taken off the line before a frame goes out is read, and traced, in
// chunks of this size.
constexpr std::size_t kClearChunk = kManagerReplyCapacity;
static_assert(kMaxClearedBytes % kClearChunk == 0 && kClearChunk <= kMaxDrainLineBytes);

// Takes off the line what is already waiting there, up to kMaxClearedBytes,
// and traces it; then notes whether frame, about to go out, carries the password.
void clearWaitingBytes(ManagerLink& link, std::span<const std::uint8_t> frame) {
    drainWaitingBytes(link.port, link.console, kClearChunk,
                      static_cast<int>(kMaxClearedBytes / kClearChunk), link.passwordUnsettled);
    if (secretBytesOf(frame).count > 0) link.passwordUnsettled = true;
}

// The length of the local echo of request that opens the received bytes of
// buffer: the request's length when they begin with all of its bytes, else 0.
std::size_t echoLength(std::span<const std::uint8_t> buffer, std::size_t received,
                       std::span<const std::uint8_t> request) {
    const std::size_t length = fittingLength(request);
    if (length < kMinFrameLength || received < length || received > buffer.size()) return 0;
    return std::equal(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(length),
                      buffer.begin())
               ? length
               : 0;
}

}  // namespace

void setFrameCrc(std::span<std::uint8_t> frame) {
    const std::size_t length = fittingLength(frame);
    if (length < kMinFrameLength) return;
    const std::uint16_t crc = crc16(frame.data(), length - 2);
    frame[length - 2] = crcHighByte(crc);
    frame[length - 1] = crcLowByte(crc);
}

bool checkFrameCrc(std::span<const std::uint8_t> frame) {
    const std::size_t length = fittingLength(frame);
    if (length < kMinFrameLength) return false;
    const std::uint16_t crc = crc16(frame.data(), length - 2);
    return frame[length - 2] == crcHighByte(crc) && frame[length - 1] == crcLowByte(crc);
}

ManagerResult sendFrame(ManagerLink& link, std::span<std::uint8_t> frame) {
    const std::size_t length = fittingLength(frame);
    if (length < kMinFrameLength) return ManagerResult::BadFrame;
    setFrameCrc(frame);
    clearWaitingBytes(link, frame);
    SerialPort& port = link.port;
    port.set_parity_mark(1);
    port.put_byte(frame[kFrameAddress]);
    port.set_parity_mark(0);
    for (std::size_t k = 1; k < length; ++k) port.put_byte(frame[k]);
    return ManagerResult::Okay;
}

ManagerResult sendBlockFrame(ManagerLink& link, std::span<std::uint8_t> frame) {
    const std::size_t length = fittingLength(frame);
    if (length < kMinFrameLength) return ManagerResult::BadFrame;
    setFrameCrc(frame);
    clearWaitingBytes(link, frame);
    SerialPort& port = link.port;
    port.set_parity_mark(1);
    port.put_buffer(frame.data(), 1);
    port.set_parity_mark(0);
    port.put_buffer(frame.data() + 1, length - 1);
    return ManagerResult::Okay;
}

ManagerResult judgeManagerReply(std::span<const std::uint8_t> buffer, std::size_t received,
                                bool overflowed) {
    received = std::min(received, buffer.size());
    if (received == 0) return ManagerResult::NoReply;
    if (overflowed) return ManagerResult::TooLong;
    if (buffer[kFrameAddress] != kOwnAddress) return ManagerResult::NotForUs;
    if (received <= kFrameLength || buffer[kFrameLength] != received) {
        return ManagerResult::BadLength;
    }
    if (!checkFrameCrc(buffer.first(received))) return ManagerResult::BadCrc;
    return ManagerResult::Okay;
}

FrameCheck managerFrameCheck(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return FrameCheck::More;
    if (bytes[kFrameAddress] != kOwnAddress) return FrameCheck::WaitForSilence;
    if (bytes.size() <= kFrameLength) return FrameCheck::More;
    const std::size_t length = bytes[kFrameLength];
    if (length < kMinFrameLength || bytes.size() > length) return FrameCheck::WaitForSilence;
    if (bytes.size() < length) return FrameCheck::More;
    return checkFrameCrc(bytes) ? FrameCheck::Whole : FrameCheck::WaitForSilence;
}

ManagerResult readReply(SerialPort& port, std::span<std::uint8_t> buffer,
                        std::span<const std::uint8_t> request, LinkClock* fastClock) {
    std::fill_n(buffer.begin(), std::min<std::size_t>(buffer.size(), 2), 0);
    const std::size_t requestLength = fittingLength(request);
    const std::span<const std::uint8_t> sent =
        requestLength >= kMinFrameLength ? request.first(requestLength) : request.first(0);
    const std::size_t gathered =
        fastClock != nullptr
            ? gatherFrame(port, *fastClock, buffer, managerFrameCheck, kManagerReplyWait, sent)
            : gatherReply(port, buffer);
    // A full buffer may have cut the reply: the rest is dropped, echo or not.
    const bool overflowed = gathered == buffer.size() && drainReply(port, kMaxDropped) > 0;
    std::size_t received = gathered;
    const std::size_t echo = echoLength(buffer, gathered, request);
    if (echo > 0) {
        const auto start = buffer.begin();
        const auto end = start + static_cast<std::ptrdiff_t>(gathered);
        std::copy(start + static_cast<std::ptrdiff_t>(echo), end, start);
        received = gathered - echo;
        std::fill(start + static_cast<std::ptrdiff_t>(received), end, 0);
    }
    // An echo alone is no reply; an echo that filled the buffer with more
    // after it is a reply too long for it.
    const ManagerResult result =
        echo > 0 && received == 0 ? (overflowed ? ManagerResult::TooLong : ManagerResult::NoReply)
                                  : judgeManagerReply(buffer, received, overflowed);
    // A reply whose port was lost on the way never comes whole.
    return result != ManagerResult::Okay && port.lost() ? ManagerResult::PortFailed : result;
}

ManagerResult exchange(ManagerLink& link, std::span<std::uint8_t> request,
                       std::span<std::uint8_t> reply) {
    const auto stopped = [reply] {
        std::fill_n(reply.begin(), std::min<std::size_t>(reply.size(), 2), 0);
        return ManagerResult::Stopped;
    };
    const bool dataBlock =
        request.size() > kFrameOperation && request[kFrameOperation] == kOpDataBlock;
    std::fill_n(reply.begin(), std::min<std::size_t>(reply.size(), 2), 0);
    ManagerResult result = ManagerResult::NoReply;
    for (int attempt = 0; attempt < kExchangeTries; ++attempt) {
        const auto lock = link.port.beginExchange();
        if (link.clock.stopped()) return stopped();
        const ManagerResult sent =
            dataBlock ? sendBlockFrame(link, request) : sendFrame(link, request);
        const LinkPace pace = link.pace();
        if (pace == LinkPace::Protocol && !link.clock.sleepFor(kManagerReplyWait)) {
            return stopped();
        }
        // A frame that did not go out has no echo to look for.
        const std::span<const std::uint8_t> sentFrame =
            sent == ManagerResult::Okay ? request : std::span<std::uint8_t>();
        result =
            readReply(link.port, reply, sentFrame, pace == LinkPace::Fast ? &link.clock : nullptr);
        if (result == ManagerResult::Okay) {
            // The line is in step again: a late echo of a password would have come by now.
            if (secretBytesOf(request).count == 0) link.passwordUnsettled = false;
            break;
        }
        if (result == ManagerResult::PortFailed) break;
    }
    // A stop that came while the last reply was gathered ended it as if nothing had come.
    return result == ManagerResult::NoReply && link.clock.stopped() ? ManagerResult::Stopped
                                                                    : result;
}

HiddenBytes secretBytesOf(std::span<const std::uint8_t> frame) {
    if (frame.size() > kFrameOperation && frame[kFrameOperation] == kOpPassword) {
        return kPasswordBytes;
    }
    return {};
}

FrameDump frameDump(std::span<const std::uint8_t> frame, HiddenBytes hidden) {
    const std::size_t length = frame.size() > kFrameLength ? frame[kFrameLength] : 0;
    const std::size_t shown = std::min(length, frame.size());
    const auto isHidden = [&](std::size_t k) {
        if (hidden.count == 0) return false;
        return (k >= hidden.first && k - hidden.first < hidden.count) || k + 2 == length ||
               k + 1 == length;
    };

    FrameDump dump;
    for (std::size_t k = 0; k < shown; ++k) {
        if (isHidden(k)) {
            dump.append("** ");
        } else if (k == kFrameLetter) {
            // A control character shows escaped, which takes at most three more
            // characters than a letter and so keeps the line within its capacity.
            // A byte of 0x80 or above is no character on its own: a full stop.
            const std::uint8_t letter = frame[k];
            dump.append(letter < 0x80 ? printableByte(letter).view() : std::string_view("."));
            dump.append(' ');
        } else {
            dump.appendHex(frame[k]);
        }
        if (dump.size() >= kDumpLimit) break;
    }
    const bool hexCut = dump.size() >= kDumpLimit;
    dump.append(' ');
    if (hexCut || length < 6) return dump;
    for (std::size_t k = kFrameOperation; k + 2 < length && k < frame.size(); ++k) {
        if (dump.size() >= kDumpLimit) break;
        const std::uint8_t byte = frame[k];
        if (isHidden(k)) {
            dump.append('*');
        } else {
            dump.append(byte >= 0x21 && byte <= 0x7E ? static_cast<char>(byte) : '.');
        }
    }
    return dump;
}

void traceExchange(ProcessConsole& console, std::span<const std::uint8_t> request,
                   std::span<const std::uint8_t> reply, std::string_view label) {
    const HiddenBytes secret = secretBytesOf(request);
    FixedText<2 * kFrameDumpCapacity + 6 + kMaxLabel + 2> line;
    line.append(frameDump(request, secret).view());
    line.append(" | ");
    line.append(frameDump(reply, secret).view());
    line.append(" | ");
    line.append(label.substr(0, kMaxLabel));
    line.append("\r\n");
    console.write(line.view());
}

}  // namespace qm4200
