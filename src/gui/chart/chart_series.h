#pragma once

#include "core/history/reading_history.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <utility>
#include <vector>

// Building what the chart draws from the history: plain points and bars, no widgets.

// More readings a column than this, and the chart draws their envelope and mean.
constexpr size_t EnvelopeReadingsPerColumn = 4;
// Curve pieces beyond this count are drawn joined; the gap shading still shows each gap.
// Each piece is a series of its own, and each series costs paint time however short it is.
constexpr int MaxSegments = 32;
// A strip (relay on, gaps) of more pieces than this is thinned.
constexpr size_t MaxStripPieces = 120;
// A band this many pixels wide or wider carries its mode's name; so many at most.
constexpr double MinLabelledBandPx = 110;
constexpr int MaxBandLabels = 8;

// One bar across a column: time axis values across, temperature axis values up.
struct ColumnBar {
    double fromX = 0, toX = 0;
    double low = 0, high = 0;
};

// A temperature in °C in the unit shown.
double InUnit(double celsius, bool fahrenheit);
// The mode box's caption of a board mode code; empty for none (a log without setpoints).
QString ModeCaption(int mode);

// Steps of a strip from `bottom` to `top` over each span; together with a flat lower edge at
// `bottom` the area between them is the strip.
QList<QPointF> StripPoints(const std::vector<TimeSpan>& spans, double bottom, double top);
// Joins spans less than `minGap` apart, doubling it until at most `maxCount` are left.
std::vector<TimeSpan> Thinned(const std::vector<TimeSpan>& spans, double minGap, size_t maxCount);

// Zoomed out a column holds many readings: the chart then draws their envelope and mean.
bool Enveloped(const std::vector<ColumnSummary>& columns);

// The curve in pieces broken at gaps: the readings, or (enveloped) the columns' means with the
// columns' minimum-to-maximum bars.
struct CurveSeries {
    std::vector<std::vector<QPointF>> pieces;
    std::vector<ColumnBar> envelope;
    size_t Points() const;
};
CurveSeries BuildCurve(const DecimatedHistory& decimated, const std::vector<ColumnSummary>& columns,
                       bool enveloped, int64_t fromMs, double columnMs, bool fahrenheit);
// The pieces as at most `maxPieces` series, the last holding the rest joined.
std::vector<QList<QPointF>> JoinPieces(const std::vector<std::vector<QPointF>>& pieces,
                                       int maxPieces);

// The temperatures to fit: the readings and the setpoints, 15 to 30 °C when there are none,
// at least 2 degrees wide.
std::pair<double, double> DataRange(const DecimatedHistory& decimated,
                                    const std::vector<SetpointChange>& changes, bool fahrenheit);

// Setpoints as they were at each time over [fromMs, min(toMs, lastMs)); the band between them
// in the mode's kind (0 Range (ON), 1 Range (OFF), 2 hysteresis), with the mode's name at the
// top-left corner of each band wide enough to carry it.
struct SetpointSeries {
    QList<QPointF> t1, t2;
    QList<QPointF> bandUpper[3], bandLower[3];
    QList<std::pair<QPointF, QString>> labels;
};
SetpointSeries BuildSetpoints(const std::vector<SetpointChange>& changes, int64_t fromMs,
                              int64_t toMs, int64_t lastMs, double columnMs, bool fahrenheit);

// A bar per column as high (from `bottom` toward `top`) as its share of readings with the
// relay on; columns without any are left out.
std::vector<ColumnBar> DutyBars(const std::vector<ColumnSummary>& columns, int64_t fromMs,
                                double columnMs, double bottom, double top);
