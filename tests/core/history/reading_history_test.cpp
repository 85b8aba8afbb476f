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
// Milliseconds in a second. It is a 64-bit value, so products such as 400'000 * S are computed in
// 64 bits.
constexpr int64_t S = 1000;

using Points = std::vector<std::pair<double, double>>; // seconds after Base, °C

// The points carry milliseconds since the epoch as doubles. Values near 1.7e12 are far below 2^53,
// so subtracting Base is exact and whole seconds can be compared for equality.
Points SegmentPoints(const std::vector<QPointF>& segment) {
    Points points;
    for (const QPointF& p : segment)
        points.emplace_back((p.x() - double(Base)) / S, p.y());
    return points;
}

// Expected points are compared exactly, so temperatures in a row must be values a float holds
// without rounding: 20 or 22.5 will do, 20.1 will not.
struct DecimateCase {
    const char* name;
    Points readings; // seconds, °C; NaN: a timeout at that second
    double from, to; // seconds
    int columns;
    std::vector<Points> expected;
    std::vector<std::pair<double, double>> gaps; // seconds
};

class DecimateTest : public testing::TestWithParam<DecimateCase> {};

// Fills a history from the row, reduces it, and turns the segments and gaps back into seconds
// after Base for the comparison. A NaN is entered as a timeout and so never appears among the
// expected points, where it would not equal itself.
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

// The default of -1 matches no second, so without a spike the whole series is level.
Points Flat(int count, double value, int spikeAt = -1, double spike = 0) {
    Points points;
    for (int t = 0; t < count; ++t)
        points.emplace_back(t, t == spikeAt ? spike : value);
    return points;
}

// The value equals the second, so a reading taken from the wrong place shows in both coordinates.
Points Ramp(int count) {
    Points points;
    for (int t = 0; t < count; ++t)
        points.emplace_back(t, t);
    return points;
}

// NaN marks a timeout in the rows; the test body checks for it with isnan, since comparing with ==
// would never match.
const double Timeout = std::nan("");

// SpikeKept has four columns of 25 s. A level column gives one point, its first reading, because
// minimum and maximum coincide; the third gives 50 as its minimum and 57 as its maximum, hence
// five points. A gap runs from the first failure to the next reading, or to the end of the view if
// none follows. After a silent pause there is no failure to start from, so the gap begins at the
// last reading, as in 1 to 100.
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
    void SetUp() override { ASSERT_TRUE(LoadDefaultTable(model, folder)); }

    // Bit 0 of the status byte is the relay: 0x31 is on, 0x30 is off.
    static StatusReply Status(int adc, bool relayOn) {
        return StatusReply{uint16_t(adc), uint8_t(0x30 | (relayOn ? 1 : 0))};
    }

    TempProgramFolder folder;
    ThermistorModel model;
    ReadingHistory history;
};

TEST_F(LiveHistoryTest, LinkFailuresAndWiringFaultsAreGaps) {
    history.AddStatus(model, Base + 0 * S, Status(511, false));
    history.AddStatus(model, Base + 1 * S, Status(3, false)); // wiring fault
    history.AddStatus(model, Base + 2 * S, Status(511, false));
    history.AddFailure(Base + 3 * S, LinkCondition::Checksum);
    history.AddStatus(model, Base + 4 * S, Status(520, false));
    history.AddFailure(Base + 5 * S, LinkCondition::NoReading); // port closed
    history.AddStatus(model, Base + 8 * S, Status(530, false));

    const DecimatedHistory d = history.Decimate(Base, Base + 10 * S, 10, false);
    ASSERT_EQ(d.segments.size(), 4u);
    EXPECT_EQ(d.PointCount(), 4u);
    const double celsius511 = double(float(*ReadingCelsius(model, 511)));
    EXPECT_DOUBLE_EQ(d.segments[0][0].y(), celsius511);
    ASSERT_EQ(d.gaps.size(), 3u);
    EXPECT_EQ(d.gaps[2], (TimeSpan{Base + 5 * S, Base + 8 * S}));
    EXPECT_EQ(history.Samples()[1].Link(), LinkCondition::Wiring);
    EXPECT_EQ(history.Samples()[3].Link(), LinkCondition::Checksum);
}

