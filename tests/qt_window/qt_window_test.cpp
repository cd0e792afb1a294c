// The window's content on the real Qt widgets (offscreen): the window itself,
// mouse presses and releases on real buttons, a real popup menu, a close
// during a search, every widget where the shared tree placed it, captions that
// show whole on their buttons, the window on a screen too small for it, the
// setpoint fields under the keyboard, the shortcuts, the question before a
// risky close, and the controls' tips and names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(QtWindow, TitledResizableWindowShown) {
    QWidget* main = widget(window);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle().toStdString(), kMainWindowTitle);
    EXPECT_TRUE(main->isVisible());
    EXPECT_NE(main->minimumSize(), main->maximumSize()) << "the window can be resized";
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
    // Wider than any package's caption, for which the button is made wide enough.
    const char* caption = "a caption of thirty characters";
    kit.setText(app.ui.upgradeButtons.file, caption);
    EXPECT_GT(file->width(), before);
    EXPECT_GE(file->width(), QFontMetrics(file->font()).horizontalAdvance(caption));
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

TEST_F(QtWindowOnASmallScreen, TheTableAndConsoleGiveWayAndTheWindowFollowsItsSizing) {
    QWidget* main = widget(window);
    const QRect area = main->screen()->availableGeometry();
    ASSERT_EQ(area.height(), 600) << "the small screen was not made";
    EXPECT_TRUE(area.contains(main->frameGeometry())) << "the window falls off the screen";

    QScrollArea* scroller = main->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible()) << "the window itself does not scroll";
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    // The settings row and the status line at the foot both in view; the
    // console and the table gave way, the table scrolling its rows.
    EXPECT_TRUE(inView(app.ui.buttons.comPort));
    EXPECT_TRUE(inView(app.handles.statusLine));
    const int console = widget(app.handles.consoleText)->height();
    EXPECT_LT(console, 200);
    QWidget* cell = widget(app.handles.moduleCells[1][1]);
    auto* table = qobject_cast<QScrollArea*>(cell->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(table, nullptr) << "the table's cells sit in a scroll area";
    EXPECT_TRUE(table->verticalScrollBar()->isVisible());
    EXPECT_GT(table->verticalScrollBar()->maximum(), 0);

    // The user makes the window shorter: the layout follows, the console and
    // the table giving the height, the settings row and status line in view.
    main->resize(main->width(), main->height() - 60);
    EXPECT_TRUE(inView(app.handles.statusLine));
    EXPECT_TRUE(inView(app.ui.buttons.comPort));
    EXPECT_LT(widget(app.handles.consoleText)->height(), console);
    // A caption that widens its button lays the content out again at that size.
    const int height = main->height();
    kit.setText(app.ui.upgradeButtons.file, "abcdefghijk...");
    EXPECT_EQ(main->height(), height);
    EXPECT_TRUE(inView(app.handles.statusLine));
    EXPECT_TRUE(area.contains(main->frameGeometry()));
}

// What a setpoint field shows on screen is what its button sends, for the
// keys the user presses in the real line edit and a search's fill.
TEST_F(QtWindow, ASetpointButtonSendsTheNumberItsFieldShows) {
    QWidget* main = widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    auto* field = qobject_cast<QLineEdit*>(widget(app.handles.vsetField));
    ASSERT_NE(field, nullptr) << "a setpoint field is one line";
    const auto fill = [&](const char* text) { kit.setText(app.handles.vsetField, text); };
    struct Case {
        const char* what;
        std::function<void()> keys;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"typed, then Enter",
         [&] {
             QTest::keyClicks(field, "52");
             QTest::keyClick(field, Qt::Key_Return);
         },
         "52"},
        {"typed and Enter, then a search's fill",
         [&] {
             QTest::keyClicks(field, "52");
             QTest::keyClick(field, Qt::Key_Return);
             fill("53.500");
         },
         "53.500"},
        {"a fill, then End, Backspace and a digit",
         [&] {
             fill("53.500");
             QTest::keyClick(field, Qt::Key_End);
             QTest::keyClick(field, Qt::Key_Backspace);
             QTest::keyClicks(field, "9");
         },
         "53.509"},
        {"a fill, then select all and a new number",
         [&] {
             fill("53.500");
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, "48");
         },
         "48"},
        {"a number pasted with its line end",
         [&] {
             QApplication::clipboard()->setText(QStringLiteral("49.5\r\n"));
             QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
         },
         "49.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill("");
        field->setFocus();
        c.keys();
        EXPECT_EQ(field->displayText().toStdString(), c.shown);
        click(app.ui.buttons.vset);
        EXPECT_EQ(app.state.pending.take(), (Request{kActionVset, kNoAddress, c.shown}));
    }
    // A fill shows from its start.
    fill("53.500");
    EXPECT_EQ(field->cursorPosition(), 0);
}

// F5 searches; Ctrl+Q closes the window at once while nothing is at risk,
// and asks first while an upload runs, the window staying open on no.
TEST_F(QtWindow, TheKeysSearchAndCloseAskingFirstWhileAnUploadRuns) {
    app.askBeforeClosing();
    QWidget* main = widget(window);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    widget(app.handles.vcmdField)->setFocus();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(app.state.pending.take(), (Request{kActionSearch, kNoAddress}));

    UploadProgress upload;
    upload.activity({UpgradeStage::Programming, 0, 65536, 0ms});
    upload.activity({UpgradeStage::Sending, 33424, 65536, 30000ms});
    app.closeRisk.moduleAsked(6);
    app.closeRisk.uploadSeen('s', upload);
    std::vector<std::string> asked;
    kit.setQuestionShownHook([&](QMessageBox* box) {
        asked.push_back(box->text().toStdString());
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_THAT(asked, ::testing::ElementsAre("an upload to target s of module 6 is at 51 %: "
                                              "closing leaves it half programmed"));
    EXPECT_TRUE(main->isVisible());

    app.closeRisk.uploadSeen('s', UploadProgress{});
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked.size(), 1u) << "no question with nothing at risk";
    EXPECT_FALSE(main->isVisible());
}

// Every control of the window tells a screen reader its name and shows a tip.
TEST_F(QtWindow, EveryControlHasATipAndAnAccessibleName) {
    std::vector<kit::Handle> controls = {
        app.ui.buttons.comPort,        app.ui.buttons.search,        app.handles.singleCheck,
        app.ui.buttons.clearWindow,    app.handles.logCheck,         app.ui.buttons.vset,
        app.handles.vsetField,         app.ui.buttons.vcmd,          app.handles.vcmdField,
        app.ui.upgradeButtons.file,    app.ui.upgradeButtons.target, app.handles.moduleField,
        app.ui.upgradeButtons.upgrade, app.handles.fastLinkCheck};
    for (std::size_t row = 1; row < app.ui.actionsButtons.size(); ++row) {
        controls.push_back(app.ui.actionsButtons[row]);
    }
    for (const kit::Handle h : controls) {
        SCOPED_TRACE(kit.getText(h));
        EXPECT_FALSE(widget(h)->toolTip().isEmpty());
        const QAccessibleInterface* offered = QAccessible::queryAccessibleInterface(widget(h));
        ASSERT_NE(offered, nullptr);
        EXPECT_FALSE(offered->text(QAccessible::Name).isEmpty());
    }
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
