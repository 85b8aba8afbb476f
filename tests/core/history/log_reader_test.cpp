/*
 * Checks that temperature log text is turned back into the readings it was written from. The line
 * tests hand single lines to LogLineParser and compare the LogEntry that comes out. The file tests
 * write bytes into a temporary folder, load them into a ReadingHistory, and compare the counts in
 * LogLoadResult as well as what the history then holds and draws. The larger tests check against a
 * second computation: a load in one piece, or figures summed line by line. Order matters in two
 * places: history limits are set before the load, and the load's result is passed on to
 * ReadLogLinesAdded, which continues from it.
 */
#include "core/history/log_reader.h"
#include "core/platform/number_format.h"
#include "log_text_support.h"
#include "temp_program_folder.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

// The shared time of the written lines. Day 25 can't be a month, so a line dated with it reads one
// way whether the day or the month comes first.
const QDateTime When(QDate(2009, 3, 25), QTime(14, 3, 7));

// One row of the table: the upper fields build the line, the lower ones say what the parser must
// return for it.
struct LineCase {
    const char* name;
    QLocale::Language language;
    QLocale::Country country;
    // The temperature label as the window shows it, with a number in the locale's form when
    // `value` is set ("%1" stands for it).
    QString label;
    // Used on both sides: it fills the label and is the temperature expected back, in the line's
    // own unit. 74.3 in a deg F line must come back as 74.3, not converted to Celsius.
    std::optional<double> value;
    bool includeSetpoints;
    QString eb1, eb2, mode;
    std::optional<bool> relayOn; // none: "Relay N/A"
    // What the reader must make of it.
    LinkCondition link;
    // None when the label carries no number, because such a line names no unit.
    std::optional<bool> fahrenheit;
    // Also in the line's unit (68.0 and 77.0 in a Fahrenheit row), and none where the line has "-"
    // or no setpoints.
    std::optional<double> t1, t2;
    // -1 when the line has no setpoints. Otherwise 0 is Range (ON), 1 Setpoint (Heating), 2
    // Setpoint (Cooling), 3 Manual and 4 Range (OFF).
    int modeCode;
};

class LogLineReadTest : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineReadTest, ReadsWhatTheWindowWrote) {
    const LineCase& c = GetParam();
    // Pinned before any number is formatted and before the parser is made without a locale
    // argument, so that writing and reading both run under the row's language and country.
    PinnedLocale pinned{QLocale(c.language, c.country)};
    auto number = [](const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok ? FormatOneDecimal(value) : text; // in the locale's decimal form
    };
    // A label without a value has no "%1" to fill, so arg is left out for it.
    const QString label = c.value ? c.label.arg(FormatOneDecimal(*c.value)) : c.label;
    QByteArray line =
        LogBytes(When, label, c.includeSetpoints, number(c.eb1), number(c.eb2), c.mode, c.relayOn);
    line.chop(2); // the reader gets lines without their end

    LogLineParser parser;
    const std::optional<LogEntry> entry = parser.Parse(line);
    // Stops the test here, because the checks below dereference the entry.
    ASSERT_TRUE(entry) << line.constData();
    EXPECT_EQ(entry->timeMs, When.toMSecsSinceEpoch()) << line.constData();
    EXPECT_EQ(entry->link, c.link);
    EXPECT_EQ(entry->temperature, c.value);
    EXPECT_EQ(entry->fahrenheit, c.fahrenheit);
    EXPECT_EQ(entry->hasSetpoints, c.includeSetpoints);
    EXPECT_EQ(entry->t1, c.t1);
    EXPECT_EQ(entry->t2, c.t2);
    EXPECT_EQ(entry->mode, c.modeCode);
    // A line without setpoints has no relay field either, so none is expected there even though
    // the row gives a relay state to LogBytes.
    EXPECT_EQ(entry->relayOn, c.includeSetpoints ? c.relayOn : std::optional<bool>());
}

constexpr auto English = QLocale::English;
constexpr auto German = QLocale::German;
constexpr auto UK = QLocale::UnitedKingdom;
constexpr auto US = QLocale::UnitedStates;
constexpr auto Germany = QLocale::Germany;
const QString C = QStringLiteral("%1") + DegreeC;
const QString F = QStringLiteral("%1") + DegreeF;

