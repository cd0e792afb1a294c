// What the Qt backend shows beyond the kit contract, on the real widgets
// offscreen: the order Tab moves the focus in, which the Win32 window keeps
// too (tests/kit/win32_kit_test.cpp), the lines a plot draws, and the
// read-only lines of text, drawn by themselves until the user reaches them.
#include "kit/qt/qt_kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <string>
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
        // A read-only line of text takes the focus in the line edit it puts over itself.
        QWidget* control = kit.widget(ring[k]);
        EXPECT_TRUE(focused[k] == control || control->isAncestorOf(focused[k]))
            << "after " << k << " presses of Tab";
    }
}

// A read-only line of text looks the same before and after the user reaches
// it: text that fits on the left or in the middle, and a longer one, which
// shows its end.
TEST_F(QtKitTest, AReadOnlyLineLooksTheSameOnceReached) {
    struct Case {
        std::string text;
        unsigned style;
    };
    const std::vector<Case> cases = {
        {"idle", kReadOnly},
        {"3", kReadOnly | kTextCentred},
        {"programming... 16384 bytes of 65536 [fast link]", kReadOnly},
        {"", kReadOnly | kTextCentred},
    };
    std::vector<Handle> cells;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        cells.push_back(kit.create(window, Kind::Edit, "", 0, static_cast<int>(k), cases[k].style));
        kit.setSize(cells.back(), 90, kOneTextLine);
        kit.setColour(cells.back(), 0x00FFFF);  // yellow, as a flag cell that is set
        kit.setText(cells.back(), cases[k].text);
    }
    kit.layout(window);
    kit.show(window);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        QWidget* cell = kit.widget(cells[k]);
        const QImage drawn = cell->grab().toImage();
        QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
        auto* edit = cell->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr) << cases[k].text;
        EXPECT_EQ(edit->text().toStdString(), cases[k].text);
        const QImage reached = cell->grab().toImage();
        EXPECT_EQ(reached, drawn) << cases[k].text;
    }
}

// Reached by Tab, a read-only line selects its text, which copies; a drag
// across another selects part of it; a text set afterwards shows in the edit.
TEST_F(QtKitTest, AReadOnlyLineSelectsAndCopiesItsText) {
    const Handle field = kit.create(window, Kind::Edit, "", 0, 0, kBorder);
    const Handle serial = kit.create(window, Kind::Edit, "", 0, 1, kReadOnly);
    const Handle part = kit.create(window, Kind::Edit, "", 0, 2, kReadOnly);
    kit.setSize(serial, 120, kOneTextLine);
    kit.setSize(part, 120, kOneTextLine);
    kit.setText(serial, "QM4200-0815");
    kit.setText(part, "PFC 2.41 DC 1.07");
    kit.layout(window);
    kit.show(window);
    QWidget* main = kit.widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));

    kit.widget(field)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* reached = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(reached, nullptr);
    EXPECT_TRUE(kit.widget(serial)->isAncestorOf(reached));
    EXPECT_EQ(reached->selectedText(), QStringLiteral("QM4200-0815"));
    QTest::keyClick(reached, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("QM4200-0815"));

    QWidget* cell = kit.widget(part);
    QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(2, cell->height() / 2));
    QTest::mouseMove(cell, QPoint(cell->width() / 2, cell->height() / 2));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(cell->width() / 2, cell->height() / 2));
    auto* dragged = cell->findChild<QLineEdit*>();
    ASSERT_NE(dragged, nullptr);
    EXPECT_FALSE(dragged->selectedText().isEmpty());
    EXPECT_TRUE(QStringLiteral("PFC 2.41 DC 1.07").startsWith(dragged->selectedText()))
        << dragged->selectedText().toStdString();

    kit.setText(part, "PFC 2.42 DC 1.07");
    EXPECT_EQ(dragged->text(), QStringLiteral("PFC 2.42 DC 1.07"));
    EXPECT_EQ(kit.getText(part), "PFC 2.42 DC 1.07");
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
