// What the chart says in words: the statistics of the view and the values under the pointer.
#include "gui/chart/chart_window.h"

#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "gui/chart/chart_series.h"

#include <QDateTime>
#include <QGraphicsView>
#include <QLabel>
#include <QLocale>
#include <QScatterSeries>
#include <algorithm>
#include <cmath>

namespace {
// The pointer this close to a write marker tells what the write changed.
constexpr double WriteHoverPx = 6;
} // namespace

// Adds only the unit sign to the number: the value must already be in the shown unit, so callers
// pass °C figures through InUnit first.
QString ChartWindow::Degrees(double value) const {
    return FormatOneDecimal(value) + (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
}

namespace {
// Gives the two largest units and cuts off the rest: 93,784,000 ms is 93,784 s, one day and 7,384
// s over, so "1 d 2 h". Below a minute only seconds are named.
QString Duration(int64_t ms) {
    const int64_t s = ms / 1000;
    if (s >= 86400)
        return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s % 86400 / 3600);
    if (s >= 3600)
        return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 s").arg(s);
}

// Takes a share from 0 to 1 and rounds to whole percent: 0.256 becomes "26 %".
QString Percent(double fraction) {
    return QLocale().toString(std::round(fraction * 100)) + QStringLiteral(" %");
}
} // namespace

// Only puts the figures already held in stats into words, so they must be up to date before the
// call. They are kept in °C and converted here.
void ChartWindow::UpdateStatistics() {
    QString text;
    if (stats.readings == 0) {
        text = QStringLiteral("No readings in view");
    } else {
        text = QStringLiteral("In view: minimum ") + Degrees(InUnit(stats.low, fahrenheit)) +
               QStringLiteral(", maximum ") + Degrees(InUnit(stats.high, fahrenheit)) +
               QStringLiteral(", mean ") + Degrees(InUnit(stats.mean, fahrenheit));
        // Without any time of known relay state the relay part is left out, since "0 %" would
        // claim that it was off.
        if (stats.relayKnownMs > 0)
            text += QStringLiteral("; relay on ") + Duration(stats.relayOnMs) +
                    QStringLiteral(" (") + Percent(stats.Duty()) + QStringLiteral("), ") +
                    QLocale().toString(stats.cycles) +
                    (stats.cycles == 1 ? QStringLiteral(" cycle") : QStringLiteral(" cycles"));
        text += QStringLiteral("; ") + QLocale().toString(stats.gaps) +
                (stats.gaps == 1 ? QStringLiteral(" gap") : QStringLiteral(" gaps"));
        if (stats.gaps > 0)
            text += QStringLiteral(" (") + Duration(stats.gapMs) + QStringLiteral(")");
    }
    // Setting the same text again would cost a needless update of the label.
    if (statsLabel->text() != text)
        statsLabel->setText(text);
}

// ---- Reading off the chart

PointValues ChartWindow::ValuesAtX(double x) const {
    const QRectF plot = chart->plotArea();
    // At least one pixel of width is assumed, so a chart not yet laid out does not divide by zero.
    // A view of 300,000 ms over 600 px gives 500 ms per pixel.
    const double msPerPx = double(shown.toMs - shown.fromMs) / std::max(1.0, plot.width());
    // The pointer comes in view coordinates and the plot area in the scene's, so it is mapped
    // before the two are compared. At 500 ms per pixel, 120 px right of the plot's left edge is
    // 60,000 ms after the start of the view.
    const double sceneX = view->mapToScene(QPoint(int(std::lround(x)), 0)).x();
    const auto timeMs = shown.fromMs + int64_t(std::llround((sceneX - plot.left()) * msPerPx));
    // Half a pixel's time is passed along, 250 ms in that example, so the lookup is as fine as the
    // screen can show.
    return ViewHistory().ValuesAt(timeMs, int64_t(msPerPx / 2));
}

