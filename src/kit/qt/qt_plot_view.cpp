// The Qt kit's plot: its painting and the pointer's label.
#include "kit/qt/qt_plot_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "kit/colours.h"
#include "kit/qt/qt_convert.h"

namespace qm4200::kit::qt {

// Draws the whole plot anew at each paint from the settings, which it holds by reference and which
// must outlive it. Between events it keeps only the pointer's position: moving and leaving change
// it and ask for a repaint, and paintEvent then looks up the hovered point in the layout it has
// just drawn, so label and lines agree.
PlotView::PlotView(const ComponentSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // Without tracking, Qt reports moves only while a button is held, and no label would follow a
    // plain hover.
    setMouseTracking(true);
}

void PlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const PlotData& plot = settings_.plot;
    const QFontMetrics metrics(font());
    const PlotLayout laid = layOut();
    painter.fillRect(rect(), toQColor(kPlotGround));
    const QRect area = toQRect(laid.lines);
    painter.setPen(toQColor(kPlotGrid));
    for (const int x : laid.timeGrid) painter.drawLine(x, area.top(), x, area.bottom());
    for (const int y : laid.valueGrid) painter.drawLine(area.left(), y, area.right(), y);
    painter.setPen(toQColor(kPlotFrame));
    painter.drawRect(toQRect(laid.frame).adjusted(0, 0, -1, -1));
    for (const PlotSwatch& swatch : laid.swatches) {
        painter.fillRect(toQRect(swatch.at), toQColor(swatch.colour));
    }
    painter.setPen(Qt::black);
    for (const PlotText& text : laid.texts) {
        // drawText takes the baseline, while the layout gives the text's top: with y 10 and an
        // ascent of 12, it draws at 22.
        painter.drawText(text.x, text.y + metrics.ascent(), toQString(text.text));
    }
    painter.setClipRect(area);
    for (const PlotSeries& series : plot.series) {
        painter.setPen(toQColor(series.colour));
        // Each run is a polyline of its own, so separate runs are not joined; its points count
        // from the line area's corner.
        for (const auto& run : plotRuns(plot, {area.width(), area.height()}, series)) {
            QPolygon line;
            for (const Pixel& at : run) line << QPoint(area.left() + at.x, area.top() + at.y);
            painter.drawPolyline(line);
        }
    }
    // The marker and label may reach past the line area, so the clip ends first.
    painter.setClipping(false);
    const std::optional<PlotHover> hover = hovered(laid);
    if (!hover) return;
    const QString text = toQString(plot.series[hover->series].pointTexts[hover->point]);
    const Pixel at{area.left() + hover->at.x, area.top() + hover->at.y};
    painter.setPen(toQColor(plot.series[hover->series].colour));
    painter.drawEllipse(QPoint(at.x, at.y), 2, 2);
    // A text 40 wide in a font 14 high asks for a box of 46 by 16.
    const Rect box =
        plotLabelBox({width(), height()}, at,
                     {metrics.horizontalAdvance(text) + 2 * kLabelPadding, metrics.height() + 2});
    painter.fillRect(toQRect(box), toQColor(kPlotLabelGround));
    painter.setPen(toQColor(kPlotLabelFrame));
    painter.drawRect(toQRect(box).adjusted(0, 0, -1, -1));
    painter.drawText(box.x + kLabelPadding, box.y + 1 + metrics.ascent(), text);
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position().toPoint();
    update();
}

void PlotView::leaveEvent(QEvent*) {
    pointer_.reset();
    update();
}

PlotLayout PlotView::layOut() const {
    const QFontMetrics metrics(font());
    // Measured in the widget's font, which the painter also starts with, so the texts fit the
    // places laid out for them.
    return plotLayout(
        settings_.plot, {width(), height()}, metrics.height(),
        [&](std::string_view text) { return metrics.horizontalAdvance(toQString(text)); });
}

std::optional<PlotHover> PlotView::hovered(const PlotLayout& laid) const {
    if (!pointer_) return std::nullopt;
    // The pointer is moved into the line area's coordinates: x 70 with the area at 50 becomes 20.
    // paintEvent adds the offset back.
    return plotHover(settings_.plot, {laid.lines.width, laid.lines.height},
                     {pointer_->x() - laid.lines.x, pointer_->y() - laid.lines.y},
                     kPlotPointerReach);
}

}  // namespace qm4200::kit::qt