TEST_F(LiveHistoryTest, RelayOnSpansFromTheStatusByte) {
    const bool relay[] = {true, true, true, false, false, true, true, false};
    for (int t = 0; t < 8; ++t)
        history.AddStatus(model, Base + t * S, Status(511, relay[t]));
    const DecimatedHistory d = history.Decimate(Base, Base + 8 * S, 8, false);
    EXPECT_EQ(d.relayOn,
              (std::vector<TimeSpan>{{Base, Base + 3 * S}, {Base + 5 * S, Base + 7 * S}}));
}

TEST_F(LiveHistoryTest, SetpointsChangeAtTheirTime) {
    const ParameterRecord first{455, 511, 50, 0};
    ParameterRecord written = first;
    written.Setpoint2 = 600;
    written.Mode = 1;
    history.AddRecord(model, Base, first);
    history.AddRecord(model, Base + 5 * S, first); // read again, unchanged: no change
    history.AddRecord(model, Base + 10 * S, written);

    const std::vector<SetpointChange> all = history.SetpointsIn(Base + 2 * S, Base + 20 * S);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].timeMs, Base); // in effect when the view begins
    EXPECT_FLOAT_EQ(all[0].t2Celsius, float(*model.AdcToTemperature(511)));
    EXPECT_EQ(all[1].timeMs, Base + 10 * S);
    EXPECT_FLOAT_EQ(all[1].t2Celsius, float(*model.AdcToTemperature(600)));
    EXPECT_EQ(all[1].mode, 1);

    const std::vector<SetpointChange> later = history.SetpointsIn(Base + 11 * S, Base + 20 * S);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].timeMs, Base + 10 * S);
    EXPECT_TRUE(history.SetpointsIn(Base - 20 * S, Base - 10 * S).empty());

    // Out of range setpoints have no temperature.
    history.AddRecord(model, Base + 30 * S, ParameterRecord{71, 962, 50, 0});
    EXPECT_TRUE(std::isnan(history.SetpointChanges().back().t1Celsius));
    EXPECT_TRUE(std::isnan(history.SetpointChanges().back().t2Celsius));
}

TEST_F(LiveHistoryTest, FahrenheitConvertsWhatIsDrawn) {
    for (int t = 0; t < 6; ++t)
        history.AddStatus(model, Base + t * S, Status(400 + 20 * t, false));
    const DecimatedHistory c = history.Decimate(Base, Base + 6 * S, 6, false);
    const DecimatedHistory f = history.Decimate(Base, Base + 6 * S, 6, true);
    ASSERT_EQ(c.PointCount(), 6u);
    ASSERT_EQ(f.PointCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(f.segments[0][i].y(), c.segments[0][i].y() * 9 / 5 + 32, 1e-9);
    EXPECT_NEAR(*f.high, *c.high * 9 / 5 + 32, 1e-9);
}

// Entered as 5, 3 and 4 s: a late entry must be moved in front of newer ones, and a failure is
// sorted among the readings like any other entry.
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
        history.AddStatus(model, Base + int64_t(t) * S, Status(adc, (t / 600) % 2 == 0));
    }
    EXPECT_LT(history.MemoryBytes(), 50u * 1024 * 1024);
    EXPECT_LE(history.MemoryBytes(), size_t(Week) * 2 * sizeof(HistorySample) + 4096);

    constexpr int Columns = 1000;
    const DecimatedHistory d = history.Decimate(Base, Base + int64_t(Week) * S, Columns, false);
    EXPECT_LE(d.PointCount(), size_t(2 * Columns + 2));
    EXPECT_DOUBLE_EQ(*d.high, double(float(*ReadingCelsius(model, 950))));
    bool spikeDrawn = false;
    for (const QPointF& p : d.segments.front())
        spikeDrawn |= p.x() == double(Base + 400'000 * S);
    EXPECT_TRUE(spikeDrawn);
    // The relay switches every ten minutes, a column is about ten minutes: joined spans.
    EXPECT_FALSE(d.relayOn.empty());
}

