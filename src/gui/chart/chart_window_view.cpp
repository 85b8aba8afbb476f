// The chart's view: its span, following the newest reading, zoom and pan.
#include "gui/chart/chart_window.h"

#include <QChart>
#include <QGraphicsView>
#include <QValueAxis>

// Changes the chart's view, which is a time range, an optional temperature range and a following
// flag, and asks for a redraw after each change. SetSpan and Follow turn following on, while
// choosing a range by hand turns it off. ZoomAt, PanBy and ZoomToBox work out new times and pass
// them to SetView, which clamps them to the data. A chosen temperature range outlives Follow and
// is dropped by SetSpan.
void ChartWindow::SetSpan(Span newSpan) {
    span = newSpan;
    fitFirst = false;
    temperatureRange.reset();
    Follow();
}

void ChartWindow::Follow() {
    following = true;
    UpdateControls();
    ScheduleRedraw();
}

// Buckets are taken to be older than samples, so the start comes from the first bucket when there
// is one and the end from the last sample when there is one.
std::optional<TimeSpan> ChartWindow::DataSpan() const {
    const ReadingHistory& history = ShownHistory();
    const auto& samples = history.Samples();
    const auto& buckets = history.Buckets();
    if (!history.Empty())
        return TimeSpan{buckets.empty() ? samples.front().timeMs : buckets.front().firstMs,
                        samples.empty() ? buckets.back().lastMs : samples.back().timeMs};
    return history.Extent();
}

void ChartWindow::SetView(int64_t fromMs, int64_t toMs) {
    shown = ClampView(fromMs, toMs, DataSpan());
    if (following) {
        following = false;
        UpdateControls();
    }
    ScheduleRedraw();
}

void ChartWindow::ZoomAt(double factor, double fraction) {
    const auto [from, to] = ZoomedView(shown, factor, fraction);
    SetView(from, to);
}

void ChartWindow::PanBy(double pixels) {
    const auto [from, to] = PannedView(shown, pixels, chart->plotArea().width());
    SetView(from, to);
}

void ChartWindow::ZoomTemperature(double factor, double fraction) {
    temperatureRange =
        ZoomedRange(temperatureAxis->min(), temperatureAxis->max(), factor, fraction);
    if (following) {
        following = false;
        UpdateControls();
    }
    ScheduleRedraw();
}

void ChartWindow::ZoomToBox(const QRectF& box) {
    const QRectF plot = chart->plotArea();
    const QRectF drawn = QRectF(view->mapToScene(box.topLeft().toPoint()),
                                view->mapToScene(box.bottomRight().toPoint()))
                             .intersected(plot);
    if (drawn.width() < 2 || plot.width() <= 0)
        return;
    // A plot 500 pixels wide showing 10000 ms gives 20 ms per pixel, so a box starting 100 pixels
    // in begins 2000 ms after shown.fromMs.
    const double msPerPx = double(shown.toMs - shown.fromMs) / plot.width();
    const auto from = shown.fromMs + int64_t((drawn.left() - plot.left()) * msPerPx);
    const auto to = shown.fromMs + int64_t((drawn.right() - plot.left()) * msPerPx);
    // A flatter box changes the time range alone. Scene y grows downwards while temperature grows
    // upwards, so the bottom edge gives the low end.
    if (drawn.height() >= 4) {
        const double low = temperatureAxis->min(), high = temperatureAxis->max();
        const double perPx = (high - low) / plot.height();
        temperatureRange = std::make_pair(high - (drawn.bottom() - plot.top()) * perPx,
                                          high - (drawn.top() - plot.top()) * perPx);
    }
    SetView(from, to);
}

void ChartWindow::FitAll() {
    SetSpan(Span::All);
}
