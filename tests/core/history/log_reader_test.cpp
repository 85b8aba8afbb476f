#include "core/history/log_reader.h"
#include "core/platform/number_format.h"
#include "log_text_support.h"
#include "temp_program_folder.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

const QDateTime When(QDate(2009, 3, 25), QTime(14, 3, 7));

struct LineCase {
    const char* name;
    QLocale::Language language;
    QLocale::Country country;
    // The temperature label as the window shows it, with a number in the locale's form when
    // `value` is set ("%1" stands for it).
    QString label;
    std::optional<double> value;
    bool includeSetpoints;
    QString eb1, eb2, mode;
    std::optional<bool> relayOn; // none: "Relay N/A"
    // What the reader must make of it.
    LinkCondition link;
    std::optional<bool> fahrenheit;
    std::optional<double> t1, t2;
    int modeCode;
};

class LogLineReadTest : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineReadTest, ReadsWhatTheWindowWrote) {
    const LineCase& c = GetParam();
    PinnedLocale pinned{QLocale(c.language, c.country)};
    auto number = [](const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok ? FormatOneDecimal(value) : text; // in the locale's decimal form
    };
    const QString label = c.value ? c.label.arg(FormatOneDecimal(*c.value)) : c.label;
    QByteArray line =
        LogBytes(When, label, c.includeSetpoints, number(c.eb1), number(c.eb2), c.mode, c.relayOn);
    line.chop(2); // the reader gets lines without their end

    LogLineParser parser;
    const std::optional<LogEntry> entry = parser.Parse(line);
    ASSERT_TRUE(entry) << line.constData();
    EXPECT_EQ(entry->timeMs, When.toMSecsSinceEpoch()) << line.constData();
    EXPECT_EQ(entry->link, c.link);
    EXPECT_EQ(entry->temperature, c.value);
    EXPECT_EQ(entry->fahrenheit, c.fahrenheit);
    EXPECT_EQ(entry->hasSetpoints, c.includeSetpoints);
    EXPECT_EQ(entry->t1, c.t1);
    EXPECT_EQ(entry->t2, c.t2);
    EXPECT_EQ(entry->mode, c.modeCode);
    EXPECT_EQ(entry->relayOn, c.includeSetpoints ? c.relayOn : std::optional<bool>());
}

