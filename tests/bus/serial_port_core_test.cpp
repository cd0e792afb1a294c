// The port list's texts: what no menu has room for is shortened, and what it
// keeps still tells the adapter apart.
#include "bus/serial_port_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qm4200 {
namespace {

TEST(ShortenedPortText, KeepsTheStartAndTheEndOfALongText) {
    const std::string fits(kMaxPortTextLength, 'x');
    const std::string serial = "_SERIAL42-if00-port0";
    const std::string tooLong = "ttyUSB1  usb-" + std::string(kMaxPortTextLength, 'L') + serial;
    const struct {
        const char* name;
        std::string text;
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
        SCOPED_TRACE(std::string("lead '") + lead + "'");
        std::string text = lead;
        while (text.size() < 2 * kMaxPortTextLength) text += "\xC3\xA9";
        const std::string shown = shortenedPortText(text);
        EXPECT_LE(shown.size(), kMaxPortTextLength);
        const auto gap = shown.find("...");
        ASSERT_NE(gap, std::string::npos);
        const std::string head = shown.substr(0, gap);
        const std::string tail = shown.substr(gap + 3);
        EXPECT_EQ(head, text.substr(0, head.size()));
        EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
        EXPECT_NE(static_cast<unsigned char>(head.back()), 0xC3)
            << "a character's start kept alone";
        EXPECT_NE(static_cast<unsigned char>(tail.front()), 0xA9) << "a character's end kept alone";
    }
}

}  // namespace
}  // namespace qm4200
