/*
 * Converts between a thermistor's temperature, its resistance and the ADC value of the board's
 * voltage divider. LoadThermistorTable reads the temperature and resistance rows from a text file,
 * first writing a default one if none exists, and then computes one rounded temperature for each
 * ADC value. The functions with Math in their names work from the rows by straight-line
 * interpolation, while AdcToTemperature and TemperatureToAdc use the computed table. That table is
 * therefore meaningful only after a successful load. Problems with the file go to the reporter,
 * which is stderr until another is set.
 */
#include "core/thermistor/thermistor_unit.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>

// Twelve comment lines and 27 rows. The array size must match the list: a shorter list would leave
// null pointers for WriteDefaultFile to print. The rows must also fit in RTRows, or the default
// file would not load.
const char* const DefaultThermistorLines[39] = {
    "; Thermistor definition file",
    "; lines beginning with \";\" are ignored",
    ";",
    "; resolution of ZAVO device stipulates that only",
    "; resistor values of ~130kohms to 650ohms are accepted",
    ";",
    "; Format is:",
    "; TEMP=RESISTANCE",
    ";",
    "; TEMP is temperature in celcius, RESISTANCE is resistance in ohms",
    ";   NOTE: TEMP must be ASCENDING!",
    ";",
    "-30=175200",
    "-25=129300",
    "-20=96360",
    "-15=72500",
    "-10=55050",
    "-5=42160",
    "0=32560",
    "5=25340",
    "10=19870",
    "15=15700",
    "20=12490",
    "25=10000",
    "30=8059",
    "35=6535",
    "40=5330",
    "45=4372",
    "50=3606",
    "55=2989",
    "60=2490",
    "65=2084",
    "70=1753",
    "75=1481",
    "80=1256",
    "85=1070",
    "90=901",
    "95=773",
    "100=664",
};

namespace {

constexpr long double FixedResistor = 10000;
constexpr long double AdcFullScale = 1023;
// Must stay FixedResistor times AdcFullScale (10000 x 1023), or ResistanceToAdc no longer reverses
// AdcToResistance.
constexpr long double DividerProduct = 10230000;
constexpr int AdcMax = 1024;
// The two direction entries are compared to see which way the table runs; ScanStart is the highest
// ADC value TemperatureToAdc can return.
constexpr int DirectionLow = 72, DirectionHigh = 900, ScanStart = 970;
constexpr char EndOfFile = 26;

void ReportToStderr(const std::string& message) {
    // The text is laid out for a message box ("\n\r" between parts); a terminal wants "\n".
    std::string text = message;
    // Erasing the '\r' leaves the position on the '\n', from where the search goes on:
    // "file\n\ron" becomes "file\non".
    for (std::size_t at = text.find("\n\r"); at != std::string::npos; at = text.find("\n\r", at))
        text.erase(at + 1, 1);
    std::cerr << text << '\n';
}

std::string SystemReason(int error) {
    // A stream can fail without setting errno. EIO then gives an error text, where 0 would read as
    // success.
    return std::generic_category().message(error != 0 ? error : EIO);
}

std::string IntegerText(int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsVacant(const RTPoint& row) {
    return row.Temperature == NoTemperature || row.Resistance == NoResistance;
}

// A cast of a long double beyond the double range is undefined; keep to the finite range.
double ClampToDouble(long double value) {
    constexpr long double max = std::numeric_limits<double>::max();
    // NaN fails both comparisons and passes through as NaN; BuildAdcTable tests for it separately.
    if (value > max)
        return std::numeric_limits<double>::max();
    if (value < -max)
        return std::numeric_limits<double>::lowest();
    return static_cast<double>(value);
}

// Straight line through (xa, ya) and (xb, yb): slope first, then product, then sum.
// Equal x values have no slope; the first point's value stands for the whole segment.
long double Interpolate(long double xa, long double ya, long double xb, long double yb,
                        long double x) {
    if (xb == xa)
        return ya;
    // Between 12490 ohms at 20 degrees and 10000 at 25, x = 11245 gives 20 + 5 / -2490 * -1245 =
    // 22.5. An x outside the two points continues the same line.
    return ya + (yb - ya) / (xb - xa) * (x - xa);
}

} // namespace

ThermistorModel::ThermistorModel() : reporter(ReportToStderr) {}

void ThermistorModel::SetReporter(ThermistorReporter newReporter) {
    // An empty reporter brings back stderr, so Report can call the member without a test.
    reporter = newReporter ? std::move(newReporter) : ThermistorReporter(ReportToStderr);
}

void ThermistorModel::Report(const std::string& message) const {
    reporter(message);
}

bool ThermistorModel::WriteDefaultFile(const std::string& fileName) const {
    // Cleared so that a failure does not report an error left by an earlier call. Binary mode
    // below keeps the written "\r\n" from gaining a second '\r' on Windows.
    errno = 0;
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out) {
        Report("Cannot create thermistor.txt: " + SystemReason(errno));
        return false;
    }
    for (const char* line : DefaultThermistorLines)
        out << line << "\r\n";
    // Flushed before errno is saved, so that a full disk shows up here and close cannot overwrite
    // the reason.
    out.flush();
    const int writeError = errno;
    out.close();
    if (!out) {
        // A half-written default would be read as the user's file next time.
        std::error_code ignored;
        std::filesystem::remove(fileName, ignored);
        Report("Cannot create thermistor.txt: " + SystemReason(writeError));
        return false;
    }
    return true;
}

