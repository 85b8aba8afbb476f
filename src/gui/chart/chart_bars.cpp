#include "gui/chart/chart_bars.h"

#include <QChart>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

ColumnBars::ColumnBars(QChart* chart, QValueAxis* timeAxis, QValueAxis* valueAxis)
    : QGraphicsItem(chart), chart(chart), timeAxis(timeAxis), valueAxis(valueAxis) {
    // Above the grid, below the series.
    setZValue(3.5);
}

void ColumnBars::SetBars(std::vector<Bar> next) {
    prepareGeometryChange();
    bars = std::move(next);
    dirty = true;
    update();
}

void ColumnBars::SetBrush(const QBrush& fill) {
    brush = fill;
    dirty = true;
    update();
}

QRectF ColumnBars::boundingRect() const {
    return chart->plotArea();
}

void ColumnBars::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF plot = chart->plotArea();
    const double xSpan = timeAxis->max() - timeAxis->min();
    const double ySpan = valueAxis->max() - valueAxis->min();
    if (bars.empty() || plot.isEmpty() || xSpan <= 0 || ySpan <= 0)
        return;
    // The bars go into a picture of the plot once per change, and the picture onto the view:
    // hundreds of translucent rectangles straight onto the view cost several times as much.
    const QRect area = plot.toAlignedRect();
    const std::array<double, 4> ranges = {timeAxis->min(), timeAxis->max(), valueAxis->min(),
                                          valueAxis->max()};
    if (dirty || area.size() != cache.size() || ranges != cachedRanges) {
        cache = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
        cache.fill(Qt::transparent);
        const double xScale = area.width() / xSpan, yScale = area.height() / ySpan;
        // Written pixel by pixel: the bars never overlap, and a painter fills a bar one pixel
        // wide row by row, at several times the cost.
        const QRgb pixel = qPremultiply(brush.color().rgba());
        uchar* bits = cache.bits();
        const qsizetype stride = cache.bytesPerLine();
        for (const Bar& b : bars) {
            // Whole pixels: neighbouring columns meet without seams or overlaps.
            const int left = std::max(0, int(std::lround((b.fromX - ranges[0]) * xScale)));
            const int right =
                std::min(area.width(), int(std::lround((b.toX - ranges[0]) * xScale)));
            const int top =
                std::max(0, int(std::lround(area.height() - (b.high - ranges[2]) * yScale)));
            const int bottom = std::min(
                area.height(), int(std::lround(area.height() - (b.low - ranges[2]) * yScale)));
            for (int y = top; y < bottom; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
                std::fill(row + left, row + std::max(left, right), pixel);
            }
        }
        cachedRanges = ranges;
        dirty = false;
    }
    painter->drawImage(area.topLeft(), cache);
}
