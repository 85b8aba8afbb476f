// The parameter editor's rules without any window: the number and range check, the texts a
// write turns into a record, the checks of a write given as texts, and the record it makes.
#include "core/link/parameter_edit.h"
#include "core/link/readings.h"
#include "core/platform/number_format.h"
#include "thermistor_test_support.h"

#include <QByteArray>
#include <QLocale>
#include <gtest/gtest.h>
#include <string>

namespace {

using Result = NumberCheck::Result;

// Pins a locale for one scope and gives the previous one back.
class LocaleScope {
public:
    // The member previous is default-constructed before this body runs, and a default-constructed
    // QLocale is the current default, so the old locale is captured before setDefault replaces it.
    // Setting the locale in an initialiser that ran before previous would lose it.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    // The default locale is process-wide, so it has to be restored even when a fatal assertion
    // leaves the test early. A destructor covers that return as well.
    ~LocaleScope() { QLocale::setDefault(previous); }

private:
    QLocale previous;
};

// Its decimal separator is the comma, which is what the tests that pin it depend on.
const QLocale German(QLocale::German, QLocale::Germany);

// Comparing the encoded bytes checks a record in one expectation, and a failure prints both sides
// as spaced hex.
std::string Hex(const ParameterRecord& record) {
    return EncodeParameterRecord(record).toHex(' ').toStdString();
}

// ---- The number and range check

TEST(CheckNumberRange, ResultsByText) {
    struct Row {
        const char* text;
        double min, max;
        Result result;
    };
    // The rows presuppose a default locale with a decimal point: under a comma locale "20,5" would
    // be in range. Both limits are inclusive (-25 and 100 pass, -25.01 and 100.01 do not). Blanks
    // are dropped at the ends but not inside, so " 20 " is a number and "2 0" is none. With the
    // limits 10 and 0 the value 5 is both too low and too high, and Above is expected. The last
    // row is 20 in Arabic-Indic digits, which do not count as digits here.
    const Row rows[] = {
        {"20", -25, 100, Result::InRange},
        {" 20 ", -25, 100, Result::InRange},
        {"\t20\r\n", -25, 100, Result::InRange},
        {"+20", -25, 100, Result::InRange},
        {"-5", -25, 100, Result::InRange},
        {"-25", -25, 100, Result::InRange},
        {"100", -25, 100, Result::InRange},
        {"5.", -25, 100, Result::InRange},
        {".5", -25, 100, Result::InRange},
        {".", -25, 100, Result::InRange},
        {"-.", -25, 100, Result::InRange},
        {".", 1, 10, Result::Below}, // no digits reads 0
        {"-25.01", -25, 100, Result::Below},
        {"100.01", -25, 100, Result::Above},
        {"5", 10, 0, Result::Above}, // Above wins over Below
        {"", -25, 100, Result::NoNumber},
        {"   ", -25, 100, Result::NoNumber},
        {"-", -25, 100, Result::NoNumber},
        {"+", -25, 100, Result::NoNumber},
        {"--5", -25, 100, Result::NoNumber},
        {"+-5", -25, 100, Result::NoNumber},
        {"1e2", -25, 100, Result::NoNumber},
        {"20,5", -25, 100, Result::NoNumber},
        {"2 0", -25, 100, Result::NoNumber},
        {"abc", -25, 100, Result::NoNumber},
        {"5-", -25, 100, Result::NoNumber},
        {"N/A", -25, 100, Result::NoNumber},
        {"0x10", -25, 100, Result::NoNumber},
        {"٢٠", -25, 100, Result::NoNumber},
    };
    // Where the region's separator is already the point, the two modes have to give the same
    // results, so the whole table runs under both.
    for (DecimalSeparators separators :
         {DecimalSeparators::Regional, DecimalSeparators::RegionalOrPoint}) {
        for (const Row& row : rows) {
            const NumberCheck check =
                CheckNumberRange(QString::fromUtf8(row.text), row.min, row.max, separators);
            // The quotes make the blank and empty texts visible in a failure message.
            EXPECT_EQ(check.result, row.result) << '"' << row.text << '"';
            EXPECT_FALSE(check.conversionError) << row.text;
        }
    }
    // The codes are the window's: callers test the numbers.
    EXPECT_EQ(int(Result::InRange), 0);
    EXPECT_EQ(int(Result::NoNumber), 1);
    EXPECT_EQ(int(Result::Below), 2);
    EXPECT_EQ(int(Result::Above), 3);
    // More digits than a double holds: far above any limit, or nothing at all.
    EXPECT_EQ(CheckNumberRange(QString(400, u'9'), -25, 100).result, Result::Above);
    // 400 nines exceed the largest double, about 1.8e308, so the sign alone decides which side of
    // the range the text falls on.
    EXPECT_EQ(CheckNumberRange("-" + QString(400, u'9'), -25, 100).result, Result::Below);
    // This is 1e-401, smaller than any positive double. It has to count as a value near zero and
    // in range, not as a failed conversion.
    EXPECT_EQ(CheckNumberRange("0." + QString(400, u'0') + "1", -25, 100).result, Result::InRange);
    EXPECT_EQ(CheckNumberRange(" -4.25 ", -25, 100).value, -4.25);
}

// The flag separates two kinds of refusal. These texts hold nothing but signs, digits and
// separators, yet have one separator too many. The result is NoNumber as well, so a caller that
// looks at the result alone still refuses them.
TEST(CheckNumberRange, DigitsAndSeparatorsThatAreNoNumberAreAConversionError) {
    for (const char* text : {"1.2.3", "..", " -1..2 ", "+.5."}) {
        const NumberCheck check = CheckNumberRange(QString::fromLatin1(text), -25, 100);
        EXPECT_TRUE(check.conversionError) << text;
        EXPECT_EQ(check.result, Result::NoNumber) << text;
    }
    // Any other character first makes it no number, not a conversion error.
    EXPECT_FALSE(CheckNumberRange("1.2.x", -25, 100).conversionError);
}

// Regional takes the locale's separator alone, RegionalOrPoint takes the point too. That choice
// also decides what counts as a conversion error.
TEST(CheckNumberRange, CommaLocaleBoxesTakeTheCommaOtherTextsEither) {
    const LocaleScope german(German);
    struct Row {
        const char* text;
        DecimalSeparators separators;
        Result result;
        bool conversionError;
    };
    // "1.2,3" shows the difference. Under Regional the point is a foreign character, so the text
    // is simply no number. Under RegionalOrPoint both characters are separators, two of them make
    // a malformed number, and the conversion flag is set.
    const Row rows[] = {
        {"20,5", DecimalSeparators::Regional, Result::InRange, false},
        {"-25,0", DecimalSeparators::Regional, Result::InRange, false},
        {"100,1", DecimalSeparators::Regional, Result::Above, false},
        {"20.5", DecimalSeparators::Regional, Result::NoNumber, false},
        {"1,2,3", DecimalSeparators::Regional, Result::NoNumber, true},
        {"1.2,3", DecimalSeparators::Regional, Result::NoNumber, false},
        {"20,5", DecimalSeparators::RegionalOrPoint, Result::InRange, false},
        {"20.5", DecimalSeparators::RegionalOrPoint, Result::InRange, false},
        {"1.2,3", DecimalSeparators::RegionalOrPoint, Result::NoNumber, true},
    };
    for (const Row& row : rows) {
        const NumberCheck check = CheckNumberRange(row.text, -25, 100, row.separators);
        EXPECT_EQ(check.result, row.result) << row.text;
        EXPECT_EQ(check.conversionError, row.conversionError) << row.text;
    }
    // These calls leave out the mode. Both spellings give 20.5, so the default argument must
    // accept the point beside the comma.
    EXPECT_EQ(CheckNumberRange("20,5", -25, 100).value, 20.5);
    EXPECT_EQ(CheckNumberRange("20.5", -25, 100).value, 20.5);
}

// The Fahrenheit bounds are the Celsius ones converted: -25 * 9/5 + 32 = -13 and 100 * 9/5 + 32 =
// 212. If one pair changes, the other has to follow.
TEST(EditorMessages, TextsAndBounds) {
    EXPECT_EQ(TemperatureRangeMessage(false).toStdString(),
              "Value must be between -25°C and 100°C");
    EXPECT_EQ(TemperatureRangeMessage(true).toStdString(), "Value must be between -13°F and 212°F");
    EXPECT_EQ(ShortCycleRangeMessage().toStdString(), "Time must be between 0 and 3000 seconds");
    EXPECT_EQ(SetpointOrderMessage().toStdString(),
              "Temperature 1 must be less than Temperature 2");
    EXPECT_EQ(ConversionErrorMessage("1.2.3").toStdString(),
              "'1.2.3' is not a valid floating point value");
    // The record's field holds the bound in tenths.
    EXPECT_EQ(ShortCycleTenths(ShortCycleMaxSeconds), 30000);
    // The order is strict: equal setpoints are refused, and a tenth of a degree apart is enough.
    EXPECT_FALSE(SetpointsInOrder(20, 20));
    EXPECT_TRUE(SetpointsInOrder(20, 20.1));
    // Both ends of 72 to 961 can be stored. The neighbours 71 and 962 pin the limits against an
    // off-by-one change.
    for (auto [adc, storable] :
         {std::pair{71, false}, std::pair{72, true}, std::pair{961, true}, std::pair{962, false}})
        EXPECT_EQ(StorableSetpointAdc(adc), storable) << adc;
}

// ---- What a write sends

class ParameterEdit : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // model without its table.
    void SetUp() override { ASSERT_TRUE(LoadDefaultTable(model, folder)); }

