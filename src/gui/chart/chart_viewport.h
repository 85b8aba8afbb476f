#pragma once

#include "core/history/reading_history.h"

#include <cstdint>
#include <optional>
#include <utility>

// The arithmetic of what the chart shows: times in ms since the epoch, no widgets.

constexpr int64_t ChartSecondMs = 1000;
constexpr int64_t ChartMinuteMs = 60 * ChartSecondMs;
constexpr int64_t ChartHourMs = 60 * ChartMinuteMs;
constexpr int64_t ChartDayMs = 24 * ChartHourMs;
// Zoomed in no further than this, out no further than ten years.
constexpr int64_t ShortestViewMs = 10 * ChartSecondMs;
constexpr int64_t LongestViewMs = 3660 * ChartDayMs;

// The spans the Show box offers.
enum class ChartSpan { FiveMinutes, OneHour, OneDay, All };

// The width of a span; 0 for All.
int64_t SpanMs(ChartSpan span);

// [fromMs, toMs) as far as it may be shown: its width between the shortest and the longest
// view, centred where it was, and at most 5 % of the width past the first or the last
// reading of `data` (nullopt when there is none).
TimeSpan ClampView(int64_t fromMs, int64_t toMs, const std::optional<TimeSpan>& data);

// The view following the newest entry. `extent` is the data's; live, the view runs with the
// clock (`nowMs`), so the time since the last reading shows. `fitFirst` fits what has come up
// to the span's width.
TimeSpan FollowingView(ChartSpan span, const std::optional<TimeSpan>& extent, int64_t nowMs,
                       bool live, bool fitFirst);

// `shown` zoomed by `factor` (< 1 zooms in) around `fraction` of its width, before clamping.
std::pair<int64_t, int64_t> ZoomedView(const TimeSpan& shown, double factor, double fraction);
// `shown` moved by `pixels` of a plot `plotWidth` pixels wide (positive moves back in time).
std::pair<int64_t, int64_t> PannedView(const TimeSpan& shown, double pixels, double plotWidth);
// A value range [low, high] zoomed by `factor` around `fraction` of it (0 bottom), its width
// kept within 0.2 and 2000 degrees.
std::pair<double, double> ZoomedRange(double low, double high, double factor, double fraction);

struct NiceRange {
    double low = 0, high = 0;
    int ticks = 2;
};
// A range around [low, high] on round steps (1, 2, 2.5 or 5 times a power of ten), with at
// most 8 ticks.
NiceRange NiceNumbers(double low, double high);
