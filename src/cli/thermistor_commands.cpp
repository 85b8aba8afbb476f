// table and convert: the thermistor model from the command line, for scripts and for checking
// an R/T file without the window.
#include "cli/thermistor_commands.h"

#include "cli/arguments.h"
#include "core/platform/program_folder.h"
#include "core/thermistor/thermistor_unit.h"

#include <QFile>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr int ExitFailure = 1;

// Fixed-point text with '.' whatever the locale; a value that rounds to zero carries no sign.
std::string FixedText(long double value, int decimals) {
    // The largest long double in the 80-bit and 128-bit formats has 4933 digits before the point,
    // so 5000 characters leave room for the sign, the point and the few decimals used here.
    std::string text(5000, '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    // A failed conversion leaves an empty text; otherwise the unused tail of the buffer is cut
    // off.
    text.resize(result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - text.data()) : 0);
    // With 4 decimals, -0.00001 becomes "-0.0000" and then "0.0000", while "-0.0500" keeps its
    // sign because of the 5.
    if (!text.empty() && text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

// An infinity or NaN becomes "no result", which Convert reports with the operation's noResult text
// instead of printing "inf" or "nan".
std::optional<std::string> RealResult(long double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    return FixedText(value, 4);
}

std::string IntegerText(int value) {
    char buffer[16];
    // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
    // The longest 32-bit value, -2147483648, takes 11 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::string> AdcResult(std::optional<int> adc) {
    if (!adc)
        return std::nullopt;
    return IntegerText(*adc);
}

// One row of the convert command. takesAdc tells ReadValue to demand an integer; run returns the
// printed text or nullopt, and noResult then explains why there is none.
struct Operation {
    std::string_view name;
    bool takesAdc;
    std::optional<std::string> (*run)(const ThermistorModel& model, long double value);
    const char* noResult;
};

constexpr const char* BeyondRange = "the result lies beyond the number range";
constexpr const char* NoAdcValue =
    "the ADC value is undefined (resistance -10000) or beyond the 32-bit range";

// The names are what the user types. Rows with takesAdc true cast the value back to int, which is
// exact only because ReadValue parsed it as an int; a row that casts must therefore keep the flag
// set.
const Operation Operations[] = {
    {"AdcToResistance", true,
     [](const ThermistorModel&, long double v) {
         return RealResult(AdcToResistance(static_cast<int>(v)));
     },
     BeyondRange},
    {"ResistanceToAdc", false,
     [](const ThermistorModel&, long double v) { return AdcResult(ResistanceToAdc(v)); },
     NoAdcValue},
    {"ResistanceToTemperature", false,
     [](const ThermistorModel& m, long double v) {
         return RealResult(m.ResistanceToTemperature(v));
     },
     BeyondRange},
    {"TemperatureToResistance", false,
     [](const ThermistorModel& m, long double v) {
         return RealResult(m.TemperatureToResistance(v));
     },
     BeyondRange},
    {"AdcToTemperatureMath", true,
     [](const ThermistorModel& m, long double v) {
         return RealResult(m.AdcToTemperatureMath(static_cast<int>(v)));
     },
     BeyondRange},
    {"TemperatureToAdcMath", false,
     [](const ThermistorModel& m, long double v) { return AdcResult(m.TemperatureToAdcMath(v)); },
     NoAdcValue},
    {"AdcToTemperature", true,
     [](const ThermistorModel& m, long double v) {
         const auto t = m.AdcToTemperature(static_cast<int>(v));
         return t ? RealResult(*t) : std::nullopt;
     },
     "the ADC value must be 1 to 1024"},
    {"TemperatureToAdc", false,
     [](const ThermistorModel& m, long double v) { return AdcResult(m.TemperatureToAdc(v)); },
     "no entry of the ADC table from 970 down to 1 reaches this temperature"},
};

// Matches the name exactly, case included. The pointer refers to the static table and stays valid;
// null means an unknown name.
const Operation* FindOperation(std::string_view name) {
    for (const Operation& operation : Operations)
        if (operation.name == name)
            return &operation;
    return nullptr;
}

std::optional<int> ReadInteger(std::string_view text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed: "12a", "1.5", " 5", "+5", an empty text and a number too
    // large for int all give nullopt.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

int PrintTable(const ThermistorModel& model) {
    std::string out;
    // The dereference relies on the range: AdcToTemperature has a value for the ADC values 1 to
    // 1024, so widening the loop would need a check.
    for (int adc = 1; adc <= 1024; ++adc)
        out += IntegerText(adc) + '\t' + FixedText(*model.AdcToTemperature(adc), 1) + '\n';
    PrintOut(QString::fromStdString(out));
    return 0;
}

// The VALUE argument as the operation takes it; nullopt after a usage report.
std::optional<long double> ReadValue(const Operation& operation, const std::string& valueText) {
    if (operation.takesAdc) {
        if (const auto adc = ReadInteger(valueText))
            return *adc;
        UsageError(QStringLiteral("'%1' is not an integer ADC value")
                       .arg(QString::fromStdString(valueText)));
        return std::nullopt;
    }
    // The separator is '.' in any region, so that a script works the same everywhere; only the R/T
    // file follows the regional setting.
    if (const auto number = ReadDecimalNumber(valueText, '.'))
        return number;
    UsageError(QStringLiteral("'%1' is not a number").arg(QString::fromStdString(valueText)));
    return std::nullopt;
}

int Convert(const ThermistorModel& model, const Operation& operation, const std::string& valueText,
            long double value) {
    const auto result = operation.run(model, value);
    if (!result) {
        // The value is repeated as the user typed it, not as it was parsed.
        std::cerr << "zavo-cli: " << operation.name << ' ' << valueText
                  << " has no result: " << operation.noResult << '\n';
        return ExitFailure;
    }
    PrintOut(QString::fromStdString(*result + '\n'));
    return 0;
}

// The R/T file is read with the regional separator, as the window reads it.
char RegionalDecimalSeparator() {
    const QString point = QLocale::system().decimalPoint();
    // The model takes the separator as one char, so a longer or non-ASCII one cannot be passed on
    // and '.' is used.
    if (point.size() == 1 && point.at(0).unicode() < 0x80)
        return static_cast<char>(point.at(0).unicode());
    return '.';
}

} // namespace

bool LoadThermistor(ThermistorModel& model, const std::optional<QString>& file) {
    std::optional<std::string> thermistorFile;
    if (file)
        thermistorFile = QFile::encodeName(*file).toStdString();
    std::string fileName;
    if (thermistorFile) {
        // A file named on the command line is the user's; never write a default in its place.
        std::error_code ec;
        // Only a missing file is stopped here. Other trouble, such as a file that cannot be
        // opened, is left to LoadThermistorTable; the error_code overload keeps status() from
        // throwing.
        if (std::filesystem::status(*thermistorFile, ec).type() ==
            std::filesystem::file_type::not_found) {
            std::cerr << "zavo-cli: cannot read " << *thermistorFile << ": "
                      << std::make_error_code(std::errc::no_such_file_or_directory).message()
                      << '\n';
            return false;
        }
        fileName = *thermistorFile;
    } else {
        fileName = QFile::encodeName(ProgramFolder() + "thermistor.txt").toStdString();
    }
    // Set before loading, since the numbers in the file are read with it.
    model.SetDecimalSeparator(RegionalDecimalSeparator());
    if (!model.LoadThermistorTable(fileName)) {
        std::cerr
            << "Please fix the R/T data file (thermistor.txt) and try running program again\n";
        return false;
    }
    return true;
}

int RunTable(const QStringList& positional, const std::optional<QString>& thermistorFile) {
    // positional[0] is the command itself, so "no arguments" means a size of 1, and convert with
    // its two arguments a size of 3.
    if (positional.size() != 1)
        return UsageError(QStringLiteral("table takes no further arguments"));
    ThermistorModel model;
    if (!LoadThermistor(model, thermistorFile))
        return ExitFailure;
    return PrintTable(model);
}

int RunConvert(const QStringList& positional, const std::optional<QString>& thermistorFile) {
    if (positional.size() != 3)
        return UsageError(QStringLiteral("convert needs OPERATION and VALUE"));
    const std::string name = positional[1].toStdString();
    const std::string valueText = positional[2].toStdString();
    // The operation and value are checked before the model is loaded, so a mistyped command
    // neither reads nor creates thermistor.txt.
    const Operation* operation = FindOperation(name);
    if (!operation)
        return UsageError(QStringLiteral("unknown operation %1").arg(positional[1]));
    const auto value = ReadValue(*operation, valueText);
    // ReadValue has already reported the problem, so only the code is returned.
    if (!value)
        return ExitUsage;
    ThermistorModel model;
    if (!LoadThermistor(model, thermistorFile))
        return ExitFailure;
    return Convert(model, *operation, valueText, *value);
}
