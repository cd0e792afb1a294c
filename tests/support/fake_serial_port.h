// A scripted serial port for unit tests: records every write, and answers each
// write with the next scripted reply or, when none is scripted, with what the
// responder makes of the bytes written. A read with nothing left gives no byte
// at once, so tests do not wait out the 50 ms silence.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/serial_port.h"

namespace qm4200::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeSerialPort final : public SerialPort {
  public:
    using Responder = std::function<std::optional<Bytes>(const Bytes& written)>;

    // The reply to the next write that finds no earlier scripted reply.
    void scriptReply(Bytes reply) {
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(reply));
    }
    // Bytes that are waiting before anything is written (a late reply).
    void preload(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        input_.insert(input_.end(), bytes.begin(), bytes.end());
    }
    void setResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    std::vector<Bytes> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Parity> parityOfWrites() const {
        std::lock_guard lock(mutex_);
        return parityOfWrites_;
    }
    std::size_t pendingInput() const {
        std::lock_guard lock(mutex_);
        return input_.size();
    }
    Parity parity() const {
        std::lock_guard lock(mutex_);
        return parity_;
    }
    void clearWrites() {
        std::lock_guard lock(mutex_);
        writes_.clear();
        parityOfWrites_.clear();
    }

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
        return openError_;
    }
    int close_comport() override {
        std::lock_guard lock(mutex_);
        portChanges_.push_back("close");
        open_ = false;
        return 0;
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
        if (!open_ || input_.empty()) return kNoByte;
        const int byte = input_.front();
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
    void record(Bytes written) {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        writes_.push_back(written);
        parityOfWrites_.push_back(parity_);
        std::optional<Bytes> reply;
        if (!scripted_.empty()) {
            reply = std::move(scripted_.front());
            scripted_.pop_front();
        } else if (responder_) {
            reply = responder_(written);
        }
        if (reply) input_.insert(input_.end(), reply->begin(), reply->end());
    }

    mutable std::mutex mutex_;
    bool open_ = true;
    Parity parity_ = Parity::Even;
    std::deque<Bytes> scripted_;
    Responder responder_;
    std::deque<std::uint8_t> input_;
    std::vector<Bytes> writes_;
    std::vector<Parity> parityOfWrites_;
    std::vector<ComPortEntry> listed_;
    int openError_ = 0;
    std::vector<std::string> portChanges_;
};

}  // namespace qm4200::testing
