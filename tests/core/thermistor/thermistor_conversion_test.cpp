// Conversions between ADC value, resistance and temperature, and the ADC table.
#include "thermistor_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every test in this fixture gets its own folder and a model freshly loaded with the default
// curve. The assertion in SetUp keeps a test body from running on a table that failed to load.
class DefaultTable : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadDefaultTable(model, folder)); }

    TempProgramFolder folder;
    ThermistorModel model;
    // Built from the model, so it has to be declared after it: members are initialised in
    // declaration order.
    CapturedReports reports{model};
};

// Half a unit in the fourth decimal, for expected values that are written out to four places.
constexpr long double FourDecimals = 0.00005L;

// The default curve again, as plain numbers: -30 °C to 100 °C in 5 °C steps.
constexpr long double DefaultResistances[27] = {175200, 129300, 96360, 72500, 55050, 42160, 32560,
                                                25340,  19870,  15700, 12490, 10000, 8059,  6535,
                                                5330,   4372,   3606,  2989,  2490,  2084,  1753,
                                                1481,   1256,   1070,  901,   773,   664};

// Row 0 is -30 °C, row 11 is 25 °C and row 26, the last, is 100 °C.
long double DefaultTemperature(int row) {
    return -30 + 5 * row;
}

// The unrounded steps are kept beside the final entry, so a mismatch shows whether resistance,
// interpolation or rounding went astray.
struct Worked {
    long double resistance;
    long double temperature;
    double entry;
};

// One ADC table entry worked out step by step, without the unit's search or rounding helpers.
Worked WorkDefaultEntry(int adc) {
    // Divide, multiply, subtract, in that order: folding these into one expression could change
    // the last bits. ADC 512 gives 19.53125, then 19980.46875, then 9980.46875 ohms. The ADC value
    // must not be 0.
    long double r = 10000.0L / adc;
    r = r * 1023;
    r = r - 10000;

    int a = 0; // first row of the pair: the one before the first resistance below r
    // The bound of 25 keeps row a + 1 inside the 27 rows. Resistances off either end therefore use
    // the first or last pair and are extrapolated. A resistance equal to a row stays with that
    // row: 10000 stops at a = 11, which gives exactly 25 °C.
    while (a < 25 && !(DefaultResistances[a + 1] < r))
        ++a;
    const long double slope = (DefaultTemperature(a + 1) - DefaultTemperature(a)) /
                              (DefaultResistances[a + 1] - DefaultResistances[a]);
    const long double t = DefaultTemperature(a) + slope * (r - DefaultResistances[a]);

    const long double scaled = t * 10;
    // Rounds to tenths with ties going to the even one. floor also goes down for negatives, so the
    // fraction is never below zero: -2.5 becomes -3 with fraction 0.5, and the odd -3 moves up to
    // -2. For ADC 512, 250.503 becomes 251, or 25.1 °C.
    long double tenths = std::floor(scaled);
    const long double fraction = scaled - tenths;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(tenths, 2.0L) != 0))
        tenths += 1;
    return {r, t, static_cast<double>(tenths / 10)};
}

} // namespace

TEST_F(DefaultTable, EveryAdcEntryMatchesAStepByStepComputation) {
    // 1024 is included although it gives a resistance of about -9.8 ohms; the last pair of rows
    // still extrapolates it to 130.9 °C.
    for (int adc = 1; adc <= 1024; ++adc) {
        const Worked expected = WorkDefaultEntry(adc);
        // Bit for bit: the order of evaluation is part of the contract.
        ASSERT_EQ(AdcToResistance(adc), expected.resistance) << "ADC " << adc;
        ASSERT_EQ(model.AdcToTemperatureMath(adc), expected.temperature) << "ADC " << adc;
        ASSERT_EQ(model.AdcTable[static_cast<std::size_t>(adc)], expected.entry) << "ADC " << adc;
    }
}