    // A temperature without an ADC value becomes -1, which matches none of the expected ADC
    // values.
    int AdcOf(double celsius) const { return model.TemperatureToAdc(celsius).value_or(-1); }

    // Declared before the model so that it is destroyed after it.
    TempProgramFolder folder;
    ThermistorModel model;
};

TEST_F(ParameterEdit, SetpointBoxTextsAsTheWindowsWriteSendsThem) {
    // The literals 455 and 511 stand for 20 °C and 25 °C throughout this fixture's tests. If the
    // default table changes, these two lines fail first and point at the cause.
    ASSERT_EQ(AdcOf(20), 455);
    ASSERT_EQ(AdcOf(25), 511);
    // A text that yields no usable number is written as 0 °C, in the Fahrenheit rows too: the
    // fallback is 0 on the Celsius scale (32 °F), not 0 °F.
    const int zero = AdcOf(0);
    struct Row {
        const char* text;
        bool fahrenheit;
        int adc; // -1: no record, the general error report
    };
    // The units differ on the same bad input. "1.2.3" becomes 0 °C in Celsius but gives no record
    // in Fahrenheit. "150" in Celsius is not range-checked and ends at the table's hottest value,
    // whereas "300" and "-13.1" in Fahrenheit fail the -13 to 212 check and fall back to 0 °C.
    const Row rows[] = {
        {"20.0", false, 455},
        {"25", false, 511},
        {"68", true, 455},
        {"77.0", true, 511},
        // °C takes the number as written; °F only what its range check takes.
        {"-", false, zero},
        {"", false, zero},
        {"abc", false, zero},
        {"1.2.3", false, zero},
        {"150", false, 970}, // hotter than the table: its hottest value
        {"-", true, zero},
        {"300", true, zero},
        {"-13.1", true, zero},
        {"1.2.3", true, -1},
    };
    for (const Row& row : rows) {
        // The QString argument selects the overload that parses a text. The one taking a double,
        // used in the next test, starts from a number.
        const std::optional<uint16_t> adc = SetpointAdc(model, QString(row.text), row.fahrenheit);
        EXPECT_EQ(adc ? int(*adc) : -1, row.adc) << row.text << (row.fahrenheit ? " F" : " C");
    }

    const LocaleScope german(German);
    // Under a comma locale both spellings of 20 °C are taken, so a value typed with a point is not
    // turned into the 0 °C fallback.
    EXPECT_EQ(SetpointAdc(model, QStringLiteral("20,0"), false), 455);
    EXPECT_EQ(SetpointAdc(model, QStringLiteral("20.0"), false), 455);
    EXPECT_EQ(SetpointAdc(model, QStringLiteral("68,0"), true), 455);
    EXPECT_EQ(SetpointAdc(model, QStringLiteral("1,2,3"), true), std::nullopt);
}