TEST_F(LiveHistoryTest, CsvRowsAreZavoCliRows) {
    const ParameterRecord record{455, 511, 50, 1};
    history.AddRecord(model, Base, record);
    history.AddStatus(model, Base + S, Status(511, true));
    history.AddFailure(Base + 2 * S, LinkCondition::Timeout);

    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(Base + S);
    reading.port = QStringLiteral("ttyUSB0");
    reading.link = LinkCondition::Ok;
    reading.status = Status(511, true);
    reading.record = record;
    EXPECT_EQ(history.CsvRow(model, 0, QStringLiteral("ttyUSB0"), true).toStdString(),
              ReadingToCsvRow(model, reading, true).toStdString());
    reading.time = QDateTime::fromMSecsSinceEpoch(Base + 2 * S);
    reading.link = LinkCondition::Timeout;
    reading.status.reset();
    EXPECT_EQ(history.CsvRow(model, 1, QStringLiteral("ttyUSB0"), true).toStdString(),
              ReadingToCsvRow(model, reading, true).toStdString());
}

TEST(LogHistoryCsv, RowFromALogLineKeepsWhatTheLogSaid) {
    // A log holds temperatures: no table converts anything.
    const ThermistorModel model;
    ReadingHistory history;
    history.AddSetpoints(Base, 20.0f, 25.0f, 1);
    history.AddTemperature(Base, 23.5, true);
    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(Base);
    const QString time = ReadingToJson(model, reading, false)[QStringLiteral("time")].toString();
    EXPECT_EQ(history.CsvRow(model, 0, QString(), false),
              time + QStringLiteral(",,ok,,23.5,C,23.5°C,true,,20,25,,,heating"));
    EXPECT_EQ(history.CsvRow(model, 0, QString(), true),
              time + QStringLiteral(",,ok,,74.3,F,74.3°F,true,,68,77,,,heating"));
}

// An hour at one reading a second, the relay on for 45 s of every minute in the first half
// hour and never in the second; the temperature climbs 0.01 °C a second while the relay is on.
ReadingHistory SwitchingHour(std::vector<double>* celsius = nullptr) {
    ReadingHistory history;
    double t = 20;
    for (int s = 0; s < 3600; ++s) {
        const bool on = s < 1800 && s % 60 < 45;
        history.AddTemperature(Base + s * S, t, on);
        if (celsius)
            celsius->push_back(t);
        t += on ? 0.01 : -0.002;
    }
    return history;
}

