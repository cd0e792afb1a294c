// How long one Modbus transaction takes through the termios port, against the
// least it can take: the 1 ms write pause, the 20 ms reply delay, the reply's
// time on the wire and the 50 ms of silence that ends every reply. Runs on a
// pseudo-terminal pair whose master side answers at once (or not at all).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bus/crc16.h"
#include "bus/modbus_master.h"
#include "bus/posix_serial_port.h"
#include "bus/process_console.h"

namespace {

using namespace qm4200::bench;

using namespace qm4200;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kAnsweredRuns = 20;
constexpr int kUnansweredRuns = 10;
constexpr int kModule = 1;
constexpr int kRegister = 19;
constexpr std::uint16_t kRegisterValue = 0x2A;
// A one-register reply: address, function, byte count, two value bytes, CRC.
constexpr std::size_t kOneRegisterReplyLength = 7;
// One byte on the line: start bit, 8 data bits, parity bit, stop bit.
constexpr double kBitsPerByte = 11.0;
constexpr double kLineBitsPerSecond = 19200.0;
// How long the responder waits for a request before looking at its stop flag.
constexpr int kResponderPollMs = 100;

// The far end of the line: answers every read request with kRegisterValue
// while answering is on.
class Responder {
  public:
    explicit Responder(int master) : master_(master), thread_([this] { run(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    void setAnswering(bool on) { answering_ = on; }

  private:
    void run() {
        std::vector<std::uint8_t> request;
        while (!stop_) {
            pollfd input{master_, POLLIN, 0};
            if (::poll(&input, 1, kResponderPollMs) <= 0) continue;
            std::uint8_t buffer[64];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) continue;
            request.insert(request.end(), buffer, buffer + got);
            if (request.size() < kRequestLength) continue;
            if (answering_) answer(request);
            request.clear();
        }
    }

    void answer(const std::vector<std::uint8_t>& request) const {
        std::vector<std::uint8_t> reply = {request[0], kReadHoldingRegisters, 2,
                                           static_cast<std::uint8_t>(kRegisterValue >> 8),
                                           static_cast<std::uint8_t>(kRegisterValue & 0xFF)};
        const std::uint16_t crc = crc16(reply.data(), reply.size());
        reply.push_back(crcLowByte(crc));
        reply.push_back(crcHighByte(crc));
        if (::write(master_, reply.data(), reply.size()) < 0) std::perror("responder write");
    }

    const int master_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answering_{true};
    std::thread thread_;
};

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    if (samples.size() % 2 == 1) return samples[middle];
    return (samples[middle - 1] + samples[middle]) / 2;
}

// Measures both transactions on the port opened at slave; gives the exit status.
int measure(const char* slave, int master) {
    PosixSerialPort port;
    openQuietly(port, slave);
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", slave);
        return 1;
    }
    CapturingConsole console;
    ModbusMaster modbus(port, console);
    Responder responder(master);

    const double fixedMs = Milliseconds(kWritePause).count() + Milliseconds(kReplyDelay).count() +
                           Milliseconds(kByteTimeout).count();
    const double lineWireMs = kOneRegisterReplyLength * kBitsPerByte / kLineBitsPerSecond * 1000.0;
    // A pseudo-terminal hands the whole reply over at once.
    const double ptyWireMs = 0.0;
    std::printf(
        "# reply on the wire: %zu bytes x %.0f bits / %.0f baud = %.1f ms on a real line;"
        " %.1f ms on the pseudo-terminal used here\n",
        kOneRegisterReplyLength, kBitsPerByte, kLineBitsPerSecond, lineWireMs, ptyWireMs);

    std::int32_t values[kMaxDecodedValues] = {};
    modbus.mb_read_reg(kModule, kRegister, 1, values);  // warm-up
    std::vector<double> answered;
    for (int run = 0; run < kAnsweredRuns; ++run) {
        const auto start = Clock::now();
        const int count = modbus.mb_read_reg(kModule, kRegister, 1, values);
        answered.push_back(Milliseconds(Clock::now() - start).count());
        if (count != 1 || values[0] != kRegisterValue) {
            std::fprintf(stderr, "read gave %d (%s)\n", count,
                         mbResultText(modbus.mbLastResult).c_str());
            return 1;
        }
    }
    report("modbus read 1 register", median(answered), fixedMs + ptyWireMs);

    responder.setAnswering(false);
    std::vector<double> unanswered;
    for (int run = 0; run < kUnansweredRuns; ++run) {
        const auto start = Clock::now();
        const int count = modbus.mb_read_reg(kModule, kRegister, 1, values);
        unanswered.push_back(Milliseconds(Clock::now() - start).count());
        if (count != 0 || modbus.mbLastResult != MB_NO_RESPONSE) {
            std::fprintf(stderr, "unanswered read gave %d (%s)\n", count,
                         mbResultText(modbus.mbLastResult).c_str());
            return 1;
        }
    }
    report("modbus unanswered request", median(unanswered), fixedMs);

    return 0;
}

}  // namespace

int main() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slave, sizeof slave) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const int status = measure(slave, master);
    ::close(master);
    return status;
}
