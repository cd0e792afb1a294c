// Cutting the line's byte stream into Modbus and manager request frames.
#include "request_framer.h"

#include "manager_frame.h"
#include "rtu_server.h"

namespace qm4200::sim {
namespace {

// Functions whose requests are always kFixedRequestLength bytes long: read
// coils, discrete inputs, holding and input registers, write single coil and
// register.
bool hasFixedRequestLength(std::uint8_t function) {
    return function >= 1 && function <= 6;
}

}  // namespace

void RequestFramer::append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Nothing longer than one frame is worth keeping: the oldest bytes cannot
    // start a frame any more.
    if (buffer_.size() > kMaxFrameLength) {
        drop(buffer_.size() - kMaxFrameLength);
    }
}

std::optional<Bytes> RequestFramer::takeRequest() {
    const std::span<const std::uint8_t> held(buffer_);
    for (std::size_t start = 0; start + 1 < held.size(); ++start) {
        std::size_t length = 0;
        if (start + kFixedRequestLength <= held.size() && hasFixedRequestLength(held[start + 1]) &&
            hasValidCrc(held.subspan(start, kFixedRequestLength))) {
            length = kFixedRequestLength;
        } else if (const std::size_t claimed = held[start + kManagerAtLength];
                   start + claimed <= held.size() && isManagerFrame(held.subspan(start, claimed))) {
            length = claimed;
        } else {
            continue;
        }
        drop(start);
        Bytes request(buffer_.begin(), buffer_.begin() + length);
        buffer_.erase(buffer_.begin(), buffer_.begin() + length);
        return request;
    }
    return std::nullopt;
}

std::optional<std::size_t> RequestFramer::modbusTail() const {
    for (std::size_t start = 0; start + kMinFrameLength <= buffer_.size(); ++start) {
        if (hasValidCrc(std::span<const std::uint8_t>(buffer_).subspan(start))) {
            return start;
        }
    }
    return std::nullopt;
}

// Some byte could be a manager frame's address (requests never carry 0) whose
// length byte has not come yet or claims more bytes than have come.
bool RequestFramer::mayGrowIntoManagerFrame() const {
    for (std::size_t start = 0; start < buffer_.size(); ++start) {
        if (buffer_[start] == kManagerReplyAddress) {
            continue;
        }
        const std::size_t held = buffer_.size() - start;
        if (held == 1) {
            return true;
        }
        const std::size_t claimed = buffer_[start + kManagerAtLength];
        if (claimed >= kManagerMinLength && claimed > held) {
            return true;
        }
    }
    return false;
}

std::chrono::milliseconds RequestFramer::silenceToEnd() const {
    return !modbusTail() && mayGrowIntoManagerFrame() ? kManagerFrameGap : kFrameSilence;
}

std::optional<Bytes> RequestFramer::takeOnSilence() {
    if (const auto start = modbusTail()) {
        drop(*start);
        Bytes frame = std::move(buffer_);
        buffer_.clear();
        return frame;
    }
    drop(buffer_.size());
    return std::nullopt;
}

Bytes RequestFramer::takeDropped() {
    Bytes dropped = std::move(dropped_);
    dropped_.clear();
    return dropped;
}

void RequestFramer::drop(std::size_t count) {
    // Only kept for the verbose trace, so one frame's worth is plenty.
    if (dropped_.size() < kMaxFrameLength) {
        dropped_.insert(dropped_.end(), buffer_.begin(), buffer_.begin() + count);
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + count);
}

}  // namespace qm4200::sim
