/*
 * Converts ADC values to temperatures and captions, judges whether a record is valid, and maps
 * mode captions to board codes. Temperatures are worked out in °C by the thermistor model and
 * changed to °F only as the last step before formatting. Readings and setpoints have separate ADC
 * limits: a reading may lie between 5 and 1024, a setpoint between 72 and 961. Mode captions are
 * stored in item order, which differs from the board's code order, so codes are reached through
 * ModeCodeFromItem.
 */
#include "core/link/readings.h"

#include "core/link/protocol.h"

#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"

namespace {
constexpr int HighestAdc = 1024;
constexpr int HighestModeCode = 4;
// In item order. Plain ASCII: a log holds them as they stand.
constexpr const char* ModeCaptions[] = {"Range (ON)", "Range (OFF)", "Setpoint (Heating)",
                                        "Setpoint (Cooling)", "Manual"};
} // namespace

std::optional<long double> ReadingCelsius(const ThermistorModel& model, int adc) {
    // A 10-bit converter cannot report more than 1024; such a reading has no temperature.
    if (adc <= HighestWiringFaultAdc || adc > HighestAdc)
        return std::nullopt;
    return model.AdcToTemperature(adc);
}

long double CelsiusToFahrenheit(long double celsius) {
    // Multiplying first keeps the arithmetic in long double; 9 / 5 alone would be the integer 1.
    // -25 °C gives -45 + 32 = -13 °F, the lower Fahrenheit limit.
    return celsius * 9 / 5 + 32;
}

long double FahrenheitToCelsius(long double fahrenheit) {
    return (fahrenheit - 32) * 5 / 9;
}

long double CelsiusInUnit(long double celsius, bool fahrenheit) {
    return fahrenheit ? CelsiusToFahrenheit(celsius) : celsius;
}

TemperatureRange TemperatureLimits(bool fahrenheit) {
    return fahrenheit ? FahrenheitLimits : CelsiusLimits;
}

ThermometerEnds ThermometerEndCaptions(bool fahrenheit) {
    if (fahrenheit)
        return {QStringLiteral("-12°F"),
                QString::number(FahrenheitLimits.max) + QStringLiteral("°F")};
    return {QString::number(CelsiusLimits.min) + QStringLiteral("°C"),
            QString::number(CelsiusLimits.max) + QStringLiteral("°C")};
}

QString TemperatureCaption(const ThermistorModel& model, int adc, bool fahrenheit) {
    // Tested first because ReadingCelsius returns nothing for a wiring fault too: 3 gives Wiring
    // Error, 1025 gives N/A.
    if (adc <= HighestWiringFaultAdc)
        return QString::fromLatin1(WiringErrorText);
    const std::optional<long double> celsius = ReadingCelsius(model, adc);
    if (!celsius)
        return QString::fromLatin1(NoReadingText);
    return FormatOneDecimal(CelsiusInUnit(*celsius, fahrenheit)) +
           (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
}

QString SetpointText(const ThermistorModel& model, int adc, bool fahrenheit) {
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return FormatOneDecimal(0);
    // Within the limits but without a table entry the setpoint counts as 0 °C, which shows as 32
    // in °F.
    const long double celsius = model.AdcToTemperature(adc).value_or(0);
    return FormatOneDecimal(CelsiusInUnit(celsius, fahrenheit));
}

// The short-cycle field is not tested, since each of its 16-bit values is a time or the lockout;
// the order of the setpoints is not tested either.
bool RecordValid(const ParameterRecord& record) {
    const auto shown = [](int adc) {
        return adc >= LowestSetpointAdc && adc <= HighestSetpointAdc;
    };
    return record.Mode <= HighestModeCode && shown(record.Setpoint1) && shown(record.Setpoint2);
}

QString RecordRawValues(const ParameterRecord& record) {
    return QStringLiteral("setpoints ADC %1 and %2, mode code %3")
        .arg(record.Setpoint1)
        .arg(record.Setpoint2)
        .arg(record.Mode);
}

QString InvalidRecordNotice(const ParameterRecord& record) {
    return QStringLiteral("The board holds a record that is not valid (%1)")
        .arg(RecordRawValues(record));
}

QString InvalidRecordCaption() {
    return QStringLiteral("Record not valid");
}

QStringList ModeItemCaptions() {
    QStringList captions;
    for (const char* caption : ModeCaptions)
        captions << QString::fromLatin1(caption);
    return captions;
}

std::optional<QString> RangeOffCaption(int hardwareMinor) {
    if (hardwareMinor == 0)
        return std::nullopt;
    // Minor versions 1 and 2 get the long caption; from 3 on the plain one is returned.
    if (hardwareMinor <= 2)
        return QStringLiteral("Range (OFF) -- Requires HW. Ver >= 1.3");
    return QString::fromLatin1(ModeCaptions[RangeOffItem]);
}

int ModeCodeFromCaption(QByteArrayView caption) {
    // Older hardware lengthens the Range (OFF) caption.
    if (caption.startsWith("Range (OFF) -- "))
        return ModeCodeFromItem(RangeOffItem);
    // The position found is an item, not a code: Setpoint (Heating) is item 2 but board code 1.
    for (int item = 0; item < int(std::size(ModeCaptions)); ++item)
        if (caption == ModeCaptions[item])
            return ModeCodeFromItem(item);
    return -1;
}
