// The port list's texts: what no menu has room for is shortened, and what it
// keeps still tells the adapter apart. The open results the port hands out as
// values, on a platform whose devices are scripted.
#include "bus/serial_port_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

// Port texts are checked first, for what shortening keeps of a long one and for whole UTF-8
// characters at the cut. The rest drives a SerialPortCore through its public calls, with
// ScriptedDevices answering for the platform: a test sets refused or gone, and the overridden
// openDevice and reads act on them. Open results travel to a HeardOpenResults, which must be
// attached with setMessages before the step under test, and are compared with the expected path,
// error number and open state.
TEST(ShortenedPortText, KeepsTheStartAndTheEndOfALongText) {
    const std::string fits(kMaxPortTextLength, 'x');
    const std::string serial = "_SERIAL42-if00-port0";
    const std::string tooLong = "ttyUSB1  usb-" + std::string(kMaxPortTextLength, 'L') + serial;
    const struct {
        const char* name;
        std::string text;
        // Both cut texts come to 64 bytes: 30 from the start, 3 dots and 31 from the end. In the
        // last case the 13 bytes before the L run plus 17 L make the 30, and 11 L plus the 20
        // bytes of serial make the 31.
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"short", "ttyUSB0  usb-FTDI_A50285BI", "ttyUSB0  usb-FTDI_A50285BI"},
        {"as long as fits", fits, fits},
        {"one too long", fits + "y", std::string(30, 'x') + "..." + std::string(30, 'x') + "y"},
        {"too long", tooLong,
         "ttyUSB1  usb-" + std::string(17, 'L') + "..." + std::string(11, 'L') + serial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortenedPortText(c.text), c.shown);
        EXPECT_LE(shortenedPortText(c.text).size(), kMaxPortTextLength);
    }
}

// A cut never splits a character: a menu would show a broken one.
TEST(ShortenedPortText, CutsBetweenUtf8Characters) {
    // "é" is two bytes; the cuts fall inside them at either parity.
    for (const char* lead : {"", "a"}) {
        // With an empty lead the characters begin at even offsets, so a 30-byte head ends cleanly
        // but a 31-byte tail would begin on a second byte. With "a" they begin at odd offsets, and
        // the head would end on a lone first byte too.
        SCOPED_TRACE(std::string("lead '") + lead + "'");
        std::string text = lead;
        while (text.size() < 2 * kMaxPortTextLength) text += "\xC3\xA9";
        const std::string shown = shortenedPortText(text);
        EXPECT_LE(shown.size(), kMaxPortTextLength);
        const auto gap = shown.find("...");
        // Without a gap, npos would make both slices below meaningless, so the test stops here.
        ASSERT_NE(gap, std::string::npos);
        const std::string head = shown.substr(0, gap);
        const std::string tail = shown.substr(gap + 3);
        EXPECT_EQ(head, text.substr(0, head.size()));
        EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
        // Where char is signed, the byte 0xC3 would compare as -61 and differ from 0xC3 every
        // time; the cast keeps this check able to fail.
        EXPECT_NE(static_cast<unsigned char>(head.back()), 0xC3)
            << "a character's start kept alone";
        EXPECT_NE(static_cast<unsigned char>(tail.front()), 0xA9) << "a character's end kept alone";
    }
}

// Devices by name under "/dev/": one in refused fails to open with its error
// number, any other opens; once gone is set, a read finds the device gone.
class ScriptedDevices final : public SerialPortCore {
  public:
    ScriptedDevices() : SerialPortCore({}) {}
    // Closing here, while this class still exists, lets the call reach closeDevice below; from the
    // base's destructor the override would be out of reach.
    ~ScriptedDevices() override { close_comport(); }

    // Keyed by the full path that devicePath builds: "/dev/ttyS4" matches, "ttyS4" would not.
    std::map<std::string, int> refused;
    bool gone = false;