// The last argument names each test after its row. GoogleTest needs these names unique and made of
// letters, digits and underscores, so a new row's name must follow that too.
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

// A line must be whole and valid in every field to count. Cut lines matter most here: a log that
// is still being written can end at any byte, and a part of a line must not pass for a shorter
// valid one.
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
    // The locale is given outright, so the day-first dates and decimal points in the list don't
    // depend on the machine's settings. One parser reads the whole list, which lets the last check
    // show that failures leave nothing behind.
    LogLineParser parser(QLocale(English, UK));
    for (const char* line : broken)
        EXPECT_FALSE(parser.Parse(QByteArrayView(line, qsizetype(strlen(line)))))
            << '"' << line << '"';
    // The length 31 is needed: without it the text would end at the NUL, leaving
    // "25/03/2009;14:03:07;23", which is already in the list as a line cut before its unit.
    const QByteArray withNul("25/03/2009;14:03:07;23\0.5;deg C", 31);
    EXPECT_FALSE(parser.Parse(withNul));
    // The parser is not left in a state that refuses good lines afterwards.
    EXPECT_TRUE(parser.Parse("25/03/2009;14:03:07;23.5;deg C"));
}

// The parser starts with a day-first locale. "3/25/2009" can't be day first, as there is no month
// 25, so it has to fall back to another order and to the twelve-hour clock. The ISO line after it
// shows that one fallback doesn't shut out the next.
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
    // Writes the bytes under one fixed name and loads them into the fixture's history. A load
    // starts the history afresh, so a test may call this more than once and look at the last load
    // alone.
    LogLoadResult Load(const QByteArray& bytes, LogLoadControl* control = nullptr) {
        folder.Write(QStringLiteral("Temperature.log"), bytes);
        return LoadLogFile(folder.File(QStringLiteral("Temperature.log")), history, control);
    }
    TempProgramFolder folder;
    ReadingHistory history;
};

TEST_F(LogFileTest, LinesEndedByCrLfOrLfAlike) {
    const QByteArray crlf = LogBytes(When, "23.5" + DegreeC);
    // LogBytes ends its lines with CR LF; two bytes are taken off and a bare LF put in their
    // place.
    const QByteArray lf = LogBytes(When.addSecs(5), "24.0" + DegreeC).chopped(2) + "\n";
    const QByteArray last = LogBytes(When.addSecs(10), "24.5" + DegreeC).chopped(2) + "\r";
    const LogLoadResult r = Load(crlf + lf + last + "\n");
    EXPECT_EQ(r.readings, 3);
    EXPECT_EQ(r.skipped, 0);
    ASSERT_EQ(history.Size(), 3u);
    EXPECT_FLOAT_EQ(history.Samples()[1].celsius, 24.0f);
}

// Garbage, both units, lines without a temperature and a cut end in one file. The counts below
// must add up: 5 readings and 2 skipped make 7 lines, the blank one left out.
TEST_F(LogFileTest, MixedUnitsBrokenLinesAndACutOffEnd) {
    QByteArray log;
    QDateTime t = When;
    // Steps the time on before returning it, so the first line is at When plus 5 seconds and no
    // two lines share a time.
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
    // Seven bytes are the line end and "deg C", so what stays ends in "24.5;" and has no unit.
    log += LogBytes(next(), "24.5" + DegreeC).chopped(7); // cut off mid-line, no line end

    const LogLoadResult r = Load(log);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.lines, 7);
    // "N/A" and "Timeout" lines count as readings too: they hold a link state, though no
    // temperature. The two unit counts below therefore add up to 3, not 5.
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
    // The first line wrote "-" for its setpoints, which is kept as NaN. Going from there to 20 and
    // 25 °C is the second change recorded.
    EXPECT_TRUE(std::isnan(history.SetpointChanges()[0].t1Celsius));
    EXPECT_NEAR(history.SetpointChanges()[1].t1Celsius, 20.0, 1e-4);
    EXPECT_EQ(history.SetpointChanges()[1].mode, 1);
}

