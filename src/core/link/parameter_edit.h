#pragma once

#include "core/link/protocol.h"

#include <QString>
#include <optional>

// The parameter editor's rules and messages, for values given on the command line.

// The editor's number check: blanks and control characters at the ends are ignored, one sign
// may lead, then only digits and one decimal separator ('.' or the regional one).
struct NumberCheck {
    enum class Result { InRange = 0, NoNumber = 1, Below = 2, Above = 3 };
    Result result = Result::NoNumber;
    double value = 0;
    // Digits and separators that are still no number ("1.2.3"): the general error report.
    bool conversionError = false;
};
NumberCheck CheckNumberRange(const QString& text, double min, double max);

// "Value must be between -25°C and 100°C" or the Fahrenheit one.
QString TemperatureRangeMessage(bool fahrenheit);

// What a write changes; unset fields keep the board's value.
struct ParameterChanges {
    std::optional<QString> t1;
    std::optional<QString> t2;
    std::optional<QString> time;
    std::optional<bool> lockout;
    std::optional<uint8_t> mode;
};

// The record to write: the board's record with the changes, checked by the editor's rules.
// Setpoints given are turned into ADC values as the window's Write does (in °F through the
// one-decimal Celsius text); values not given keep the board's bytes. On a refusal returns
// nullopt with the editor's message (or the reason) in *error. Setpoints given are then checked
// as they will be stored: Temperature 1 below Temperature 2 in ADC values, and each inside the
// range the window can show (ADC 72 to 961); a refusal names the stored values.
std::optional<ParameterRecord> ApplyChanges(const ParameterRecord& current,
                                            const ParameterChanges& changes, bool fahrenheit,
                                            QString* error);

// Each value given checked alone, before any record is read: a number, inside its range. False
// with the editor's message in *error. ApplyChanges checks everything again with the record.
bool CheckChanges(const ParameterChanges& changes, bool fahrenheit, QString* error);