// The conversion rounds to one decimal before the table lookup. For example 68.1 °F is 20.0556 °C,
// which is looked up as 20.1 °C. Dropping the rounding would shift some stored values by a step.
TEST_F(ParameterEdit, FahrenheitGoesThroughTheOneDecimalCelsiusValue) {
    // Over the whole °F range in tenths: the ADC value of the one-decimal Celsius value, and
    // somewhere that differs from the exact one, or this shows nothing.
    int differs = 0;
    // Counting in whole tenths from -13.0 to 212.0 avoids the drift of adding 0.1 repeatedly, and
    // makes sure that both ends are visited.
    for (int tenths = -130; tenths <= 2120; ++tenths) {
        const double fahrenheit = tenths / 10.0;
        const long double exact = FahrenheitToCelsius(fahrenheit);
        const double rounded = QByteArray::fromStdString(OneDecimalAscii(exact, '.')).toDouble();
        ASSERT_EQ(SetpointAdc(model, fahrenheit, true), SetpointAdc(model, rounded, false))
            << fahrenheit;
        // Counts the inputs where rounding first changes the ADC value. With a count of zero, the
        // comparison above would also pass for code that never rounds.
        if (SetpointAdc(model, double(exact), false) != SetpointAdc(model, rounded, false))
            ++differs;
    }
    EXPECT_GT(differs, 0);
}

