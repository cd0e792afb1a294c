// A scripted serial port for unit tests, running on a virtual clock.
//
// Requests. A request is the bytes of one frame, written in one block or byte
// by byte. A write at mark parity (a manager frame's address byte) or at even
// parity (a Modbus frame, which the master writes whole in one block) starts a
// new frame; writes at space parity continue the frame begun. Each request is
// answered once: at the first read after it, or when the next frame starts
// with no read in between (a Modbus broadcast, a manager frame that awaits no
// reply). The answer is the next scripted reply or, when none is scripted,
// what the responder makes of the request.
//
// Time. Each write moves the clock on by the port's 1 ms pause. A reply's
// bytes arrive when the request has been written, plus the delays scripted for
// them. A read gives the next byte that has arrived, or waits up to 50 ms of
// virtual time for the next one due, or gives no byte after 50 ms of virtual
// silence; no real time passes. With no port open a read gives no byte at once.
// get_waiting_byte gives the next byte that has arrived by now, never waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/serial_port.h"
#include "support/fake_clock.h"

namespace qm4200::testing {

using Bytes = std::vector<std::uint8_t>;

// One byte as it went onto the line.
struct WrittenByte {
    std::uint8_t value = 0;
    Parity parity = Parity::Even;
    bool operator==(const WrittenByte&) const = default;
};

inline const char* parityName(Parity parity) {
    switch (parity) {
        case Parity::Even:
            return "even";
        case Parity::Mark:
            return "mark";
        case Parity::Space:
            return "space";
    }
    return "?";
}

// Shown as "A5/space" in test failures.
inline std::ostream& operator<<(std::ostream& out, const WrittenByte& written) {
    constexpr const char* kDigits = "0123456789ABCDEF";
    return out << kDigits[written.value >> 4] << kDigits[written.value & 0x0F] << "/"
               << parityName(written.parity);
}

// Part of a reply: its bytes arrive this long after the part before them (the
// first part: after the end of the request).
struct ReplyPart {
    Bytes bytes;
    std::chrono::milliseconds after{0};
};

class FakeSerialPort final : public SerialPort {
  public:
    using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;

    // The port's wait for a byte and its pause after a write.
    static constexpr std::chrono::milliseconds kByteTimeout{50};
    static constexpr std::chrono::milliseconds kWritePause{1};

