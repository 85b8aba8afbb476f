#include "core/history/reading_history.h"
#include "core/link/reading.h"
#include "core/link/readings.h"
#include "thermistor_test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int64_t Base = 1'700'000'000'000; // a fixed moment, so rows stay readable
constexpr int64_t S = 1000;

using Points = std::vector<std::pair<double, double>>; // seconds after Base, °C

Points SegmentPoints(const std::vector<QPointF>& segment) {
    Points points;
    for (const QPointF& p : segment)
        points.emplace_back((p.x() - double(Base)) / S, p.y());
    return points;
}

struct DecimateCase {
    const char* name;
    Points readings; // seconds, °C; NaN: a timeout at that second
    double from, to; // seconds
    int columns;
    std::vector<Points> expected;
    std::vector<std::pair<double, double>> gaps; // seconds
};

class DecimateTest : public testing::TestWithParam<DecimateCase> {};

TEST_P(DecimateTest, MinimumAndMaximumPerColumn) {
    const DecimateCase& c = GetParam();
    ReadingHistory history;
    for (const auto& [second, celsius] : c.readings) {
        const auto at = Base + int64_t(second * S);
        if (std::isnan(celsius))
            history.AddFailure(at, LinkCondition::Timeout);
        else
            history.AddTemperature(at, celsius, std::nullopt);
    }
    const DecimatedHistory d =
        history.Decimate(Base + int64_t(c.from * S), Base + int64_t(c.to * S), c.columns, false);
    std::vector<Points> segments;
    for (const auto& segment : d.segments)
        segments.push_back(SegmentPoints(segment));
    EXPECT_EQ(segments, c.expected);
    std::vector<std::pair<double, double>> gaps;
    for (const TimeSpan& g : d.gaps)
        gaps.emplace_back(double(g.fromMs - Base) / S, double(g.toMs - Base) / S);
    EXPECT_EQ(gaps, c.gaps);
}

Points Flat(int count, double value, int spikeAt = -1, double spike = 0) {
    Points points;
    for (int t = 0; t < count; ++t)
        points.emplace_back(t, t == spikeAt ? spike : value);
    return points;
}

Points Ramp(int count) {
    Points points;
    for (int t = 0; t < count; ++t)
        points.emplace_back(t, t);
    return points;
}

const double Timeout = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimateTest,
    testing::Values(
        DecimateCase{"FewerReadingsThanColumns",
                     {{0, 20}, {1, 21}, {2, 22}},
                     0,
                     10,
                     10,
                     {{{0, 20}, {1, 21}, {2, 22}}},
                     {}},
        // Two columns of three seconds: each gives its extremes in the order they came.
        DecimateCase{"ExtremesInTimeOrder",
                     {{0, 20}, {1, 25}, {2, 18}, {3, 22}, {4, 30}, {5, 10}},
                     0,
                     6,
                     2,
                     {{{1, 25}, {2, 18}, {4, 30}, {5, 10}}},
                     {}},
        DecimateCase{"SpikeKept",
                     Flat(100, 20, 57, 90),
                     0,
                     100,
                     4,
                     {{{0, 20}, {25, 20}, {50, 20}, {57, 90}, {75, 20}}},
                     {}},
        DecimateCase{
            "DipKept", Flat(100, 20, 3, -5), 0, 100, 2, {{{0, 20}, {3, -5}, {50, 20}}}, {}},
        // The readings just outside the view, so the curve reaches both edges.
        DecimateCase{"OneReadingBeyondEachEnd",
                     Ramp(10),
                     3,
                     6,
                     3,
                     {{{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
                     {}},
        DecimateCase{"TimeoutBreaksTheCurve",
                     {{0, 20}, {1, 20}, {2, 20}, {3, Timeout}, {4, 21}, {5, 21}},
                     0,
                     6,
                     6,
                     {{{0, 20}, {1, 20}, {2, 20}}, {{4, 21}, {5, 21}}},
                     {{3, 4}}},
        // A gap narrower than a column could not be seen as a break: shaded, not broken.
        DecimateCase{"GapNarrowerThanAColumn",
                     {{0, 20}, {1, 22}, {2, Timeout}, {3, 25}, {4, 24}},
                     0,
                     5,
                     1,
                     {{{0, 20}, {3, 25}}},
                     {{2, 3}}},
        DecimateCase{"GapStillOpenLastsToTheEnd",
                     {{0, 20}, {1, 20}, {2, Timeout}, {3, Timeout}},
                     0,
                     10,
                     10,
                     {{{0, 20}, {1, 20}}},
                     {{2, 10}}},
        // Readings more than the join distance (10 s) apart: logging paused.
        DecimateCase{"TimeJumpBreaksTheCurve",
                     {{0, 20}, {1, 20}, {100, 30}, {101, 30}},
                     0,
                     110,
                     110,
                     {{{0, 20}, {1, 20}}, {{100, 30}, {101, 30}}},
                     {{1, 100}}},
        // Only the reading before the view: the curve runs in from the left edge.
        DecimateCase{"OnlyAReadingBeforeTheView", {{0, 20}}, 100, 200, 10, {{{0, 20}}}, {}},
        DecimateCase{"NoReadings", {}, 0, 10, 10, {}, {}}),
    [](const testing::TestParamInfo<DecimateCase>& info) { return std::string(info.param.name); });

class LiveHistoryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadDefaultTable(folder)); }

    static StatusReply Status(int adc, bool relayOn) {
        return StatusReply{uint16_t(adc), uint8_t(0x30 | (relayOn ? 1 : 0))};
    }

    TempProgramFolder folder;
    ReadingHistory history;
};