// An empty file is a valid log with nothing in it, while a missing one reports an error. Callers
// tell the two apart by the error text, since the counts don't show the difference.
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
    // Left uninitialized because the loop below fills it byte by byte. The generator's fixed seed
    // makes the noise the same in each run.
    QByteArray noise(3 << 20, Qt::Uninitialized);
    for (char& c : noise)
        c = char(random());
    const LogLoadResult binary = Load(noise);
    EXPECT_EQ(binary.readings, 0);
    EXPECT_GT(binary.skipped, 0);
    EXPECT_TRUE(history.Empty());
}

// Five megabytes without a line end must count as one skipped line, not one for each block read,
// and the good line after it must still be found.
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
    // The loop below spells its lines out with a date pattern instead of calling LogBytes; this
    // check ties that pattern to the real line format.
    ASSERT_EQ(LogBytes(When, "23.5" + DegreeC), "25/03/2009;14:03:07;23.5;deg C\r\n");
    // The single quotes inside the pattern keep its text literal. Without them the "d" of "deg"
    // would be replaced by the day.
    for (int i = 0; i < 100000; ++i)
        log += When.addSecs(i)
                   .toString(QStringLiteral("dd/MM/yyyy;HH:mm:ss;'23.5;deg C'\r\n"))
                   .toLatin1();
    LogLoadControl control;
    const LogLoadResult whole = Load(log, &control);
    EXPECT_EQ(whole.readings, 100000);
    // Progress must end exactly at the file's size, so that a display driven by these two values
    // reaches its full length.
    EXPECT_EQ(control.bytesDone.load(), log.size());
    EXPECT_EQ(control.bytesTotal.load(), log.size());

    LogLoadControl cancelled;
    // Set before the load begins, so the test doesn't depend on timing. Some lines may still be
    // read before the flag is seen, hence the check for fewer than all instead of none.
    cancelled.cancel = true;
    const LogLoadResult stopped = Load(log, &cancelled);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(stopped.readings, 100000);
}

// Lines a minute apart give a join distance of 180000 ms, three intervals. The last line comes
// 3660 s after the one before it, well beyond that, so the drawn curve must break into two
// segments.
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

namespace {
// A log line as written under another region (month first) at `t`.
QByteArray UsLine(const QDateTime& t, const QByteArray& rest) {
    // The pattern ends with the separator, so `rest` starts directly with the temperature or the
    // state.
    return t.toString(QStringLiteral("MM/dd/yyyy;HH:mm:ss;")).toLatin1() + rest + "\r\n";
}

// Copies of what a load left in its history, held as plain tuples so that two loads can be
// compared whole, in order and with exact values.
struct LoadedLog {
    LogLoadResult result;
    std::vector<std::tuple<int64_t, float, int>> samples;
    std::vector<std::tuple<int64_t, float, float, int>> setpoints;
};

// Uses a history of its own for each call, so no load can see what an earlier one left.
LoadedLog LoadWith(const QString& path, const LogLoadOptions& options) {
    ReadingHistory history;
    LoadedLog out;
    out.result = LoadLogFile(path, history, nullptr, QLocale(), options);
    for (const HistorySample& s : history.Samples())
        out.samples.emplace_back(s.timeMs, s.celsius, s.flags);
    for (const SetpointChange& c : history.SetpointChanges())
        out.setpoints.emplace_back(c.timeMs, c.t1Celsius, c.t2Celsius, c.mode);
    return out;
}
} // namespace

