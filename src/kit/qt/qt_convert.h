// The Qt kit's conversions of the tree's colours, rectangles and texts to
// Qt's, shared by the kit and its widgets (internal to src/kit/qt).
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <string_view>

#include "kit/colours.h"
#include "kit/component_tree.h"

namespace qm4200::kit::qt {

inline QColor toQColor(Colour colour) {
    const Rgb rgb = toRgb(colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

inline QRect toQRect(const Rect& r) {
    return {r.x, r.y, r.width, r.height};
}

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qm4200::kit::qt