TEST_F(ParameterEdit, ShortCycleBoxAsTheWindowsWriteSendsIt) {
    struct Row {
        const char* text;
        bool lockout;
        int field;
    };
    // 2.25 s is 22.5 tenths and goes to 22, 2.75 s is 27.5 tenths and goes to 28. Both inputs are
    // exact in binary, so these are true ties. A text without a number gives 50, the 5 s default.
    // With lockout on the text is ignored and the field is 0xFFFF.
    const Row rows[] = {
        {"2.25", false, 22}, {"2.75", false, 28}, // tenths rounded half to even
        {"5.0", false, 50},  {"-", false, 50},         {"abc", false, 50}, {"12.5", true, 0xFFFF},
        {"-", true, 0xFFFF}, {"3000.5", false, 30005}, // not range-checked here
    };
    for (const Row& row : rows)
        EXPECT_EQ(ShortCycleField(row.text, row.lockout), row.field) << row.text;
    const LocaleScope german(German);
    EXPECT_EQ(ShortCycleField("2,5", false), 25);
}

// ---- A write given as texts

struct ChangeCase {
    const char* name;
    ParameterChanges changes;
    bool fahrenheit;
    const char* error; // empty: taken
};

// An argument left as {} means the field is not given, which is different from an empty text. The
// braces fill ParameterChanges by position, so the order here has to match its members.
ParameterChanges Changes(std::optional<QString> t1, std::optional<QString> t2,
                         std::optional<QString> time = {}, std::optional<bool> lockout = {},
                         std::optional<uint8_t> mode = {}) {
    return {std::move(t1), std::move(t2), std::move(time), lockout, mode};
}