TEST_F(DefaultTable, AdcTableEntries) {
    // ADC 1 stands for 10220000 ohms, far above the first row, so its entry comes from extending
    // the first pair. From 970 on, the entries listed lie beyond the 100 °C row.
    const std::pair<int, double> entries[] = {
        {1, -1124.2}, {72, -25.3}, {73, -25.1},  {511, 25.0},   {512, 25.1},  {513, 25.2},
        {752, 50.0},  {900, 77.5}, {970, 105.4}, {1023, 130.5}, {1024, 130.9}};
    for (const auto& [adc, temperature] : entries) {
        EXPECT_EQ(model.AdcTable[static_cast<std::size_t>(adc)], temperature) << "ADC " << adc;
        // The lookup gives back the rounded entry, not the exact temperature. The entry is widened
        // from double because 25.1 and 25.1L are different numbers.
        EXPECT_EQ(model.AdcToTemperature(adc), static_cast<long double>(temperature))
            << "ADC " << adc;
    }
    for (int adc : {0, -1, 1025})
        EXPECT_EQ(model.AdcToTemperature(adc), std::nullopt) << "ADC " << adc;
}

TEST_F(DefaultTable, AdcToResistance) {
    EXPECT_EQ(AdcToResistance(512), 9980.46875L);
    EXPECT_EQ(AdcToResistance(1), 10220000);
    // ADC 0 would divide by zero, so it is treated as 1.
    EXPECT_EQ(AdcToResistance(0), AdcToResistance(1));
    EXPECT_NEAR(model.AdcToTemperatureMath(512), 25.0503L, FourDecimals);
}

TEST_F(DefaultTable, ResistanceToTemperature) {
    EXPECT_EQ(model.ResistanceToTemperature(10000), 25);
    // 24800 ohms above the first row, at 5 °C per 45900 ohms, is 2.7015 °C below -30.
    EXPECT_NEAR(model.ResistanceToTemperature(200000), -32.7015L, FourDecimals);
    EXPECT_NEAR(model.ResistanceToTemperature(500), 107.5229L, FourDecimals);
}

TEST_F(DefaultTable, TemperatureToResistance) {
    EXPECT_EQ(model.TemperatureToResistance(25), 10000);
    // The first pair changes by 9180 ohms per degree, so 5 °C below -30 adds 45900 to 175200.
    EXPECT_EQ(model.TemperatureToResistance(-35), 221100);
    EXPECT_NEAR(model.TemperatureToResistance(27.5L), 9029.5L, FourDecimals);
    EXPECT_NEAR(model.TemperatureToResistance(110), 446, FourDecimals);
}

TEST_F(DefaultTable, ResistanceToAdcTruncates) {
    // The quotient 10230000 / (10000 + r) is cut toward zero and not clamped to the converter's
    // range, so values above 1023 and negative ones come through.
    const std::pair<long double, std::optional<int>> cases[] = {
        {10000, 511}, // 511.5
        {0, 1023},
        {-5000, 2046},
        {-20000, -1023},
        {-9999, 10230000},
        {-10000, std::nullopt},     // no divisor
        {-9999.999L, std::nullopt}, // beyond 32 bits
    };
    for (const auto& [r, adc] : cases)
        EXPECT_EQ(ResistanceToAdc(r), adc) << "R " << static_cast<double>(r);
}

TEST_F(DefaultTable, TemperatureToAdcMathAndLookup) {
    // 50 °C is 3606 ohms, or 751.87, cut to 751. The table lookup below gives 752 for the same
    // temperature, because entry 752 is the one that reads 50.0.
    EXPECT_EQ(model.TemperatureToAdcMath(50), 751);
    EXPECT_EQ(model.TemperatureToAdcMath(110), 979);

    // The answer is the highest ADC value whose entry is not above the temperature, and it stops
    // at 970 even for hotter requests. Below entry 1, which is -1124.2, there is no answer.
    const std::pair<long double, std::optional<int>> lookups[] = {
        {50, 752},  {25, 511},  {25.1L, 512}, {-25, 73},     {105.5L, 970},
        {106, 970}, {110, 970}, {-1124, 1},   {-1124.2L, 1}, {-1124.3L, std::nullopt}};
    for (const auto& [t, adc] : lookups)
        EXPECT_EQ(model.TemperatureToAdc(t), adc) << "T " << static_cast<double>(t);
}

