// The window's content on the real Qt widgets (offscreen): the window itself,
// mouse presses and releases on real buttons, a real popup menu, a close
// during a search, every widget where the shared tree placed it, captions that
// show whole on their buttons, and the window on a screen too small for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/application.h"
#include "core/action_codes.h"
#include "kit/qt/qt_kit.h"
#include "kit/text_capacity.h"
#include "support/button_captions.h"
#include "support/fake_serial_port.h"
#include "ui/main_window.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::captionsSetByTheProgram;
using testing::FakeSerialPort;
using testing::widthShowingWhole;

int argc = 1;
char programName[] = "window_tests";
char* argv[] = {programName, nullptr};

class QtWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

    QtWindow() { window = app.buildWindow(); }

    QWidget* widget(kit::Handle component) { return kit.widget(component); }
    void click(kit::Handle component) {
        QTest::mouseClick(widget(component), Qt::LeftButton, {},
                          widget(component)->rect().center());
    }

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
    EXPECT_EQ(app.state.pending.take(), (Request{kActionSearch, kNoAddress}));

    QWidget* search = widget(app.ui.buttons.search);
    QTest::mousePress(search, Qt::LeftButton, {}, search->rect().center());
    // Released over "Single": the press is cancelled.
    const QPoint elsewhere =
        search->mapFromGlobal(widget(app.handles.singleCheck)
                                  ->mapToGlobal(widget(app.handles.singleCheck)->rect().center()));
    QTest::mouseRelease(search, Qt::LeftButton, {}, elsewhere);
    EXPECT_TRUE(app.state.pending.empty());
    EXPECT_EQ(kit.getValue(app.handles.singleCheck), 0);
}

TEST_F(QtWindow, ActionsMenuAnsweredThroughTheRealPopup) {
    app.state.directory.moduleAddress[2] = 17;
    std::vector<std::string> shown;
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
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "the view follows appended text";

    // The user scrolls up to read: new text no longer moves the view.
    scroll->setValue(10);
    appendToConsole(app.ui, "more\r\n");
    EXPECT_EQ(scroll->value(), 10);
    EXPECT_EQ(console->toPlainText().right(5).toStdString(), "more\n");

    // Days of polling: whole lines leave the top, the newest stay.
    const std::string line = std::string(98, 'x') + "\r\n";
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
    EXPECT_GE(file->width(), QFontMetrics(file->font()).horizontalAdvance("abcdefghijk..."));
    EXPECT_EQ(main->pos(), QPoint(40, 30));
}

// The widget and each container around it, up to the window's content, lie
// inside their parents and overlap none of their shown siblings.
void expectPlacedClear(QWidget* component, const QWidget* content) {
    for (QWidget* at = component; at != content && at->parentWidget() != nullptr;
         at = at->parentWidget()) {
        const QWidget* parent = at->parentWidget();
        EXPECT_TRUE(parent->rect().contains(at->geometry())) << "sticks out of its parent";
        for (const QObject* object : parent->children()) {
            const auto* sibling = qobject_cast<const QWidget*>(object);
            // Popup menus are windows of their own; the pages of the tabs not
            // chosen share the chosen page's cell, hidden.
            if (sibling == nullptr || sibling == at || sibling->isWindow() || sibling->isHidden())
                continue;
            EXPECT_FALSE(sibling->geometry().intersects(at->geometry())) << "overlaps a neighbour";
        }
    }
}

// Set on each button whose caption changes, and on those made as narrow as the
// port button; back at its first caption a button is where it was.
TEST_F(QtWindow, EveryCaptionTheProgramSetsShowsWholeOnItsButton) {
    const QWidget* content = widget(app.ui.tabbedPanels.records[0].frame)->parentWidget();
    const kit::Handle buttons[] = {app.ui.buttons.comPort,     app.ui.buttons.search,
                                   app.ui.buttons.vset,        app.ui.buttons.vcmd,
                                   app.ui.upgradeButtons.file, app.ui.upgradeButtons.target};
    for (const kit::Handle button : buttons) {
        QWidget* shown = widget(button);
        const std::string first = kit.getText(button);
        const QRect before = shown->geometry();
        for (const std::string& caption : captionsSetByTheProgram()) {
            SCOPED_TRACE("\"" + caption + "\" on \"" + first + "\"");
            kit.setText(button, caption);
            const int width =
                QFontMetrics(shown->font()).horizontalAdvance(QString::fromStdString(caption));
            EXPECT_GE(shown->width(), widthShowingWhole(width));
            expectPlacedClear(shown, content);
        }
        kit.setText(button, first);
        EXPECT_EQ(shown->geometry(), before) << "\"" << first << "\" moved";
    }
}