TEST(CheckChanges, EachNumberAloneBeforeTheBoardIsAsked) {
    // Texts that are no number are reported before any range error: with t1 "150" and time "x" the
    // message is about the time, though t1 is out of range. Among range errors t1 comes before t2.
    // A lone "-" is refused here, while a write from the box reads it as 0.
    const ChangeCase cases[] = {
        {"NoNumber", Changes("abc", {}), false, "--t1 takes a number, and \"abc\" is not one"},
        {"DashIsNoNumber", Changes({}, "-"), false, "--t2 takes a number, and \"-\" is not one"},
        {"TimeNoNumber", Changes({}, {}, "5 s"), false,
         "--time takes a number, and \"5 s\" is not one"},
        {"NoNumberBeforeRange", Changes("150", {}, "x"), false,
         "--time takes a number, and \"x\" is not one"},
        {"Conversion", Changes("1.2.3", {}), false,
         "--t1 takes a number, and \"1.2.3\" is not one"},
        {"CelsiusRange", Changes("150", {}), false, "--t1: Value must be between -25°C and 100°C"},
        {"FahrenheitRange", Changes({}, "-20"), true,
         "--t2: Value must be between -13°F and 212°F"},
        {"TimeRange", Changes({}, {}, "3000.1"), false,
         "--time: Time must be between 0 and 3000 seconds"},
        {"T1BeforeT2", Changes("-30", "120"), false, "--t1: Value must be between -25°C and 100°C"},
        {"Fine", Changes("20", "25.5", "3000"), false, ""},
        {"FahrenheitFine", Changes("-13", "212"), true, ""},
        // Alone: the order and the lockout need the board's record.
        {"OrderIsNotAlone", Changes("30", "20"), false, ""},
        {"LockoutIsNotAlone", Changes({}, {}, "10", true), false, ""},
        {"NothingGiven", Changes({}, {}, {}, {}, 3), false, ""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // An empty expected message stands for acceptance, so the return value is checked against
        // the same column as the text.
        EXPECT_EQ(CheckChanges(c.changes, c.fahrenheit, FieldNaming::CommandLine, &error),
                  *c.error == 0);
        // Also compared for accepted changes, where the error must have been left empty.
        EXPECT_EQ(error.toStdString(), c.error);
    }
}

struct RefusalCase {
    const char* name;
    ParameterChanges changes;
    bool fahrenheit;
    const char* error;
};

// The board holds 20.0 and 25.0 °C, 5 s, Range (ON).
const ParameterRecord Current{455, 511, 50, 0};

TEST_F(ParameterEdit, ApplyChangesRefusesWhatTheEditorRefuses) {
    // A single new setpoint is compared with the board's other one: 30 °C is not below the stored
    // 25 °C, and 68 °F equals the stored 20 °C. The last two rows are in order as typed, but 20
    // and 20.01 both map to ADC 455. The order is therefore checked a second time on the stored
    // values.
    const RefusalCase cases[] = {
        {"NoNumber", Changes("abc", {}), false, "--t1 takes a number, and \"abc\" is not one"},
        {"Range", Changes("150", {}), false, "--t1: Value must be between -25°C and 100°C"},
        {"BelowRange", Changes("-25.5", {}), false, "--t1: Value must be between -25°C and 100°C"},
        {"Conversion", Changes("1.2.3", {}), false,
         "--t1 takes a number, and \"1.2.3\" is not one"},
        {"OrderWithTheBoards", Changes("30", {}), false,
         "Temperature 1 must be less than Temperature 2"},
        {"OrderBothGiven", Changes("22", "22"), false,
         "Temperature 1 must be less than Temperature 2"},
        {"OrderFahrenheit", Changes({}, "68"), true,
         "Temperature 1 must be less than Temperature 2"},
        {"TimeRange", Changes({}, {}, "-1"), false,
         "--time: Time must be between 0 and 3000 seconds"},
        {"TimeWithLockout", Changes({}, {}, "10", true), false,
         "--time has no effect with --lockout on"},
        {"OneStoredValue", Changes("20", "20.01"), false,
         "Temperature 1 and Temperature 2 would be stored as 20.0°C and 20.0°C (ADC 455 and "
         "455): Temperature 1 must be less than Temperature 2 as stored"},
        {"OneStoredValueFahrenheit", Changes("68", "68.01"), true,
         "Temperature 1 and Temperature 2 would be stored as 68.0°F and 68.0°F (ADC 455 and "
         "455): Temperature 1 must be less than Temperature 2 as stored"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(
            ApplyChanges(model, Current, c.changes, c.fahrenheit, FieldNaming::CommandLine, &error),
            std::nullopt);
        EXPECT_EQ(error.toStdString(), c.error);
    }
}

TEST_F(ParameterEdit, ApplyChangesKeepsWhatIsNotGiven) {
    const uint16_t a = uint16_t(AdcOf(22)), b = uint16_t(AdcOf(30)), c = uint16_t(AdcOf(40));
    const uint16_t d = uint16_t(AdcOf(5)), e = uint16_t(AdcOf(10));
    // Guards the table below: 22 °C must lie between the board's setpoints, 30 and 40 °C above
    // both, 5 and 10 °C below both. Without that the rows for moving both setpoints would not show
    // what they are meant to.
    ASSERT_TRUE(d < e && e < 455 && a > 455 && a < b && b > 511 && b < c);
    const struct {
        const char* name;
        ParameterChanges changes;
        bool fahrenheit;
        ParameterRecord written;
    } cases[] = {
        {"T1", Changes("22", {}), false, {a, 511, 50, 0}},
        {"Fahrenheit", Changes("68", "77"), true, {455, 511, 50, 0}},
        {"Mode", Changes({}, {}, {}, {}, 2), false, {455, 511, 50, 2}},
        {"TimeHalfToEven", Changes({}, {}, "2.25"), false, {455, 511, 22, 0}},
        {"Lockout", Changes({}, {}, {}, true), false, {455, 511, LockoutTime, 0}},
        {"LockoutOffKeepsTheTime", Changes({}, {}, {}, false), false, {455, 511, 50, 0}},
        // Both setpoints moved at once are checked as one write: 30 alone is above the board's
        // Temperature 2, 10 alone below its Temperature 1.
        {"BothAboveTheBoards", Changes("30", "40"), false, {b, c, 50, 0}},
        {"BothBelowTheBoards", Changes("5", "10"), false, {d, e, 50, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QString error;
        const std::optional<ParameterRecord> record = ApplyChanges(
            model, Current, row.changes, row.fahrenheit, FieldNaming::CommandLine, &error);
        ASSERT_TRUE(record) << error.toStdString();
        // A successful call leaves the error text empty, so callers may not find an old or partial
        // message there.
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(Hex(*record), Hex(row.written));
    }
    QString error;
    // The counterpart of the two rows that move both setpoints: the same 30 and 10, given alone,
    // are refused against the board's other setpoint.
    EXPECT_FALSE(
        ApplyChanges(model, Current, Changes("30", {}), false, FieldNaming::CommandLine, &error));
    EXPECT_FALSE(
        ApplyChanges(model, Current, Changes({}, "10"), false, FieldNaming::CommandLine, &error));

    // A script's point and the region's comma alike.
    const LocaleScope german(German);
    const std::optional<ParameterRecord> point =
        ApplyChanges(model, Current, Changes("21.5", {}), false, FieldNaming::CommandLine, &error);
    const std::optional<ParameterRecord> comma =
        ApplyChanges(model, Current, Changes("21,5", {}), false, FieldNaming::CommandLine, &error);
    ASSERT_TRUE(point && comma) << error.toStdString();
    EXPECT_EQ(Hex(*point), Hex(*comma));
    // Without this the comparison above would also pass if both texts were ignored and the board's
    // setpoint kept.
    EXPECT_NE(point->Setpoint1, Current.Setpoint1);
}

TEST_F(ParameterEdit, ApplyChangesWithTheBoardsLockout) {
    // Lockout has no field of its own in the record: LockoutTime in the short-cycle field is what
    // marks it.
    const ParameterRecord locked{455, 511, LockoutTime, 1};
    QString error;
    EXPECT_EQ(
        ApplyChanges(model, locked, Changes({}, {}, "10"), false, FieldNaming::CommandLine, &error),
        std::nullopt);
    EXPECT_EQ(error.toStdString(),
              "the board's lockout is on: add --lockout off to set a short-cycle time");
    // Turned off without a time: what the window sends for a box without a number.
    std::optional<ParameterRecord> record = ApplyChanges(model, locked, Changes({}, {}, {}, false),
                                                         false, FieldNaming::CommandLine, &error);
    ASSERT_TRUE(record);
    // The board's field holds the lockout marker and not a time, so there is no earlier time to
    // keep and the default takes its place.
    EXPECT_EQ(record->ShortCycle, ShortCycleTenths(DefaultShortCycleSeconds));
    record = ApplyChanges(model, locked, Changes({}, {}, "7.5", false), false,
                          FieldNaming::CommandLine, &error);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ShortCycle, 75);
    record =
        ApplyChanges(model, locked, Changes("21", {}), false, FieldNaming::CommandLine, &error);
    ASSERT_TRUE(record);
    // A change that mentions neither time nor lockout leaves the marker in place, so editing a
    // setpoint does not switch lockout off.
    EXPECT_EQ(record->ShortCycle, LockoutTime);
}

TEST_F(ParameterEdit, StoredValuesOutsideWhatReadingsShowAreRefusedOnlyWhenGiven) {
    // A board whose first setpoint is below what a reading can show: untouched, it stays.
    const ParameterRecord low{71, 511, 50, 0};
    QString error;
    const std::optional<ParameterRecord> record =
        ApplyChanges(model, low, Changes({}, "30"), false, FieldNaming::CommandLine, &error);
    ASSERT_TRUE(record) << error.toStdString();
    EXPECT_EQ(record->Setpoint1, 71);

    // The first two flags tell which setpoints the change gave. The same 71 that passed above is
    // refused once Temperature 1 is marked as given.
    EXPECT_FALSE(CheckStoredSetpoints(model, {71, 511, 50, 0}, true, false, false, &error));
    EXPECT_EQ(error.toStdString(),
              "Temperature 1 would be stored as ADC 71, outside the " +
                  (SetpointText(model, 72, false) + "°C to " + SetpointText(model, 961, false))
                      .toStdString() +
                  "°C the board's readings can show (ADC 72 to 961)");
    EXPECT_FALSE(CheckStoredSetpoints(model, {455, 962, 50, 0}, false, true, false, &error));
    EXPECT_TRUE(error.startsWith("Temperature 2 would be stored as ADC 962"))
        << error.toStdString();
    // Both limits themselves are accepted, with both setpoints checked.
    EXPECT_TRUE(CheckStoredSetpoints(model, {72, 961, 50, 0}, true, true, true, &error));
}

// Each transport names the field its own way; the words around it are the same.
TEST_F(ParameterEdit, MessagesNameTheFieldAsTheTransportDoes) {
    const struct {
        const char* name;
        ParameterChanges changes;
        const char* json;
        const char* commandLine;
        const char* label;
    } rows[] = {
        {"NoNumber", Changes({}, "abc"), "\"t2\" takes a number, and \"abc\" is not one",
         "--t2 takes a number, and \"abc\" is not one",
         "Temperature 2 takes a number, and \"abc\" is not one"},
        {"Range", Changes("200", {}), "\"t1\": Value must be between -25°C and 100°C",
         "--t1: Value must be between -25°C and 100°C",
         "Temperature 1: Value must be between -25°C and 100°C"},
        {"TimeRange", Changes({}, {}, "4000"),
         "\"short_cycle_s\": Time must be between 0 and 3000 seconds",
         "--time: Time must be between 0 and 3000 seconds",
         "Short cycle time: Time must be between 0 and 3000 seconds"},
        {"TimeWithLockout", Changes({}, {}, "10", true),
         "\"short_cycle_s\" has no effect with \"lockout\": true",
         "--time has no effect with --lockout on",
         "Short cycle time has no effect with Lockout on"},
        {"BoardsLockout", Changes({}, {}, "10"),
         "the board's lockout is on: add \"lockout\": false to set a short-cycle time",
         "the board's lockout is on: add --lockout off to set a short-cycle time",
         "the board's lockout is on: add Lockout off to set a short-cycle time"},
    };
    // The board's lockout is on for all rows. The number and range errors must still be reported
    // first, and a change that itself combines a time with lockout on gets the message about that
    // conflict rather than the one about the board.
    const ParameterRecord locked{455, 511, LockoutTime, 0};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::pair<FieldNaming, const char*> namings[] = {
            {FieldNaming::Json, row.json},
            {FieldNaming::CommandLine, row.commandLine},
            {FieldNaming::Label, row.label}};
        for (const auto& [naming, expected] : namings) {
            QString error;
            EXPECT_FALSE(ApplyChanges(model, locked, row.changes, false, naming, &error));
            EXPECT_EQ(error.toStdString(), expected);
        }
    }
}

// The documented ends of the range are stored inside it, so that what the board then holds
// reads back as a value that may be written again; the window's own write keeps the lookup's
// ADC value (-25 °C is 73, -25.1 °C).
TEST_F(ParameterEdit, TheRangesEndsAreStoredInsideIt) {
    const struct {
        const char* t1;
        const char* t2;
        bool fahrenheit;
    } rows[] = {{"-25", "100", false}, {"-13", "212", true}, {"-24.9", "99.9", false}};
    // Each row gives both setpoints, so of this record just the time and the mode carry over into
    // the result.
    const ParameterRecord wide{200, 900, 50, 0};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.t1 << " " << row.t2 << (row.fahrenheit ? " F" : ""));
        QString error;
        const std::optional<ParameterRecord> stored = ApplyChanges(
            model, wide, Changes(row.t1, row.t2), row.fahrenheit, FieldNaming::CommandLine, &error);
        ASSERT_TRUE(stored) << error.toStdString();
        // These are the texts a user would see for the stored values. If an end were stored a step
        // too far out, its text would fail the range check when sent back.
        const QString back[2] = {SetpointText(model, stored->Setpoint1, row.fahrenheit),
                                 SetpointText(model, stored->Setpoint2, row.fahrenheit)};
        // What the board holds is taken again as it reads.
        EXPECT_TRUE(CheckChanges(Changes(back[0], back[1]), row.fahrenheit,
                                 FieldNaming::CommandLine, &error))
            << back[0].toStdString() << " " << back[1].toStdString() << ": " << error.toStdString();
        // Writing the displayed texts back must reproduce the same bytes; otherwise repeated read
        // and write cycles would make the setpoints creep.
        const std::optional<ParameterRecord> again =
            ApplyChanges(model, *stored, Changes(back[0], back[1]), row.fahrenheit,
                         FieldNaming::CommandLine, &error);
        ASSERT_TRUE(again) << error.toStdString();
        EXPECT_EQ(Hex(*again), Hex(*stored));
    }
    // The box write bypasses that adjustment. 73 reads back as -25.1 °C, just under the limit,
    // which a write given as texts would refuse.
    EXPECT_EQ(SetpointAdc(model, QStringLiteral("-25"), false), 73);
}

