// What the Qt backend shows beyond the kit contract, on the real widgets
// offscreen: the order Tab moves the focus in, which the Win32 window keeps
// too (tests/kit/win32_kit_test.cpp), the lines a plot draws, the read-only
// lines of text, drawn by themselves until the user reaches them, and what a
// screen reader is offered.
#include "kit/qt/qt_kit.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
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
// onto the painted buttons, past the read-only line, out of a multi-line
// field, and round to the first.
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

// A read-only line of text looks the same before and after the user reaches
// it: text that fits on the left or in the middle, and a longer one, which
// shows its start.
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

// Tab passes the read-only lines by, also once the mouse has reached them;
// a click there and Ctrl+A select a line's text, which copies; a drag across
// another selects part of it; a text set afterwards shows in the edit.
TEST_F(QtKitTest, AReadOnlyLineIsPassedByTabAndSelectsAndCopiesWithTheMouse) {
    const Handle field = kit.create(window, Kind::Edit, "", 0, 0, kBorder);
    const Handle serial = kit.create(window, Kind::Edit, "", 0, 1, kReadOnly);
    const Handle part = kit.create(window, Kind::Edit, "", 0, 2, kReadOnly);
    const Handle bordered = kit.create(window, Kind::Edit, "", 0, 3, kReadOnly | kBorder);
    const Handle other = kit.create(window, Kind::Edit, "", 0, 4, kBorder);
    kit.setSize(serial, 120, kOneTextLine);
    kit.setSize(part, 120, kOneTextLine);
    kit.setText(serial, "QM4200-0815");
    kit.setText(part, "PFC 2.41 DC 1.07");
    kit.setText(bordered, "48.000");
    kit.layout(window);
    kit.show(window);
    QWidget* main = kit.widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));

    QWidget* cell = kit.widget(serial);
    QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
    auto* reached = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(reached, nullptr);
    EXPECT_TRUE(cell->isAncestorOf(reached));
    QTest::keyClick(reached, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(reached->selectedText(), QStringLiteral("QM4200-0815"));
    QTest::keyClick(reached, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("QM4200-0815"));

    // From the field, Tab goes to the other field, past the three readings.
    kit.widget(field)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), kit.widget(other));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), kit.widget(field));

    QWidget* partCell = kit.widget(part);
    QTest::mousePress(partCell, Qt::LeftButton, {}, QPoint(2, partCell->height() / 2));
    QTest::mouseMove(partCell, QPoint(partCell->width() / 2, partCell->height() / 2));
    QTest::mouseRelease(partCell, Qt::LeftButton, {},
                        QPoint(partCell->width() / 2, partCell->height() / 2));
    auto* dragged = partCell->findChild<QLineEdit*>();
    ASSERT_NE(dragged, nullptr);
    EXPECT_FALSE(dragged->selectedText().isEmpty());
    EXPECT_TRUE(QStringLiteral("PFC 2.41 DC 1.07").startsWith(dragged->selectedText()))
        << dragged->selectedText().toStdString();

    kit.setText(part, "PFC 2.42 DC 1.07");
    EXPECT_EQ(dragged->text(), QStringLiteral("PFC 2.42 DC 1.07"));
    EXPECT_EQ(kit.getText(part), "PFC 2.42 DC 1.07");
}

// A screen reader is offered each reading as a static text named by what it
// shows, each painted button as a push button named by its help or caption,
// and every control's help name and tip.
TEST_F(QtKitTest, AScreenReaderIsOfferedTheReadingsAsTextAndTheControlsByName) {
    const Handle cell = kit.create(window, Kind::Edit, "", 0, 0, kReadOnly);
    const Handle search = kit.create(window, Kind::Button, "Search", 0, 1);
    const Handle vset = kit.create(window, Kind::Button, "Vset", 0, 2);
    const Handle field = kit.create(window, Kind::Edit, "", 0, 3, kBorder);
    kit.setText(cell, "48.02");
    kit.setHelp(search, "Search the bus", "Searches the bus for modules (F5)");
    kit.setHelp(field, "Vset value", "The output voltage to set");
    kit.layout(window);
    kit.show(window);

    const auto offered = [&](Handle h) {
        return QAccessible::queryAccessibleInterface(kit.widget(h));
    };
    ASSERT_NE(offered(cell), nullptr);
    EXPECT_EQ(offered(cell)->role(), QAccessible::StaticText);
    EXPECT_EQ(offered(cell)->text(QAccessible::Name), QStringLiteral("48.02"));
    kit.setText(cell, "47.98");
    EXPECT_EQ(offered(cell)->text(QAccessible::Name), QStringLiteral("47.98"));

    EXPECT_EQ(offered(search)->role(), QAccessible::Button);
    EXPECT_EQ(offered(search)->text(QAccessible::Name), QStringLiteral("Search the bus"));
    EXPECT_EQ(offered(vset)->text(QAccessible::Name), QStringLiteral("Vset"));
    EXPECT_EQ(offered(field)->text(QAccessible::Name), QStringLiteral("Vset value"));
    EXPECT_EQ(kit.widget(search)->toolTip(), QStringLiteral("Searches the bus for modules (F5)"));
    EXPECT_TRUE(kit.widget(search)->focusPolicy() & Qt::TabFocus);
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

// A plot's grid in light grey under its line, and the text of the point the
// pointer comes near in a label beside it, gone when the pointer leaves.
TEST(QtPlotPointer, GridUnderTheLinesAndThePointsTextNearThePointer) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QtKit kit{argc, argv};
    const Handle window = kit.create(kNone, Kind::Panel, "Velmora", -1, -1);
    const Handle plot = kit.create(window, Kind::Plot, "readings", 0, 0);
    kit.setSize(plot, 120, 60);
    kit.layout(window);
    PlotData readings;
    readings.timeTo = 10;
    readings.valueTo = 50;
    readings.series.push_back(
        {"12", 0x0000FF, {{0, 25}, {5, 25}, {10, 25}}, {"12: first", "12: middle", "12: last"}});
    readings.timeTicks = {{2, ""}};
    readings.valueTicks = {{40, ""}};
    kit.setPlot(plot, readings);
    QWidget* view = kit.widget(plot);
    // No texts: the lines fill the plot inside its 1-pixel frame, 118 x 58.
    const QColor grid = QColor(0xE6, 0xE6, 0xE6);
    const auto labelPixels = [&] {
        const QImage image = view->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(0xFF, 0xFF, 0xE1);
        }
        return count;
    };
    const QImage bare = view->grab().toImage();
    EXPECT_EQ(bare.pixelColor(1 + 23, 10), grid) << "the time tick's line";
    EXPECT_EQ(bare.pixelColor(100, 1 + 11), grid) << "the value tick's line";
    EXPECT_EQ(bare.pixelColor(1 + 23, 1 + 29), QColor(0xFF, 0, 0)) << "the line over the grid";
    EXPECT_EQ(labelPixels(), 0);

    // Near the middle point (60, 30), nearer it than the others.
    const auto move = [&](QPoint at) {
        QMouseEvent moved(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view, &moved);
    };
    move({64, 26});
    EXPECT_GT(labelPixels(), 0) << "a label near the middle point";
    move({60, 5});
    EXPECT_EQ(labelPixels(), 0) << "the pointer out of reach of every point";
    move({60, 30});
    EXPECT_GT(labelPixels(), 0);
    QEvent left(QEvent::Leave);
    QCoreApplication::sendEvent(view, &left);
    EXPECT_EQ(labelPixels(), 0) << "the pointer has left the plot";
}

}  // namespace
}  // namespace qm4200::kit
