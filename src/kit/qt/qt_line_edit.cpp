// The Qt kit's single-line edit: its style, its typing and its line breaks.
#include "kit/qt/qt_line_edit.h"

#include <QLineEdit>
#include <QValidator>

#include "kit/qt/qt_convert.h"
#include "kit/qt/qt_event_filters.h"

namespace qm4200::kit::qt {
namespace {

// Takes the line breaks out of what is typed, pasted or set in a line edit,
// the caret kept where it was among the rest.
class LineBreakDropper final : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override {
        for (qsizetype k = input.size(); k-- > 0;) {
            if (input[k] == QLatin1Char('\n') || input[k] == QLatin1Char('\r')) {
                input.remove(k, 1);
                if (k < position) --position;
            }
        }
        return Acceptable;
    }
};

}  // namespace

QLineEdit* newLineEdit(QtKit& kit, Handle handle, const ComponentSettings& c, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    const bool readOnly = (c.style & kReadOnly) != 0;
    edit->setReadOnly(readOnly);
    if (readOnly) {
        // Selected with the mouse, passed by Tab.
        edit->setFocusPolicy(Qt::ClickFocus);
    } else {
        edit->setValidator(new LineBreakDropper(edit));
    }
    edit->setFrame((c.style & kBorder) != 0);
    edit->setAlignment((c.style & kTextCentred) != 0 ? Qt::AlignCenter
                                                     : Qt::AlignLeft | Qt::AlignVCenter);
    edit->setText(toQString(c.text));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&kit, handle](const QString& typed) {
        kit.textTyped(handle, typed.toStdString());
    });
    edit->installEventFilter(new MouseForwarder(kit, handle, edit, edit));
    return edit;
}

}  // namespace qm4200::kit::qt
