// The Qt kit's read-only line of text: painted by itself until the user
// reaches it, then a real read-only line edit.
#pragma once

#include <QString>
#include <QWidget>

#include "kit/qt/qt_kit.h"

class QLineEdit;
class QMouseEvent;

namespace qm4200::kit::qt {

// A read-only line of text without a border, drawn by itself where a
// frameless read-only QLineEdit would draw it, until the user reaches it:
// the first press on it puts a real read-only QLineEdit over it, which from
// then on selects, copies and scrolls as any other. The window has about a
// hundred such cells (the modules table, the flags, the status line), and a
// line edit for each would be most of the time the window takes to show.
// Tab passes them by; a screen reader reads each as a static text.
class TextCell final : public QWidget {
  public:
    TextCell(QtKit& kit, Handle handle, const ComponentSettings& settings, QWidget* parent);

    // Shows the tree's text again.
    void showText();
    QString text() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The edit's own menu (copy, select all), as it would have shown it.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    // The real line edit, made once, in the cell's place in the focus chain.
    QLineEdit* makeEdit();
    // A press the cell took, and the moves and release that follow it (the
    // cell holds the mouse until the release), go to the edit as if it had
    // been there: the kit's handler sees them first through its filter.
    static void forward(QLineEdit& edit, const QMouseEvent& event);

    QtKit& kit_;
    Handle handle_;
    const ComponentSettings& settings_;
    QLineEdit* edit_ = nullptr;
};

}  // namespace qm4200::kit::qt
