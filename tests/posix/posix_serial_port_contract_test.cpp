// The serial port's shared cases (tests/support/serial_port_contract.h) on the
// termios port, with the far end of a pseudo-terminal pair as the device.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "bus/posix_serial_port.h"
#include "posix/pty_pair.h"
#include "support/printing_port.h"
#include "support/serial_port_contract.h"

namespace qm4200::testing {
namespace {

// Gives the shared cases one pseudo-terminal pair per object: the port under test opens the slave
// path, while send and receive work the pair directly, so bytes cross between the two ends.
class PtyLine {
  public:
    using Port = PrintingPort<PosixSerialPort>;
    static constexpr std::chrono::milliseconds kSlowestSilence{200};

    std::string skipReason() const { return {}; }
    std::string portName() const { return pty_.slavePath(); }
    std::string devicePath() const { return pty_.slavePath(); }
    std::string missingName() const { return "/no/such"; }
    std::string missingDevicePath() const { return "/no/such"; }
    bool send(const Bytes& bytes) const { return pty_.send(bytes); }
    Bytes receive(std::size_t count, std::chrono::milliseconds limit) const {
        return pty_.receive(count, limit);
    }
    // Opens the slave a second time, with a plain open that sets no exclusive mode or lock of its
    // own; null means that open failed.
    std::shared_ptr<void> holdDeviceElsewhere() const {
        const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // The deleter survives the conversion to shared_ptr<void>, so dropping the last copy
        // closes the descriptor, then frees the int that held it.
        return std::shared_ptr<int>(new int(fd), [](int* held) {
            ::close(*held);
            delete held;
        });
    }

  private:
    PtyPair pty_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, SerialPortContract, PtyLine);

}  // namespace
}  // namespace qm4200::testing
