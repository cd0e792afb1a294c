// What the Qt backend shows beyond the kit contract, on the real widgets
// offscreen: the order Tab moves the focus in, which the Win32 window keeps
// too (tests/kit/win32_kit_test.cpp), and the lines a plot draws.
#include "kit/qt/qt_kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <vector>

#include "kit/colours.h"

namespace qm4200::kit {
namespace {

int argc = 1;
char programName[] = "kit_qt_tests";
char* argv[] = {programName, nullptr};

class QtKitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

    QtKit kit{argc, argv};
    Handle window = kit.create(kNone, Kind::Panel, "Velmora", -1, -1);
};

// Control to control in the order they were made, into and out of panels,
// past the painted buttons, out of a multi-line field, and round to the first.
TEST_F(QtKitTest, TabMovesTheFocusBetweenTheControls) {
    const Handle settings = kit.create(window, Kind::Panel, "Settings", 0, 0);
    const Handle single = kit.create(settings, Kind::CheckButton, "Single", 0, 0);
    kit.create(settings, Kind::Button, "Search", 1, 0);
    const Handle vset = kit.create(settings, Kind::Edit, "", 2, 0, kBorder);
    const Handle row = kit.create(window, Kind::HiddenFrame, "", 0, 1);
    const Handle log = kit.create(row, Kind::CheckButton, "Log", 0, 0);
    const Handle console =
        kit.create(window, Kind::Edit, "", 0, 2, kMultiLine | kReadOnly | kVerticalScroll);
    kit.layout(window);
    kit.show(window);
    QWidget* main = kit.widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    kit.widget(single)->setFocus();
    const std::vector<QWidget*> order = {kit.widget(single), kit.widget(vset), kit.widget(log),
                                         kit.widget(console), kit.widget(single)};

    std::vector<QWidget*> focused = {QApplication::focusWidget()};
    while (focused.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused.push_back(QApplication::focusWidget());
    }

    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(focused[k], order[k]) << "after " << k << " presses of Tab";
    }
}

// Each line in its colour where the shared mapping puts its points, inside
// the frame, over the ground.
TEST_F(QtKitTest, PlotDrawsItsLinesWhereTheirPointsFall) {
    const Handle plot = kit.create(window, Kind::Plot, "readings", 0, 0);
    // 101 x 51 pixels for the lines inside the frame.
    kit.setSize(plot, 103, 53);
    kit.layout(window);
    PlotData readings;
    readings.timeTo = 10;
    readings.valueTo = 50;
    readings.series.push_back({"across", 0x0000FF, {{0, 25}, {10, 25}}});
    readings.series.push_back({"up", 0x00C000, {{5, 0}, {5, 50}}});
    kit.setPlot(plot, readings);

    const QImage image = kit.widget(plot)->grab().toImage();
    ASSERT_EQ(image.size(), QSize(103, 53));
    const Rgb frame = toRgb(kPlotFrame);
    EXPECT_EQ(image.pixelColor(1 + 20, 1 + 25), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1 + 50, 1 + 10), QColor(0, 192, 0));
    EXPECT_EQ(image.pixelColor(1 + 20, 1 + 10), QColor(255, 255, 255)) << "the ground";
    EXPECT_EQ(image.pixelColor(0, 30), QColor(frame.red, frame.green, frame.blue)) << "the frame";
}

}  // namespace
}  // namespace qm4200::kit