std::optional<std::string> ThermistorModel::ReadFileBytes(const std::string& fileName) const {
    std::error_code ec;
    // Some platforms open a directory as a file and fail only when reading it, so it is caught
    // first with a clear reason.
    if (std::filesystem::is_directory(fileName, ec)) {
        Report("Cannot read thermistor.txt: " +
               std::make_error_code(std::errc::is_a_directory).message());
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        Report("Cannot read thermistor.txt: " + SystemReason(errno));
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    // The last block is usually short: read then fails, but gcount still tells how much arrived. A
    // file of 5000 bytes comes as 4096 and then 904.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (!in)
            break;
    }
    // Reaching the end also sets fail and eof; bad alone means a real read error.
    if (in.bad()) {
        Report("Cannot read thermistor.txt: " + SystemReason(errno));
        return std::nullopt;
    }
    // Byte 26 is the old DOS end-of-file mark; it and what follows are not part of the text.
    if (const auto end = bytes.find(EndOfFile); end != std::string::npos)
        bytes.resize(end);
    return bytes;
}

void ThermistorModel::ReportBadLine(int lineNumber, const std::string& line) const {
    Report("Error reading R/T data from thermistor.txt file\n\ron Line #" +
           IntegerText(lineNumber) + "\n\r" + line);
}

// Takes surrounding spaces, a sign, a separator with digits on one side only, and an exponent.
// With ',' as separator, " -,5 " is rebuilt as "-0.50" and gives -0.5. Text that does not fit as a
// whole, or a value out of range, gives nullopt.
std::optional<long double> ReadDecimalNumber(std::string_view text, char separator) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;

    // Rebuilt in the form from_chars reads: '.' as separator, a digit on both sides of it.
    std::string normal;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            normal += '-';
        ++i;
    }
    std::size_t digits = 0;
    normal += '0';
    for (; i < end && IsDigit(text[i]); ++i, ++digits)
        normal += text[i];
    bool hasSeparator = false;
    if (i < end && text[i] == separator) {
        hasSeparator = true;
        normal += '.';
        for (++i; i < end && IsDigit(text[i]); ++i, ++digits)
            normal += text[i];
        normal += '0';
    }
    // A separator alone passes and reads as 0; empty text or a sign alone does not.
    if (digits == 0 && !hasSeparator)
        return std::nullopt;
    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        normal += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            normal += text[i++];
        std::size_t exponentDigits = 0;
        for (; i < end && IsDigit(text[i]); ++i, ++exponentDigits)
            normal += text[i];
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over, such as a space inside the number or a unit after it, refuses the whole
    // text.
    if (i != end)
        return std::nullopt;

    long double value = 0;
    // Taken once the text is complete, since appending could move its buffer. The replacement in
    // the MinGW branch swaps single characters and keeps the length, so the pointer stays right.
    const char* last = normal.data() + normal.size();
#ifdef __MINGW32__
    // mingw's from_chars reads a long double through a double (0.1 comes out inexact, 1e4000
    // out of range); its strtold is exact, but takes the C locale's separator, which the
    // text built above is given.
    std::replace(normal.begin(), normal.end(), '.', *std::localeconv()->decimal_point);
    char* stop = nullptr;
    errno = 0;
    value = std::strtold(normal.c_str(), &stop);
    if (errno == ERANGE || stop != last || !std::isfinite(value))
        return std::nullopt;
