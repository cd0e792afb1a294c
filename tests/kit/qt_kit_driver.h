// The Qt backend's driver for the kit contract suite: the real widgets
// offscreen, clicked with Qt Test, popups answered through the real menu.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "kit/kit_driver.h"
#include "kit/qt/qt_kit.h"

namespace qm4200::kit::testing {

class QtKitDriver {
  public:
    QtKitDriver() : kit_((prepareEnvironment(), argc_), argv_) {}

    Kit& kit() { return kit_; }
    void click(Handle component) {
        press(component);
        releaseOver(component);
    }
    void press(Handle component) {
        // A window is laid out before anyone can click in it.
        kit_.layout(component);
        pressed_ = component;
        if (QWidget* widget = kit_.widget(component)) {
            QTest::mousePress(widget, Qt::LeftButton, {}, widget->rect().center());
        }
    }
    // The window system hands the release to the pressed widget, wherever the
    // pointer is; it is over `over`'s centre.
    void releaseOver(Handle over) {
        QWidget* pressed = kit_.widget(pressed_);
        QWidget* target = kit_.widget(over);
        if (pressed == nullptr || target == nullptr) return;
        const QPoint at = pressed->mapFromGlobal(target->mapToGlobal(target->rect().center()));
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, at);
    }
    void answerNextPopup(int answer) {
        kit_.setPopupShownHook([this, answer](QMenu* menu) {
            kit_.setPopupShownHook(nullptr);
            const auto actions = menu->actions();
            if (answer < 0 || answer >= actions.size()) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(actions.at(answer)).center());
        });
    }
    void runLoop() { kit_.run(); }
    void postToLoop(std::function<void()> task) { kit_.postToLoop(std::move(task)); }
    void closeMainWindow() { kit_.closeMainWindow(); }

    void showActive(Handle window) {
        kit_.layout(window);
        kit_.show(window);
        if (QWidget* shown = kit_.widget(window)) {
            shown->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(shown)) << "the window did not become active";
        }
    }
    void focus(Handle component) {
        QWidget* widget = kit_.widget(component);
        if (widget == nullptr) return;
        widget->setFocus(Qt::MouseFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->end(false);
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) edit->moveCursor(QTextCursor::End);
    }
    // The innermost component whose widget is or holds the focus widget
    // (a reached read-only line holds a line edit).
    Handle focused() const {
        const QWidget* focus = QApplication::focusWidget();
        Handle inner = kNone;
        for (Handle h = 1; focus != nullptr && static_cast<std::size_t>(h) <= kit_.componentCount();
             ++h) {
            const QWidget* widget = kit_.widget(h);
            if (widget == focus || (widget != nullptr && widget->isAncestorOf(focus))) inner = h;
        }
        return inner;
    }
    void type(std::string_view text) {
        QTest::keyClicks(target(), QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
    void paste(std::string_view text) {
        QApplication::clipboard()->setText(
            QString::fromUtf8(text.data(), static_cast<int>(text.size())));
        QTest::keyClick(target(), Qt::Key_V, Qt::ControlModifier);
    }
    void pressKey(KeyPress key) {
        switch (key) {
            case KeyPress::Enter:
                QTest::keyClick(target(), Qt::Key_Return);
                break;
            case KeyPress::Backspace:
                QTest::keyClick(target(), Qt::Key_Backspace);
                break;
            case KeyPress::SelectAll:
                QTest::keyClick(target(), Qt::Key_A, Qt::ControlModifier);
                break;
            case KeyPress::Space:
                QTest::keyClick(target(), Qt::Key_Space);
                break;
            case KeyPress::Tab:
                QTest::keyClick(target(), Qt::Key_Tab);
                break;
            case KeyPress::ShiftTab:
                QTest::keyClick(target(), Qt::Key_Backtab, Qt::ShiftModifier);
                break;
        }
    }
    // A shortcut acts in the active window: the main window is made active
    // again first (a question's box that has just closed leaves it to the
    // window system to give the activation back).
    void pressShortcut(Key key) {
        if (QWidget* main = kit_.widget(1); main != nullptr && !main->isActiveWindow()) {
            main->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(main)) << "the window did not become active";
        }
        if (key == Key::F5) {
            QTest::keyClick(target(), Qt::Key_F5);
        } else {
            QTest::keyClick(target(), Qt::Key_Q, Qt::ControlModifier);
        }
    }
    // As the window system's close box: a close event the window may refuse.
    void userCloses() {
        if (QWidget* main = kit_.widget(1)) main->close();
    }
    void answerNextQuestion(bool yes) {
        lastQuestion_.clear();
        kit_.setQuestionShownHook([this, yes](QMessageBox* box) {
            kit_.setQuestionShownHook(nullptr);
            lastQuestion_ = box->text().toStdString();
            QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No),
                              Qt::LeftButton);
        });
    }
    std::string lastQuestion() const { return lastQuestion_; }
    std::string shownText(Handle component) const {
        QWidget* widget = kit_.widget(component);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->displayText().toStdString();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            // The lines from the one at the top of the view to the one at its foot.
            const QRect view = edit->viewport()->rect();
            QTextBlock block = edit->cursorForPosition(view.topLeft()).block();
            const QTextBlock last = edit->cursorForPosition(view.bottomLeft()).block();
            std::string shown = block.text().toStdString();
            while (block != last && block.next().isValid()) {
                block = block.next();
                shown += "\n" + block.text().toStdString();
            }
            return shown;
        }
        return const_cast<QtKit&>(kit_).getText(component);
    }
    std::string tipOf(Handle component) const {
        const QWidget* widget = kit_.widget(component);
        return widget != nullptr ? widget->toolTip().toStdString() : std::string();
    }

  private:
    // Where a key goes: the focus, or the active window without one (the
    // main window while it is being activated again).
    QWidget* target() const {
        if (QWidget* focus = QApplication::focusWidget()) return focus;
        if (QWidget* active = QApplication::activeWindow()) return active;
        return kit_.widget(1);
    }

    static int prepareEnvironment() {
        // Offscreen unless a platform is asked for.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return 0;
    }

    inline static int argc_ = 1;
    inline static char name_[] = "kit_contract_tests";
    inline static char* argv_[] = {name_, nullptr};
    QtKit kit_;
    Handle pressed_ = kNone;
    std::string lastQuestion_;
};

static_assert(KitDriver<QtKitDriver>);

}  // namespace qm4200::kit::testing
