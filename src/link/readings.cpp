/*
 * Converts ADC values into the temperature texts of the main window, looking up Celsius first and
 * converting to Fahrenheit last.
 */
#include "link/readings.h"

#include "platform/number_format.h"
#include "thermistor/thermistor_unit.h"

namespace {
constexpr int HighestAdc = 1024;
} // namespace

std::optional<long double> ReadingCelsius(int adc) {
    // A 10-bit converter cannot report more than 1024; such a reading has no temperature.
    if (adc <= HighestWiringFaultAdc || adc > HighestAdc)
        return std::nullopt;
    return AdcToTemperature(adc);
}

long double CelsiusToFahrenheit(long double celsius) {
    // Computed in long double, so 9 / 5 loses nothing: 25 gives 77.
    return celsius * 9 / 5 + 32;
}

QString TemperatureCaption(int adc, bool fahrenheit) {
    // Tested first because ReadingCelsius also returns nullopt here: 4 reads "Wiring Error", but
    // 1025 reads "N/A".
    if (adc <= HighestWiringFaultAdc)
        return QStringLiteral("Wiring Error");
    const std::optional<long double> celsius = ReadingCelsius(adc);
    if (!celsius)
        return QStringLiteral("N/A");
    return FormatOneDecimal(fahrenheit ? CelsiusToFahrenheit(*celsius) : *celsius) +
           (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
}

QString SetpointText(int adc, bool fahrenheit) {
    // Returns before the unit conversion, so the text is zero in Fahrenheit too, not 32.
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return FormatOneDecimal(0);
    const long double celsius = AdcToTemperature(adc).value_or(0);
    return FormatOneDecimal(fahrenheit ? CelsiusToFahrenheit(celsius) : celsius);
}