// The pieces of a file parsed apart give what one parse in order gives: lines across piece
// edges, pieces inside one long line, units and date orders carried from piece to piece.
TEST_F(LogFileTest, PiecesParsedApartReadAsOne) {
    QByteArray log;
    // 3000 lines ten minutes apart run from 1 to 21 January. Up to the 12th a date can be read
    // either way round; from the 13th on it can't.
    QDateTime t(QDate(2027, 1, 1), QTime(0, 0));
    for (int i = 0; i < 3000; ++i, t = t.addSecs(600)) {
        // Fahrenheit in the middle third. 68 and 77 °F are 20 and 25 °C, so the setpoints
        // themselves stay the same across the switch.
        const bool f = i >= 1000 && i < 2000;
        if (i % 50 == 7)
            log += "garbage that is no log line\r\n";
        if (i % 70 == 3)
            log += "\r\n";
        // Longer than the 97 and 1000 byte pieces used below, so some pieces lie wholly inside
        // this line and contain no line start at all.
        if (i == 1500)
            log += QByteArray(5000, 'x') + "\r\n";
        const QByteArray setpoints = f ? ";68.0;77.0;Setpoint (Heating);Relay OFF"
                                       : ";20.0;25.0;Setpoint (Heating);Relay ON";
        // A piece that begins with such a line has to learn the unit from the piece before. The
        // hardest spot is i = 1000: 1000 % 40 is 0, so the first Fahrenheit setpoints stand on a
        // line without a unit, right after deg C lines.
        if (i % 40 == 0) // no unit of its own: the setpoints are in the lines' before
            log += UsLine(t, "Timeout" + setpoints);
        else
            log += UsLine(t, QByteArray::number(f ? 70 + i % 7 : 20 + i % 5) +
                                 (f ? ".5;deg F" : ".5;deg C") + setpoints);
    }
    log += UsLine(t, "21.5;deg C").chopped(2); // no line end
    folder.Write(QStringLiteral("Temperature.log"), log);
    const QString path = folder.File(QStringLiteral("Temperature.log"));

    // The reference: 1 << 30 bytes is far more than the file has, so it is read in one piece.
    const LoadedLog one = LoadWith(path, {1, int64_t(1) << 30});
    // 3000 lines from the loop and the one after it.
    EXPECT_EQ(one.result.readings, 3001);
    // 60 garbage lines, at i = 7, 57 and so on up to 2957, and the long line of x.
    EXPECT_EQ(one.result.skipped, 61);
    EXPECT_EQ(one.result.end.tail, LogReadState::Tail::Taken);
    // The last line was read, yet the offset stays at its start, because its line end is still to
    // come.
    EXPECT_EQ(one.result.end.offset, log.lastIndexOf('\n') + 1);
    // Read day first while they can be (2 January as 1 February), month first from the 13th.
    auto has = [&one](const QDateTime& t) {
        return std::any_of(one.samples.begin(), one.samples.end(),
                           [&t](const auto& s) { return std::get<0>(s) == t.toMSecsSinceEpoch(); });
    };
    // Midnight on 2 January is written "01/02/2027", which day first gives 1 February.
    EXPECT_TRUE(has(QDateTime(QDate(2027, 2, 1), QTime(0, 0))));
    EXPECT_TRUE(has(QDateTime(QDate(2027, 1, 13), QTime(0, 0))));
    EXPECT_TRUE(has(QDateTime(QDate(2027, 1, 14), QTime(0, 0))));
    // A full line here is about 70 bytes, so 97-byte pieces cut through lines all over the file.
    // The last size is just above MaxLogLineLength.
    for (const LogLoadOptions options : {LogLoadOptions{4, 97}, LogLoadOptions{3, 1000},
                                         LogLoadOptions{8, MaxLogLineLength + 3}}) {
        SCOPED_TRACE(options.pieceBytes);
        const LoadedLog apart = LoadWith(path, options);
        EXPECT_EQ(apart.result.lines, one.result.lines);
        EXPECT_EQ(apart.result.readings, one.result.readings);
        EXPECT_EQ(apart.result.skipped, one.result.skipped);
        EXPECT_EQ(apart.result.skippedLines, one.result.skippedLines);
        EXPECT_EQ(apart.result.celsiusLines, one.result.celsiusLines);
        EXPECT_EQ(apart.result.fahrenheitLines, one.result.fahrenheitLines);
        // The end state has to agree as well, since reading on later starts from it.
        EXPECT_EQ(apart.result.end.offset, one.result.end.offset);
        EXPECT_EQ(apart.result.end.lineNumber, one.result.end.lineNumber);
        EXPECT_EQ(apart.samples, one.samples);
        EXPECT_EQ(apart.setpoints, one.setpoints);
    }
}