// Maps the pointer to a time as ValuesAtX does, then picks one of three texts: a write marker
// close by, the range of a column dense with readings, or the nearest single reading. The last two
// are followed by the setpoints and, where known, the relay.
QString ChartWindow::ValuesText(double x, double y) const {
    const QRectF plot = chart->plotArea();
    const double msPerPx = double(shown.toMs - shown.fromMs) / std::max(1.0, plot.width());
    const QPointF scene = view->mapToScene(QPoint(int(std::lround(x)), int(std::lround(y))));
    const auto timeMs = shown.fromMs + int64_t(std::llround((scene.x() - plot.left()) * msPerPx));
    const ReadingHistory& history = ViewHistory();
    // NaN temperatures and a negative mode mark values that are not known, and these are skipped.
    auto record = [this](const std::optional<SetpointChange>& c) {
        if (!c)
            return QStringLiteral("unknown");
        QString text;
        if (!std::isnan(c->t1Celsius))
            text += QStringLiteral("Setpoint 1 ") + Degrees(InUnit(c->t1Celsius, fahrenheit));
        if (!std::isnan(c->t2Celsius))
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                    QStringLiteral("Setpoint 2 ") + Degrees(InUnit(c->t2Celsius, fahrenheit));
        if (c->mode >= 0)
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + ModeCaption(c->mode);
        // ShortCycle counts tenths of a second: 35 is shown as 3.5 s.
        if (c->record)
            text += QStringLiteral(", short cycle ") +
                    QLocale().toString(double(c->record->ShortCycle) / 10) + QStringLiteral(" s");
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    auto when = [](int64_t ms) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
        return ShortDateText(t.date()) + QLatin1Char(' ') + LongTimeText(t.time());
    };

    // A write marker under the pointer: what it changed.
    const std::vector<int64_t> writes = history.WritesIn(
        timeMs - int64_t(WriteHoverPx * msPerPx), timeMs + int64_t(WriteHoverPx * msPerPx) + 1);
    // The first marker's height stands for all of them. It is mapped through the marker series so
    // that it can be compared with the pointer in pixels.
    const double markY =
        chart
            ->mapToPosition(
                QPointF(double(timeMs), writeMarks->count() ? writeMarks->at(0).y() : 0.0),
                writeMarks)
            .y();
    // The reach is 6 px sideways but 18 px up and down. With several writes in reach, the first
    // one returned is described.
    if (!writes.empty() && std::abs(scene.y() - markY) <= 3 * WriteHoverPx) {
        // One millisecond before the write still finds the setpoints it replaced; from the write's
        // own time on, the new ones are found.
        const int64_t w = writes.front();
        return QStringLiteral("Parameter write ") + when(w) + QStringLiteral("\nBefore: ") +
               record(history.SetpointsAtTime(w - 1)) + QStringLiteral("\nAfter: ") +
               record(history.SetpointsFrom(w));
    }

    const PointValues v = history.ValuesAt(timeMs, int64_t(msPerPx / 2));
    QStringList lines;
    // Where many readings share a pixel column, a single value would hide the others, so their
    // range and mean are given with the pointer's time. Otherwise the reading's own time is shown,
    // which can differ from the pointer's.
    if (v.column.readings > EnvelopeReadingsPerColumn) {
        lines << when(timeMs);
        lines << QStringLiteral("Minimum ") + Degrees(InUnit(v.column.low, fahrenheit)) +
                     QStringLiteral(", mean ") + Degrees(InUnit(v.column.Mean(), fahrenheit)) +
                     QStringLiteral(", maximum ") + Degrees(InUnit(v.column.high, fahrenheit)) +
                     QStringLiteral(" (") + QLocale().toString(v.column.readings) +
                     QStringLiteral(" readings)");
    } else if (v.nearest && v.nearest->Has(HistorySample::HasTemperature)) {
        lines << when(v.nearest->timeMs);
        lines << QStringLiteral("Temperature ") + Degrees(InUnit(v.nearest->celsius, fahrenheit));
    } else {
        // The nearest sample may exist without a temperature; its time is still the more exact one
        // to show.
        lines << when(v.nearest ? v.nearest->timeMs : timeMs);
        lines << QStringLiteral("No reading");
    }
    lines << record(v.setpoints);
    // A dense column gives the share of time the relay was on. If its relay state is unknown
    // there, the nearest sample's state is used, and if that is unknown too, no relay line
    // appears.
    if (v.column.readings > EnvelopeReadingsPerColumn && v.column.relayKnown > 0)
        lines << QStringLiteral("Relay ON ") + Percent(v.column.Duty()) +
                     QStringLiteral(" of the time");
    else if (v.nearest && v.nearest->Has(HistorySample::RelayKnown))
        lines << (v.nearest->Has(HistorySample::RelayOn) ? QStringLiteral("Relay ON")
                                                         : QStringLiteral("Relay OFF"));
    return lines.join(QLatin1Char('\n'));
}

void ChartWindow::ShowValuesAt(std::optional<QPointF> at) {
    if (!at) {
        valuesLabel->hide();
        return;
    }
    // The text is set and the label resized before it is placed, because the position depends on
    // its size.
    valuesLabel->setText(ValuesText(at->x(), at->y()));
    valuesLabel->adjustSize();
    // Beside the pointer, on the side with room.
    const QSize size = valuesLabel->size();
    const QWidget* area = view->viewport();
    int x = int(at->x()) + 14;
    // In an 800 px wide view, a 200 px label for a pointer at 700 would end at 914, so it moves to
    // the left and starts at 486.
    if (x + size.width() > area->width())
        x = int(at->x()) - 14 - size.width();
    // The inner maximum keeps the upper bound from going below 0 when the label is taller than the
    // view, as std::clamp requires ordered bounds.
    const int y = std::clamp(int(at->y()) + 14, 0, std::max(0, area->height() - size.height()));
    // A label too wide for either side starts at the left edge, so that the beginning of its lines
    // stays readable.
    valuesLabel->move(std::max(0, x), y);
    valuesLabel->show();
    valuesLabel->raise();
}
