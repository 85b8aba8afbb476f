/*
 * Pins down the text and the bytes of a log line. Each table row goes through FormatLogLine with
 * one fixed date and time, and what follows that prefix is compared with the row's expected text.
 * A separate test gives finished lines to LogLineBytes and compares raw bytes, so field layout and
 * byte encoding are checked apart.
 */
#include "core/log/log_line.h"

#include <gtest/gtest.h>

namespace {

struct LineCase {
    // Becomes the test's own name through the lambda at the end of the table, so it must be unique
    // and hold only letters, digits and underscores.
    const char* name;
    QString tempLabel;
    // False ends the line after the temperature, even when the other values are filled in, as
    // CelsiusFourFields shows.
    bool includeSetpoints;
    QString eb1, eb2, mode;
    bool relayOn;
    QString expected; // after "date;time;"
};

class LogLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, FieldsAsShown) {
    const LineCase& c = GetParam();
    EXPECT_EQ(FormatLogLine(QStringLiteral("25/03/2009"), QStringLiteral("14:03:07"), c.tempLabel,
                            c.includeSetpoints, c.eb1, c.eb2, c.mode, c.relayOn),
              QStringLiteral("25/03/2009;14:03:07;") + c.expected);
}

// Replacing this sign is what splits number from unit: "23.5°C" becomes "23.5;deg C". A reading
// without it, such as "N/A", therefore takes one field instead of two.
const QString Deg = QStringLiteral("\u00B0");

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    testing::Values(
        LineCase{"CelsiusFourFields", "23.5" + Deg + "C", false, "20.0", "25.0", "Manual", true,
                 "23.5;deg C"},
        LineCase{"CelsiusEightFields", "23.5" + Deg + "C", true, "20.0", "25.0",
                 "Setpoint (Heating)", true, "23.5;deg C;20.0;25.0;Setpoint (Heating);Relay ON"},
        LineCase{"Fahrenheit", "74.3" + Deg + "F", true, "68.0", "77.0", "Range (OFF)", false,
                 "74.3;deg F;68.0;77.0;Range (OFF);Relay OFF"},
        LineCase{"NegativeTemperature", "-12.0" + Deg + "C", false, "", "", "", false,
                 "-12.0;deg C"},
        LineCase{"NothingReadYet", "N/A", true, "-", "-", "Range (ON)", false,
                 "N/A;-;-;Range (ON);Relay OFF"},
        LineCase{"NothingReadYetNoSetpoints", "N/A", false, "-", "-", "Range (ON)", false, "N/A"},
        LineCase{"Timeout", "Timeout", false, "", "", "", false, "Timeout"},
        LineCase{"WiringError", "Wiring Error", true, "20.0", "25.0", "Manual", true,
                 "Wiring Error;20.0;25.0;Manual;Relay ON"},
        LineCase{"EmptyAfterUnitSwitch", "", true, "68.0", "77.0", "Manual", false,
                 ";68.0;77.0;Manual;Relay OFF"},
        // Only the first degree sign of the whole text is replaced.
        LineCase{"OnlyFirstDegreeSign", "N/A", true, "20" + Deg, "25" + Deg, "Manual", false,
                 "N/A;20;deg ;25" + Deg + ";Manual;Relay OFF"},
        LineCase{"LongModeCaption", "23.5" + Deg + "C", true, "20.0", "25.0",
                 "Range (OFF) -- Requires HW. Ver >= 1.3", false,
                 "23.5;deg C;20.0;25.0;Range (OFF) -- Requires HW. Ver >= 1.3;Relay OFF"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LogLineBytes, EightBitTextEndedByCrLf) {
    // The input carries no line end, so the expected CR LF is added by LogLineBytes.
    EXPECT_EQ(LogLineBytes(QStringLiteral("25/03/2009;14:03:07;23.5;deg C")),
              QByteArray("25/03/2009;14:03:07;23.5;deg C\r\n"));
    // A degree sign left over is one byte, never the two of UTF-8.
    EXPECT_EQ(LogLineBytes(QStringLiteral("20\u00B0")), QByteArray("20\xB0\r\n"));
}

} // namespace
