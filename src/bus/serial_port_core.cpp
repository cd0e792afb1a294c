// The serial port's logic over the platform's device calls: the port list,
// open, close, reopen, the timed reads, the writes with their pause, the
// parity and the lost state.
#include "bus/serial_port_core.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bus/deadline.h"

namespace qm4200 {
namespace {

// The pause before a read that ended early is tried again.
constexpr std::chrono::milliseconds kReadAgainPause{1};

bool continuesUtf8Sequence(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string shortenedPortText(std::string_view text) {
    if (text.size() <= kMaxPortTextLength) return std::string(text);
    constexpr std::string_view kGap = "...";
    const std::size_t kept = kMaxPortTextLength - kGap.size();
    // head: the bytes kept from the start; tail: where the kept end begins.
    std::size_t head = kept / 2;
    std::size_t tail = text.size() - (kept - head);
    while (head > 0 && continuesUtf8Sequence(text[head])) --head;
    while (tail < text.size() && continuesUtf8Sequence(text[tail])) ++tail;
    return std::string(text.substr(0, head)) + std::string(kGap) + std::string(text.substr(tail));
}

SerialPortCore::SerialPortCore(std::vector<ExtraPort> extraPorts)
    : extraPorts_(std::move(extraPorts)) {}

ComPortList SerialPortCore::list_comports() {
    ComPortList list;
    list[0] = ComPortEntry{0, kNotConnectedText, ""};
    std::size_t next = 1;

    // The port this one holds is not offered: some systems refuse the probe's
    // second open of it anyway, others (Wine's pseudo-terminal ports) would not.
    const std::string held = isOpen() ? chosenPath() : std::string();
    auto offer = [&](ComPortEntry entry) {
        if (next > kMaxListedPorts) return;
        if (!held.empty() && sameDevice(entry.path, held)) return;
        if (!canOpen(entry.path)) return;
        list[next++] = std::move(entry);
    };

    for (const auto& extra : extraPorts_) offer({0, extra.text, extra.path});
    for (auto& port : systemPorts()) {
        const bool extra = std::any_of(
            extraPorts_.begin(), extraPorts_.end(),
            [this, &port](const ExtraPort& given) { return sameDevice(given.path, port.path); });
        if (extra) continue;
        offer({0, shortenedPortText(port.text), std::move(port.path), std::move(port.name)});
    }
    // list[next] keeps its empty text and ends the list.
    return list;
}

bool SerialPortCore::canOpen(const std::string& path) {
    const DeviceOpen probe = openDevice(path);
    if (probe.handle == kNoDevice) return false;
    closeDevice(probe.handle);
    return true;
}

int SerialPortCore::open_comport(const std::string& path) {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    closeHandleLocked();
    setChosenPath({});

    const std::string device = devicePath(path);
    const DeviceOpen opened = openDevice(device);
    if (opened.handle == kNoDevice) {
        tellOpenResult({device, opened.error});
        return opened.error;
    }
    adoptHandleLocked(opened.handle, device);
    setChosenPath(device);
    return 0;
}

int SerialPortCore::close_comport() {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    setChosenPath({});
    return closeHandleLocked();
}

int SerialPortCore::reopenLost() {
    const std::lock_guard exchange(exchangeMutex_);
    // A port chosen or closed meanwhile is no longer lost.
    if (!lost()) return 0;
    // The dead handle goes first: a USB adapter plugged in again gets its old
    // name back, and can be opened at all, only once nobody holds the old one.
    const DeviceHandle dead = handle_.exchange(kNoDevice);
    if (dead != kNoDevice) closeDevice(dead);

    const std::string path = chosenPath();
    const DeviceOpen opened = openDevice(path);
    if (opened.handle == kNoDevice) return opened.error;
    adoptHandleLocked(opened.handle, path);
    return 0;
}

void SerialPortCore::adoptHandleLocked(DeviceHandle handle, const std::string& path) {
    tellOpenResult({path, 0});
    setUpLine(handle);
    parity_.store(Parity::Even);
    clearLost();
    handle_.store(handle);
}

int SerialPortCore::closeHandleLocked() {
    clearLost();
    const DeviceHandle handle = handle_.exchange(kNoDevice);
    if (handle == kNoDevice) return -1;
    const int result = closeDevice(handle);
    lineReleased();
    return result;
}

int SerialPortCore::put_buffer(const std::uint8_t* bytes, std::size_t count) {
    const DeviceHandle handle = handle_.load();
    if (handle == kNoDevice || aborting() || lost()) return 0;
    if (writeBytes(handle, bytes, count).deviceGone) {
        markLost();
        return 0;
    }
    std::this_thread::sleep_for(kWritePause);
    return 0;
}

int SerialPortCore::put_byte(std::uint8_t byte) {
    const DeviceHandle handle = handle_.load();
    if (handle == kNoDevice || aborting() || lost()) return 0;
    const WriteResult result = writeBytes(handle, &byte, 1);
    if (result.deviceGone) {
        markLost();
        return 0;
    }
    std::this_thread::sleep_for(kWritePause);
    if (result.written != 1) {
        char line[80];
        std::snprintf(line, sizeof line, "put_byte status=%d wrote=%d byte=%02X err=%lu\n",
                      static_cast<int>(result.status), static_cast<int>(result.written),
                      static_cast<unsigned>(byte), result.error);
        tellProblem(line);
    }
    return 0;
}

int SerialPortCore::get_byte() {
    const DeviceHandle handle = handle_.load();
    if (handle == kNoDevice || aborting() || lost()) return kNoByte;
    const Deadline deadline = Deadline::after(kByteTimeout);

    for (;;) {
        const ReadResult read = readByte(handle, deadline.left());
        switch (read.outcome) {
            case ReadOutcome::Byte:
                markWorked();
                return read.byte;
            case ReadOutcome::Gone:
                // A hung-up device stays hung up: the port is lost.
                markLost();
                return kNoByte;
            case ReadOutcome::Failed:
                // Such a failure may repeat at once, every time; waiting out
                // the time-out makes it behave like a silent port instead of
                // spinning the caller's read loop.
                std::this_thread::sleep_until(deadline.at());
                return kNoByte;
            case ReadOutcome::Nothing:
                break;
        }
        if (aborting()) return kNoByte;
        // Whole milliseconds on either side: rounding the time left up decides
        // the same as comparing it exactly.
        if (deadline.left() <= readEndsEarlyBy()) {
            // A whole time-out of silence on a line that stayed up.
            markWorked();
            return kNoByte;
        }
        // Ended before its time: a reply is not cut short at a pause between bytes.
        std::this_thread::sleep_for(kReadAgainPause);
    }
}

int SerialPortCore::get_waiting_byte() {
    const DeviceHandle handle = handle_.load();
    if (handle == kNoDevice || aborting() || lost()) return kNoByte;
    const ReadResult read = readWaitingByte(handle);
    if (read.outcome == ReadOutcome::Gone) markLost();
    if (read.outcome != ReadOutcome::Byte) return kNoByte;
    markWorked();
    return read.byte;
}

void SerialPortCore::set_parity_mark(int on) {
    applyParity(on ? Parity::Mark : Parity::Space);
}

void SerialPortCore::set_parity_even() {
    applyParity(Parity::Even);
}

void SerialPortCore::applyParity(Parity parity) {
    const DeviceHandle handle = handle_.load();
    if (handle == kNoDevice || aborting() || lost()) return;
    // Nothing to change: no wait for the output, and some ports (Wine's
    // pseudo-terminal ones) refuse to set the parity they already have.
    if (parity_.load() == parity) return;
    if (!setParity(handle, parity)) {
        markLost();
        return;
    }
    parity_.store(parity);
}

}  // namespace qm4200
