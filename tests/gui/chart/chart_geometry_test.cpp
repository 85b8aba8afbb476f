// What the chart shows and draws, worked out without a window: the view's arithmetic and the
// points and bars built from the history.
#include "gui/chart/chart_series.h"
#include "gui/chart/chart_viewport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr int64_t S = 1000;
constexpr int64_t T0 = 1'700'000'000'000; // some time, in ms since the epoch

TEST(ChartViewport, ViewsAreClampedToTheDataAndTheirWidthLimits) {
    const TimeSpan hour{T0, T0 + 3600 * S};
    struct Case {
        const char* name;
        int64_t from, to;
        std::optional<TimeSpan> data;
        TimeSpan expected;
    };
    const Case cases[] = {
        {"narrower than 10 s widens around its centre",
         T0 + 100 * S,
         T0 + 102 * S,
         hour,
         {T0 + 96 * S, T0 + 106 * S}},
        {"past the last reading stops 5 % of its width beyond",
         T0 + 3590 * S,
         T0 + 3710 * S,
         hour,
         {T0 + 3486 * S, T0 + 3606 * S}},
        {"before the first reading stops 5 % of its width before",
         T0 - 500 * S,
         T0 + 100 * S,
         hour,
         {T0 - 30 * S, T0 + 570 * S}},
        {"wider than the data shrinks to a ninth more than it",
         T0 - 9000 * S,
         T0 + 9000 * S,
         hour,
         {T0 - 200 * S, T0 + 3800 * S}},
        {"without data only the width is limited",
         T0,
         T0 + 20 * 3660 * ChartDayMs,
         std::nullopt,
         {T0 + 10 * 3660 * ChartDayMs - 3660 * ChartDayMs / 2,
          T0 + 10 * 3660 * ChartDayMs + 3660 * ChartDayMs / 2}},
    };
    for (const Case& c : cases) {
        const TimeSpan v = ClampView(c.from, c.to, c.data);
        EXPECT_EQ(v.fromMs, c.expected.fromMs) << c.name;
        EXPECT_EQ(v.toMs, c.expected.toMs) << c.name;
    }
}

TEST(ChartViewport, FollowingEndsAtTheNewestAndFitsWhatHasComeAtFirst) {
    const TimeSpan data{T0, T0 + 60 * S};
    const int64_t now = T0 + 62 * S;
    // Live, fitted at first: a twentieth more than the data up to now, ending now.
    TimeSpan v = FollowingView(ChartSpan::FiveMinutes, data, now, true, true);
    EXPECT_EQ(v.toMs, now);
    EXPECT_EQ(v.toMs - v.fromMs, 62 * S * 21 / 20);
    // The span chosen: its full width.
    v = FollowingView(ChartSpan::OneHour, data, now, true, false);
    EXPECT_EQ(v.toMs - v.fromMs, ChartHourMs);
    // A log ends at its last entry, however long ago; All from its first, with room on the right.
    v = FollowingView(ChartSpan::FiveMinutes, data, now + ChartDayMs, false, false);
    EXPECT_EQ(v.toMs, data.toMs + 1);
    v = FollowingView(ChartSpan::All, data, now, false, false);
    EXPECT_EQ(v.fromMs, data.fromMs);
    EXPECT_EQ(v.toMs, data.toMs + 1 + (60 * S + 1) / 50);
    // Nothing yet: the span up to now.
    v = FollowingView(ChartSpan::FiveMinutes, std::nullopt, now, true, true);
    EXPECT_EQ(v.toMs, now);
    EXPECT_EQ(v.toMs - v.fromMs, 5 * ChartMinuteMs);
}

