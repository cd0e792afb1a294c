// The colour mapping every backend draws with: kit colours and system colour
// numbers to red, green and blue.
#include "kit/colours.h"

#include <gtest/gtest.h>

namespace qm4200::kit {
namespace {

TEST(Colours, ToRgb) {
    struct Case {
        Colour colour;
        Rgb rgb;
    };
    const Case cases[] = {
        {0x0000FA, {250, 0, 0}},
        {0x00FA00, {0, 250, 0}},
        {0xFA0000, {0, 0, 250}},
        {0x007DFA, {250, 125, 0}},
        {kWhite, {255, 255, 255}},
        {kButtonFace, {240, 240, 240}},
        {kButtonShadow, {160, 160, 160}},
        {kSystemColour + 0, {200, 200, 200}},
        {kSystemColour + 30, {240, 240, 240}},
        {kSystemColour + 31, {0, 0, 0}},  // the first number beyond the table
        {kSystemColour + 1000, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << c.colour);
        const Rgb rgb = toRgb(c.colour);
        EXPECT_EQ(rgb.red, c.rgb.red);
        EXPECT_EQ(rgb.green, c.rgb.green);
        EXPECT_EQ(rgb.blue, c.rgb.blue);
    }
}

}  // namespace
}  // namespace qm4200::kit
