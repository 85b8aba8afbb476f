/*
 * Turns the history's columns, spans and setpoint changes into points, bars and labels with x in
 * ms since the epoch and y in the unit shown, keeping no state between calls. Enveloped comes
 * first, since BuildCurve needs its answer to choose between the decimated readings and the
 * columns' means; JoinPieces then packs the curve into a limited number of series. Strips and duty
 * bars take their bottom and top from the caller, so the temperature axis has to be settled before
 * them.
 */
#include "gui/chart/chart_series.h"

#include "core/link/readings.h"

#include <algorithm>
#include <cmath>

double InUnit(double celsius, bool fahrenheit) {
    return double(CelsiusInUnit(celsius, fahrenheit));
}

QString ModeCaption(int mode) {
    return mode >= 0 ? ModeItemCaptions().at(ModeItemFromCode(mode)) : QString();
}

// Between two spans the edge runs along `bottom`. A span from 10 to 20 gives (10, bottom), (10,
// top), (20, top), (20, bottom); the spans must come in time order, or the outline would run back
// over itself.
QList<QPointF> StripPoints(const std::vector<TimeSpan>& spans, double bottom, double top) {
    QList<QPointF> points;
    points.reserve(qsizetype(spans.size()) * 4);
    for (const TimeSpan& s : spans) {
        points << QPointF(double(s.fromMs), bottom) << QPointF(double(s.fromMs), top)
               << QPointF(double(s.toMs), top) << QPointF(double(s.toMs), bottom);
    }
    return points;
}

// A strip of hundreds of separate pieces costs tens of milliseconds to paint, and pieces a few
// pixels apart cannot be told apart anyway: zoomed in, each switching shows again.
std::vector<TimeSpan> Thinned(const std::vector<TimeSpan>& spans, double minGap, size_t maxCount) {
    // A pass works on the result of the one before. Spans 0-10, 12-20 and 50-60 with minGap 5 and
    // maxCount 1 become 0-20 and 50-60, and the gap of 30 closes once minGap has grown to 40. The
    // loop relies on a minGap above 0 and a maxCount of at least 1 to come to an end.
    std::vector<TimeSpan> out = spans;
    while (true) {
        std::vector<TimeSpan> joined;
        for (const TimeSpan& s : out) {
            if (!joined.empty() && double(s.fromMs - joined.back().toMs) < minGap)
                joined.back().toMs = std::max(joined.back().toMs, s.toMs);
            else
                joined.push_back(s);
        }
        out = std::move(joined);
        if (out.size() <= maxCount)
            return out;
        minGap *= 2;
    }
}

bool Enveloped(const std::vector<ColumnSummary>& columns) {
    size_t readings = 0, filled = 0;
    for (const ColumnSummary& c : columns) {
        readings += c.readings;
        filled += c.readings > 0;
    }
    return filled > 0 && readings > EnvelopeReadingsPerColumn * filled;
}

size_t CurveSeries::Points() const {
    size_t n = 0;
    for (const auto& piece : pieces)
        n += piece.size();
    return n;
}

CurveSeries BuildCurve(const DecimatedHistory& decimated, const std::vector<ColumnSummary>& columns,
                       bool enveloped, int64_t fromMs, double columnMs, bool fahrenheit) {
    CurveSeries curve;
    // The segments are taken over unconverted, as Decimate was given the unit already; the column
    // figures below are in °C and go through InUnit.
    if (!enveloped) {
        curve.pieces = decimated.segments;
        return curve;
    }
    curve.envelope.reserve(columns.size());
    bool open = false;
    for (size_t c = 0; c < columns.size(); ++c) {
        const ColumnSummary& column = columns[c];
        if (column.readings == 0) {
            open = false; // the line breaks
            continue;
        }
        if (!open)
            curve.pieces.emplace_back();
        open = true;
        // The mean stands in the middle of its column and the bar spans it whole: with fromMs 0
        // and columnMs 100, column 2 gives x = 250 and a bar from 200 to 300.
        const double x = double(fromMs) + (double(c) + 0.5) * columnMs;
        curve.pieces.back().emplace_back(x, InUnit(column.Mean(), fahrenheit));
        curve.envelope.push_back({double(fromMs) + double(c) * columnMs,
                                  double(fromMs) + double(c + 1) * columnMs,
                                  InUnit(column.low, fahrenheit), InUnit(column.high, fahrenheit)});
    }
    return curve;
}

