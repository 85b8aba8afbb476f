#pragma once

#include <QChar>
#include <QString>
#include <optional>
#include <string>

// The one-decimal form: fixed point, exactly one decimal, halves rounded away from zero
// (0.25 gives 0.3, -0.25 gives -0.3), no thousands separator, never "-0.0".
// The value is first taken to 15 significant digits, so a decimal such as 0.15 that has no
// exact binary form still rounds as written. Non-finite values give "N/A".
std::string OneDecimalAscii(long double value, char decimalSeparator = '.');

// The same with the regional decimal separator (DecimalSeparator()) unless one is given.
QString FormatOneDecimal(long double value);
QString FormatOneDecimal(long double value, QChar decimalSeparator);

// A whole number: decimal digits with at most one minus sign in front, within 32 bits.
// Anything else (blanks, "+", a point, an empty text) gives nullopt.
std::optional<int> ParseWholeNumber(const QString& text);

// The text without the blanks and control characters (code 32 and below) at either end, as a
// number check trims what the user typed.
QString TrimControls(const QString& text);

// The number of a whole part and a fraction given as decimal digits (either may be empty):
// 0 for no digits, infinity when too large for a double.
double DecimalValue(const std::string& whole, const std::string& fraction);