    // The reply to the next request that finds no earlier scripted reply.
    void scriptReply(Bytes reply) { scriptTimedReply({ReplyPart{std::move(reply)}}); }
    // The same, in parts that arrive with the gaps given.
    void scriptTimedReply(std::vector<ReplyPart> parts) {
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(parts));
    }
    // Bytes that are waiting before anything is written (a late reply).
    void preload(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        for (const std::uint8_t byte : bytes) arrive(byte, clock_.now());
    }
    // Answers every request for which no reply is scripted; nullopt stays silent.
    void setResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }

    // What was written, one entry per write call.
    std::vector<Bytes> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    // The parity of each write call.
    std::vector<Parity> parityOfWrites() const {
        std::lock_guard lock(mutex_);
        return parityOfWrites_;
    }
    // Every byte written, with the parity it went out with.
    std::vector<WrittenByte> bytesWithParity() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    // What was written, one entry per request (see above), the one still
    // being written included.
    std::vector<Bytes> requests() const {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> all = requests_;
        if (requestOpen_) all.push_back(openRequest_);
        return all;
    }
    // Write calls made by a thread that did not hold the exchange lock.
    std::size_t unlockedWrites() const {
        std::lock_guard lock(mutex_);
        return unlockedWrites_;
    }
    // Reply bytes not read yet, whether they have arrived or are still due.
    std::size_t pendingInput() const {
        std::lock_guard lock(mutex_);
        return input_.size();
    }
    Parity parity() const {
        std::lock_guard lock(mutex_);
        return parity_;
    }
    // Forgets what was written so far; a request not yet answered is answered first.
    void clearWrites() {
        std::lock_guard lock(mutex_);
        if (requestOpen_) answerOpenRequest();
        writes_.clear();
        parityOfWrites_.clear();
        bytes_.clear();
        requests_.clear();
        unlockedWrites_ = 0;
    }

    // The virtual clock the port runs on; hand it to the code under test as its clock.
    FakeClock& clock() { return clock_; }

    // The ports list_comports offers after "not connected".
    void setListedPorts(std::vector<ComPortEntry> ports) {
        std::lock_guard lock(mutex_);
        listed_ = std::move(ports);
    }
    // The error number the next opens fail with; 0 lets them succeed.
    void setOpenError(int error) {
        std::lock_guard lock(mutex_);
        openError_ = error;
    }
    // Every open and close in order: "open PATH" or "close".
    std::vector<std::string> portChanges() const {
        std::lock_guard lock(mutex_);
        return portChanges_;
    }

    ComPortList list_comports() override {
        std::lock_guard lock(mutex_);
        ComPortList list;
        list[0].text = kNotConnectedText;
        for (std::size_t k = 0; k < listed_.size() && k < kMaxListedPorts; ++k) {
            list[k + 1] = listed_[k];
        }
        return list;
    }
    int open_comport(const std::string& path) override {
        std::lock_guard lock(mutex_);
        portChanges_.push_back("open " + path);
        open_ = openError_ == 0;
        parity_ = Parity::Even;
        unplugged_ = false;
        clearLost();
        return openError_;
    }
    int close_comport() override {
        std::lock_guard lock(mutex_);
        if (requestOpen_) answerOpenRequest();
        portChanges_.push_back("close");
        open_ = false;
        unplugged_ = false;
        clearLost();
        return 0;
    }
    // The line goes as an unplugged adapter's does: the port is lost, writes
    // go nowhere and reads give no byte at once, until the next open or close.
    // Takes no lock, so a responder may call it while it answers a request.
    void unplug() {
        unplugged_ = true;
        markLost();
    }
    bool isOpen() const override {
        std::lock_guard lock(mutex_);
        return open_;
    }
    int put_buffer(const std::uint8_t* bytes, std::size_t count) override {
        record(Bytes(bytes, bytes + count));
        return 0;
    }
    int put_byte(std::uint8_t byte) override {
        record(Bytes{byte});
        return 0;
    }
    int get_byte() override {
        std::lock_guard lock(mutex_);
        if (!open_ || unplugged_) return kNoByte;
        if (requestOpen_) answerOpenRequest();
        // The responder may have pulled the plug while it answered.
        if (unplugged_) return kNoByte;
        const std::chrono::milliseconds now = clock_.now();
        if (input_.empty() || input_.front().at > now + kByteTimeout) {
            clock_.advance(kByteTimeout);
            return kNoByte;
        }
        if (input_.front().at > now) clock_.advance(input_.front().at - now);
        const int byte = input_.front().value;
        input_.pop_front();
        return byte;
    }
    int get_waiting_byte() override {
        std::lock_guard lock(mutex_);
        if (!open_ || unplugged_) return kNoByte;
        if (requestOpen_) answerOpenRequest();
        if (unplugged_ || input_.empty() || input_.front().at > clock_.now()) return kNoByte;
        const int byte = input_.front().value;
        input_.pop_front();
        return byte;
    }
    void set_parity_mark(int on) override {
        std::lock_guard lock(mutex_);
        parity_ = on ? Parity::Mark : Parity::Space;
    }
    void set_parity_even() override {
        std::lock_guard lock(mutex_);
        parity_ = Parity::Even;
    }

  private:
    struct Arrival {
        std::uint8_t value;
        std::chrono::milliseconds at;
    };

    void record(const Bytes& written) {
        std::lock_guard lock(mutex_);
        if (!open_ || unplugged_) return;
        if (parity_ != Parity::Space || !requestOpen_) {
            if (requestOpen_) answerOpenRequest();
            requestOpen_ = true;
            openRequest_.clear();
        }
        openRequest_.insert(openRequest_.end(), written.begin(), written.end());
        if (!ExchangeLock::heldByThisThread()) ++unlockedWrites_;
        writes_.push_back(written);
        parityOfWrites_.push_back(parity_);
        for (const std::uint8_t byte : written) bytes_.push_back({byte, parity_});
        clock_.advance(kWritePause);
        requestEnd_ = clock_.now();
    }

    void answerOpenRequest() {
        requestOpen_ = false;
        requests_.push_back(openRequest_);
        std::vector<ReplyPart> parts;
        if (!scripted_.empty()) {
            parts = std::move(scripted_.front());
            scripted_.pop_front();
        } else if (responder_) {
            if (std::optional<Bytes> reply = responder_(openRequest_)) {
                parts.push_back({std::move(*reply)});
            }
        }
        std::chrono::milliseconds at = requestEnd_;
        for (const ReplyPart& part : parts) {
            at += part.after;
            for (const std::uint8_t byte : part.bytes) arrive(byte, at);
        }
    }

    // Bytes arrive in order: none before the one queued ahead of it.
    void arrive(std::uint8_t byte, std::chrono::milliseconds at) {
        if (!input_.empty()) at = std::max(at, input_.back().at);
        input_.push_back({byte, at});
    }

    mutable std::mutex mutex_;
    FakeClock clock_;
    bool open_ = true;
    std::atomic<bool> unplugged_{false};
    Parity parity_ = Parity::Even;
    std::deque<std::vector<ReplyPart>> scripted_;
    Responder responder_;
    std::deque<Arrival> input_;
    bool requestOpen_ = false;
    Bytes openRequest_;
    std::chrono::milliseconds requestEnd_{0};
    std::vector<Bytes> requests_;
    std::vector<Bytes> writes_;
    std::vector<Parity> parityOfWrites_;
    std::vector<WrittenByte> bytes_;
    std::size_t unlockedWrites_ = 0;
    std::vector<ComPortEntry> listed_;
    int openError_ = 0;
    std::vector<std::string> portChanges_;
};

}  // namespace qm4200::testing
