// The Qt kit's layout report: where each component's widget was placed, for
// an end-to-end test to click and read by.
#include <QPoint>
#include <QWidget>
#include <sstream>
#include <utility>

#include "kit/qt/qt_kit.h"

namespace qm4200::kit {
namespace {

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Panel:
            return "Panel";
        case Kind::HiddenFrame:
            return "HiddenFrame";
        case Kind::Button:
            return "Button";
        case Kind::CheckButton:
            return "CheckButton";
        case Kind::Edit:
            return "Edit";
        case Kind::ProgressBar:
            return "ProgressBar";
        case Kind::Plot:
            return "Plot";
    }
    return "?";
}

}  // namespace

void QtKit::reportLayoutTo(LayoutReportWrite write) {
    writeLayoutReport_ = std::move(write);
}

// One line per component: handle, parent, kind, grid column and row, the
// rectangle in its window's coordinates (x y width height), the name it was
// created with.
void QtKit::writeLayoutReport() const {
    if (!writeLayoutReport_) return;
    std::ostringstream out;
    forEach([&](Handle handle, const ComponentSettings& c) {
        const QWidget* widget = natives_.find(handle)->widget.data();
        if (widget == nullptr) return;
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        out << handle << ' ' << c.parent << ' ' << kindName(c.kind) << ' ' << c.column << ' '
            << c.row << ' ' << at.x() << ' ' << at.y() << ' ' << widget->width() << ' '
            << widget->height() << ' ' << c.name << '\n';
    });
    writeLayoutReport_(out.view());
}

}  // namespace qm4200::kit
