// The bus line of the link fuzz targets: a serial port whose reads give the
// fuzz input's bytes, and a virtual clock, so that no real time passes.
//
// The input is read as bursts: a length byte n, then the n bytes the line
// carries (fewer when the input ends first). After a burst the line is silent
// for one read (get_byte gives kNoByte), except after a burst of 255 bytes,
// which the next burst continues at once, so that a reply can be longer than
// one burst. Once the input is used up every read gives kNoByte.
//
// Writes are not checked, only counted. The bytes read are kept per run of
// reads between two writes (one reply, with what followed it), so a target
// can compare what a call made of a reply with the bytes it read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bus/link_core.h"
#include "bus/serial_port.h"
#include "fuzz_check.h"

namespace qm4200::fuzz {

// A burst of this length goes on without a silence after it.
constexpr std::size_t kJoinedBurst = 255;

class FuzzClock final : public LinkClock {
  public:
    std::chrono::milliseconds now() const override { return now_; }
    bool sleepFor(std::chrono::milliseconds wait) override {
        if (stopped()) return false;
        now_ += wait;
        return true;
    }
    void advance(std::chrono::milliseconds by) { now_ += by; }

  private:
    std::chrono::milliseconds now_{0};
};

class LinePort final : public SerialPort {
  public:
    // The port's wait for a byte before a read gives kNoByte.
    static constexpr std::chrono::milliseconds kByteTimeout{50};

    LinePort(std::span<const std::uint8_t> line, FuzzClock& clock) : line_(line), clock_(clock) {}

    // True while the input holds bytes not yet read.
    bool hasInput() const { return at_ < line_.size() || burstLeft_ > 0; }
    // The bytes read since the last write, in order.
    const std::vector<std::uint8_t>& sinceWrite() const {
        return reads_.empty() || newRead_ ? none_ : reads_.back();
    }
    // Every read: the bytes of each run of reads between two writes, in order.
    const std::vector<std::vector<std::uint8_t>>& reads() const { return reads_; }
    // True when the last read gave kNoByte.
    bool lastReadSilent() const { return lastReadSilent_; }
    std::size_t writeCount() const { return writes_; }
    Parity parity() const { return parity_; }

    ComPortList list_comports() override { return {}; }
    int open_comport(const std::string&) override { return 0; }
    int close_comport() override { return 0; }
    bool isOpen() const override { return true; }

    int put_buffer(const std::uint8_t*, std::size_t) override { return wrote(); }
    int put_byte(std::uint8_t) override { return wrote(); }
    int get_byte() override {
        if (newRead_) reads_.emplace_back();
        newRead_ = false;
        const int byte = nextByte();
        lastReadSilent_ = byte == kNoByte;
        if (lastReadSilent_) {
            clock_.advance(kByteTimeout);
        } else {
            reads_.back().push_back(static_cast<std::uint8_t>(byte));
        }
        return byte;
    }
    void set_parity_mark(int on) override { parity_ = on ? Parity::Mark : Parity::Space; }
    void set_parity_even() override { parity_ = Parity::Even; }

  private:
    int wrote() {
        ++writes_;
        newRead_ = true;
        clock_.advance(std::chrono::milliseconds{1});
        return 0;
    }

    int nextByte() {
        for (;;) {
            if (burstLeft_ > 0) {
                --burstLeft_;
                if (at_ < line_.size()) return line_[at_++];
                burstLeft_ = 0;
                return kNoByte;
            }
            if (silenceDue_) {
                silenceDue_ = false;
                return kNoByte;
            }
            if (at_ >= line_.size()) return kNoByte;
            burstLeft_ = line_[at_++];
            silenceDue_ = burstLeft_ != kJoinedBurst;
        }
    }

    std::span<const std::uint8_t> line_;
    FuzzClock& clock_;
    std::size_t at_ = 0;
    std::size_t burstLeft_ = 0;
    bool silenceDue_ = false;
    bool lastReadSilent_ = false;
    bool newRead_ = true;
    std::vector<std::vector<std::uint8_t>> reads_;
    const std::vector<std::uint8_t> none_;
    std::size_t writes_ = 0;
    Parity parity_ = Parity::Even;
};

// CRC-16/MODBUS computed bit by bit, apart from the table-driven crc16 the
// code under test uses, so the targets judge frames by a second method.
inline std::uint16_t bitwiseCrc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

}  // namespace qm4200::fuzz
