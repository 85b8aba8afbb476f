#pragma once

#include <QString>
#include <optional>

// A reading and the setpoints as the main window shows them, for every client.

constexpr int HighestWiringFaultAdc = 4;
constexpr int LowestSetpointAdc = 72;
constexpr int HighestSetpointAdc = 961;

// The reading in °C; nullopt for a wiring fault (0 to 4), a value above 1024, or no table entry.
std::optional<long double> ReadingCelsius(int adc);
long double CelsiusToFahrenheit(long double celsius);
// The temperature label: "Wiring Error", "N/A", or the one-decimal temperature with "°C"/"°F".
QString TemperatureCaption(int adc, bool fahrenheit);
// A setpoint in one-decimal form without unit; "0.0" for an ADC value outside 72..961.
QString SetpointText(int adc, bool fahrenheit);
