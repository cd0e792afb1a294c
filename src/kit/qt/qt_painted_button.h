// The Qt kit's push button, painted by itself in its component's colours.
#pragma once

#include <QColor>
#include <QWidget>

#include "kit/qt/qt_kit.h"

namespace qm4200::kit::qt {

// The painted push button: face colour, raised, sunken or flat border, caption
// centred, as its component's settings say. The kit's handler sees the mouse
// first.
class PaintedButton final : public QWidget {
  public:
    PaintedButton(QtKit& kit, Handle handle, const ComponentSettings& settings, QWidget* parent);

    QColor face;
    const ComponentSettings& settings() const { return settings_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Space presses as it goes down and releases as it comes up; Enter clicks.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QtKit& kit_;
    Handle handle_;
    const ComponentSettings& settings_;
    bool spaceDown_ = false;
};

}  // namespace qm4200::kit::qt