std::vector<QList<QPointF>> JoinPieces(const std::vector<std::vector<QPointF>>& pieces,
                                       int maxPieces) {
    const size_t needed = std::min(pieces.size(), size_t(std::max(1, maxPieces)));
    std::vector<QList<QPointF>> series;
    series.reserve(needed);
    for (size_t i = 0; i < needed; ++i)
        series.emplace_back(pieces[i].begin(), pieces[i].end());
    // With 40 pieces and a limit of 32, pieces 32 to 39 go onto the last series. Without pieces
    // neither loop runs, so back() is not called on an empty vector.
    for (size_t rest = needed; rest < pieces.size(); ++rest)
        series.back().append(QList<QPointF>(pieces[rest].begin(), pieces[rest].end()));
    return series;
}

std::pair<double, double> DataRange(const DecimatedHistory& decimated,
                                    const std::vector<SetpointChange>& changes, bool fahrenheit) {
    double low = decimated.low.value_or(std::nan(""));
    double high = decimated.high.value_or(std::nan(""));
    auto widen = [&low, &high](double value) {
        if (std::isnan(value))
            return;
        low = std::isnan(low) ? value : std::min(low, value);
        high = std::isnan(high) ? value : std::max(high, value);
    };
    for (const SetpointChange& c : changes) {
        widen(InUnit(c.t1Celsius, fahrenheit));
        widen(InUnit(c.t2Celsius, fahrenheit));
    }
    if (std::isnan(low)) {
        low = InUnit(15, fahrenheit);
        high = InUnit(30, fahrenheit);
    }
    // A flat curve would leave the axis no height: 21.0 to 21.4 becomes 20.2 to 22.2, around the
    // same middle.
    if (high - low < 2) {
        const double middle = (high + low) / 2;
        low = middle - 1;
        high = middle + 1;
    }
    return {low, high};
}

SetpointSeries BuildSetpoints(const std::vector<SetpointChange>& changes, int64_t fromMs,
                              int64_t toMs, int64_t lastMs, double columnMs, bool fahrenheit) {
    SetpointSeries s;
    for (size_t i = 0; i < changes.size(); ++i) {
        const SetpointChange& c = changes[i];
        // A change holds until the next one, the last until toMs, and none past lastMs. Changes at
        // 0 and 100 in a view from 50 to 300 with lastMs 200 give 50-100 and 100-200.
        const int64_t from = std::max(c.timeMs, fromMs);
        const int64_t to = std::min(i + 1 < changes.size() ? changes[i + 1].timeMs : toMs, lastMs);
        if (to <= from)
            continue;
        const double x0 = double(from), x1 = double(to);
        const double t1 = InUnit(c.t1Celsius, fahrenheit);
        const double t2 = InUnit(c.t2Celsius, fahrenheit);
        if (!std::isnan(t1))
            s.t1 << QPointF(x0, t1) << QPointF(x1, t1);
        if (!std::isnan(t2))
            s.t2 << QPointF(x0, t2) << QPointF(x1, t2);
        int band = -1;
        switch (c.mode < 0 ? BoardMode::Manual : BoardModeFromCode(c.mode)) {
        case BoardMode::RangeOn: // on between the setpoints
            band = 0;
            break;
        case BoardMode::RangeOff: // off between them
            band = 1;
            break;
        case BoardMode::Heating: // the hysteresis between them
        case BoardMode::Cooling:
            band = 2;
            break;
        case BoardMode::Manual: // the setpoints do not act
            break;
        }
        if (band < 0 || std::isnan(t1) || std::isnan(t2))
            continue;
        // Setpoint 1 may be the higher one. The upper edge drops to `a` at both ends, so between
        // two bands of a kind both edges coincide and nothing is filled.
        const double a = std::min(t1, t2), b = std::max(t1, t2);
        s.bandUpper[band] << QPointF(x0, a) << QPointF(x0, b) << QPointF(x1, b) << QPointF(x1, a);
        s.bandLower[band] << QPointF(x0, a) << QPointF(x0, a) << QPointF(x1, a) << QPointF(x1, a);
        if ((x1 - x0) / columnMs >= MinLabelledBandPx && s.labels.size() < MaxBandLabels)
            s.labels.append({QPointF(x0, b), ModeCaption(c.mode)});
    }
    return s;
}

std::vector<ColumnBar> DutyBars(const std::vector<ColumnSummary>& columns, int64_t fromMs,
                                double columnMs, double bottom, double top) {
    std::vector<ColumnBar> bars;
    for (size_t c = 0; c < columns.size(); ++c) {
        const double share = columns[c].Duty();
        if (share <= 0)
            continue;
        // The index counts the skipped columns too, so a bar keeps its place in time. From 10 to
        // 12, a share of 0.25 reaches 10.5.
        bars.push_back({double(fromMs) + double(c) * columnMs,
                        double(fromMs) + double(c + 1) * columnMs, bottom,
                        bottom + (top - bottom) * share});
    }
    return bars;
}
