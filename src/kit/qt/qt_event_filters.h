// The Qt kit's event filters: the left button handed to the kit's handler
// first, a window's close put to the close guard, and a window's placing and
// resizing told to the kit.
#pragma once

#include <QObject>
#include <functional>

#include "kit/qt/qt_kit.h"

class QEvent;

namespace qm4200::kit::qt {

// Hands the left button's press and release on other widgets to the kit's
// handler before the widget's own handling; an answer of 1 consumes them.
class MouseForwarder final : public QObject {
  public:
    MouseForwarder(QtKit& kit, Handle handle, QWidget* target, QObject* owner);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QtKit& kit_;
    Handle handle_;
    QWidget* target_;
};

// The user's close of a top-level window, put to the kit's close guard
// first; the program's own close (closing set) is let through. A close let
// through is told (closed).
class CloseWatcher final : public QObject {
  public:
    CloseWatcher(QWidget* window, std::function<bool()> mayClose, std::function<void()> closed,
                 const bool& closing);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<bool()> mayClose_;
    std::function<void()> closed_;
    const bool& closing_;
};

// Tells of a top-level window's showing and moving, which is when the window
// system may have put its frame and title bar around it, and of its resizing;
// takes no event.
class PlacementWatcher final : public QObject {
  public:
    PlacementWatcher(QWidget* window, std::function<void()> placed, std::function<void()> resized);

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> placed_;
    std::function<void()> resized_;
};

}  // namespace qm4200::kit::qt