namespace {
// One second in the history's milliseconds.
constexpr int64_t S = 1000;

// One line a second, the temperature stepping every ten minutes, the relay on for the first
// four minutes of each step, a timeout every 3000 lines.
struct SteppedLine {
    int64_t timeMs;
    // None for a timeout line.
    std::optional<double> celsius;
    bool on;
};

std::vector<SteppedLine> SteppedLines(const QDateTime& start, int count) {
    std::vector<SteppedLine> lines;
    for (int i = 0; i < count; ++i) {
        const int64_t t = start.toMSecsSinceEpoch() + int64_t(i) * 1000;
        if (i % 3000 == 1500)
            lines.push_back({t, std::nullopt, false});
        else
            lines.push_back({t, 20.0 + (i / 600) % 10 + (i / 6000) * 0.5, i % 600 < 240});
    }
    return lines;
}

// The figures of the lines in [from, to), by the rules the chart states them with.
SpanStatistics StatisticsOfLines(const std::vector<SteppedLine>& lines, int64_t from, int64_t to,
                                 int64_t joinMs) {
    SpanStatistics out;
    double sum = 0;
    // The line before this one within the span, with or without a temperature.
    const SteppedLine* previous = nullptr;
    // Time of the first line without a temperature since the last reading; none while no gap is
    // open.
    std::optional<int64_t> gapFrom;
    // None until the span's first reading, so a relay that is already on at the start is not
    // counted as a cycle.
    std::optional<bool> lastRelay;
    for (const SteppedLine& line : lines) {
        // The start belongs to the span and the end doesn't.
        if (line.timeMs < from || line.timeMs >= to)
            continue;
        // Several timeouts in a row make one gap, counted from the first of them.
        if (!line.celsius) {
            if (!gapFrom)
                gapFrom = line.timeMs;
            previous = &line;
            continue;
        }
        // A gap counts once a reading closes it; one still open at the span's end adds nothing.
        // With a timeout at 1500 s between readings at 1499 s and 1501 s, the gap is 1 s long, but
        // both seconds are missing from the known relay time, as neither step reaches the branch
        // below.
        if (gapFrom) {
            ++out.gaps;
            out.gapMs += line.timeMs - *gapFrom;
            gapFrom.reset();
        } else if (previous && line.timeMs - previous->timeMs <= joinMs) {
            out.relayKnownMs += line.timeMs - previous->timeMs;
            // The time up to this line belongs to the state the earlier line reported. That line
            // is a reading here, because a timeout before this one would have opened a gap.
            out.relayOnMs += previous->on ? line.timeMs - previous->timeMs : 0;
        }
        // An empty optional is not equal to false, so this needs an earlier reading with the relay
        // off. Writing !lastRelay would count the first reading too.
        if (line.on && lastRelay == false)
            ++out.cycles;
        lastRelay = line.on;
        // `readings` is still 0 at the first reading, which then sets both bounds; it must be
        // raised after these two lines.
        out.low = out.readings ? std::min(out.low, *line.celsius) : *line.celsius;
        out.high = out.readings ? std::max(out.high, *line.celsius) : *line.celsius;
        sum += *line.celsius;
        ++out.readings;
        previous = &line;
    }
    // A span without readings gets a mean of 0 instead of a division by zero.
    out.mean = out.readings ? sum / double(out.readings) : 0;
    return out;
}
} // namespace

