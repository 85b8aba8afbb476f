// The R/T file: default content, line syntax, validation messages and the row table.
#include "thermistor_test_support.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Kept apart from the unit's own copy so a slip in either shows.
const char* const DefaultFileText = R"(; Thermistor definition file
; lines beginning with ";" are ignored
;
; resolution of ZAVO device stipulates that only
; resistor values of ~130kohms to 650ohms are accepted
;
; Format is:
; TEMP=RESISTANCE
;
; TEMP is temperature in celcius, RESISTANCE is resistance in ohms
;   NOTE: TEMP must be ASCENDING!
;
-30=175200
-25=129300
-20=96360
-15=72500
-10=55050
-5=42160
0=32560
5=25340
10=19870
15=15700
20=12490
25=10000
30=8059
35=6535
40=5330
45=4372
50=3606
55=2989
60=2490
65=2084
70=1753
75=1481
80=1256
85=1070
90=901
95=773
100=664
)";

// The raw string has bare line feeds, while the file on disk ends its lines with CR LF.
QByteArray DefaultFileBytes() {
    QByteArray bytes(DefaultFileText);
    return bytes.replace("\n", "\r\n");
}

// Rows count from 0 and skip comment lines, so a row number is not a line number. The comparison
// is exact, and the trace adds the row to a failure raised inside this helper.
void ExpectRow(const ThermistorModel& model, int row, long double temperature,
               long double resistance) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    EXPECT_EQ(model.RTTable[static_cast<std::size_t>(row)].Temperature, temperature);
    EXPECT_EQ(model.RTTable[static_cast<std::size_t>(row)].Resistance, resistance);
}

// A vacant row holds the marker in both fields.
void ExpectVacant(const ThermistorModel& model, int row) {
    ExpectRow(model, row, NoTemperature, NoResistance);
}

// Line i reads i=100000-i, so temperatures rise, resistances fall and each row can be told from
// its neighbours. Row 100 is 100=99900.
QByteArray DataLines(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(i) + "=" + QByteArray::number(100000 - i) + "\r\n";
    return bytes;
}

} // namespace

TEST(ThermistorFile, MissingFileIsWrittenWithDefaultContentAndLoaded) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};

    // The folder starts without the file, so this one call has to write it and then read it back.
    ASSERT_TRUE(LoadDefaultTable(model, folder));

    EXPECT_EQ(folder.Read("thermistor.txt"), DefaultFileBytes());
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_EQ(model.LoadedRowCount(), 27);
    ExpectRow(model, 0, -30, 175200);
    ExpectRow(model, 11, 25, 10000);
    ExpectRow(model, 26, 100, 664);
    // Row 27 is the first after the data and row 100 the last of the table, so both ends of the
    // unused part are checked.
    ExpectVacant(model, 27);
    ExpectVacant(model, 100);

    // The shared list of lines must give the same bytes, since other tests build their curves from
    // it.
    QByteArray fromLines;
    for (const char* line : DefaultThermistorLines)
        fromLines += QByteArray(line) + "\r\n";
    EXPECT_EQ(fromLines, DefaultFileBytes());
}

TEST(ThermistorFile, ExistingFileIsNeverReplaced) {
    // An empty file counts as existing: it fails to load, with one message, but is not filled with
    // the default content.
    for (const QByteArray& content : {QByteArray(), QByteArray("abc\r\n")}) {
        SCOPED_TRACE(content.toStdString());
        TempProgramFolder folder;
        ThermistorModel model;
        CapturedReports reports{model};
        EXPECT_FALSE(LoadBytes(model, folder, content));
        EXPECT_EQ(folder.Read("thermistor.txt"), content);
        EXPECT_EQ(reports.messages.size(), 1u);
    }
}

// The last two fields matter only for good lines; rejected cases leave them at 0.
struct LineCase {
    const char* name;
    const char* line;
    char separator;
    bool good;
    long double temperature = 0;
    long double resistance = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line;
}

class ThermistorLine : public testing::TestWithParam<LineCase> {};

TEST_P(ThermistorLine, IsReadOrReportedWithItsNumber) {
    const LineCase& c = GetParam();
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // Set before loading, because the separator decides how the numbers in the file are read.
    model.SetDecimalSeparator(c.separator);

    const bool loaded = LoadBytes(model, folder, QByteArray("; comment\r\n") + c.line + "\r\n");

    EXPECT_EQ(loaded, c.good);
    if (c.good) {
        EXPECT_TRUE(reports.messages.empty());
        EXPECT_EQ(model.LoadedRowCount(), 1);
        ExpectRow(model, 0, c.temperature, c.resistance);
    } else {
        // Exactly one message is expected, quoting the line as it was written.
        EXPECT_EQ(reports.messages, std::vector<std::string>{BadLineMessage(2, c.line)});
    }
}

