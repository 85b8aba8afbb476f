/*
 * Works out which stretch of time and which temperatures the chart shows. FollowingView gives the
 * view that keeps up with the newest entry; ZoomedView and PannedView turn a gesture into raw
 * limits, which may lie outside the data until ClampView narrows and shifts them. ZoomedRange and
 * NiceNumbers do the vertical axis. Nothing here keeps state, so results depend on the arguments
 * alone.
 */
#include "gui/chart/chart_viewport.h"

#include <algorithm>
#include <cmath>

int64_t SpanMs(ChartSpan span) {
    switch (span) {
    case ChartSpan::FiveMinutes:
        return 5 * ChartMinuteMs;
    case ChartSpan::OneHour:
        return ChartHourMs;
    case ChartSpan::OneDay:
        return ChartDayMs;
    case ChartSpan::All:
        break;
    }
    return 0;
}

// With data the width is capped at 10/9 of the data's, so that a margin of 1/20 fits on both
// sides: 900 s of data allow a 1000 s view with 50 s free at each end. Data shorter than the view
// leaves no room to slide, and then the right edge is held.
TimeSpan ClampView(int64_t fromMs, int64_t toMs, const std::optional<TimeSpan>& data) {
    int64_t width = std::clamp(toMs - fromMs, ShortestViewMs, LongestViewMs);
    int64_t from = fromMs + (toMs - fromMs) / 2 - width / 2;
    if (data) {
        const int64_t dataWidth = data->toMs - data->fromMs;
        width = std::min(width, std::max(ShortestViewMs, dataWidth * 10 / 9));
        const int64_t margin = width / 20;
        const int64_t lowest = data->fromMs - margin;
        const int64_t highest = data->toMs + margin - width;
        from = highest >= lowest ? std::clamp(from, lowest, highest) : highest;
    }
    return {from, from + width};
}

TimeSpan FollowingView(ChartSpan span, const std::optional<TimeSpan>& extent, int64_t nowMs,
                       bool live, bool fitFirst) {
    // A view excludes its end, so one millisecond more keeps the newest entry inside.
    int64_t end = extent ? extent->toMs + 1 : nowMs;
    if (live)
        end = std::max(end, nowMs);
    int64_t width = std::max(SpanMs(span), ShortestViewMs);
    // All runs from the first entry, however long ago the last one came.
    if (span == ChartSpan::All && extent)
        width = std::max(end - extent->fromMs, ShortestViewMs);
    else if (fitFirst && extent)
        width = std::clamp((end - extent->fromMs) * 21 / 20, ShortestViewMs, width);
    TimeSpan shown{end - width, end};
    // A little room on the right, so the newest reading is not on the frame.
    if (span == ChartSpan::All && extent)
        shown.toMs += width / 50;
    return shown;
}

std::pair<int64_t, int64_t> ZoomedView(const TimeSpan& shown, double factor, double fraction) {
    const double width = double(shown.toMs - shown.fromMs);
    // The time under the pointer stays put: 100 s halved around 0.25 starts 12.5 s later.
    const double anchor = double(shown.fromMs) + fraction * width;
    const double newWidth =
        std::clamp(width * factor, double(ShortestViewMs), double(LongestViewMs));
    const auto from = int64_t(std::llround(anchor - fraction * newWidth));
    return {from, from + int64_t(newWidth)};
}

std::pair<int64_t, int64_t> PannedView(const TimeSpan& shown, double pixels, double plotWidth) {
    // Dragging 80 of 800 pixels to the right moves an hour's view back 6 minutes.
    const auto shift = int64_t(
        std::llround(-pixels * double(shown.toMs - shown.fromMs) / std::max(1.0, plotWidth)));
    return {shown.fromMs + shift, shown.toMs + shift};
}

std::pair<double, double> ZoomedRange(double low, double high, double factor, double fraction) {
    const double anchor = low + fraction * (high - low);
    const double range = std::clamp((high - low) * factor, 0.2, 2000.0);
    return {anchor - fraction * range, anchor + (1 - fraction) * range};
}

NiceRange NiceNumbers(double low, double high) {
    // Aims at seven steps: 18.3 to 24.1 gives 0.83, rounded up to a step of 1, hence 18 to 25 with
    // 8 ticks.
    const double raw = std::max(high - low, 1e-6) / 7;
    // A negative power of ten as a quotient of exact integers: mingw's pow(10, -7) is off by an
    // ulp, enough to put a bound on the wrong side of a step.
    const double exponent = std::floor(std::log10(raw));
    const double magnitude =
        exponent < 0 ? 1 / std::pow(10.0, -exponent) : std::pow(10.0, exponent);
    double step = 10 * magnitude;
    for (const double m : {1.0, 2.0, 2.5, 5.0})
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    NiceRange nice;
    nice.low = std::floor(low / step) * step;
    nice.high = std::ceil(high / step) * step;
    nice.ticks = int(std::lround((nice.high - nice.low) / step)) + 1;
    return nice;
}