// Works out each column again from the raw values and compares, for columns from 30 s to 15 min.
// The column counts must divide 3600, or the readings per column would not be equal and the index
// arithmetic would be off.
TEST(ColumnSummaryTest, DutyCyclePerColumnFollowsTheSwitching) {
    std::vector<double> celsius;
    const ReadingHistory history = SwitchingHour(&celsius);
    const struct {
        int columns;
        double firstHalfDuty; // each column of the first half hour
    } cases[] = {
        {60, 0.75}, // a minute a column: 45 of 60 readings on
        {30, 0.75}, // two minutes
        {120, 0.0}, // half a minute: columns alternate, checked below
        {4, 0.75},  // a quarter of an hour (more than the block size per column)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::vector<ColumnSummary> columns =
            history.Columns(Base, Base + 3600 * S, c.columns);
        ASSERT_EQ(columns.size(), size_t(c.columns));
        const size_t perColumn = size_t(3600 / c.columns);
        for (size_t i = 0; i < columns.size(); ++i) {
            const ColumnSummary& column = columns[i];
            EXPECT_EQ(column.readings, perColumn);
            EXPECT_EQ(column.relayKnown, perColumn);
            double low = 1e9, high = -1e9, sum = 0;
            size_t on = 0;
            for (size_t s = i * perColumn; s < (i + 1) * perColumn; ++s) {
                // Rounded to float first, as the history stores it, so that extremes and mean are
                // taken from the same numbers.
                low = std::min(low, double(float(celsius[s])));
                high = std::max(high, double(float(celsius[s])));
                sum += double(float(celsius[s]));
                on += s < 1800 && s % 60 < 45;
            }
            EXPECT_FLOAT_EQ(column.low, float(low));
            EXPECT_FLOAT_EQ(column.high, float(high));
            EXPECT_NEAR(column.Mean(), sum / double(perColumn), 1e-6);
            EXPECT_DOUBLE_EQ(column.Duty(), double(on) / double(perColumn));
            // Only columns that end within the first 1800 s cover whole switching minutes. With
            // 120 columns a column is half a minute, so its duty is checked separately below.
            if (c.columns != 120 && (i + 1) * perColumn <= 1800) {
                EXPECT_DOUBLE_EQ(column.Duty(), c.firstHalfDuty);
            }
            if (i * perColumn >= 1800) {
                EXPECT_EQ(column.Duty(), 0.0);
            }
        }
    }
    // Half-minute columns of the first half hour: fully on, then half on.
    const std::vector<ColumnSummary> halves = history.Columns(Base, Base + 3600 * S, 120);
    // Seconds 0 to 29 are all on; of seconds 30 to 59 the relay is on for 30 to 44, which is 15 of
    // 30.
    EXPECT_DOUBLE_EQ(halves[0].Duty(), 1.0);
    EXPECT_DOUBLE_EQ(halves[1].Duty(), 0.5);
    // Columns without readings, and relay states a log did not give.
    ReadingHistory unknown;
    unknown.AddTemperature(Base, 21, std::nullopt);
    // Four columns of 5 s starting 10 s early: a reading exactly on a border belongs to the later
    // column, so Base falls into column 2.
    const std::vector<ColumnSummary> sparse = unknown.Columns(Base - 10 * S, Base + 10 * S, 4);
    EXPECT_EQ(sparse[0].readings, 0u);
    EXPECT_EQ(sparse[2].readings, 1u);
    EXPECT_EQ(sparse[2].relayKnown, 0u);
    // With no known relay state the duty is 0 and not the result of dividing by zero; relayKnown
    // tells this apart from a relay that stayed off.
    EXPECT_EQ(sparse[2].Duty(), 0.0);
}

TEST(ColumnSummaryTest, StatisticsOfASpan) {
    ReadingHistory history = SwitchingHour();
    // A timeout of 20 s in the second half hour and a silent minute (no entries) after it.
    history.AddFailure(Base + 2000 * S + 500, LinkCondition::Timeout);
    // The hour is copied without the readings that fall into the two holes. The timeout was added
    // after the whole hour, so this also relies on Samples being in time order.
    ReadingHistory holed;
    for (const HistorySample& s : history.Samples()) {
        const bool reading = s.Has(HistorySample::HasTemperature);
        if (reading && s.timeMs > Base + 2000 * S && s.timeMs < Base + 2020 * S)
            continue;
        if (s.timeMs >= Base + 3000 * S && s.timeMs < Base + 3060 * S)
            continue;
        if (reading)
            holed.AddTemperature(s.timeMs, s.celsius, s.Has(HistorySample::RelayOn));
        else
            holed.AddFailure(s.timeMs, s.Link());
    }
    const SpanStatistics all = holed.Statistics(Base, Base + 3600 * S);
    // The timeout drops seconds 2001 to 2019, 19 readings, and the silent minute drops 60.
    EXPECT_EQ(all.readings, 3600u - 19 - 60);
    EXPECT_EQ(all.cycles, 29); // it starts on: 29 more switchings on in the first half hour
    EXPECT_EQ(all.gaps, 2);
    // The first gap runs from the timeout at 2000.5 s to the reading at 2020 s, 19.5 s. The second
    // has no failure to start it and runs from the last reading at 2999 s to 3060 s, 61 s.
    EXPECT_EQ(all.gapMs, 19500 + 61000);
    // 30 periods of 45 s on; the time known excludes the two gaps.
    EXPECT_EQ(all.relayOnMs, 30 * 45 * S);
    // A state counts from one reading to the next, so the last one at 3599 s adds nothing. The
    // first hole costs the full 20 s from reading to reading; the half second before the timeout
    // is neither gap nor known time.
    EXPECT_EQ(all.relayKnownMs, (3599 - 20 - 61) * S);
    EXPECT_FLOAT_EQ(float(all.low), holed.Samples().front().celsius);
    const SpanStatistics firstHalf = holed.Statistics(Base, Base + 1800 * S);
    // The tolerance covers the last second of the span: 1350 s on out of 1799 s would give 0.7504.
    EXPECT_NEAR(firstHalf.Duty(), 0.75, 0.001);
    EXPECT_EQ(firstHalf.gaps, 0);
    EXPECT_EQ(holed.Statistics(Base + 5000 * S, Base + 6000 * S).readings, 0u);
}