// A log many times longer than the readings the history keeps whole is read to its end: its
// first and last reading are drawn, and a span's statistics are those of its lines.
TEST_F(LogFileTest, ALogLongerThanTheHistoryKeepsWholeIsReadToItsEnd) {
    const QDateTime start(QDate(2027, 1, 1), QTime(0, 0, 0));
    const std::vector<SteppedLine> lines = SteppedLines(start, 40000);
    QByteArray log;
    for (const SteppedLine& line : lines) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(line.timeMs);
        log += line.celsius ? LogBytes(t, FormatOneDecimal(*line.celsius) + DegreeC, true, "20.0",
                                       "25.0", "Setpoint (Heating)", line.on)
                            : LogBytes(t, QStringLiteral("Timeout"), true, "20.0", "25.0",
                                       "Setpoint (Heating)", line.on);
    }
    folder.Write(QStringLiteral("Temperature.log"), log);
    // Both limits are far below the 40000 lines and set before the load, so most of the log has to
    // be folded into buckets while it is being read.
    history.SetFineLimit(2000);
    history.SetBucketLimit(50);
    const LogLoadResult r = LoadLogFile(folder.File(QStringLiteral("Temperature.log")), history,
                                        nullptr, QLocale(), {4, 64 << 10});
    EXPECT_EQ(r.readings, 40000);
    // EntryCount counts what was read, folded or not; Size counts what is still kept whole.
    EXPECT_EQ(history.EntryCount(), 40000u);
    EXPECT_LE(history.Size(), 2000u);
    EXPECT_LE(history.Buckets().size(), 50u);
    EXPECT_EQ(history.MaxJoinMs(), 10000);

    const std::optional<TimeSpan> all = history.Extent();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->fromMs, lines.front().timeMs);
    EXPECT_EQ(all->toMs, lines.back().timeMs);
    // The whole span drawn runs from the first reading's column to the last one's; the first
    // and the last minute show those readings.
    const DecimatedHistory d = history.Decimate(all->fromMs, all->toMs + 1, 300, false);
    ASSERT_FALSE(d.segments.empty());
    // This reading was folded away long ago, but its exact time and value must still be drawn.
    EXPECT_EQ(d.segments.front().front(),
              QPointF(double(lines.front().timeMs), *lines.front().celsius));
    // The span of 39999 s over 300 columns makes each about 133 s wide; the last point must lie
    // within the last of them.
    EXPECT_GT(d.segments.back().back().x(), double(all->toMs - (all->toMs - all->fromMs) / 300));
    EXPECT_EQ(d.segments.back().back().y(), *lines.back().celsius);
    const DecimatedHistory firstMinute =
        history.Decimate(all->fromMs, all->fromMs + 60 * S, 300, false);
    ASSERT_FALSE(firstMinute.segments.empty());
    EXPECT_EQ(firstMinute.segments.front().front(),
              QPointF(double(lines.front().timeMs), *lines.front().celsius));
    const DecimatedHistory lastMinute =
        history.Decimate(all->toMs - 60 * S, all->toMs + 1, 300, false);
    ASSERT_FALSE(lastMinute.segments.empty());
    EXPECT_EQ(lastMinute.segments.back().back(),
              QPointF(double(lines.back().timeMs), *lines.back().celsius));

    const int64_t slot = history.BucketMs();
    // Time of the oldest reading still kept whole; what is older is found in the buckets.
    const int64_t boundary = history.Samples().front().timeMs;
    // The first multiple of the bucket width after the log's start. With a width of 1000 and a
    // start at 2500 this gives (2 + 1) * 1000 = 3000.
    const int64_t edge = (all->fromMs / slot + 1) * slot;
    // Four spans: the whole log, two full slots, one running from a slot's edge into the whole
    // readings, and one that starts among those. The starts in the folded part are the log's own
    // or a slot's edge, so no bucket is cut in two and the figures can be compared line for line.
    for (auto [from, to] : {std::pair{all->fromMs, all->toMs + 1}, std::pair{edge, edge + 2 * slot},
                            std::pair{edge + slot, boundary + 777 * S},
                            std::pair{boundary + 100 * S, boundary + 1234 * S}}) {
        SCOPED_TRACE((to - from) / 1000);
        const SpanStatistics got = history.Statistics(from, to);
        // 10000 is the join distance checked above; the two must agree, or the known relay times
        // would differ.
        const SpanStatistics want = StatisticsOfLines(lines, from, to, 10000);
        EXPECT_EQ(got.readings, want.readings);
        EXPECT_NEAR(got.low, want.low, 1e-5);
        EXPECT_NEAR(got.high, want.high, 1e-5);
        EXPECT_NEAR(got.mean, want.mean, 1e-5);
        EXPECT_EQ(got.relayKnownMs, want.relayKnownMs);
        EXPECT_EQ(got.relayOnMs, want.relayOnMs);
        EXPECT_EQ(got.cycles, want.cycles);
        EXPECT_EQ(got.gaps, want.gaps);
        EXPECT_EQ(got.gapMs, want.gapMs);
    }
}