TEST(ThermistorConversion, HalvesRoundToTheEvenTenth) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // ADC 400 and 500 give exactly 15575 and 10460 ohms, so their temperatures are exact halves.
    ASSERT_TRUE(LoadBytes(model, folder, "-0.25=15575\r\n0.25=10460\r\n1=5000\r\n"));
    // Both must be exact, or the roundings below would not be ties. Scaled by ten they are -2.5
    // and 2.5, which go to -2 and 2; rounding away from zero would give -0.3 and 0.3.
    ASSERT_EQ(model.AdcToTemperatureMath(400), -0.25L);
    ASSERT_EQ(model.AdcToTemperatureMath(500), 0.25L);
    EXPECT_EQ(model.AdcTable[400], -0.2);
    EXPECT_EQ(model.AdcTable[500], 0.2);
}

TEST(ThermistorConversion, ResistanceRisingWithTemperature) {
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    // High readings are cold here, so the ADC table falls and is scanned the other way.
    ASSERT_TRUE(LoadBytes(model, folder, "0=1000\r\n50=10000\r\n100=30000\r\n"));
    EXPECT_NEAR(model.ResistanceToTemperature(20000), 75, 1e-12L);
    EXPECT_NEAR(model.ResistanceToTemperature(-800), -10, 1e-12L);
    EXPECT_NEAR(model.ResistanceToTemperature(40000), 125, 1e-12L);
    // Confirms that the table really falls, so the lookups below exercise the reversed comparison.
    ASSERT_GT(model.AdcTable[72], model.AdcTable[900]);

    EXPECT_EQ(model.AdcTable[799], 10.0);
    EXPECT_LT(model.AdcTable[799 + 1], 10.0);
    EXPECT_EQ(model.TemperatureToAdc(10), 799);
    // Entry 970 is about -2.5 °C, still warmer than -50, so the upper stop applies here too. A
    // million degrees is above even entry 1 and has no answer.
    EXPECT_EQ(model.TemperatureToAdc(-50), 970);
    EXPECT_EQ(model.TemperatureToAdc(1e6L), std::nullopt);
}

struct DegenerateCase {
    const char* name;
    const char* file;
    bool loads;
    long double temperatureAt1500Ohm;
    long double resistanceAt7Degrees;
};

void PrintTo(const DegenerateCase& c, std::ostream* os) {
    *os << c.name;
}

class DegenerateTable : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateTable, ConvertsWithoutBreaking) {
    const DegenerateCase& c = GetParam();
    TempProgramFolder folder;
    ThermistorModel model;
    CapturedReports reports{model};
    ASSERT_EQ(LoadBytes(model, folder, c.file), c.loads);
    // A failed load does not rebuild the ADC table, so it is built here by hand; otherwise the
    // loop below would not check entries computed from an empty row table.
    if (!c.loads)
        model.BuildAdcTable();

    EXPECT_EQ(model.ResistanceToTemperature(1500), c.temperatureAt1500Ohm);
    EXPECT_EQ(model.TemperatureToResistance(7), c.resistanceAt7Degrees);
    for (int adc = 1; adc <= 1024; ++adc) {
        // A slope taken over two equal rows would divide by zero and leave an infinity or NaN
        // here.
        ASSERT_TRUE(std::isfinite(model.AdcTable[static_cast<std::size_t>(adc)])) << "ADC " << adc;
        ASSERT_TRUE(std::isfinite(model.AdcToTemperatureMath(adc))) << "ADC " << adc;
    }
}

// Without rows both conversions give 0, and a single row answers with its own values whatever is
// asked. Where two rows share a resistance or a temperature, the first row's value is the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateTable,
    testing::Values(DegenerateCase{"NoRows", "abc\r\n", false, 0, 0},
                    DegenerateCase{"SingleRow", "20=5000\r\n", true, 20, 5000},
                    DegenerateCase{"EqualResistances", "0=1000\r\n10=1000\r\n", true, 0, 1000},
                    DegenerateCase{"EqualTemperatures", "5=2000\r\n5=1000\r\n", true, 5, 2000}),
    [](const testing::TestParamInfo<DegenerateCase>& info) {
        // googletest accepts only letters, digits and underscores in these names, and they must be
        // unique within the suite.
        return std::string(info.param.name);
    });