  private:
    std::vector<PortName> systemPorts() override { return {}; }
    std::string devicePath(const std::string& name) const override { return "/dev/" + name; }
    DeviceOpen openDevice(const std::string& path) override {
        const auto refusal = refused.find(path);
        if (refusal != refused.end()) return {kNoDevice, refusal->second};
        return {nextHandle_++, 0};
    }
    void setUpLine(DeviceHandle) override {}
    int closeDevice(DeviceHandle) override { return 0; }
    ReadResult readByte(DeviceHandle, std::chrono::milliseconds) override { return read(); }
    ReadResult readWaitingByte(DeviceHandle) override { return read(); }
    WriteResult writeBytes(DeviceHandle, const std::uint8_t*, std::size_t count) override {
        return {0, count};
    }
    bool setParity(DeviceHandle, Parity) override { return true; }

    // Both kinds of read end here at once, whatever the timeout, and neither delivers a byte.
    ReadResult read() const { return {gone ? ReadOutcome::Gone : ReadOutcome::Nothing}; }

    DeviceHandle nextHandle_ = 3;
};

class HeardOpenResults final : public PortOpenListener {
  public:
    void portOpenResult(const PortOpenResult& result) override { heard.push_back(result); }
    std::vector<PortOpenResult> heard;
};

struct Heard {
    std::string path;
    int error;
};

TEST(SerialPortCoreOpenResults, EveryOpenIsToldAsItsDevicePathAndErrorNumber) {
    const struct {
        const char* name;
        bool startsOpen;  // on ttyUSB0, which was told already
        // A plain function pointer, so a step can capture nothing and works only through the port
        // it is given.
        void (*step)(ScriptedDevices& port);
        std::vector<Heard> heard;
        bool open;
    } cases[] = {
        {"an open",
         false,
         [](ScriptedDevices& p) { p.open_comport("ttyUSB0"); },
         {{"/dev/ttyUSB0", 0}},
         true},
        {"a refused open",
         true,
         [](ScriptedDevices& p) {
             p.refused["/dev/ttyS4"] = 16;
             p.open_comport("ttyS4");
         },
         {{"/dev/ttyS4", 16}},
         false},
        {"another port opened",
         true,
         [](ScriptedDevices& p) { p.open_comport("ttyS1"); },
         {{"/dev/ttyS1", 0}},
         true},
        {"a close", true, [](ScriptedDevices& p) { p.close_comport(); }, {}, false},
        {"a lost port back",
         true,
         [](ScriptedDevices& p) {
             // Setting gone changes nothing until a read returns Gone, so the read has to come
             // before reopenLost.
             p.gone = true;
             p.get_waiting_byte();
             p.gone = false;
             p.reopenLost();
         },
         {{"/dev/ttyUSB0", 0}},
         true},
        {"a lost port still away",
         true,
         [](ScriptedDevices& p) {
             p.gone = true;
             p.get_waiting_byte();
             // openDevice does not look at gone; this refusal is what makes the reopen fail.
             // Unlike a refused open_comport, that failure is not told.
             p.refused["/dev/ttyUSB0"] = 2;
             p.reopenLost();
         },
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevices port;
        HeardOpenResults listener;
        port.setMessages({&listener, nullptr});
        if (c.startsOpen) {
            ASSERT_EQ(port.open_comport("ttyUSB0"), 0);
            // The opening above was told as well; dropping it leaves only what the step causes.
            listener.heard.clear();
        }
        c.step(port);
        // Equal sizes are required before the loop indexes both lists.
        ASSERT_EQ(listener.heard.size(), c.heard.size());
        for (std::size_t k = 0; k < c.heard.size(); ++k) {
            EXPECT_EQ(listener.heard[k].path, c.heard[k].path);
            EXPECT_EQ(listener.heard[k].error, c.heard[k].error);
            EXPECT_EQ(listener.heard[k].opened(), c.heard[k].error == 0);
        }
        EXPECT_EQ(port.isOpen(), c.open);
    }
}

// With nobody listening the port says nothing at all: the lines are the
// presentation's to make.
TEST(SerialPortCoreOpenResults, UnheardResultsPrintNothing) {
    ScriptedDevices port;
    // One open fails and one succeeds, so silence is checked on both outcomes.
    port.refused["/dev/ttyS0"] = 13;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(port.open_comport("ttyS0"), 13);
    EXPECT_EQ(port.open_comport("ttyS1"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qm4200