TEST(ColumnSummaryTest, ValuesAtATime) {
    const ThermistorModel model; // the setpoints' temperatures are not looked at
    ReadingHistory history = SwitchingHour();
    history.AddRecord(model, Base + 100 * S, ParameterRecord{455, 511, 50, 0});
    history.MarkWrite(Base + 1000 * S);
    history.AddRecord(model, Base + 1000 * S + 300, ParameterRecord{455, 520, 50, 4});
    const PointValues exact = history.ValuesAt(Base + 30 * S + 200, 100);
    ASSERT_TRUE(exact.nearest);
    EXPECT_EQ(exact.nearest->timeMs, Base + 30 * S);
    EXPECT_TRUE(exact.nearest->Has(HistorySample::RelayOn));
    EXPECT_FALSE(exact.setpoints); // before the first record
    const PointValues wide = history.ValuesAt(Base + 1800 * S, 30 * S);
    EXPECT_EQ(wide.column.readings, 60u);
    EXPECT_DOUBLE_EQ(wide.column.Duty(), 0.25); // 15 s on of 30 before, none after
    ASSERT_TRUE(wide.setpoints);
    EXPECT_EQ(wide.setpoints->mode, 4);
    EXPECT_FALSE(history.ValuesAt(Base + 9000 * S, 100).nearest);
    // A write: the record in effect before it and the one it led to.
    EXPECT_EQ(history.SetpointsAtTime(Base + 1000 * S - 1)->mode, 0);
    EXPECT_EQ(history.SetpointsFrom(Base + 1000 * S)->mode, 4);
}

} // namespace

namespace {
// Four hours of a switching loop at one reading a second, a timeout now and then, a silent
// stretch and a longer link failure: fed to both histories.
template <class Feed> void SwitchingHours(Feed&& feed) {
    double t = 20;
    for (int s = 0; s < 4 * 3600; ++s) {
        if (s % 997 == 500 || (s >= 7000 && s < 7030))
            feed(s, std::nan(""), false);
        else if (s < 9000 || s >= 9100) // 100 s without entries
            feed(s, t, s % 300 < 200);
        t += s % 300 < 200 ? 0.01 : -0.02;
    }
}

void ExpectSameStatistics(const SpanStatistics& a, const SpanStatistics& b) {
    EXPECT_EQ(a.readings, b.readings);
    EXPECT_DOUBLE_EQ(a.low, b.low);
    EXPECT_DOUBLE_EQ(a.high, b.high);
    EXPECT_NEAR(a.mean, b.mean, 1e-9);
    EXPECT_EQ(a.relayKnownMs, b.relayKnownMs);
    EXPECT_EQ(a.relayOnMs, b.relayOnMs);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.gaps, b.gaps);
    EXPECT_EQ(a.gapMs, b.gapMs);
}
} // namespace