// Spaces around a number are allowed, but a tab is not. A semicolon marks a comment only as the
// first character, so a space before it makes the line bad data. -1 as a resistance and 999999 as
// a temperature are refused, while -1 is a normal temperature.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThermistorLine,
    testing::Values(LineCase{"SpacesAroundNumbers", "25 = 10000", '.', true, 25, 10000},
                    LineCase{"SignsAndExponent", "+2.5e1=1E+4", '.', true, 25, 10000},
                    LineCase{"NegativeTemperatureNotMarker", "-1=5000", '.', true, -1, 5000},
                    LineCase{"DotWithDotSeparator", "25.5=9800", '.', true, 25.5L, 9800},
                    LineCase{"CommaWithCommaSeparator", "25,5=9800", ',', true, 25.5L, 9800},
                    LineCase{"DotWithCommaSeparator", "25.5=9800", ',', false},
                    LineCase{"ThousandsSeparator", "25=10,000", '.', false},
                    LineCase{"UnitAfterNumber", "25=10000 ohm", '.', false},
                    LineCase{"EmptyTemperature", "=10000", '.', false},
                    LineCase{"EmptyResistance", "25=", '.', false},
                    LineCase{"NoEqualsSign", "25", '.', false},
                    LineCase{"Letters", "abc", '.', false},
                    LineCase{"SecondEqualsSign", "25=10=000", '.', false},
                    LineCase{"TabIsNoSpace", "25=\t10000", '.', false},
                    LineCase{"SpaceBeforeSemicolon", " ; a note", '.', false},
                    LineCase{"ResistanceEqualsMarker", "25=-1", '.', false},
                    LineCase{"TemperatureEqualsMarker", "999999=5", '.', false}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ThermistorFile, BadLineIsNumberedCountingComments) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    QByteArray bytes = DefaultFileBytes();
    // Twelve comment lines come before this one, hence number 13 in the message. The other 26 data
    // lines are good, yet the load as a whole still fails.
    bytes.replace("-30=175200\r\n", "-30=175200 ohm\r\n");

    EXPECT_FALSE(LoadBytes(model, folder, bytes));
    EXPECT_EQ(reports.messages, std::vector<std::string>{BadLineMessage(13, "-30=175200 ohm")});
}

TEST(ThermistorFile, EveryBadLineIsReportedInOrderWhateverTheFileName) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};

    EXPECT_FALSE(LoadBytes(model, folder, "25=abc\r\n30=8059\r\nxyz\r\n", "curve.rt"));
    EXPECT_EQ(reports.messages,
              (std::vector<std::string>{BadLineMessage(1, "25=abc"), BadLineMessage(3, "xyz")}));
    // Bad lines still take their rows, so the good one sits in the second.
    ExpectRow(model, 1, 30, 8059);
}

TEST(ThermistorFile, FileWithoutDataLinesHasNoInformation) {
    // Empty lines and comments are neither data nor errors, so the single message is about missing
    // information and no line is blamed. The last comment has no line end.
    for (const QByteArray& content : {QByteArray(), QByteArray("; only\r\n;\r\n\r\n; comments")}) {
        SCOPED_TRACE(content.toStdString());
        TempProgramFolder folder;
        ThermistorModel model;
        CapturedReports reports{model};
        EXPECT_FALSE(LoadBytes(model, folder, content));
        EXPECT_EQ(reports.messages, std::vector<std::string>{NoInformationMessage});
    }
}

TEST(ThermistorFile, LineEndsEmptyLinesAndStrayCarriageReturns) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // Line 2 is empty, line 3 has a CR inside, line 4 a CR before CR LF, line 5 a leading CR
    // and no line end at all.
    EXPECT_FALSE(LoadBytes(model, folder, "25=10000\r\n\r\n30=80\r59\n35=abc\r\r\n\r40=5330"));

    EXPECT_EQ(reports.messages, std::vector<std::string>{BadLineMessage(4, "35=abc")});
    ExpectRow(model, 0, 25, 10000);
    ExpectRow(model, 1, 30, 8059);
    ExpectRow(model, 3, 40, 5330);
    ExpectVacant(model, 4);
}

TEST(ThermistorFile, CtrlZEndsTheFile) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // Reading stops at the 0x1A byte: the number before it is complete, and the bad line after it
    // is never seen or reported. In the literal, a character that is a hex digit right after \x1A
    // would be taken into the escape.
    EXPECT_TRUE(LoadBytes(model, folder, QByteArray("25=10000\r\n30=8059\x1A\r\nabc\r\n")));
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_EQ(model.LoadedRowCount(), 2);
    ExpectRow(model, 1, 30, 8059);
}

TEST(ThermistorFile, HundredAndOneDataLinesFillTheTable) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // The exact capacity: RTRows is 101, so the last line fills row 100 without a message.
    EXPECT_TRUE(LoadBytes(model, folder, DataLines(RTRows)));
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_EQ(model.LoadedRowCount(), RTRows);
    ExpectRow(model, 100, 100, 99900);
}

TEST(ThermistorFile, DataLineBeyondTheTableIsBad) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    EXPECT_FALSE(LoadBytes(model, folder, "; header\r\n" + DataLines(RTRows + 1)));
    EXPECT_EQ(reports.messages, std::vector<std::string>{BadLineMessage(103, "101=99899")});
    ExpectRow(model, 100, 100, 99900);
}

