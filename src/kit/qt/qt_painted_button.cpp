// The Qt kit's painted push button: its painting and its mouse and keys.
#include "kit/qt/qt_painted_button.h"

#include <qdrawutil.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "kit/qt/qt_convert.h"

namespace qm4200::kit::qt {

// Turns mouse, Space and Enter input into one message sequence through the kit's deliver: a
// left-button down, then an up or a cancelled press. The look is read afresh from settings_ and
// face at each paint, so the settings must outlive the widget. Only focus changes ask for a
// repaint here; a changed caption, border or face needs an update() from whoever changes it.
PaintedButton::PaintedButton(QtKit& kit, Handle handle, const ComponentSettings& settings,
                             QWidget* parent)
    : QWidget(parent), kit_(kit), handle_(handle), settings_(settings) {
    // A tab stop, focused by a click too, as a push button is.
    setFocusPolicy(Qt::StrongFocus);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), face);
    const QPalette shades(face);
    QRect textArea = rect();
    switch (settings_.border) {
        case Border::Raised:
            qDrawShadePanel(&painter, rect(), shades, false, kButtonBevel);
            break;
        case Border::Sunken:
            qDrawShadePanel(&painter, rect(), shades, true, kButtonBevel);
            // Only the caption shifts with the sunken bevel; the bevel and the focus frame stay on
            // rect().
            textArea.translate(1, 1);
            break;
        case Border::Flat:
            painter.setPen(face);
            // A one-pixel pen draws at the rectangle's far edge too, so 80 by 24 is outlined as 79
            // by 23 to stay inside.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            break;
    }
    painter.setPen(Qt::black);
    painter.drawText(textArea, Qt::AlignCenter, toQString(settings_.text));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(kButtonBevel + 1, kButtonBevel + 1, -kButtonBevel - 1,
                                     -kButtonBevel - 1);
        focus.backgroundColor = face;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void PaintedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) kit_.deliver(handle_, kLeftButtonDown);
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // While Space is held, Enter is swallowed as well, so no second press starts inside the first.
    if (event->isAutoRepeat() || spaceDown_) return;
    if (key == Qt::Key_Space) {
        // Set before delivering, so a focus loss during the delivery finds the press open and
        // cancels it.
        spaceDown_ = true;
        kit_.deliver(handle_, kLeftButtonDown);
        return;
    }
    kit_.deliver(handle_, kLeftButtonDown);
    kit_.deliver(handle_, kLeftButtonUp);
}

void PaintedButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !spaceDown_) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    spaceDown_ = false;
    kit_.deliver(handle_, kLeftButtonUp);
}

void PaintedButton::focusInEvent(QFocusEvent*) {
    update();
}

void PaintedButton::focusOutEvent(QFocusEvent*) {
    // The focus went elsewhere with Space held: the press ends unreleased.
    if (spaceDown_) {
        spaceDown_ = false;
        kit_.deliver(handle_, kPressCancelled);
    }
    update();
}

void PaintedButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Qt sends the release to the widget that took the press, even outside it: at x = 80 on an
    // 80-pixel-wide button the press is cancelled.
    const bool over = rect().contains(event->position().toPoint());
    kit_.deliver(handle_, over ? kLeftButtonUp : kPressCancelled);
}

}  // namespace qm4200::kit::qt
