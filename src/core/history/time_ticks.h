#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// One tick of the time axis: where it stands (ms since the epoch) and what it says.
struct TimeTick {
    int64_t timeMs = 0;
    QString label; // the time, or the date alone at steps of days
    QString date;  // the date, at the first tick and wherever the day changes; else empty
};

struct TimeTicks {
    int64_t stepMs = 0;
    std::vector<TimeTick> ticks;
};

// The steps a tick may take, shortest first: seconds, minutes, 5/15/30 minutes, hours, 6 hours,
// days, weeks.
const std::vector<int64_t>& TimeTickSteps();

// Ticks for [fromMs, toMs] drawn `widthPx` pixels wide: the shortest step that keeps ticks at
// least `minSpacingPx` apart, on round local times (midnight-based, so 6-hour ticks fall on
// 00:00, 06:00 ...), labelled in the default locale's short time format (long, with seconds,
// below a minute) and its short date format.
TimeTicks ChooseTimeTicks(int64_t fromMs, int64_t toMs, double widthPx, double minSpacingPx = 90);
