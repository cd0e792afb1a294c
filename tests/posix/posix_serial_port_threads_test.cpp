// The termios serial port under a bus protocol: a whole Modbus transaction
// answered by a peer thread on the pseudo-terminal. (Port changes during an
// exchange are among the shared cases, posix_serial_port_contract_test.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "bus/modbus_master.h"
#include "bus/posix_serial_port.h"
#include "bus/process_console.h"
#include "posix/pty_pair.h"

namespace qm4200 {
namespace {

using testing::Bytes;
using testing::PtyPair;

TEST(ModbusOverPty, ReadsARegisterThroughTheRealPort) {
    PtyPair pty;
    PosixSerialPort port;
    port.open_comport(pty.slavePath());
    ASSERT_TRUE(port.isOpen());

    // Module 1 answers a read of register 19 with 0x002A.
    const Bytes request = {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF};
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
    Bytes seen;
    std::thread responder([&] {
        seen = pty.receive(request.size());
        if (seen == request) pty.send(reply);
    });

    CapturingConsole console;
    ModbusMaster master(port, console);
    std::int32_t values[kMaxDecodedValues] = {};
    const int count = master.mb_read_reg(1, 19, 1, values);
    responder.join();

    EXPECT_EQ(seen, request);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 0x2A);
    EXPECT_THAT(console.text(), ::testing::HasSubstr(":: 01 03 02 00 2A 39 9B  (okay)"));
}

}  // namespace
}  // namespace qm4200