// The window's write and a write given as texts make the same record from the same values.
TEST_F(ParameterEdit, TheWindowsWriteAndApplyChangesAgree) {
    struct Row {
        bool fahrenheit;
        const char* t1;
        const char* t2;
        const char* time; // empty: lockout
    };
    // The values include ones that depend on the rounding: 50.01 °F is 10.0056 °C and is looked up
    // as 10.0 °C, and 31.82 °F is -0.1 °C, just below zero. 2.25 and 2.75 s are ties in tenths.
    const Row rows[] = {
        {false, "20", "25", "5"},        {false, "-4.5", "60.25", "2.25"},
        {false, "10.04", "99.96", ""},   {true, "68", "77", "2.75"},
        {true, "70.1", "150.3", "3000"}, {true, "-12.5", "212", ""},
        {true, "31.82", "50.01", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.t1 << " " << row.t2 << (row.fahrenheit ? " F" : ""));
        const bool lockout = *row.time == 0;
        ParameterRecord window;
        window.Setpoint1 = SetpointAdc(model, QString(row.t1), row.fahrenheit).value_or(0);
        window.Setpoint2 = SetpointAdc(model, QString(row.t2), row.fahrenheit).value_or(0);
        // With lockout on the text has no effect, so "1" is a mere placeholder.
        window.ShortCycle = ShortCycleField(lockout ? "1" : row.time, lockout);
        window.Mode = 3;

        ParameterChanges changes = Changes(row.t1, row.t2, {}, lockout, 3);
        // The time is left out with lockout on because ApplyChanges refuses that combination,
        // whereas the window's path simply ignores the text.
        if (!lockout)
            changes.time = row.time;
        QString error;
        const std::optional<ParameterRecord> written =
            ApplyChanges(model, Current, changes, row.fahrenheit, FieldNaming::CommandLine, &error);
        ASSERT_TRUE(written) << error.toStdString();
        EXPECT_EQ(Hex(*written), Hex(window));
    }
}

} // namespace
