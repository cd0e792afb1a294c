// The screen reader's view of the Qt kit's text cells and painted buttons.
#include "kit/qt/qt_accessible.h"

#include <QAccessibleWidget>

#include "kit/qt/qt_convert.h"
#include "kit/qt/qt_painted_button.h"
#include "kit/qt/qt_text_cell.h"

namespace qm4200::kit::qt {
namespace {

// A read-only line of text as a screen reader is offered it: a static text
// named by its text.
class TextCellAccessible final : public QAccessibleWidget {
  public:
    explicit TextCellAccessible(TextCell* cell)
        : QAccessibleWidget(cell, QAccessible::StaticText), cell_(cell) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name || kind == QAccessible::Value) {
            const QString named = cell_->accessibleName();
            return kind == QAccessible::Name && !named.isEmpty() ? named : cell_->text();
        }
        return QAccessibleWidget::text(kind);
    }

  private:
    TextCell* cell_;
};

// A painted button as a screen reader is offered it: a push button named by
// its accessible name, or else by its caption.
class PaintedButtonAccessible final : public QAccessibleWidget {
  public:
    explicit PaintedButtonAccessible(PaintedButton* button)
        : QAccessibleWidget(button, QAccessible::Button), button_(button) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && button_->accessibleName().isEmpty()) {
            return toQString(button_->settings().text);
        }
        return QAccessibleWidget::text(kind);
    }

  private:
    PaintedButton* button_;
};

}  // namespace

QAccessibleInterface* kitAccessible(const QString& /*className*/, QObject* object) {
    if (auto* cell = dynamic_cast<TextCell*>(object)) return new TextCellAccessible(cell);
    if (auto* button = dynamic_cast<PaintedButton*>(object)) {
        return new PaintedButtonAccessible(button);
    }
    return nullptr;
}

}  // namespace qm4200::kit::qt
