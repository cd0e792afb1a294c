// The Qt kit's plot: painted from its component's settings in the shared
// plot layout, with a label at the point under the pointer.
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

#include "kit/component_tree.h"
#include "kit/plot_geometry.h"

namespace qm4200::kit::qt {

// The plot: its grid and lines over its ground inside a frame, with its texts
// and legend, as its component's settings say, each part where the shared
// layout puts it; and while the pointer is near a point with a text, that
// text in a label beside the point.
class PlotView final : public QWidget {
  public:
    PlotView(const ComponentSettings& settings, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

  private:
    static constexpr int kLabelPadding = 3;

    PlotLayout layOut() const;
    // The point the pointer is at, with the plot as it is now.
    std::optional<PlotHover> hovered(const PlotLayout& laid) const;

    const ComponentSettings& settings_;
    // Where the pointer is over the plot; none while it is elsewhere.
    std::optional<QPoint> pointer_;
};

}  // namespace qm4200::kit::qt
