// The Qt backend's driver for the kit contract suite: the real widgets
// offscreen, clicked with Qt Test, popups answered through the real menu.
#pragma once

#include <QMenu>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>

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

  private:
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
};

static_assert(KitDriver<QtKitDriver>);

}  // namespace qm4200::kit::testing
