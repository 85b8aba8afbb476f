#pragma once

#include "gui/chart/chart_series.h"

#include <QBrush>
#include <QGraphicsItem>
#include <QImage>
#include <array>
#include <vector>

class QChart;
class QValueAxis;

// One bar per pixel column, painted straight onto the plot: the readings' envelope and the
// relay's duty cycle. As an area series the same outline has two edges crossing every row of
// pixels per column, which costs the rasteriser a hundred milliseconds over a zig-zag day.
// Drawn over the grid and under the series.
class ColumnBars : public QGraphicsItem {
public:
    using Bar = ColumnBar;

    ColumnBars(QChart* chart, QValueAxis* timeAxis, QValueAxis* valueAxis);

    void SetBars(std::vector<Bar> bars);
    const std::vector<Bar>& Bars() const { return bars; }
    void SetBrush(const QBrush& fill);
    const QBrush& Brush() const { return brush; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QChart* chart;
    QValueAxis* timeAxis;
    QValueAxis* valueAxis;
    std::vector<Bar> bars;
    QBrush brush;
    QImage cache;
    std::array<double, 4> cachedRanges = {};
    bool dirty = true;
};
