/*
 * Checks how FormatOneDecimal turns a number into text with one decimal: its rounding, its sign,
 * its separator and its answer for values that are not finite. The first two tests pass the
 * separator explicitly, and the last part changes the default locale to check the form that finds
 * the separator itself.
 */
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(OneDecimalForm, HalvesRoundAwayFromZero) {
    struct Row {
        long double value;
        const char* text;
    };
    // Values such as 0.15 have no exact binary form, yet they must round as the halves they were
    // written as, while 0.049999 stays below. A result of zero loses its minus sign, so -0.04
    // gives "0.0".
    const Row rows[] = {
        {0.25L, "0.3"},
        {-0.25L, "-0.3"},
        {0.04L, "0.0"},
        {-0.04L, "0.0"},
        {0.05L, "0.1"},
        {-0.05L, "-0.1"},
        {0.15L, "0.2"},
        {-0.15L, "-0.2"},
        {0.35L, "0.4"},
        {0.45L, "0.5"},
        {1.45L, "1.5"},
        {2.675L, "2.7"},
        {1.25L, "1.3"},
        {-1.25L, "-1.3"},
        {2.5L, "2.5"},
        {9.95L, "10.0"},
        {-9.95L, "-10.0"},
        {99.95L, "100.0"},
        {2999.95L, "3000.0"},
        {0.0L, "0.0"},
        {-0.0L, "0.0"},
        {23.5L, "23.5"},
        {-4.0L, "-4.0"},
        {3000.0L, "3000.0"},
        {0.049999L, "0.0"},
        {1e-9L, "0.0"},
        {123456.75L, "123456.8"},
        // Results of the window's own arithmetic that land near a half.
        {23.5L * 9 / 5 + 32, "74.3"},
        {(70.1L - 32) * 5 / 9, "21.2"},
        {21.2L * 9 / 5 + 32, "70.2"},
        {(32.09L - 32) * 5 / 9, "0.1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatOneDecimal(row.value, QChar('.')).toStdString(), row.text)
            << double(row.value);
}

TEST(OneDecimalForm, SeparatorAndNonFiniteValues) {
    EXPECT_EQ(FormatOneDecimal(-2.25L, QChar(',')).toStdString(), "-2,3");
    EXPECT_EQ(FormatOneDecimal(1234.0L, QChar(',')).toStdString(), "1234,0"); // no grouping
    EXPECT_EQ(
        FormatOneDecimal(std::numeric_limits<long double>::infinity(), QChar('.')).toStdString(),
        "N/A");
    EXPECT_EQ(
        FormatOneDecimal(std::numeric_limits<long double>::quiet_NaN(), QChar('.')).toStdString(),
        "N/A");

    // Copies the current default before it is replaced, so that it can be put back and later tests
    // do not run with a German locale.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(DecimalSeparator(), QChar(','));
    EXPECT_EQ(FormatOneDecimal(0.25L).toStdString(), "0,3");
    QLocale::setDefault(previous);
    EXPECT_EQ(FormatOneDecimal(0.25L).toStdString(), "0.3");
}

} // namespace
