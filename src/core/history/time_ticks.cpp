/*
 * Picks the spacing of a time axis and lists its labelled ticks. ChooseTimeTicks takes the first
 * step in TimeTickSteps that is wide enough on screen, collects the matching local times day by
 * day, then turns each into a label. Steps below a day are counted from midnight, longer ones from
 * a fixed date, so ticks keep their places while the view scrolls.
 */
#include "core/history/time_ticks.h"

#include "core/platform/locale_format.h"

#include <QDateTime>
#include <QLocale>

namespace {
constexpr int64_t SecondMs = 1000;
constexpr int64_t MinuteMs = 60 * SecondMs;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;
} // namespace

const std::vector<int64_t>& TimeTickSteps() {
    // Must stay in ascending order: the search takes the first step that fits and falls back on
    // the last.
    static const std::vector<int64_t> steps = {
        SecondMs,  2 * SecondMs, 5 * SecondMs, 10 * SecondMs, 15 * SecondMs, 30 * SecondMs,
        MinuteMs,  2 * MinuteMs, 5 * MinuteMs, 10 * MinuteMs, 15 * MinuteMs, 30 * MinuteMs,
        HourMs,    2 * HourMs,   3 * HourMs,   6 * HourMs,    12 * HourMs,   DayMs,
        2 * DayMs, 7 * DayMs,    14 * DayMs,   28 * DayMs,
    };
    return steps;
}

TimeTicks ChooseTimeTicks(int64_t fromMs, int64_t toMs, double widthPx, double minSpacingPx) {
    TimeTicks out;
    // An empty or reversed range, or no width, gives no ticks and a stepMs of 0.
    if (toMs <= fromMs || widthPx <= 0)
        return out;
    const double msPerPx = double(toMs - fromMs) / widthPx;
    const std::vector<int64_t>& steps = TimeTickSteps();
    out.stepMs = steps.back();
    // One hour over 900 px is 4000 ms per pixel; at 90 px spacing a step needs 360000 ms, so 5
    // minutes fails and 10 minutes is taken.
    for (int64_t step : steps)
        if (double(step) / msPerPx >= minSpacingPx) {
            out.stepMs = step;
            break;
        }
    const int64_t step = out.stepMs;

    // Ticks are counted from each local midnight, so they stay on round clock times across
    // a change of the clock; steps of days count whole days from a fixed Monday.
    std::vector<int64_t> times;
    const QDate firstDay = QDateTime::fromMSecsSinceEpoch(fromMs).date().addDays(-1);
    const QDate lastDay = QDateTime::fromMSecsSinceEpoch(toMs).date();
    if (step < DayMs) {
        for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
            // A day that starts in a change of the clock starts at its first valid time.
            const int64_t dayStart = day.startOfDay().toMSecsSinceEpoch();
            const int64_t dayEnd = day.addDays(1).startOfDay().toMSecsSinceEpoch();
            // Stopping at the next midnight lets each day count afresh, even after one of 23 or 25
            // hours.
            for (int64_t t = dayStart; t < dayEnd; t += step) {
                if (t > toMs)
                    break;
                if (t >= fromMs)
                    times.push_back(t);
            }
        }
    } else {
        const int64_t days = step / DayMs;
        const QDate monday(2001, 1, 1);
        for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
            // With 7-day steps, 8 January 2001 is 7 days on and gets a tick; the 9th leaves
            // remainder 1.
            if (monday.daysTo(day) % days != 0)
                continue;
            const int64_t t = day.startOfDay().toMSecsSinceEpoch();
            if (t >= fromMs && t <= toMs)
                times.push_back(t);
        }
    }

    const QLocale locale;
    // Starts as a null date, which differs from any real one, so the first tick carries its date.
    QDate previousDay;
    for (int64_t t : times) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
        TimeTick tick;
        tick.timeMs = t;
        if (step >= DayMs) {
            tick.label = ShortDateText(at.date());
        } else {
            tick.label = step < MinuteMs ? LongTimeText(at.time())
                                         : locale.toString(at.time(), QLocale::ShortFormat);
            if (at.date() != previousDay)
                tick.date = ShortDateText(at.date());
        }
        previousDay = at.date();
        out.ticks.push_back(tick);
    }
    return out;
}
