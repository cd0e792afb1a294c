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

#include "kit/kit_scenes.h"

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
    const std::vector<Handle> ring = scenes::buildTabRing(kit, window);
    QWidget* main = kit.widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    kit.widget(ring.front())->setFocus();

    std::vector<QWidget*> focused = {QApplication::focusWidget()};
    while (focused.size() < ring.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused.push_back(QApplication::focusWidget());
    }

    for (std::size_t k = 0; k < ring.size(); ++k) {
        EXPECT_EQ(focused[k], kit.widget(ring[k])) << "after " << k << " presses of Tab";
    }
}

// Each line in its colour where the shared mapping puts its points, inside
// the frame, over the ground.
TEST_F(QtKitTest, PlotDrawsItsLinesWhereTheirPointsFall) {
    const Handle plot = scenes::buildCrossingPlot(kit, window);

    const QImage image = kit.widget(plot)->grab().toImage();
    ASSERT_EQ(image.size(), QSize(103, 53));
    for (const scenes::PlotPixel& pixel : scenes::crossingPlotPixels()) {
        EXPECT_EQ(image.pixelColor(pixel.x, pixel.y),
                  QColor(pixel.colour.red, pixel.colour.green, pixel.colour.blue))
            << pixel.what;
    }
}

// The texts, the legend and the gap of a plot that a user reads.
TEST_F(QtKitTest, PlotShowsItsTextsLegendAndGaps) {
    const Handle plot = scenes::buildReadablePlot(kit, window);

    const QImage image = kit.widget(plot)->grab().toImage();
    ASSERT_EQ(image.size(), QSize(scenes::kReadablePlotWidth, scenes::kReadablePlotHeight));
    const auto faults = scenes::readablePlotFaults([&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                   static_cast<std::uint8_t>(c.blue())};
    });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace qm4200::kit