constexpr auto English = QLocale::English;
constexpr auto German = QLocale::German;
constexpr auto UK = QLocale::UnitedKingdom;
constexpr auto US = QLocale::UnitedStates;
constexpr auto Germany = QLocale::Germany;
const QString C = QStringLiteral("%1") + DegreeC;
const QString F = QStringLiteral("%1") + DegreeF;

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineReadTest,
    testing::Values(LineCase{"CelsiusOnly",
                             English,
                             UK,
                             C,
                             23.5,
                             false,
                             "",
                             "",
                             "",
                             false,
                             LinkCondition::Ok,
                             false,
                             {},
                             {},
                             -1},
                    LineCase{"WithSetpoints", English, UK, C, 23.5, true, "20.0", "25.0",
                             "Setpoint (Heating)", true, LinkCondition::Ok, false, 20.0, 25.0, 1},
                    // Twelve-hour clock and a two-digit year.
                    LineCase{"FahrenheitUnitedStates", English, US, F, 74.3, true, "68.0", "77.0",
                             "Range (OFF)", false, LinkCondition::Ok, true, 68.0, 77.0, 4},
                    // Decimal commas, day.month.year.
                    LineCase{"GermanFormats", German, Germany, C, -12.5, true, "20.5", "25.0",
                             "Manual", true, LinkCondition::Ok, false, 20.5, 25.0, 3},
                    LineCase{"NothingReadYet",
                             English,
                             UK,
                             "N/A",
                             {},
                             true,
                             "-",
                             "-",
                             "Range (ON)",
                             false,
                             LinkCondition::NoReading,
                             {},
                             {},
                             {},
                             0},
                    LineCase{"Timeout",
                             English,
                             UK,
                             "Timeout",
                             {},
                             false,
                             "",
                             "",
                             "",
                             false,
                             LinkCondition::Timeout,
                             {},
                             {},
                             {},
                             -1},
                    LineCase{"WiringError",
                             English,
                             UK,
                             "Wiring Error",
                             {},
                             true,
                             "20.0",
                             "25.0",
                             "Setpoint (Cooling)",
                             true,
                             LinkCondition::Wiring,
                             {},
                             20.0,
                             25.0,
                             2},
                    LineCase{"EmptyAfterUnitSwitch",
                             English,
                             UK,
                             "",
                             {},
                             true,
                             "68.0",
                             "77.0",
                             "Manual",
                             false,
                             LinkCondition::NoReading,
                             {},
                             68.0,
                             77.0,
                             3},
                    // While the port is away: no reading and no relay state, the record kept.
                    LineCase{"RelayNotKnown",
                             English,
                             UK,
                             "N/A",
                             {},
                             true,
                             "20.0",
                             "25.0",
                             "Manual",
                             std::nullopt,
                             LinkCondition::NoReading,
                             {},
                             20.0,
                             25.0,
                             3},
                    LineCase{"OldHardwareCaption", English, UK, C, 23.5, true, "20.0", "25.0",
                             "Range (OFF) -- Requires HW. Ver >= 1.3", false, LinkCondition::Ok,
                             false, 20.0, 25.0, 4}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LogLineRead, BrokenLinesAreNoLogLines) {
    const char* const broken[] = {
        "",
        "hello world",
        "25/03/2009;14:03:07",
        "25/03/2009;14:03:07;23",                                 // cut before the unit
        "25/03/2009;14:03:07;23.5;deg",                           // cut inside the unit
        "25/03/2009;14:0",                                        // cut inside the time
        "25/03/2009;14:03:07;23.5;deg C;20.0;25.0;Setpoint (Hea", // cut inside the mode
        "25/03/2009;14:03:07;23.5;deg C;20.0;25.0;Manual;Relay O",
        "25/03/2009;14:03:07;23.5;deg C;20.0",
        "25/03/2009;14:03:07;23.5;deg K",
        "25/03/2009;14:03:07;23.5.1;deg C",
        "25/03/2009;14:03:07;1e3;deg C",
        "25/03/2009;14:03:07;abc;deg C",
        "25/03/2009;14:03:07;Broken",
        "25/03/2009;25:00:00;23.5;deg C",
        "25/03/2009;14:61:00;23.5;deg C",
        "32/13/2009;14:03:07;23.5;deg C",
        "25/03/2009;14:03:07;23.5;deg C;x;25.0;Manual;Relay ON",
        "25/03/2009;14:03:07;23.5;deg C;20.0;25.0;Nowhere;Relay ON",
        "25/03/2009;14:03:07;23.5;deg C;20.0;25.0;Manual;Relay ON;more",
        "\x7f\x45\x4c\x46\x02\x01\x01",
    };
    LogLineParser parser(QLocale(English, UK));
    for (const char* line : broken)
        EXPECT_FALSE(parser.Parse(QByteArrayView(line, qsizetype(strlen(line)))))
            << '"' << line << '"';
    const QByteArray withNul("25/03/2009;14:03:07;23\0.5;deg C", 31);
    EXPECT_FALSE(parser.Parse(withNul));
    // The parser is not left in a state that refuses good lines afterwards.
    EXPECT_TRUE(parser.Parse("25/03/2009;14:03:07;23.5;deg C"));
}

TEST(LogLineRead, DatesOfAnotherRegionAreTried) {
    LogLineParser parser(QLocale(English, UK));
    const std::optional<LogEntry> us = parser.Parse("3/25/2009;2:03:07 PM;23.5;deg C");
    ASSERT_TRUE(us);
    EXPECT_EQ(us->timeMs, When.toMSecsSinceEpoch());
    const std::optional<LogEntry> iso = parser.Parse("2009-03-25;14:03:07;23.5;deg C");
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->timeMs, When.toMSecsSinceEpoch());
}

class LogFileTest : public testing::Test {
protected:
    LogLoadResult Load(const QByteArray& bytes, LogLoadControl* control = nullptr) {
        folder.Write(QStringLiteral("Temperature.log"), bytes);
        return LoadLogFile(folder.File(QStringLiteral("Temperature.log")), history, control);
    }
    TempProgramFolder folder;
    ReadingHistory history;
};

TEST_F(LogFileTest, LinesEndedByCrLfOrLfAlike) {
    const QByteArray crlf = LogBytes(When, "23.5" + DegreeC);
    const QByteArray lf = LogBytes(When.addSecs(5), "24.0" + DegreeC).chopped(2) + "\n";
    const QByteArray last = LogBytes(When.addSecs(10), "24.5" + DegreeC).chopped(2) + "\r";
    const LogLoadResult r = Load(crlf + lf + last + "\n");
    EXPECT_EQ(r.readings, 3);
    EXPECT_EQ(r.skipped, 0);
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_FLOAT_EQ(history.Samples()[1].celsius, 24.0f);
}

