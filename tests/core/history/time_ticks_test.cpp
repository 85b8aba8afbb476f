/*
 * Checks that the time axis picks the shortest step whose ticks stand at least 90 px apart and
 * puts those ticks on round local times. One test sweeps spans and widths and derives its
 * expectations from the step that comes back; the other compares one two-hour window with
 * written-out labels. Both pin a region before asking for ticks, because the label and date texts
 * follow it.
 */
#include "core/history/time_ticks.h"
#include "log_text_support.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

constexpr int64_t MinuteMs = 60'000;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;

// Every width and span: ticks on round local times, as far apart as asked and no further
// than needed, a date on the first and at each change of day.
TEST(TimeTicksTest, RoundStepsForEveryWidthAndSpan) {
    PinnedLocale locale(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Off any round time, so no tick can fall on the start itself, and late enough that spans of 6
    // h and more cross midnight.
    const int64_t start = QDateTime(QDate(2026, 3, 2), QTime(22, 47, 13, 250)).toMSecsSinceEpoch();
    const int64_t spans[] = {MinuteMs, 5 * MinuteMs,  HourMs,    6 * HourMs,
                             DayMs,    DayMs * 7 / 2, 7 * DayMs, 30 * DayMs};
    const double widths[] = {300, 800, 1600};
    const std::vector<int64_t>& steps = TimeTickSteps();
    for (const int64_t span : spans) {
        for (const double width : widths) {
            SCOPED_TRACE(std::to_string(span / 1000) + " s over " + std::to_string(int(width)));
            const TimeTicks t = ChooseTimeTicks(start, start + span, width);
            const double pxPerMs = width / double(span);
            ASSERT_NE(std::find(steps.begin(), steps.end(), t.stepMs), steps.end());
            EXPECT_GE(double(t.stepMs) * pxPerMs, 90);
            const auto at = std::find(steps.begin(), steps.end(), t.stepMs);
            // Relies on the steps being sorted from short to long. The shortest step has no denser
            // neighbour to rule out.
            if (at != steps.begin()) {
                EXPECT_LT(double(*(at - 1)) * pxPerMs, 90); // the shorter step is too dense
            }
            ASSERT_GE(t.ticks.size(), 1u);
            // A window holds span / step ticks, or one more when the start lies close enough
            // before a tick.
            EXPECT_GE(t.ticks.size(), size_t(span / t.stepMs));
            EXPECT_LE(t.ticks.size(), size_t(span / t.stepMs) + 1);
            QDate previous;
            for (size_t i = 0; i < t.ticks.size(); ++i) {
                const TimeTick& tick = t.ticks[i];
                const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick.timeMs);
                EXPECT_GE(tick.timeMs, start);
                EXPECT_LE(tick.timeMs, start + span);
                // Below a day the label is a time and the date stands apart; from a day up the
                // label is the date itself.
                if (t.stepMs < DayMs) {
                    EXPECT_EQ(local.time().msecsSinceStartOfDay() % t.stepMs, 0);
                    if (i > 0) {
                        EXPECT_EQ(tick.timeMs - t.ticks[i - 1].timeMs, t.stepMs);
                    }
                    // The null QDate differs from any real date, so the first tick must carry one.
                    EXPECT_EQ(!tick.date.isEmpty(), local.date() != previous);
                    if (!tick.date.isEmpty()) {
                        EXPECT_EQ(tick.date, local.date().toString(QStringLiteral("dd/MM/yyyy")));
                    }
                    EXPECT_EQ(tick.label,
                              local.time().toString(t.stepMs < MinuteMs ? QStringLiteral("HH:mm:ss")
                                                                        : QStringLiteral("HH:mm")));
                } else {
                    EXPECT_EQ(local.time(), QTime(0, 0));
                    EXPECT_EQ(tick.label, local.date().toString(QStringLiteral("dd/MM/yyyy")));
                }
                previous = local.date();
            }
        }
    }
}

TEST(TimeTicksTest, AMidnightCrossingCarriesBothDates) {
    PinnedLocale locale(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const int64_t from = QDateTime(QDate(2026, 3, 2), QTime(23, 10)).toMSecsSinceEpoch();
    const TimeTicks t = ChooseTimeTicks(from, from + 2 * HourMs, 800);
    // 15 minutes are 100 px here; 10 minutes would be under 67 px, below the 90 px minimum.
    EXPECT_EQ(t.stepMs, 15 * MinuteMs);
    ASSERT_EQ(t.ticks.size(), 8u);
    const struct {
        const char* label;
        const char* date;
    } expected[] = {{"23:15", "02/03/2026"}, {"23:30", ""}, {"23:45", ""}, {"00:00", "03/03/2026"},
                    {"00:15", ""},           {"00:30", ""}, {"00:45", ""}, {"01:00", ""}};
    // The size asserted above keeps this index inside expected.
    for (size_t i = 0; i < t.ticks.size(); ++i) {
        EXPECT_EQ(t.ticks[i].label, QString::fromLatin1(expected[i].label)) << i;
        EXPECT_EQ(t.ticks[i].date, QString::fromLatin1(expected[i].date)) << i;
    }
    // Another region's clock and date.
    PinnedLocale us(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the start and end of the label are compared, which leaves the character before PM open.
    // Tick 3 is the midnight one.
    const TimeTicks american = ChooseTimeTicks(from, from + 2 * HourMs, 800);
    EXPECT_TRUE(american.ticks[0].label.startsWith(QStringLiteral("11:15")));
    EXPECT_TRUE(american.ticks[0].label.endsWith(QStringLiteral("PM")));
    EXPECT_EQ(american.ticks[3].date, QStringLiteral("3/3/26"));
}

} // namespace