TEST(ChartViewport, ZoomKeepsThePointUnderThePointerAndPanMovesByPixels) {
    const TimeSpan shown{T0, T0 + 1000 * S};
    const auto [from, to] = ZoomedView(shown, 0.5, 0.25);
    EXPECT_EQ(to - from, 500 * S);
    EXPECT_EQ(from + (to - from) / 4, T0 + 250 * S); // a quarter across, as before
    const auto [wideFrom, wideTo] = ZoomedView(shown, 1e-6, 0.5);
    EXPECT_EQ(wideTo - wideFrom, ShortestViewMs);

    // Dragging right by a tenth of the plot shows a tenth earlier.
    const auto [panFrom, panTo] = PannedView(shown, 80, 800);
    EXPECT_EQ(panFrom, T0 - 100 * S);
    EXPECT_EQ(panTo, T0 + 900 * S);

    const auto [low, high] = ZoomedRange(10, 30, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(low, 15);
    EXPECT_DOUBLE_EQ(high, 25);
    const auto [tinyLow, tinyHigh] = ZoomedRange(10, 30, 1e-6, 0);
    EXPECT_DOUBLE_EQ(tinyLow, 10);
    EXPECT_NEAR(tinyHigh, 10.2, 1e-9);
}

TEST(ChartViewport, NiceNumbersTakeRoundSteps) {
    struct Case {
        double low, high, niceLow, niceHigh;
        int ticks;
    };
    const Case cases[] = {
        {0.3, 9.7, 0, 10, 6},      // step 2
        {20.1, 21.5, 20, 21.6, 9}, // step 0.2
        {-12, 37, -20, 40, 7},     // step 10
        {22.5, 22.5, 22.5, 22.5, 1},
    };
    for (const Case& c : cases) {
        const NiceRange nice = NiceNumbers(c.low, c.high);
        EXPECT_NEAR(nice.low, c.niceLow, 1e-9) << c.low << ".." << c.high;
        EXPECT_NEAR(nice.high, c.niceHigh, 1e-9) << c.low << ".." << c.high;
        EXPECT_LE(nice.ticks, 9) << c.low << ".." << c.high;
    }
}

TEST(ChartSeries, StripsAreThinnedToTheirLimitByJoiningNeighbours) {
    std::vector<TimeSpan> spans;
    for (int i = 0; i < 500; ++i)
        spans.push_back({T0 + i * 10 * S, T0 + i * 10 * S + 4 * S});
    // Less than a column apart: joined. Further: kept.
    EXPECT_EQ(Thinned(spans, 7 * S, 1000).size(), 1u);
    EXPECT_EQ(Thinned(spans, 5 * S, 1000).size(), 500u);
    const std::vector<TimeSpan> few = Thinned(spans, 1 * S, MaxStripPieces);
    EXPECT_LE(few.size(), MaxStripPieces);
    EXPECT_EQ(few.front().fromMs, spans.front().fromMs);
    EXPECT_EQ(few.back().toMs, spans.back().toMs);

    const QList<QPointF> strip = StripPoints({{T0, T0 + S}}, 1, 2);
    EXPECT_EQ(strip, QList<QPointF>({QPointF(double(T0), 1), QPointF(double(T0), 2),
                                     QPointF(double(T0 + S), 2), QPointF(double(T0 + S), 1)}));
}

ColumnSummary Column(uint32_t readings, float low, float high, uint32_t on = 0) {
    ColumnSummary c;
    c.readings = readings;
    c.low = low;
    c.high = high;
    c.sum = (double(low) + high) / 2 * readings;
    c.relayKnown = readings;
    c.relayOn = on;
    return c;
}

TEST(ChartSeries, ZoomedOutTheCurveIsTheColumnsMeanOverTheirEnvelope) {
    // Five readings a column on average: enveloped; four: the readings themselves.
    EXPECT_TRUE(Enveloped({Column(5, 20, 22), Column(0, 0, 0), Column(5, 21, 23)}));
    EXPECT_FALSE(Enveloped({Column(4, 20, 22), Column(0, 0, 0), Column(4, 21, 23)}));
    EXPECT_FALSE(Enveloped({}));

    const std::vector<ColumnSummary> columns = {Column(10, 20, 22), Column(10, 22, 24),
                                                Column(0, 0, 0), Column(10, 100, 100)};
    DecimatedHistory none;
    const CurveSeries curve = BuildCurve(none, columns, true, T0, 1000.0, false);
    ASSERT_EQ(curve.pieces.size(), 2u); // broken at the empty column
    EXPECT_EQ(curve.pieces[0], std::vector<QPointF>({QPointF(double(T0) + 500, 21),
                                                     QPointF(double(T0) + 1500, 23)}));
    ASSERT_EQ(curve.envelope.size(), 3u);
    EXPECT_DOUBLE_EQ(curve.envelope[2].fromX, double(T0) + 3000);
    EXPECT_DOUBLE_EQ(curve.envelope[2].toX, double(T0) + 4000);
    EXPECT_EQ(curve.Points(), 3u);
    // In °F.
    const CurveSeries f = BuildCurve(none, columns, true, T0, 1000.0, true);
    EXPECT_DOUBLE_EQ(f.pieces[1][0].y(), 212);
    EXPECT_DOUBLE_EQ(f.envelope[0].low, 68);

    // Zoomed in: the decimated readings as they are, joined into at most so many series.
    DecimatedHistory d;
    for (int i = 0; i < 40; ++i)
        d.segments.push_back({QPointF(i, 20), QPointF(i + 0.5, 21)});
    const CurveSeries plain = BuildCurve(d, columns, false, T0, 1000.0, false);
    EXPECT_EQ(plain.pieces.size(), 40u);
    EXPECT_TRUE(plain.envelope.empty());
    const std::vector<QList<QPointF>> series = JoinPieces(plain.pieces, MaxSegments);
    ASSERT_EQ(series.size(), size_t(MaxSegments));
    EXPECT_EQ(series.front().size(), 2);
    EXPECT_EQ(series.back().size(), 2 * (40 - MaxSegments + 1));
    EXPECT_TRUE(JoinPieces({}, MaxSegments).empty());
}

TEST(ChartSeries, TheRangeFitsReadingsAndSetpointsAndDefaultsWithoutThem) {
    DecimatedHistory d;
    EXPECT_EQ(DataRange(d, {}, false), std::make_pair(15.0, 30.0));
    EXPECT_EQ(DataRange(d, {}, true), std::make_pair(59.0, 86.0));
    d.low = 21.5;
    d.high = 21.5;
    EXPECT_EQ(DataRange(d, {}, false), std::make_pair(20.5, 22.5)); // at least 2 wide
    SetpointChange c;
    c.t1Celsius = 10;
    c.t2Celsius = std::nanf("");
    EXPECT_EQ(DataRange(d, {c}, false), std::make_pair(10.0, 21.5));
}

TEST(ChartSeries, SetpointsAndTheModesBandHoldUntilTheNextChangeOrTheLastEntry) {
    auto change = [](int64_t t, float t1, float t2, int mode) {
        SetpointChange c;
        c.timeMs = t;
        c.t1Celsius = t1;
        c.t2Celsius = t2;
        c.mode = int8_t(mode);
        return c;
    };
    // Range (ON), then Heating, then Manual; the view ends at 1000 s, the data at 900 s.
    const std::vector<SetpointChange> changes = {change(T0 - 100 * S, 25, 20, 0),
                                                 change(T0 + 300 * S, 20, 22, 1),
                                                 change(T0 + 600 * S, 20, 22, 3)};
    const SetpointSeries s = BuildSetpoints(changes, T0, T0 + 1000 * S, T0 + 900 * S, 1 * S, false);
    // Each change a flat step from where it (or the view) begins to the next or the last entry.
    EXPECT_EQ(s.t1.size(), 6);
    EXPECT_DOUBLE_EQ(s.t1[0].x(), double(T0));
    EXPECT_DOUBLE_EQ(s.t1.back().x(), double(T0 + 900 * S));
    // The band between the setpoints, lower first: Range (ON) and hysteresis; Manual has none.
    ASSERT_EQ(s.bandUpper[0].size(), 4);
    EXPECT_EQ(s.bandUpper[0][1], QPointF(double(T0), 25));
    EXPECT_EQ(s.bandLower[0][1], QPointF(double(T0), 20));
    EXPECT_EQ(s.bandUpper[1].size(), 0);
    EXPECT_EQ(s.bandUpper[2].size(), 4);
    // 300 columns wide: each band carries its mode's name at its top-left corner.
    ASSERT_EQ(s.labels.size(), 2);
    EXPECT_EQ(s.labels[0].first, QPointF(double(T0), 25));
    EXPECT_EQ(s.labels[0].second, ModeCaption(0));
    EXPECT_FALSE(ModeCaption(0).isEmpty());
    // Narrow bands carry none.
    EXPECT_TRUE(
        BuildSetpoints(changes, T0, T0 + 1000 * S, T0 + 900 * S, 10 * S, false).labels.isEmpty());
}

TEST(ChartSeries, DutyBarsAreAsHighAsTheShareOfReadingsWithTheRelayOn) {
    const std::vector<ColumnBar> bars = DutyBars(
        {Column(10, 20, 20, 5), Column(10, 20, 20, 0), Column(4, 20, 20, 4)}, T0, 100.0, 10, 12);
    ASSERT_EQ(bars.size(), 2u); // none where the relay was never on
    EXPECT_DOUBLE_EQ(bars[0].high, 11);
    EXPECT_DOUBLE_EQ(bars[1].fromX, double(T0) + 200);
    EXPECT_DOUBLE_EQ(bars[1].high, 12);
}

} // namespace