// A glance at a large log before it is read in full: a little of it from end to end.
TEST_F(LogFileTest, APreviewSpansTheWholeFile) {
    const QDateTime start(QDate(2027, 1, 1), QTime(0, 0, 0));
    const std::vector<SteppedLine> lines = SteppedLines(start, 40000);
    QByteArray log;
    for (const SteppedLine& line : lines)
        log += LogBytes(QDateTime::fromMSecsSinceEpoch(line.timeMs),
                        line.celsius ? FormatOneDecimal(*line.celsius) + DegreeC
                                     : QStringLiteral("Timeout"));
    folder.Write(QStringLiteral("Temperature.log"), log);
    const QString path = folder.File(QStringLiteral("Temperature.log"));
    EXPECT_EQ(LoadLogPreview(path, history, 512), 0); // small enough to be read at once
    const int64_t read = LoadLogPreview(path, history, 16);
    // Between 1600 and 5000 of the 40000 lines: enough to show the course, and less than an eighth
    // of the log.
    EXPECT_GT(read, 16 * 100);
    EXPECT_LT(read, 40000 / 8);
    const std::optional<TimeSpan> all = history.Extent();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->fromMs, lines.front().timeMs);
    EXPECT_EQ(all->toMs, lines.back().timeMs);
    // Joined from end to end; its temperatures are the file's.
    const DecimatedHistory d = history.Decimate(all->fromMs, all->toMs + 1, 300, false);
    // The parts read lie far apart in time, so the join distance has to be wide enough to bridge
    // them.
    EXPECT_EQ(d.segments.size(), 1u);
    EXPECT_GE(*d.low, 20.0);
    // 29 is the top step and 3.0 the largest addition. The two never meet within 40000 lines,
    // where the highest value is 31.5, so this bound leaves a little room.
    EXPECT_LE(*d.high, 29.0 + 3.0);
}

// Follows a log that grows while it is open. `r` carries the position and the counts from call to
// call, so it must come from the load of the same file and be passed on each time.
TEST_F(LogFileTest, LinesAddedLaterAreReadOnFromWhereTheLoadStopped) {
    const QString path = folder.File(QStringLiteral("Temperature.log"));
    QByteArray log;
    for (int i = 0; i < 100; ++i)
        log += LogBytes(When.addSecs(i), "23.5" + DegreeC);
    const QByteArray cut = LogBytes(When.addSecs(100), "24.5" + DegreeC);
    // Twelve bytes end inside the time: "25/03/2009;1".
    folder.Write(QStringLiteral("Temperature.log"), log + cut.left(12)); // being written
    LogLoadResult r = LoadLogFile(path, history);
    EXPECT_EQ(r.readings, 100);
    // The unfinished line counts as skipped for now; the count is taken back below once the rest
    // of it has arrived.
    EXPECT_EQ(r.skipped, 1);

    // The file closes when the lambda returns, so the bytes are there for the next read. A failed
    // ASSERT_TRUE leaves the lambda, not the test.
    auto append = [&path](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    QByteArray more = cut.mid(12);
    for (int i = 101; i < 111; ++i)
        more += LogBytes(When.addSecs(i), "25.0" + DegreeC);
    const QByteArray half = LogBytes(When.addSecs(111), "25.5" + DegreeC);
    append(more + half.left(20));
    // The completed line and the ten after it. The new half line at the end is left for later and
    // enters none of the counts.
    EXPECT_EQ(ReadLogLinesAdded(path, history, r), 11);
    EXPECT_EQ(r.readings, 111);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(r.lines, 111);
    EXPECT_EQ(history.EntryCount(), 111u);
    EXPECT_EQ(ReadLogLinesAdded(path, history, r), 0); // only the half line
    append(half.mid(20));
    EXPECT_EQ(ReadLogLinesAdded(path, history, r), 1);
    EXPECT_FLOAT_EQ(history.Samples().back().celsius, 25.5f);
    EXPECT_EQ(history.Samples().back().timeMs, When.addSecs(111).toMSecsSinceEpoch());

    // A whole last line without its end is read at the load, and not again once it ends.
    folder.Write(QStringLiteral("Temperature.log"), log.chopped(2));
    r = LoadLogFile(path, history);
    EXPECT_EQ(r.readings, 100);
    append("\r\n" + LogBytes(When.addSecs(100), "24.5" + DegreeC));
    // The appended line end closes a line that was already read, so one new reading is added, not
    // two.
    EXPECT_EQ(ReadLogLinesAdded(path, history, r), 1);
    EXPECT_EQ(history.EntryCount(), 101u);
    // A file cut shorter is no longer the one read.
    folder.Write(QStringLiteral("Temperature.log"), log.left(100));
    // -1 is kept apart from 0, which means that nothing new was there. The 100 bytes now in the
    // file end before the position where reading would go on.
    EXPECT_EQ(ReadLogLinesAdded(path, history, r), -1);
}