TEST_F(LogFileTest, MixedUnitsBrokenLinesAndACutOffEnd) {
    QByteArray log;
    QDateTime t = When;
    auto next = [&t] {
        return t = t.addSecs(5);
    };
    log += LogBytes(next(), "N/A", true, "-", "-", "Range (ON)", false);
    log += LogBytes(next(), "23.5" + DegreeC, true, "20.0", "25.0", "Setpoint (Heating)", true);
    log += "garbage that is no log line\r\n";
    log += LogBytes(next(), "74.3" + DegreeF, true, "68.0", "77.0", "Setpoint (Heating)", true);
    log += LogBytes(next(), "Timeout");
    log += "\r\n"; // blank lines are no lines
    log += LogBytes(next(), "24.0" + DegreeC, true, "20.0", "25.0", "Setpoint (Heating)", false);
    log += LogBytes(next(), "24.5" + DegreeC).chopped(7); // cut off mid-line, no line end

    const LogLoadResult r = Load(log);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.lines, 7);
    EXPECT_EQ(r.readings, 5);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.celsiusLines, 2);
    EXPECT_EQ(r.fahrenheitLines, 1);
    ASSERT_EQ(history.Size(), 5u);
    const auto& s = history.Samples();
    EXPECT_EQ(s[0].Link(), LinkCondition::NoReading);
    EXPECT_FLOAT_EQ(s[1].celsius, 23.5f);
    EXPECT_NEAR(s[2].celsius, (74.3 - 32) * 5 / 9, 1e-4); // °F line stored in °C
    EXPECT_EQ(s[3].Link(), LinkCondition::Timeout);
    EXPECT_TRUE(s[1].Has(HistorySample::RelayOn));
    EXPECT_FALSE(s[4].Has(HistorySample::RelayOn));
    // 68 °F to 77 °F are the same setpoints as 20 °C to 25 °C: no change recorded.
    ASSERT_EQ(history.SetpointChanges().size(), 2u);
    EXPECT_TRUE(std::isnan(history.SetpointChanges()[0].t1Celsius));
    EXPECT_NEAR(history.SetpointChanges()[1].t1Celsius, 20.0, 1e-4);
    EXPECT_EQ(history.SetpointChanges()[1].mode, 1);
}

TEST_F(LogFileTest, EmptyMissingAndBinaryFiles) {
    const LogLoadResult empty = Load(QByteArray());
    EXPECT_TRUE(empty.error.isEmpty());
    EXPECT_EQ(empty.lines, 0);
    EXPECT_EQ(empty.readings, 0);

    const LogLoadResult missing =
        LoadLogFile(folder.File(QStringLiteral("missing.log")), history, nullptr);
    EXPECT_FALSE(missing.error.isEmpty());

    // Three megabytes of noise: lines skipped, nothing kept, no line held whole.
    std::mt19937 random(3);
    QByteArray noise(3 << 20, Qt::Uninitialized);
    for (char& c : noise)
        c = char(random());
    const LogLoadResult binary = Load(noise);
    EXPECT_EQ(binary.readings, 0);
    EXPECT_GT(binary.skipped, 0);
    EXPECT_TRUE(history.Empty());
}

TEST_F(LogFileTest, OverlongLineIsSkippedWhole) {
    QByteArray log = QByteArray(5 << 20, 'x') + "\r\n";
    log += LogBytes(When, "23.5" + DegreeC);
    const LogLoadResult r = Load(log);
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.readings, 1);
}

TEST_F(LogFileTest, ProgressAndCancel) {
    QByteArray log;
    ASSERT_EQ(LogBytes(When, "23.5" + DegreeC), "25/03/2009;14:03:07;23.5;deg C\r\n");
    for (int i = 0; i < 100000; ++i)
        log += When.addSecs(i)
                   .toString(QStringLiteral("dd/MM/yyyy;HH:mm:ss;'23.5;deg C'\r\n"))
                   .toLatin1();
    LogLoadControl control;
    const LogLoadResult whole = Load(log, &control);
    EXPECT_EQ(whole.readings, 100000);
    EXPECT_EQ(control.bytesDone.load(), log.size());
    EXPECT_EQ(control.bytesTotal.load(), log.size());

    LogLoadControl cancelled;
    cancelled.cancel = true;
    const LogLoadResult stopped = Load(log, &cancelled);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(stopped.readings, 100000);
}

TEST_F(LogFileTest, JoinDistanceFollowsTheLogInterval) {
    QByteArray log;
    for (int i = 0; i < 20; ++i)
        log += LogBytes(When.addSecs(i * 60), "23.5" + DegreeC);
    log += LogBytes(When.addSecs(20 * 60 + 3600), "23.5" + DegreeC); // logging paused an hour
    Load(log);
    EXPECT_EQ(history.MaxJoinMs(), 180000);
    const std::optional<TimeSpan> all = history.Extent();
    ASSERT_TRUE(all);
    EXPECT_EQ(history.Decimate(all->fromMs, all->toMs + 1, 100, false).segments.size(), 2u);
}

} // namespace