// Older readings summed up in buckets: what the chart and the statistics take of them is what
// the whole history gives, on the buckets' edges.
TEST(BoundedHistory, BucketsAgreeWithTheWholeHistory) {
    const int64_t start = 1'700'000'040'000; // on a minute
    const struct {
        const char* name;
        size_t buckets; // few: slots are doubled and merged, across gaps too
    } cases[] = {{"MinuteBuckets", 1000}, {"MergedBuckets", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingHistory whole, bounded;
        bounded.SetFineLimit(1024);
        bounded.SetBucketLimit(c.buckets);
        SwitchingHours([&](int s, double celsius, bool on) {
            for (ReadingHistory* h : {&whole, &bounded}) {
                if (std::isnan(celsius))
                    h->AddFailure(start + s * S, LinkCondition::Timeout);
                else
                    h->AddTemperature(start + s * S, celsius, on);
            }
        });
        ASSERT_LE(bounded.Size(), 1024u);
        ASSERT_LE(bounded.Buckets().size(), c.buckets);
        ASSERT_FALSE(bounded.Buckets().empty());
        EXPECT_EQ(bounded.EntryCount(), whole.Size());
        EXPECT_EQ(bounded.Extent(), whole.Extent());
        const TimeSpan all = *whole.Extent();
        ExpectSameStatistics(bounded.Statistics(all.fromMs, all.toMs + 1),
                             whole.Statistics(all.fromMs, all.toMs + 1));
        // Spans on the slots' edges: among the buckets, across into the readings kept whole,
        // and (minute buckets) ending inside the link failure.
        const int64_t slot = bounded.BucketMs();
        const int64_t edge = (start / slot + 1) * slot;
        const int64_t boundary = bounded.Samples().front().timeMs;
        std::vector<std::pair<int64_t, int64_t>> spans = {{edge, edge + 3 * slot},
                                                          {edge + slot, boundary + 300 * S}};
        if (slot == 60 * S)
            spans.emplace_back(start, start + 7020 * S);
        for (auto [from, to] : spans) {
            SCOPED_TRACE((to - from) / S);
            ExpectSameStatistics(bounded.Statistics(from, to), whole.Statistics(from, to));
        }

        // The whole span drawn: the same extremes, ends and gaps (the narrow ones thinned).
        const DecimatedHistory a = bounded.Decimate(all.fromMs, all.toMs + 1, 240, false);
        const DecimatedHistory b = whole.Decimate(all.fromMs, all.toMs + 1, 240, false);
        EXPECT_EQ(a.low, b.low);
        EXPECT_EQ(a.high, b.high);
        ASSERT_FALSE(a.segments.empty());
        EXPECT_EQ(a.segments.front().front(), b.segments.front().front());
        EXPECT_EQ(a.segments.back().back(), b.segments.back().back());
        // Merged buckets keep their gaps in the figures only.
        if (slot == 60 * S) {
            EXPECT_EQ(a.segments.size(), b.segments.size());
        }
        const std::vector<ColumnSummary> ca = bounded.Columns(all.fromMs, all.toMs + 1, 60);
        const std::vector<ColumnSummary> cb = whole.Columns(all.fromMs, all.toMs + 1, 60);
        uint32_t readingsA = 0, readingsB = 0, onA = 0, onB = 0;
        for (size_t i = 0; i < ca.size(); ++i) {
            readingsA += ca[i].readings;
            readingsB += cb[i].readings;
            onA += ca[i].relayOn;
            onB += cb[i].relayOn;
        }
        EXPECT_EQ(readingsA, readingsB);
        EXPECT_EQ(onA, onB);
        // Under the pointer among the buckets: a bucket's mean, its relay as most of it was.
        const PointValues v = bounded.ValuesAt(start + 600 * S, 500);
        ASSERT_TRUE(v.nearest);
        EXPECT_TRUE(v.nearest->Has(HistorySample::HasTemperature));
        EXPECT_NEAR(v.nearest->celsius, 21, 1);
    }
}

TEST(BoundedHistory, MemoryStopsGrowing) {
    ReadingHistory history;
    history.SetFineLimit(4096);
    history.SetBucketLimit(256);
    size_t afterADay = 0;
    for (int s = 0; s < 20 * 86400; s += 2) {
        history.AddTemperature(Base + s * S, 20 + (s % 600) / 100.0, s % 600 < 300);
        if (s == 86400)
            afterADay = history.MemoryBytes();
    }
    EXPECT_LE(history.MemoryBytes(), afterADay * 3 / 2);
    EXPECT_LE(history.Buckets().size(), 256u);
    EXPECT_EQ(history.EntryCount(), size_t(10 * 86400));
    const SpanStatistics all = history.Statistics(Base, Base + 20 * 86400 * S);
    EXPECT_EQ(all.readings, size_t(10 * 86400));
    EXPECT_NEAR(all.Duty(), 0.5, 0.01);
    EXPECT_EQ(all.gaps, 0);
    // A late reading among the buckets counts there.
    history.AddTemperature(Base + 1000 * S + 1, 90, true);
    EXPECT_EQ(history.Statistics(Base, Base + 20 * 86400 * S).high, 90.0f);
}
