// The shared component tree: each kind's natural size from its settings and
// what its backend measured, and the places a layout gives a window's
// components with the kit's spacing, here on the memory backend's headless
// metrics, including the new layout a wider caption brings to a window on
// screen.
#include "kit/component_tree.h"

#include <gtest/gtest.h>

#include <ostream>

#include "kit/memory/memory_kit.h"

namespace qm4200::kit {

void PrintTo(const Rect& rect, std::ostream* os) {
    *os << "{x " << rect.x << ", y " << rect.y << ", " << rect.width << " x " << rect.height << "}";
}

namespace {

ComponentSettings settingsOf(Kind kind, int width, int height, unsigned style = 0) {
    ComponentSettings settings;
    settings.kind = kind;
    settings.width = width;
    settings.height = height;
    settings.style = style;
    return settings;
}

TEST(NaturalLeafSize, FollowsTheKindTheGivenSizeAndTheMeasuredText) {
    // A 13-pixel line, a 40-pixel caption, a 60 x 19 check box.
    const LeafMetrics metrics{13, 40, {60, 19}};
    struct Case {
        const char* what;
        ComponentSettings settings;
        Size expected;
    };
    const Case cases[] = {
        {"button by its caption", settingsOf(Kind::Button, kKindDefault, kKindDefault), {56, 23}},
        {"button wider than its caption", settingsOf(Kind::Button, 75, kOneTextLine), {75, 23}},
        {"button narrower than its caption", settingsOf(Kind::Button, 30, 40), {52, 40}},
        {"check box as measured",
         settingsOf(Kind::CheckButton, kKindDefault, kKindDefault),
         {60, 19}},
        {"check box of a given width", settingsOf(Kind::CheckButton, 80, kOneTextLine), {80, 19}},
        {"check box narrower than its caption, grown to it with room",
         settingsOf(Kind::CheckButton, 40, kOneTextLine),
         {64, 19}},
        {"single-line field", settingsOf(Kind::Edit, kKindDefault, kKindDefault), {100, 19}},
        {"multi-line field",
         settingsOf(Kind::Edit, kKindDefault, kKindDefault, kMultiLine),
         {100, 60}},
        {"multi-line field of one line",
         settingsOf(Kind::Edit, 150, kOneTextLine, kMultiLine),
         {150, 19}},
        {"field of a given size", settingsOf(Kind::Edit, 700, 200, kMultiLine), {700, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Size size = naturalLeafSize(c.settings, metrics);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

// A window holding a framed panel with a button and a field, laid out with
// the kit's spacing: the window's padding, the panel's margin, frame and
// padding, and each leaf's margin.
class TreeLayout : public ::testing::Test {
  protected:
    TreeLayout() {
        kit.setSize(field, kKindDefault, kOneTextLine);
        kit.layout(window);
    }

    MemoryKit kit;
    Handle window = kit.create(kNone, Kind::Panel, "main", -1, -1);
    Handle panel = kit.create(window, Kind::Panel, "Settings", 0, 0);
    Handle button = kit.create(panel, Kind::Button, "Search", 0, 0);
    Handle field = kit.create(panel, Kind::Edit, "Vset", 1, 0);
};

TEST_F(TreeLayout, PlacesEveryComponentWithTheKitsSpacing) {
    // "Search": 6 characters of 7 pixels and the button's room; the row is as
    // tall as the button and its margins.
    EXPECT_EQ(kit.placement(button), (Rect{17, 17, 58, 23}));
    EXPECT_EQ(kit.placement(field), (Rect{79, 19, 100, 19}));
    EXPECT_EQ(kit.placement(panel), (Rect{9, 9, 178, 39}));
    EXPECT_EQ(kit.placement(window), (Rect{0, 0, 196, 57}));
    EXPECT_EQ(kit.record(field).placed, (Rect{70, 10, 100, 19})) << "in its panel";
}

TEST_F(TreeLayout, AWiderCaptionMovesItsNeighboursOnceTheWindowIsShown) {
    kit.hide(window);
    kit.setText(button, "Search again");
    EXPECT_EQ(kit.placement(field).x, 79) << "a hidden window waits for its layout";

    kit.show(window);
    kit.setText(button, "Search more");
    EXPECT_EQ(kit.placement(button).width, 11 * 7 + kButtonCaptionRoom);
    EXPECT_EQ(kit.placement(field).x, 79 + 5 * 7);
    kit.setText(button, "Search");
    EXPECT_EQ(kit.placement(field).x, 79);
}

}  // namespace
}  // namespace qm4200::kit