TEST_F(LiveHistoryTest, LinkFailuresAndWiringFaultsAreGaps) {
    history.AddStatus(Base + 0 * S, Status(511, false));
    history.AddStatus(Base + 1 * S, Status(3, false)); // wiring fault
    history.AddStatus(Base + 2 * S, Status(511, false));
    history.AddFailure(Base + 3 * S, LinkCondition::Checksum);
    history.AddStatus(Base + 4 * S, Status(520, false));
    history.AddFailure(Base + 5 * S, LinkCondition::NoReading); // port closed
    history.AddStatus(Base + 8 * S, Status(530, false));

    const DecimatedHistory d = history.Decimate(Base, Base + 10 * S, 10, false);
    ASSERT_EQ(d.segments.size(), 4u);
    EXPECT_EQ(d.PointCount(), 4u);
    const double celsius511 = double(float(*ReadingCelsius(511)));
    EXPECT_DOUBLE_EQ(d.segments[0][0].y(), celsius511);
    ASSERT_EQ(d.gaps.size(), 3u);
    EXPECT_EQ(d.gaps[2], (TimeSpan{Base + 5 * S, Base + 8 * S}));
    EXPECT_EQ(history.Samples()[1].Link(), LinkCondition::Wiring);
    EXPECT_EQ(history.Samples()[3].Link(), LinkCondition::Checksum);
}

TEST_F(LiveHistoryTest, RelayOnSpansFromTheStatusByte) {
    const bool relay[] = {true, true, true, false, false, true, true, false};
    for (int t = 0; t < 8; ++t)
        history.AddStatus(Base + t * S, Status(511, relay[t]));
    const DecimatedHistory d = history.Decimate(Base, Base + 8 * S, 8, false);
    EXPECT_EQ(d.relayOn,
              (std::vector<TimeSpan>{{Base, Base + 3 * S}, {Base + 5 * S, Base + 7 * S}}));
}

TEST_F(LiveHistoryTest, SetpointsChangeAtTheirTime) {
    const ParameterRecord first{455, 511, 50, 0};
    ParameterRecord written = first;
    written.Setpoint2 = 600;
    written.Mode = 1;
    history.AddRecord(Base, first);
    history.AddRecord(Base + 5 * S, first); // read again, unchanged: no change
    history.AddRecord(Base + 10 * S, written);

    const std::vector<SetpointChange> all = history.SetpointsIn(Base + 2 * S, Base + 20 * S);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].timeMs, Base); // in effect when the view begins
    EXPECT_FLOAT_EQ(all[0].t2Celsius, float(*AdcToTemperature(511)));
    EXPECT_EQ(all[1].timeMs, Base + 10 * S);
    EXPECT_FLOAT_EQ(all[1].t2Celsius, float(*AdcToTemperature(600)));
    EXPECT_EQ(all[1].mode, 1);

    const std::vector<SetpointChange> later = history.SetpointsIn(Base + 11 * S, Base + 20 * S);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].timeMs, Base + 10 * S);
    EXPECT_TRUE(history.SetpointsIn(Base - 20 * S, Base - 10 * S).empty());

    // Out of range setpoints have no temperature.
    history.AddRecord(Base + 30 * S, ParameterRecord{71, 962, 50, 0});
    EXPECT_TRUE(std::isnan(history.SetpointChanges().back().t1Celsius));
    EXPECT_TRUE(std::isnan(history.SetpointChanges().back().t2Celsius));
}