#else
    const auto result = std::from_chars(normal.data(), last, value, std::chars_format::general);
    if (result.ec != std::errc{} || result.ptr != last || !std::isfinite(value))
        return std::nullopt;
#endif
    return value;
}

bool ThermistorModel::LoadThermistorTable(const std::string& fileName) {
    std::error_code ec;
    // The default is written only when the file is known to be missing. Other trouble, such as a
    // denied access, is left for the read to report, so an existing file is not overwritten.
    if (std::filesystem::status(fileName, ec).type() == std::filesystem::file_type::not_found &&
        !WriteDefaultFile(fileName))
        return false;

    const std::optional<std::string> bytes = ReadFileBytes(fileName);
    if (!bytes)
        return false;

    // Cleared only after the file has been read, so a failed read leaves the earlier rows in
    // place.
    RTTable.fill(RTPoint{NoTemperature, NoResistance});
    bool result = true;
    int rows = 0;
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos < bytes->size()) {
        std::size_t lineEnd = bytes->find('\n', pos);
        if (lineEnd == std::string::npos)
            lineEnd = bytes->size();
        // Dropping '\r' makes files with "\r\n" and "\n" line ends read alike.
        std::string line;
        for (std::size_t k = pos; k < lineEnd; ++k)
            if ((*bytes)[k] != '\r')
                line += (*bytes)[k];
        pos = lineEnd + 1;
        ++lineNumber;

        if (line.empty() || line.front() == ';')
            continue;
        // Tested after blank and comment lines are skipped, so these may still follow a full
        // table.
        if (rows == RTRows) {
            // No row left to take it; later lines would only repeat the complaint.
            ReportBadLine(lineNumber, line);
            result = false;
            break;
        }
        const std::size_t equals = line.find('=');
        const std::string_view whole(line);
        // Without '=' the temperature text is empty, which does not read as a number, so the line
        // is reported as bad.
        const std::string_view tempText =
            equals == std::string::npos ? std::string_view() : whole.substr(0, equals);
        const std::string_view resistanceText =
            equals == std::string::npos ? whole : whole.substr(equals + 1);
        RTPoint& row = RTTable[static_cast<std::size_t>(rows)];
        row.Temperature = ReadDecimalNumber(tempText, decimalSeparator).value_or(NoTemperature);
        row.Resistance = ReadDecimalNumber(resistanceText, decimalSeparator).value_or(NoResistance);
        // Reading goes on after a bad line, so that one load reports the others too. The bad row
        // keeps its place in the table, and LoadedRowCount stops in front of it.
        if (row.Temperature == NoTemperature || row.Resistance == NoResistance) {
            ReportBadLine(lineNumber, line);
            result = false;
        }
        ++rows;
    }
    if (rows == 0) {
        Report("thermistor.txt contains no R/T information!");
        result = false;
    }
    // The ADC table is computed only from a file without complaints.
    if (result)
        BuildAdcTable();
    return result;
}

// Counts up to the first vacant row; rows behind a gap take no part in the conversions.
int ThermistorModel::LoadedRowCount() const {
    int rows = 0;
    while (rows < RTRows && !IsVacant(RTTable[static_cast<std::size_t>(rows)]))
        ++rows;
    return rows;
}

void ThermistorModel::BuildAdcTable() {
    for (int adc = 1; adc <= AdcMax; ++adc) {
        // nearbyint under the default rounding mode: halves go to the even tenth.
        const long double tenths = std::nearbyint(AdcToTemperatureMath(adc) * 10);
        // With the default rows, ADC 512 is about 9980.5 ohms and 25.05 degrees; 250.5 tenths,
        // slightly above the half, round to 251 and the entry is 25.1.
        const long double entry = tenths / 10;
        AdcTable[static_cast<std::size_t>(adc)] = std::isnan(entry) ? 0.0 : ClampToDouble(entry);
    }
}

// Solves the divider for the thermistor. Zero would divide by zero and is treated as 1, which
// gives 10220000 ohms; 1023 gives 0 and 1024 slightly less than 0.
long double AdcToResistance(int adc) {
    if (adc == 0)
        adc = 1;
    return FixedResistor / adc * AdcFullScale - FixedResistor;
}