// Each component's widget stands in its window exactly where the shared
// tree's layout placed it, and the window's content is as large as the tree's.
TEST_F(QtWindow, EveryWidgetStandsWhereTheTreePlacedIt) {
    const auto count = static_cast<kit::Handle>(kit.componentCount());
    ASSERT_GT(count, 100);
    for (kit::Handle component = 1; component <= count; ++component) {
        if (component == window) continue;
        const QWidget* shown = widget(component);
        ASSERT_NE(shown, nullptr);
        const QPoint at = shown->mapTo(shown->window(), QPoint(0, 0));
        const kit::Rect native{at.x(), at.y(), shown->width(), shown->height()};
        const kit::Rect placed = kit.placement(component);
        EXPECT_TRUE(native == placed)
            << kit.getText(component) << " (" << component << ") at " << native.x << "," << native.y
            << " " << native.width << "x" << native.height << ", placed at " << placed.x << ","
            << placed.y << " " << placed.width << "x" << placed.height;
    }
    const kit::Rect whole = kit.placement(window);
    EXPECT_EQ(widget(app.ui.tabbedPanels.records[0].frame)->parentWidget()->size(),
              QSize(whole.width, whole.height));
}

// The offscreen screen made 1024 x 600 for one test, as a file of the
// offscreen platform's own settings.
class QtWindowOnASmallScreen : public QtWindow {
  protected:
    static void SetUpTestSuite() {
        if (const char* platform = std::getenv("QT_QPA_PLATFORM")) savedPlatform = platform;
        // One file per test process, so test runs side by side do not share it.
        settings = std::filesystem::temp_directory_path() /
                   ("qm4200-small-screen-" + std::to_string(getpid()) + ".json");
        std::ofstream(settings) << R"({"screens": [{"name": "small", "x": 0, "y": 0, )"
                                << R"("width": 1024, "height": 600, "logicalDpi": 96}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + settings.string()).c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (savedPlatform) {
            setenv("QT_QPA_PLATFORM", savedPlatform->c_str(), 1);
        } else {
            unsetenv("QT_QPA_PLATFORM");
        }
        std::filesystem::remove(settings);
    }

    // Whether the component is wholly in the part of the content in view.
    bool inView(kit::Handle component) {
        QScrollArea* scroller = widget(window)->findChild<QScrollArea*>();
        QWidget* shown = widget(component);
        const QRect placed(shown->mapTo(scroller->viewport(), QPoint(0, 0)), shown->size());
        return scroller->viewport()->rect().contains(placed);
    }

    inline static std::optional<std::string> savedPlatform;
    inline static std::filesystem::path settings;
};

TEST_F(QtWindowOnASmallScreen, TheWindowKeepsToTheScreenAndScrollsToItsFoot) {
    QWidget* main = widget(window);
    const QRect area = main->screen()->availableGeometry();
    ASSERT_EQ(area.height(), 600) << "the small screen was not made";
    EXPECT_TRUE(area.contains(main->frameGeometry())) << "the window falls off the screen";

    QScrollArea* scroller = main->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
    // 1024 pixels leave room across for the content and the vertical bar.
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    // The console keeps the height it was made with; nothing is shrunk.
    EXPECT_EQ(widget(app.handles.consoleText)->height(), 200);

    // The status line, at the foot, comes into view at the bottom of the bar,
    // and the settings row goes out of it.
    EXPECT_FALSE(inView(app.handles.statusLine));
    EXPECT_TRUE(inView(app.ui.buttons.comPort));
    QScrollBar* down = scroller->verticalScrollBar();
    down->setValue(down->maximum());
    EXPECT_TRUE(inView(app.handles.statusLine));
    EXPECT_FALSE(inView(app.ui.buttons.comPort));

    // A caption that widens its button lays the content out again where it
    // was scrolled to.
    kit.setText(app.ui.upgradeButtons.file, "abcdefghijk...");
    EXPECT_TRUE(inView(app.handles.statusLine));
    EXPECT_TRUE(area.contains(main->frameGeometry()));
}

TEST_F(QtWindow, ClosingDuringASearchEndsWithinASecond) {
    ASSERT_TRUE(app.worker.start());
    click(app.ui.buttons.search);
    // The user closes the window a few addresses into the search.
    std::thread user([this] {
        while (kit.getText(app.handles.consoleText).find(" 3 ") == std::string::npos) {
            std::this_thread::sleep_for(1ms);
        }
        kit.closeMainWindow();
    });
    kit.run();
    user.join();

    // What endProgram does, but a worker still running at the limit fails the
    // test: endProgram would end this test program there, with exit code 0.
    const auto closed = Clock::now();
    EXPECT_TRUE(app.worker.stop(kShutdownWait));
    kit.shutdown();
    EXPECT_LT(Clock::now() - closed, 1000ms);
    EXPECT_LT(port.writes().size(), 30u) << "the search went on after the close";
}

}  // namespace
}  // namespace qm4200
