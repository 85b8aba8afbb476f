#pragma once

// The thermistor model: the R/T definition file, the conversions between ADC value, resistance
// and temperature, and the 1024-entry ADC table. Plain C++; temperatures in degrees Celsius,
// resistances in ohms.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct RTPoint {
    long double Temperature;
    long double Resistance;
};

constexpr int RTRows = 101;

// Markers of a vacant row, also stored for a text that is no number.
constexpr long double NoTemperature = 999999, NoResistance = -1;

// Reports a load problem to the user (the GUI installs a message box; default prints to stderr).
using ThermistorReporter = std::function<void(const std::string& message)>;

// The number syntax of the R/T file; nullopt when the text is no number. Also used by the
// calculator.
std::optional<long double> ReadDecimalNumber(std::string_view text, char decimalSeparator);

// Resistance of the divider's thermistor for an ADC value (0 counts as 1); never fails.
long double AdcToResistance(int adc);
// ADC value for a resistance, truncated; nullopt when r + 10000 is 0 or beyond 32 bits.
std::optional<int> ResistanceToAdc(long double r);

// One thermistor's tables and the conversions over them. Each owner (the window, zavo-cli, a
// test) holds its own and hands it to what converts, so that two boards with two thermistors
// can be served side by side. Both tables start zero-filled, as before any load.
class ThermistorModel {
public:
    ThermistorModel();

    // R/T points in file order; rows after the loaded ones hold NoTemperature / NoResistance.
    std::array<RTPoint, RTRows> RTTable{};
    // Temperature per ADC value rounded to 0.1; index 1..1024 used, index 0 unused.
    std::array<double, 1025> AdcTable{};

    // The reporter used by LoadThermistorTable; an empty one restores the default.
    void SetReporter(ThermistorReporter reporter);
    // Regional decimal separator used when reading numbers from the R/T file (default '.').
    void SetDecimalSeparator(char separator) { decimalSeparator = separator; }
    char DecimalSeparator() const { return decimalSeparator; }

    // Reads the R/T file (writing the default file first when none exists) into RTTable and
    // rebuilds AdcTable. Returns false after reporting every problem; AdcTable is then left as
    // it was.
    bool LoadThermistorTable(const std::string& fileName);

    // Number of loaded rows of RTTable (those before the first vacant row).
    int LoadedRowCount() const;

    // Fills AdcTable entries 1..1024 from the math method, rounded to 0.1 (halves to even).
    void BuildAdcTable();

    // Temperature interpolated over RTTable; with one row that row's, with none 0.
    long double ResistanceToTemperature(long double r) const;
    // Resistance interpolated over RTTable; with one row that row's, with none 0.
    long double TemperatureToResistance(long double t) const;
    // AdcToResistance then ResistanceToTemperature.
    long double AdcToTemperatureMath(int adc) const;
    // TemperatureToResistance then ResistanceToAdc; nullopt as ResistanceToAdc.
    std::optional<int> TemperatureToAdcMath(long double t) const;

    // AdcTable entry for an ADC value; nullopt outside 1..1024.
    std::optional<long double> AdcToTemperature(int adc) const;
    // Highest ADC value from 970 down whose entry reaches t; nullopt when no entry does.
    std::optional<int> TemperatureToAdc(long double t) const;

private:
    void Report(const std::string& message) const;
    bool WriteDefaultFile(const std::string& fileName) const;
    std::optional<std::string> ReadFileBytes(const std::string& fileName) const;
    void ReportBadLine(int lineNumber, const std::string& line) const;

    ThermistorReporter reporter;
    char decimalSeparator = '.';
};

// The default file's lines, without line ends.
extern const char* const DefaultThermistorLines[39];