std::optional<int> ResistanceToAdc(long double r) {
    const long double divisor = r + FixedResistor;
    if (divisor == 0)
        return std::nullopt;
    // Cuts the fraction off and does not round: 10000 ohms give 10230000 / 20000 = 511.5, hence
    // 511.
    const long double quotient = std::trunc(DividerProduct / divisor);
    // Written as a negated range test so that NaN is refused too; converting it or an oversized
    // value to int would be undefined.
    if (!(quotient >= std::numeric_limits<int>::min() &&
          quotient <= std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(quotient);
}

long double ThermistorModel::ResistanceToTemperature(long double r) const {
    const int rows = LoadedRowCount();
    if (rows == 0)
        return 0;
    if (rows == 1)
        return RTTable[0].Temperature;
    const auto resistance = [this](int k) {
        return RTTable[static_cast<std::size_t>(k)].Resistance;
    };
    // The first two rows decide whether resistance falls or rises with temperature; the search
    // expects the other rows to go the same way.
    const bool falling = resistance(1) < resistance(0);
    int b = 1;
    // b is the second row of the segment used. A value before the first row keeps the first
    // segment, and one past the last row keeps the last, so both are extrapolated. In the default
    // table 9980 first meets a smaller resistance at 8059, so the rows for 25 and 30 degrees are
    // used.
    if (falling ? !(r > resistance(0)) : !(r < resistance(0))) {
        b = rows - 1;
        for (int k = 1; k < rows; ++k) {
            if (falling ? resistance(k) < r : resistance(k) > r) {
                b = k;
                break;
            }
        }
    }
    const RTPoint& pa = RTTable[static_cast<std::size_t>(b - 1)];
    const RTPoint& pb = RTTable[static_cast<std::size_t>(b)];
    return Interpolate(pa.Resistance, pa.Temperature, pb.Resistance, pb.Temperature, r);
}

long double ThermistorModel::TemperatureToResistance(long double t) const {
    const int rows = LoadedRowCount();
    if (rows == 0)
        return 0;
    if (rows == 1)
        return RTTable[0].Resistance;
    int b = 1;
    // The search relies on ascending temperatures. A temperature equal to a row's starts the
    // segment there: 25 picks the rows 25 and 30 and gives exactly 10000 ohms.
    if (!(t < RTTable[0].Temperature)) {
        b = rows - 1;
        for (int k = 1; k < rows; ++k) {
            if (RTTable[static_cast<std::size_t>(k)].Temperature > t) {
                b = k;
                break;
            }
        }
    }
    const RTPoint& pa = RTTable[static_cast<std::size_t>(b - 1)];
    const RTPoint& pb = RTTable[static_cast<std::size_t>(b)];
    return Interpolate(pa.Temperature, pa.Resistance, pb.Temperature, pb.Resistance, t);
}

long double ThermistorModel::AdcToTemperatureMath(int adc) const {
    return ResistanceToTemperature(AdcToResistance(adc));
}

std::optional<int> ThermistorModel::TemperatureToAdcMath(long double t) const {
    return ResistanceToAdc(TemperatureToResistance(t));
}

std::optional<long double> ThermistorModel::AdcToTemperature(int adc) const {
    // Entry 0 is not computed by BuildAdcTable, so 0 is refused here, although AdcToResistance
    // accepts it.
    if (adc < 1 || adc > AdcMax)
        return std::nullopt;
    return AdcTable[static_cast<std::size_t>(adc)];
}

std::optional<int> ThermistorModel::TemperatureToAdc(long double t) const {
    // Compared at the table's own precision, so a one-decimal temperature meets its own entry.
    const double target = ClampToDouble(t);
    const bool falling = AdcTable[DirectionLow] > AdcTable[DirectionHigh];
    // Scans down to the first entry that does not exceed the target, or in a falling table does
    // not lie below it. With the default rows, 25.1 passes 513, which holds 25.2, and returns 512.
    // A target beyond all scanned entries gives nullopt.
    for (int adc = ScanStart; adc >= 1; --adc) {
        const double entry = AdcTable[static_cast<std::size_t>(adc)];
        if (falling ? entry >= target : entry <= target)
            return adc;
    }
    return std::nullopt;
}
