#pragma once

#include "core/link/protocol.h"
#include "core/link/record_fields.h"

#include <QString>
#include <cstdint>
#include <optional>

class ThermistorModel;

// The parameter editor's rules: what a typed number is, the ranges and the order of the
// setpoints, what the board may hold, and how typed values become the record written. The
// window's editor and every other program that writes parameters use these, so that a value is
// taken or refused alike wherever it is typed. Temperatures become ADC values, and back, through
// the owner's thermistor model.

// The short-cycle time the editor takes, in seconds.
constexpr double ShortCycleMinSeconds = 0;
constexpr double ShortCycleMaxSeconds = 3000;
// What a short-cycle box without a number stands for: a step puts it there, a write sends it.
constexpr double DefaultShortCycleSeconds = 5;

// Which decimal separators a number may use: the window's boxes take the regional one only
// (every number the window writes passes its own check); text from scripts and other programs
// may also use '.' whatever the locale.
enum class DecimalSeparators { Regional, RegionalOrPoint };

// The result of the number and range check.
struct NumberCheck {
    // The window's range check codes; callers test for 0, for any code above 0, or for one code.
    enum class Result { InRange = 0, NoNumber = 1, Below = 2, Above = 3 };
    Result result = Result::NoNumber;
    double value = 0;
    // Digits and separators that are still no number ("1.2.3"): the general error report. The
    // result is then NoNumber.
    bool conversionError = false;
};

// The number and range check: blanks and control characters at the ends are ignored, one sign
// may lead, then only digits and separators; a text without digits (".") reads as 0. Above wins
// when min > max. Both bounds are inclusive.
NumberCheck CheckNumberRange(const QString& text, double min, double max,
                             DecimalSeparators separators = DecimalSeparators::RegionalOrPoint);

// "Value must be between -25°C and 100°C" or the Fahrenheit one.
QString TemperatureRangeMessage(bool fahrenheit);
// "Time must be between 0 and 3000 seconds".
QString ShortCycleRangeMessage();
// "Temperature 1 must be less than Temperature 2".
QString SetpointOrderMessage();
// The general error report's text for digits and points that are still no number.
QString ConversionErrorMessage(const QString& text);
// A value given for a number field that is none, the field named as the transport names it:
// `--t1 takes a number, and "abc" is not one`.
QString NoNumberMessage(Field field, const QString& text, FieldNaming naming);
// A number outside its range: the field, then the editor's range message
// (`--t1: Value must be between -25°C and 100°C`).
QString FieldRangeMessage(Field field, bool fahrenheit, FieldNaming naming);

// The order check: Temperature 1 strictly below Temperature 2, in one unit or in ADC values.
inline bool SetpointsInOrder(double t1, double t2) {
    return t1 < t2;
}

// True for an ADC value the board's setpoints may hold: one the readings can show (72 to 961).
bool StorableSetpointAdc(int adc);

// A temperature in the unit to the ADC value written for it: in °F through its one-decimal
// Celsius form, as the window converts its boxes; colder than the table's coldest entry gives the
// coldest ADC value.
uint16_t SetpointAdc(const ThermistorModel& model, double value, bool fahrenheit);
// A setpoint box's text in the unit to the ADC value the window's write sends: in °F a text that
// the range check refuses counts as 0 °C; in °C a text that is no number (the regional separator
// or '.') counts as 0 °C. nullopt in °F for digits and points that are still no number, which end
// the write with the general error report.
std::optional<uint16_t> SetpointAdc(const ThermistorModel& model, const QString& text,
                                    bool fahrenheit);
// A setpoint given in range to the ADC value a write stores for it: SetpointAdc's, moved one step
// inward where the table's nearest entry reads back outside the range (-25 °C is nearest to
// -25.1 °C), so that what is stored may be written again.
uint16_t StoredSetpointAdc(const ThermistorModel& model, double value, bool fahrenheit);
// The record's short-cycle field for the short-cycle box as the window's write sends it: lockout
// (0xFFFF) when set, else the number in tenths, a text that is no number counting as
// DefaultShortCycleSeconds. Not range-checked: the editor's checks run while the user types.
uint16_t ShortCycleField(const QString& text, bool lockout);

// What a write changes; unset fields keep the board's value. Numbers are texts as typed.
struct ParameterChanges {
    std::optional<QString> t1;
    std::optional<QString> t2;
    std::optional<QString> time; // the short-cycle time in seconds
    std::optional<bool> lockout;
    std::optional<uint8_t> mode;
};

// Each number given, checked alone, without the board's record: a number (the regional
// separator or '.'), then within its range. On a refusal returns false with the message of the
// first fault in *error, naming the field as `naming` does: every text that is no number first
// (digits and points that are still none included), then t1, t2 and the time in turn. A write
// that passes may still be refused by ApplyChanges.
bool CheckChanges(const ParameterChanges& changes, bool fahrenheit, FieldNaming naming,
                  QString* error);

// The stored-value check of setpoints given: each storable, and Temperature 1 below Temperature 2
// as the board will hold them (what counts is the record, not what was typed). On a refusal
// returns false with a message that names the stored values in the unit.
bool CheckStoredSetpoints(const ThermistorModel& model, const ParameterRecord& record, bool t1Given,
                          bool t2Given, bool fahrenheit, QString* error);

// The record to write: the board's record with the changes, checked by the editor's rules.
// CheckChanges first; then the setpoints in order (the ones given, against the board's for the
// others), turned into ADC values as the window's write does, and checked as they will be stored;
// then the short-cycle time against the lockout. Values not given keep the board's bytes; a
// lockout turned off with no time gives DefaultShortCycleSeconds. A setpoint at an end of the
// range whose nearest ADC value reads back outside it takes the next one inward, so that what is
// stored may be written again. On a refusal returns nullopt with the message in *error, fields
// named as `naming` does. Changes merged from several writes are checked as one write.
std::optional<ParameterRecord> ApplyChanges(const ThermistorModel& model,
                                            const ParameterRecord& current,
                                            const ParameterChanges& changes, bool fahrenheit,
                                            FieldNaming naming, QString* error);
