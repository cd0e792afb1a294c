// The window's content on the real Qt widgets (offscreen): the window itself,
// mouse presses and releases on real buttons, a real popup menu, and a close
// during a search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/application.h"
#include "app/program_end.h"
#include "core/action_codes.h"
#include "kit/qt/qt_kit.h"
#include "kit/text_capacity.h"
#include "support/fake_serial_port.h"
#include "ui/main_window.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeSerialPort;

// Qt goes on using argc and argv for as long as its application object lives, so they sit at
// namespace scope and outlast the kit of each test. programName is a writable array because argv
// holds char*, and the null ends the list.
int argc = 1;
char programName[] = "window_tests";
char* argv[] = {programName, nullptr};

class QtWindow : public ::testing::Test {
  protected:
    // Runs before the first fixture is constructed, so the platform is chosen before kit exists.
    // The final 0 keeps a value already set in the environment, which lets a run pick another
    // platform.
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

    QtWindow() { window = app.buildWindow(); }

    QWidget* widget(kit::Handle component) { return kit.widget(component); }
    void click(kit::Handle component) {
        QTest::mouseClick(widget(component), Qt::LeftButton, {},
                          widget(component)->rect().center());
    }

    // Declaration order matters: app is built from kit, port and console, so they come before it
    // and are destroyed after it.
    kit::QtKit kit{argc, argv};
    FakeSerialPort port;  // silent: nothing answers
    CapturingConsole console;
    Application app{kit, port, console, UpgradePassword{}};
    kit::Handle window = kit::kNone;
};

TEST_F(QtWindow, TitledFixedSizeWindowShown) {
    QWidget* main = widget(window);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle().toStdString(), kMainWindowTitle);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->minimumSize(), main->maximumSize()) << "the window has a fixed size";
    EXPECT_GT(main->width(), 600);
    // No minimise or maximise box.
    EXPECT_FALSE(main->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_TRUE(main->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(QtWindow, SearchActsOnAReleaseOverItselfOnly) {
    click(app.ui.buttons.search);
    // take() must also empty the slot, or the empty() check after the cancelled press would still
    // find this request.
    EXPECT_EQ(app.state.pending.take(), (Request{kActionSearch, kNoAddress}));

    QWidget* search = widget(app.ui.buttons.search);
    QTest::mousePress(search, Qt::LeftButton, {}, search->rect().center());
    // Released over "Single": the press is cancelled.
    const QPoint elsewhere =
        search->mapFromGlobal(widget(app.handles.singleCheck)
                                  ->mapToGlobal(widget(app.handles.singleCheck)->rect().center()));
    // The release goes to the search button, which got the press, but at a point outside it. That
    // is why the check box's centre is converted through global coordinates into the button's own.
    QTest::mouseRelease(search, Qt::LeftButton, {}, elsewhere);
    EXPECT_TRUE(app.state.pending.empty());
    // The check box under the release point must not toggle either.
    EXPECT_EQ(kit.getValue(app.handles.singleCheck), 0);
}

TEST_F(QtWindow, ActionsMenuAnsweredThroughTheRealPopup) {
    // Only row 2 gets an address. The 17 must come back in the request, while row 3 is left as the
    // empty row for the second half.
    app.state.directory.moduleAddress[2] = 17;
    std::vector<std::string> shown;
    // The hook has to be in place before the click, since the request is checked as soon as
    // click() returns. It stays installed, so a menu for row 3 would fill shown again.
    kit.setPopupShownHook([&shown](QMenu* menu) {
        for (const QAction* action : menu->actions()) shown.push_back(action->text().toStdString());
        QAction* restart = menu->actions().at(4);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(restart).center());
    });

    click(app.ui.actionsButtons[2]);

    EXPECT_EQ(app.state.pending.take(), (Request{kActionRestart, 17}));
    EXPECT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown.at(4), "restart");

    // An empty row shows no menu.
    shown.clear();
    click(app.ui.actionsButtons[3]);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(app.state.pending.empty());
}

TEST_F(QtWindow, ConsoleFollowsNewTextUnlessScrolledUpAndKeepsWithinItsCapacity) {
    auto* console = qobject_cast<QPlainTextEdit*>(widget(app.handles.consoleText));
    ASSERT_NE(console, nullptr);
    QScrollBar* scroll = console->verticalScrollBar();
    for (int k = 0; k < 100; ++k) appendToConsole(app.ui, "line " + std::to_string(k) + "\r\n");
    // Without this, a view too short to scroll would pass the next check as 0 == 0.
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "the view follows appended text";

    // The user scrolls up to read: new text no longer moves the view.
    scroll->setValue(10);
    appendToConsole(app.ui, "more\r\n");
    EXPECT_EQ(scroll->value(), 10);
    // The widget ends a line with "\n" alone, so "more\r\n" reads back as five characters.
    EXPECT_EQ(console->toPlainText().right(5).toStdString(), "more\n");

    // Days of polling: whole lines leave the top, the newest stay.
    const std::string line = std::string(98, 'x') + "\r\n";
    // Each line is 98 + 2 = 100 characters, so this appends 1,200,000 in all.
    for (int k = 0; k < 12000; ++k) appendToConsole(app.ui, line);
    appendToConsole(app.ui, "last\r\n");
    const std::string text = kit.getText(app.handles.consoleText);
    EXPECT_LE(text.size(), kit::kMaxMultiLineText);
    EXPECT_EQ(text.substr(0, line.size()), line) << "trimmed at a line's start";
    EXPECT_EQ(text.substr(text.size() - 6), "last\r\n");
    EXPECT_LE(static_cast<std::size_t>(console->toPlainText().size()), kit::kMaxMultiLineText);
}

TEST_F(QtWindow, AButtonTakesTheWidthOfItsNewCaptionAndTheWindowStaysPut) {
    QWidget* file = widget(app.ui.upgradeButtons.file);
    QWidget* main = widget(window);
    main->move(40, 30);
    const int before = file->width();
    kit.setText(app.ui.upgradeButtons.file, "abcdefghijk...");
    EXPECT_GT(file->width(), before);
    // Growing is not enough: the caption must fit when measured in the button's own font.
    EXPECT_GE(file->width(), QFontMetrics(file->font()).horizontalAdvance("abcdefghijk..."));
    EXPECT_EQ(main->pos(), QPoint(40, 30));
}

TEST_F(QtWindow, ClosingDuringASearchEndsWithinASecond) {
    // The other tests leave the worker unstarted, so their requests stay pending for the test to
    // take.
    ASSERT_TRUE(app.worker.start());
    click(app.ui.buttons.search);
    // The user closes the window a few addresses into the search.
    std::thread user([this] {
        while (kit.getText(app.handles.consoleText).find(" 3 ") == std::string::npos) {
            std::this_thread::sleep_for(1ms);
        }
        // Called from a second thread because kit.run() occupies the test's own thread until the
        // window closes.
        kit.closeMainWindow();
    });
    kit.run();
    user.join();

    // Timing starts once run() has returned and the user thread has joined, so the second covers
    // endProgram alone.
    const auto closed = Clock::now();
    EXPECT_EQ(endProgram(app.worker, kit), 0);
    EXPECT_LT(Clock::now() - closed, 1000ms);
    EXPECT_LT(port.writes().size(), 30u) << "the search went on after the close";
}

}  // namespace
}  // namespace qm4200
