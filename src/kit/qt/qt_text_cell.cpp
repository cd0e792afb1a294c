// The Qt kit's read-only line of text: its painting, as a frameless line edit
// paints, and the line edit it becomes once the user reaches it.
#include "kit/qt/qt_text_cell.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "kit/qt/qt_convert.h"
#include "kit/qt/qt_line_edit.h"

namespace qm4200::kit::qt {
namespace {

// Where a frameless QLineEdit draws its line of text: 2 px in from the sides,
// centred up and down.
constexpr int kLineEditMarginX = 2;

}  // namespace

TextCell::TextCell(QtKit& kit, Handle handle, const ComponentSettings& settings, QWidget* parent)
    : QWidget(parent), kit_(kit), handle_(handle), settings_(settings) {
    // The text cursor over it, as over a read-only QLineEdit; no tab stop.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::IBeamCursor);
}

void TextCell::showText() {
    if (edit_ != nullptr) {
        edit_->setText(toQString(settings_.text));
    } else {
        update();
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QString TextCell::text() const {
    return toQString(settings_.text);
}

void TextCell::paintEvent(QPaintEvent*) {
    if (edit_ != nullptr) return;
    QPainter painter(this);
    const QString text = toQString(settings_.text);
    const QFontMetrics metrics(font());
    const QRect line(kLineEditMarginX, (height() - metrics.height() + 1) / 2,
                     width() - 2 * kLineEditMarginX, metrics.height());
    // As the line edit shows it: a text that fits is aligned in the line, a
    // longer one shows its start (a status line's refusal begins with what
    // matters), where the edit's cursor is put after a setText.
    const int textWidth = qRound(QFontMetricsF(font()).horizontalAdvance(text));
    const int used = textWidth + 1;
    int scroll = 0;
    if (used <= line.width() && (settings_.style & kTextCentred) != 0) {
        scroll = (used - line.width()) / 2;
    }
    painter.setClipRect(rect());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPoint(line.left() - scroll, line.top() + metrics.ascent()), text);
}

void TextCell::mousePressEvent(QMouseEvent* event) {
    QLineEdit* edit = makeEdit();
    edit->setFocus(Qt::MouseFocusReason);
    forward(*edit, *event);
}

void TextCell::mouseMoveEvent(QMouseEvent* event) {
    if (edit_ != nullptr) forward(*edit_, *event);
}

void TextCell::mouseReleaseEvent(QMouseEvent* event) {
    if (edit_ != nullptr) forward(*edit_, *event);
}

void TextCell::mouseDoubleClickEvent(QMouseEvent* event) {
    forward(*makeEdit(), *event);
}

void TextCell::contextMenuEvent(QContextMenuEvent* event) {
    QCoreApplication::sendEvent(makeEdit(), event);
}

void TextCell::resizeEvent(QResizeEvent*) {
    if (edit_ != nullptr) edit_->setGeometry(rect());
}

QLineEdit* TextCell::makeEdit() {
    if (edit_ != nullptr) return edit_;
    edit_ = newLineEdit(kit_, handle_, settings_, this);
    edit_->setGeometry(rect());
    edit_->setCursorPosition(0);
    edit_->show();
    // Painted once now, off screen (a line edit works out how far its text
    // is scrolled only when it paints), so that a text too long for it
    // shows its start, as the cell did, before a click there places the cursor.
    edit_->grab();
    return edit_;
}

void TextCell::forward(QLineEdit& edit, const QMouseEvent& event) {
    QMouseEvent moved(event.type(), event.position(), event.scenePosition(), event.globalPosition(),
                      event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(&edit, &moved);
}

}  // namespace qm4200::kit::qt
