#include "core/link/parameter_edit.h"

#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"

#include <charconv>
#include <limits>
#include <string>

namespace {
constexpr double CelsiusMin = -25, CelsiusMax = 100;
constexpr double FahrenheitMin = -13, FahrenheitMax = 212;
constexpr double ShortCycleMin = 0, ShortCycleMax = 3000;
constexpr double DefaultShortCycleSeconds = 5;

bool IsSeparator(QChar c) {
    return c == QLatin1Char('.') || c == DecimalSeparator();
}

double OneDecimalValue(long double value) {
    const std::string text = OneDecimalAscii(value, '.');
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// The window's Write: a Celsius number to its ADC value; colder than the table's coldest
// entry gives the coldest ADC value.
uint16_t SetpointAdc(double celsius) {
    return static_cast<uint16_t>(TemperatureToAdc(celsius).value_or(1));
}

QString StoredText(int adc, bool fahrenheit) {
    return SetpointText(adc, fahrenheit) +
           (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
}

// Typed values that pass the editor's checks may still meet in one ADC step, or leave the
// range the window can show: what counts is what the board will hold.
bool CheckStoredSetpoints(const ParameterRecord& record, const ParameterChanges& changes,
                          bool fahrenheit, QString* error) {
    const uint16_t adcs[2] = {record.Setpoint1, record.Setpoint2};
    const bool given[2] = {changes.t1.has_value(), changes.t2.has_value()};
    for (int i = 0; i < 2; ++i) {
        if (given[i] && (adcs[i] < LowestSetpointAdc || adcs[i] > HighestSetpointAdc)) {
            *error =
                QStringLiteral("Temperature %1 would be stored as ADC %2, outside the %3 to %4 "
                               "the board's readings can show (ADC %5 to %6)")
                    .arg(i + 1)
                    .arg(adcs[i])
                    .arg(StoredText(LowestSetpointAdc, fahrenheit),
                         StoredText(HighestSetpointAdc, fahrenheit))
                    .arg(LowestSetpointAdc)
                    .arg(HighestSetpointAdc);
            return false;
        }
    }
    if (adcs[0] >= adcs[1]) {
        *error = QStringLiteral("Temperature 1 and Temperature 2 would be stored as %1 and %2 (ADC "
                                "%3 and %4): Temperature 1 must be less than Temperature 2 as "
                                "stored")
                     .arg(StoredText(adcs[0], fahrenheit), StoredText(adcs[1], fahrenheit))
                     .arg(adcs[0])
                     .arg(adcs[1]);
        return false;
    }
    return true;
}
} // namespace

NumberCheck CheckNumberRange(const QString& text, double min, double max) {
    NumberCheck check;
    const QString trimmed = TrimControls(text);
    QStringView body(trimmed);
    const bool negative = body.startsWith(u'-');
    if (negative || body.startsWith(u'+'))
        body = body.mid(1);
    if (body.isEmpty())
        return check;
    std::string whole;
    std::string fraction;
    int separators = 0;
    for (QChar c : body) {
        if (IsSeparator(c))
            ++separators;
        else if (c >= u'0' && c <= u'9')
            (separators ? fraction : whole) += char(c.unicode());
        else
            return check;
    }
    if (separators > 1) {
        check.conversionError = true;
        return check;
    }
    check.value = DecimalValue(whole, fraction) * (negative ? -1 : 1);
    if (check.value > max)
        check.result = NumberCheck::Result::Above;
    else if (check.value < min)
        check.result = NumberCheck::Result::Below;
    else
        check.result = NumberCheck::Result::InRange;
    return check;
}

QString TemperatureRangeMessage(bool fahrenheit) {
    return fahrenheit ? QStringLiteral("Value must be between -13°F and 212°F")
                      : QStringLiteral("Value must be between -25°C and 100°C");
}

std::optional<ParameterRecord> ApplyChanges(const ParameterRecord& current,
                                            const ParameterChanges& changes, bool fahrenheit,
                                            QString* error) {
    const double min = fahrenheit ? FahrenheitMin : CelsiusMin;
    const double max = fahrenheit ? FahrenheitMax : CelsiusMax;
    ParameterRecord record = current;

    // The setpoints as the window's boxes would hold them, and each checked as leaving its box.
    double setpoints[2] = {};
    const std::optional<QString>* given[2] = {&changes.t1, &changes.t2};
    const uint16_t adcs[2] = {current.Setpoint1, current.Setpoint2};
    for (int i = 0; i < 2; ++i) {
        const QString text = given[i]->value_or(SetpointText(adcs[i], fahrenheit));
        const NumberCheck check = CheckNumberRange(text, min, max);
        if (check.conversionError) {
            *error = QStringLiteral("'%1' is not a valid floating point value").arg(text);
            return std::nullopt;
        }
        if (given[i]->has_value() && check.result != NumberCheck::Result::InRange) {
            *error = TemperatureRangeMessage(fahrenheit);
            return std::nullopt;
        }
        setpoints[i] = check.value;
    }
    if ((changes.t1 || changes.t2) && setpoints[0] >= setpoints[1]) {
        *error = QStringLiteral("Temperature 1 must be less than Temperature 2");
        return std::nullopt;
    }
    for (int i = 0; i < 2; ++i) {
        if (!given[i]->has_value())
            continue;
        // In °F the window converts the text to its one-decimal Celsius form first.
        const double celsius =
            fahrenheit ? OneDecimalValue(FahrenheitToCelsius(setpoints[i])) : setpoints[i];
        (i == 0 ? record.Setpoint1 : record.Setpoint2) = SetpointAdc(celsius);
    }
    if ((changes.t1 || changes.t2) && !CheckStoredSetpoints(record, changes, fahrenheit, error))
        return std::nullopt;

    const bool lockoutBefore = current.ShortCycle == LockoutTime;
    const bool lockout = changes.lockout.value_or(lockoutBefore);
    if (changes.time) {
        const NumberCheck check = CheckNumberRange(*changes.time, ShortCycleMin, ShortCycleMax);
        if (check.conversionError) {
            *error = QStringLiteral("'%1' is not a valid floating point value").arg(*changes.time);
            return std::nullopt;
        }
        if (check.result != NumberCheck::Result::InRange) {
            *error = QStringLiteral("Time must be between 0 and 3000 seconds");
            return std::nullopt;
        }
        if (lockout) {
            *error = changes.lockout
                         ? QStringLiteral("--time has no effect with --lockout on")
                         : QStringLiteral("the board's lockout is on: add --lockout off to set "
                                          "a short-cycle time");
            return std::nullopt;
        }
        record.ShortCycle = ShortCycleTenths(check.value);
    } else if (lockout) {
        record.ShortCycle = LockoutTime;
    } else if (lockoutBefore) {
        // Lockout turned off with no time: the window sends 5 s for a box without a number.
        record.ShortCycle = ShortCycleTenths(DefaultShortCycleSeconds);
    }
    if (changes.mode)
        record.Mode = *changes.mode;
    return record;
}

bool CheckChanges(const ParameterChanges& changes, bool fahrenheit, QString* error) {
    const double min = fahrenheit ? FahrenheitMin : CelsiusMin;
    const double max = fahrenheit ? FahrenheitMax : CelsiusMax;
    for (const std::optional<QString>* given : {&changes.t1, &changes.t2, &changes.time}) {
        if (!given->has_value())
            continue;
        const bool time = given == &changes.time;
        const NumberCheck check =
            CheckNumberRange(**given, time ? ShortCycleMin : min, time ? ShortCycleMax : max);
        if (check.conversionError) {
            *error = QStringLiteral("'%1' is not a valid floating point value").arg(**given);
            return false;
        }
        if (check.result != NumberCheck::Result::InRange) {
            *error = time ? QStringLiteral("Time must be between 0 and 3000 seconds")
                          : TemperatureRangeMessage(fahrenheit);
            return false;
        }
    }
    return true;
}