TEST_F(LiveHistoryTest, FahrenheitConvertsWhatIsDrawn) {
    for (int t = 0; t < 6; ++t)
        history.AddStatus(Base + t * S, Status(400 + 20 * t, false));
    const DecimatedHistory c = history.Decimate(Base, Base + 6 * S, 6, false);
    const DecimatedHistory f = history.Decimate(Base, Base + 6 * S, 6, true);
    ASSERT_EQ(c.PointCount(), 6u);
    ASSERT_EQ(f.PointCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(f.segments[0][i].y(), c.segments[0][i].y() * 9 / 5 + 32, 1e-9);
    EXPECT_NEAR(*f.high, *c.high * 9 / 5 + 32, 1e-9);
}

TEST_F(LiveHistoryTest, EntriesOutOfOrderAreSorted) {
    history.AddTemperature(Base + 5 * S, 25, std::nullopt);
    history.AddTemperature(Base + 3 * S, 23, std::nullopt);
    history.AddFailure(Base + 4 * S, LinkCondition::Timeout);
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_EQ(history.Samples()[0].timeMs, Base + 3 * S);
    EXPECT_EQ(history.Samples()[1].Link(), LinkCondition::Timeout);
    EXPECT_EQ(history.Samples()[2].timeMs, Base + 5 * S);
}

// A week at one reading a second: the storage stays far below 50 MB, and a view of all of it
// still gets at most two points per column, the spike among them.
TEST_F(LiveHistoryTest, AWeekOfReadingsFitsAndDecimates) {
    constexpr int Week = 7 * 24 * 3600;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int t = 0; t < Week; ++t) {
        const int adc = t == 400'000 ? 950 : 500 + noise(random);
        history.AddStatus(Base + int64_t(t) * S, Status(adc, (t / 600) % 2 == 0));
    }
    EXPECT_LT(history.MemoryBytes(), 50u * 1024 * 1024);
    EXPECT_LE(history.MemoryBytes(), size_t(Week) * 2 * sizeof(HistorySample) + 4096);

    constexpr int Columns = 1000;
    const DecimatedHistory d = history.Decimate(Base, Base + int64_t(Week) * S, Columns, false);
    EXPECT_LE(d.PointCount(), size_t(2 * Columns + 2));
    EXPECT_DOUBLE_EQ(*d.high, double(float(*ReadingCelsius(950))));
    bool spikeDrawn = false;
    for (const QPointF& p : d.segments.front())
        spikeDrawn |= p.x() == double(Base + 400'000 * S);
    EXPECT_TRUE(spikeDrawn);
    // The relay switches every ten minutes, a column is about ten minutes: joined spans.
    EXPECT_FALSE(d.relayOn.empty());
}

TEST_F(LiveHistoryTest, CsvRowsAreZavoCliRows) {
    const ParameterRecord record{455, 511, 50, 1};
    history.AddRecord(Base, record);
    history.AddStatus(Base + S, Status(511, true));
    history.AddFailure(Base + 2 * S, LinkCondition::Timeout);

    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(Base + S);
    reading.port = QStringLiteral("ttyUSB0");
    reading.link = LinkCondition::Ok;
    reading.status = Status(511, true);
    reading.record = record;
    EXPECT_EQ(history.CsvRow(0, QStringLiteral("ttyUSB0"), true).toStdString(),
              ReadingToCsvRow(reading, true).toStdString());
    reading.time = QDateTime::fromMSecsSinceEpoch(Base + 2 * S);
    reading.link = LinkCondition::Timeout;
    reading.status.reset();
    EXPECT_EQ(history.CsvRow(1, QStringLiteral("ttyUSB0"), true).toStdString(),
              ReadingToCsvRow(reading, true).toStdString());
}

TEST(LogHistoryCsv, RowFromALogLineKeepsWhatTheLogSaid) {
    ReadingHistory history;
    history.AddSetpoints(Base, 20.0f, 25.0f, 1);
    history.AddTemperature(Base, 23.5, true);
    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(Base);
    const QString time = ReadingToJson(reading, false)[QStringLiteral("time")].toString();
    EXPECT_EQ(history.CsvRow(0, QString(), false),
              time + QStringLiteral(",,ok,,23.5,C,23.5°C,true,,20,25,,,heating"));
    EXPECT_EQ(history.CsvRow(0, QString(), true),
              time + QStringLiteral(",,ok,,74.3,F,74.3°F,true,,68,77,,,heating"));
}

} // namespace