TEST(ThermistorFile, TemperaturesOutOfOrderAreAccepted) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // The file's own note asks for ascending temperatures, but the loader does not enforce it: the
    // load succeeds without a message.
    EXPECT_TRUE(LoadBytes(model, folder, "30=8059\r\n25=10000\r\n40=5330\r\n"));
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_EQ(model.LoadedRowCount(), 3);
}

TEST(ThermistorFile, EveryLoadStartsFromAnEmptyTable) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    ASSERT_TRUE(LoadDefaultTable(model, folder));
    // The second file is shorter on purpose. Rows 2 to 26 were filled by the default curve and
    // have to be vacant again, or old points would mix with the new curve.
    ASSERT_TRUE(LoadBytes(model, folder, "0=32560\r\n100=664\r\n", "short.txt"));
    EXPECT_EQ(model.LoadedRowCount(), 2);
    ExpectVacant(model, 2);
    ExpectVacant(model, 26);
}

TEST(ThermistorFile, FailedLoadLeavesTheAdcTableAsItWas) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    ASSERT_TRUE(LoadDefaultTable(model, folder));
    // A copy, so that it still holds the old entries after the loads below.
    const auto before = model.AdcTable;

    // The first line is good and the second is not. A failed load may already have changed the row
    // table, but the ADC table is rebuilt only after a successful one.
    EXPECT_FALSE(LoadBytes(model, folder, "0=100\r\n50=abc\r\n", "bad.txt"));
    EXPECT_EQ(model.AdcTable, before);

    // A good load must change the table; without this check, a table that is never rebuilt would
    // pass too.
    ASSERT_TRUE(LoadBytes(model, folder, "0=100\r\n50=50\r\n", "good.txt"));
    EXPECT_NE(model.AdcTable, before);
}

TEST(ThermistorFile, UncreatableOrUnreadableFileIsReported) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    const std::string createPrefix = "Cannot create thermistor.txt: ";
    const std::string readPrefix = "Cannot read thermistor.txt: ";

    // The parent folder does not exist, so the default file cannot be written. The message gives
    // the file's name without its path.
    EXPECT_FALSE(model.LoadThermistorTable(PathOf(folder, "missing/thermistor.txt")));
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_TRUE(reports.messages[0].starts_with(createPrefix)) << reports.messages[0];
    // The reason after the prefix depends on the system, so it only has to be there.
    EXPECT_GT(reports.messages[0].size(), createPrefix.size());

    // A folder with the file's name counts as existing, so nothing is created and it is the
    // reading that fails. The messages add up across loads, hence two.
    ASSERT_TRUE(QDir(folder.Path()).mkdir("thermistor.txt"));
    EXPECT_FALSE(LoadDefaultTable(model, folder));
    ASSERT_EQ(reports.messages.size(), 2u);
    EXPECT_TRUE(reports.messages[1].starts_with(readPrefix)) << reports.messages[1];
    EXPECT_GT(reports.messages[1].size(), readPrefix.size());
}

// An empty value means that the text must be refused.
struct NumberCase {
    const char* text;
    char separator;
    std::optional<long double> value;
};

TEST(ThermistorFile, NumberSyntax) {
    // A lone separator reads as 0, even with an exponent after it, but an exponent with nothing
    // before it is refused. Spaces are dropped at the ends and not allowed inside. 1e4000 is far
    // beyond a double yet valid, while 1e5000 overflows long double too and is refused. The
    // separator that is not in use is refused as well.
    const NumberCase cases[] = {
        {"1", '.', 1},
        {"  12  ", '.', 12},
        {"007", '.', 7},
        {"+1.5", '.', 1.5L},
        {"-.5", '.', -0.5L},
        {"5.", '.', 5},
        {".", '.', 0},
        {"1e3", '.', 1000},
        {"25E-1", '.', 2.5L},
        {" -2.5e+2 ", '.', -250},
        {"0.1", '.', 0.1L},
        {"25.1", '.', 25.1L},
        {"1e4000", '.', 1e4000L},
        {"1,5", ',', 1.5L},
        {",", ',', 0},
        {"", '.', std::nullopt},
        {"   ", '.', std::nullopt},
        {"1 2", '.', std::nullopt},
        {"- 1", '.', std::nullopt},
        {"+-1", '.', std::nullopt},
        {"1e", '.', std::nullopt},
        {"e5", '.', std::nullopt},
        {".e5", '.', 0},
        {"1.2.3", '.', std::nullopt},
        {"\t1", '.', std::nullopt},
        {"0x10", '.', std::nullopt},
        {"inf", '.', std::nullopt},
        {"nan", '.', std::nullopt},
        {"1e5000", '.', std::nullopt},
        {"1,5", '.', std::nullopt},
        {"1.5", ',', std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' with '" << c.separator << "'");
        const auto value = ReadDecimalNumber(c.text, c.separator);
        // Checked before the value is read; a mismatch ends the test at that case, and the trace
        // names its text and separator.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            // Exact on purpose: 0.1 read through a double would differ from 0.1L.
            EXPECT_EQ(*value, *c.value);
        }
    }
}
