#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

class ThermistorModel;
struct ParameterRecord;

// A reading and the setpoints as the main window shows them, for every client, converted by the
// owner's thermistor model.

constexpr int HighestWiringFaultAdc = 4;
constexpr int LowestSetpointAdc = 72;
constexpr int HighestSetpointAdc = 961;

// The reading in °C; nullopt for a wiring fault (0 to 4), a value above 1024, or no table entry.
std::optional<long double> ReadingCelsius(const ThermistorModel& model, int adc);
long double CelsiusToFahrenheit(long double celsius);
long double FahrenheitToCelsius(long double fahrenheit);
// A temperature in °C in the unit shown: unchanged, or in °F.
long double CelsiusInUnit(long double celsius, bool fahrenheit);
// The settable temperature range of the unit: -25 to 100 °C, -13 to 212 °F.
struct TemperatureRange {
    double min;
    double max;
};
inline constexpr TemperatureRange CelsiusLimits{-25.0, 100.0};
inline constexpr TemperatureRange FahrenheitLimits{-13.0, 212.0};
TemperatureRange TemperatureLimits(bool fahrenheit);
// The thermometer's end captions: "-25°C" and "100°C", or "-12°F" and "212°F" (in °F its
// scale's low end is -12, not the settable -13).
struct ThermometerEnds {
    QString low;
    QString high;
};
ThermometerEnds ThermometerEndCaptions(bool fahrenheit);
// The temperature label's texts when it shows no temperature: a wiring fault (a reading of 0 to
// 4), a silent board, no reading at all. A log holds them as they stand.
inline constexpr char WiringErrorText[] = "Wiring Error";
inline constexpr char TimeoutText[] = "Timeout";
inline constexpr char NoReadingText[] = "N/A";
// The temperature label: "Wiring Error", "N/A", or the one-decimal temperature with "°C"/"°F".
QString TemperatureCaption(const ThermistorModel& model, int adc, bool fahrenheit);
// A setpoint in one-decimal form without unit; "0.0" for an ADC value outside 72..961.
QString SetpointText(const ThermistorModel& model, int adc, bool fahrenheit);

// A record the board should never hold, as a half-written command may leave: false for a mode
// code above 4 or a setpoint outside the ADC values shown (72 to 961).
bool RecordValid(const ParameterRecord& record);
// The raw values of such a record, for its notices: "setpoints ADC 430 and 314, mode code 100".
QString RecordRawValues(const ParameterRecord& record);
// The notice that the board holds such a record, whole, without a full stop.
QString InvalidRecordNotice(const ParameterRecord& record);
// The short form of that notice, where the link state would stand.
QString InvalidRecordCaption();

// The mode box's captions in item order: "Range (ON)", "Range (OFF)", "Setpoint (Heating)",
// "Setpoint (Cooling)", "Manual".
QStringList ModeItemCaptions();
// The caption of the Range (OFF) item on hardware 1.minor: lengthened on 1.1 and 1.2, which
// lack the mode; nullopt on 1.0, which leaves the caption as it was.
std::optional<QString> RangeOffCaption(int hardwareMinor);
// The board mode code of a mode caption as a log holds it (any Range (OFF) caption); -1 for
// a text that is no mode caption.
int ModeCodeFromCaption(QByteArrayView caption);
