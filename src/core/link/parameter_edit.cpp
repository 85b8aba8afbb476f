/*
 * Turns typed setpoints, short-cycle time, lockout and mode into a parameter record, refusing what
 * the board could not store or show. ApplyChanges runs the whole path: CheckChanges tests the
 * texts, the setpoints are compared as temperatures, StoredSetpointAdc converts the given ones,
 * and CheckStoredSetpoints tests the resulting ADC values again. Temperatures are thus judged
 * twice, since rounding to an ADC value can move them. The functions keep no state between calls;
 * a refusal comes back as false or nullopt with its message in the caller's error string.
 */
#include "core/link/parameter_edit.h"

#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"

#include <QLocale>
#include <charconv>
#include <limits>
#include <string>

namespace {
// Used as both bounds when a number is wanted whatever its size, so that no finite value counts as
// out of range.
constexpr double Unbounded = std::numeric_limits<double>::infinity();

QString UnitSuffix(bool fahrenheit) {
    return fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C");
}

// Where the regional separator is itself a point, both settings accept the same texts.
bool IsSeparator(QChar c, DecimalSeparators separators) {
    return c == DecimalSeparator() ||
           (separators == DecimalSeparators::RegionalOrPoint && c == QLatin1Char('.'));
}

// The window's reading of a number it wrote (regional separator) or the editor admitted ('.').
std::optional<double> ReadNumber(const QString& text) {
    bool ok = false;
    QLocale regional;
    // Without this a locale that groups with points would read "1.500" as 1500. With it the
    // regional reading fails and the C locale below reads 1.5.
    regional.setNumberOptions(QLocale::RejectGroupSeparator);
    double value = regional.toDouble(text, &ok);
    if (!ok) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        value = c.toDouble(text, &ok);
    }
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The Celsius value of a one-decimal text: what the window's °F box becomes before it is sent.
double OneDecimalValue(long double value) {
    // The value goes through its printed digits, so the result is the double nearest to that
    // decimal text and compares equal to a limit typed the same way. Text that cannot be parsed
    // would leave 0.
    const std::string text = OneDecimalAscii(value, '.');
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

uint16_t CelsiusSetpointAdc(const ThermistorModel& model, double celsius) {
    // Colder than the table's coldest entry: its coldest ADC value, as hotter ones get 970.
    return static_cast<uint16_t>(model.TemperatureToAdc(celsius).value_or(1));
}

QString StoredText(const ThermistorModel& model, int adc, bool fahrenheit) {
    return SetpointText(model, adc, fahrenheit) + UnitSuffix(fahrenheit);
}

// Points at an optional inside the caller's ParameterChanges, so a NumberField must not outlive
// it.
struct NumberField {
    Field field;
    const std::optional<QString>* text;
    double min, max;
};

// Keeps a setpoint from reading outside the temperature limits once stored, by moving it at most
// one ADC step. For ADC 200 it tries 200, then 201, then 199, and takes the first that is storable
// and whose one-decimal reading lies within the limits, ends included.
uint16_t InsideTheRange(const ThermistorModel& model, uint16_t adc, bool fahrenheit) {
    const TemperatureRange limits = TemperatureLimits(fahrenheit);
    const auto readsInside = [&](int candidate) {
        // Also turns away neighbours beyond the storable ends, before they are looked up or
        // narrowed to 16 bits.
        if (!StorableSetpointAdc(candidate))
            return false;
        const double shown = OneDecimalValue(
            CelsiusInUnit(model.AdcToTemperature(candidate).value_or(0), fahrenheit));
        return shown >= limits.min && shown <= limits.max;
    };
    if (readsInside(adc))
        return adc;
    for (const int step : {1, -1})
        if (readsInside(adc + step))
            return uint16_t(adc + step);
    // Neither neighbour fits: the value goes back unchanged, and a caller that needs it storable
    // has to check that itself.
    return adc;
}
} // namespace

// Splits the text into digits before and after the separator and compares the value with the
// bounds, both inclusive. "-12.5" gives whole "12", fraction "5" and the value -12.5. Empty text,
// a lone sign or a foreign character returns the result as it was constructed, with no value read.
NumberCheck CheckNumberRange(const QString& text, double min, double max,
                             DecimalSeparators separators) {
    NumberCheck check;
    const QString trimmed = TrimControls(text);
    QStringView body(trimmed);
    const bool negative = body.startsWith(u'-');
    // One sign at most is removed; in "--5" the second one reaches the loop and ends it as a
    // foreign character.
    if (negative || body.startsWith(u'+'))
        body = body.mid(1);
    if (body.isEmpty())
        return check;
    std::string whole;
    std::string fraction;
    int separatorCount = 0;
    for (QChar c : body) {
        if (IsSeparator(c, separators))
            ++separatorCount;
        else if (c >= u'0' && c <= u'9')
            (separatorCount ? fraction : whole) += char(c.unicode());
        else
            return check;
    }
    // Tested only after the loop, so "1.2.3" is a conversion error, while a text that also holds a
    // letter has already returned as no number.
    if (separatorCount > 1) {
        check.conversionError = true;
        return check;
    }
    // Set before the range test, so callers can use the value of an out-of-range number, as
    // ApplyChanges does with bounds that don't matter.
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
    const TemperatureRange range = TemperatureLimits(fahrenheit);
    return QStringLiteral("Value must be between %1%3 and %2%3")
        .arg(QString::number(range.min), QString::number(range.max), UnitSuffix(fahrenheit));
}

QString ShortCycleRangeMessage() {
    return QStringLiteral("Time must be between %1 and %2 seconds")
        .arg(QString::number(ShortCycleMinSeconds), QString::number(ShortCycleMaxSeconds));
}

QString SetpointOrderMessage() {
    return QStringLiteral("Temperature 1 must be less than Temperature 2");
}

QString ConversionErrorMessage(const QString& text) {
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

QString NoNumberMessage(Field field, const QString& text, FieldNaming naming) {
    return QStringLiteral("%1 takes a number, and \"%2\" is not one")
        .arg(FieldName(field, naming), text);
}

// The unit matters for the two temperatures only; the short-cycle message ignores it.
QString FieldRangeMessage(Field field, bool fahrenheit, FieldNaming naming) {
    const QString message =
        field == Field::ShortCycle ? ShortCycleRangeMessage() : TemperatureRangeMessage(fahrenheit);
    return FieldName(field, naming) + QStringLiteral(": ") + message;
}

// Takes an int so that a candidate one step beyond the 16-bit range can still be tested.
bool StorableSetpointAdc(int adc) {
    return adc >= LowestSetpointAdc && adc <= HighestSetpointAdc;
}

uint16_t SetpointAdc(const ThermistorModel& model, double value, bool fahrenheit) {
    return CelsiusSetpointAdc(model,
                              fahrenheit ? OneDecimalValue(FahrenheitToCelsius(value)) : value);
}

// Here unreadable text is not refused but becomes 0 °C, and so does a Fahrenheit value outside the
// limits. Only a Fahrenheit text with more than one separator gives nullopt. Celsius text is not
// checked against the limits.
std::optional<uint16_t> SetpointAdc(const ThermistorModel& model, const QString& text,
                                    bool fahrenheit) {
    if (!fahrenheit)
        return CelsiusSetpointAdc(model, ReadNumber(text).value_or(0));
    const TemperatureRange range = TemperatureLimits(true);
    const NumberCheck check =
        CheckNumberRange(text, range.min, range.max, DecimalSeparators::Regional);
    if (check.conversionError)
        return std::nullopt;
    if (check.result != NumberCheck::Result::InRange)
        return CelsiusSetpointAdc(model, 0);
    return SetpointAdc(model, check.value, true);
}

// The conversion for values that will be written: as SetpointAdc, then nudged if the stored value
// would read outside the limits.
uint16_t StoredSetpointAdc(const ThermistorModel& model, double value, bool fahrenheit) {
    return InsideTheRange(model, SetpointAdc(model, value, fahrenheit), fahrenheit);
}

// With lockout on the text is not read at all, since the lockout is itself a value of this field.
// Otherwise unreadable text gives the default time.
uint16_t ShortCycleField(const QString& text, bool lockout) {
    return lockout ? LockoutTime
                   : ShortCycleTenths(ReadNumber(text).value_or(DefaultShortCycleSeconds));
}

// Fields without a text are skipped. The error string is written only when false is returned, and
// names the first failing field in the order of the table below.
bool CheckChanges(const ParameterChanges& changes, bool fahrenheit, FieldNaming naming,
                  QString* error) {
    const TemperatureRange temperatures = TemperatureLimits(fahrenheit);
    const NumberField fields[] = {
        {Field::T1, &changes.t1, temperatures.min, temperatures.max},
        {Field::T2, &changes.t2, temperatures.min, temperatures.max},
        {Field::ShortCycle, &changes.time, ShortCycleMinSeconds, ShortCycleMaxSeconds},
    };
    // A text that is no number is a mistake in how the write was asked for: said before any
    // value's range.
    for (const NumberField& field : fields) {
        if (!*field.text)
            continue;
        // The bounds 0 and 0 are placeholders: this pass asks only whether the text is a number.
        if (CheckNumberRange(**field.text, 0, 0).result == NumberCheck::Result::NoNumber) {
            *error = NoNumberMessage(field.field, **field.text, naming);
            return false;
        }
    }
    for (const NumberField& field : fields) {
        if (!*field.text)
            continue;
        if (CheckNumberRange(**field.text, field.min, field.max).result !=
            NumberCheck::Result::InRange) {
            *error = FieldRangeMessage(field.field, fahrenheit, naming);
            return false;
        }
    }
    return true;
}

// Looks at the ADC values themselves, after conversion. A setpoint that was not given is exempt
// from the storable test, so an odd value already on the board does not block a change to the
// other one, but the order is tested for both.
bool CheckStoredSetpoints(const ThermistorModel& model, const ParameterRecord& record, bool t1Given,
                          bool t2Given, bool fahrenheit, QString* error) {
    const uint16_t adcs[2] = {record.Setpoint1, record.Setpoint2};
    const bool given[2] = {t1Given, t2Given};
    for (int i = 0; i < 2; ++i) {
        if (given[i] && !StorableSetpointAdc(adcs[i])) {
            *error =
                QStringLiteral("Temperature %1 would be stored as ADC %2, outside the %3 to %4 "
                               "the board's readings can show (ADC %5 to %6)")
                    .arg(i + 1)
                    .arg(adcs[i])
                    .arg(StoredText(model, LowestSetpointAdc, fahrenheit),
                         StoredText(model, HighestSetpointAdc, fahrenheit))
                    .arg(LowestSetpointAdc)
                    .arg(HighestSetpointAdc);
            return false;
        }
    }
    // Needed although the temperatures were already compared: two that lie close together can land
    // on the same ADC value.
    if (!SetpointsInOrder(adcs[0], adcs[1])) {
        *error =
            QStringLiteral("Temperature 1 and Temperature 2 would be stored as %1 and %2 (ADC "
                           "%3 and %4): Temperature 1 must be less than Temperature 2 as "
                           "stored")
                .arg(StoredText(model, adcs[0], fahrenheit), StoredText(model, adcs[1], fahrenheit))
                .arg(adcs[0])
                .arg(adcs[1]);
        return false;
    }
    return true;
}

// Works on a copy of the board's record, so whatever was not asked for keeps its stored value. The
// error pointer must be valid, as each refusal writes through it.
std::optional<ParameterRecord> ApplyChanges(const ThermistorModel& model,
                                            const ParameterRecord& current,
                                            const ParameterChanges& changes, bool fahrenheit,
                                            FieldNaming naming, QString* error) {
    if (!CheckChanges(changes, fahrenheit, naming, error))
        return std::nullopt;
    ParameterRecord record = current;

    // The order as the window's boxes would show it: the values given beside the board's.
    if (changes.t1 || changes.t2) {
        // A setpoint not given is replaced by the text the board's ADC value would show, and both
        // are parsed the same way. The bounds are open because the board's own value may lie
        // outside the limits.
        const std::optional<QString>* given[2] = {&changes.t1, &changes.t2};
        const uint16_t adcs[2] = {current.Setpoint1, current.Setpoint2};
        double setpoints[2] = {};
        for (int i = 0; i < 2; ++i)
            setpoints[i] =
                CheckNumberRange(given[i]->value_or(SetpointText(model, adcs[i], fahrenheit)),
                                 -Unbounded, Unbounded)
                    .value;
        if (!SetpointsInOrder(setpoints[0], setpoints[1])) {
            *error = SetpointOrderMessage();
            return std::nullopt;
        }
        // Only given setpoints are converted. The other keeps its exact ADC value, which a trip
        // through its rounded text could shift.
        for (int i = 0; i < 2; ++i)
            if (given[i]->has_value())
                (i == 0 ? record.Setpoint1 : record.Setpoint2) =
                    StoredSetpointAdc(model, setpoints[i], fahrenheit);
        if (!CheckStoredSetpoints(model, record, changes.t1.has_value(), changes.t2.has_value(),
                                  fahrenheit, error))
            return std::nullopt;
    }

    // Lockout has no flag of its own in the record: it is on when the short-cycle field holds
    // LockoutTime. A change that does not mention it keeps the board's state.
    const bool lockoutBefore = current.ShortCycle == LockoutTime;
    const bool lockout = changes.lockout.value_or(lockoutBefore);
    if (changes.time) {
        if (lockout) {
            // Two causes, two messages: lockout asked for together with a time, or lockout already
            // on at the board and not turned off in this change.
            const QString time = FieldName(Field::ShortCycle, naming);
            *error = changes.lockout ? QStringLiteral("%1 has no effect with %2")
                                           .arg(time, LockoutSetting(true, naming))
                                     : QStringLiteral("the board's lockout is on: add %1 to set "
                                                      "a short-cycle time")
                                           .arg(LockoutSetting(false, naming));
            return std::nullopt;
        }
        // CheckChanges has already passed this text, so only its value is needed and the bounds
        // play no part.
        record.ShortCycle = ShortCycleTenths(CheckNumberRange(*changes.time, 0, 0).value);
    } else if (lockout) {
        record.ShortCycle = LockoutTime;
    } else if (lockoutBefore) {
        // Lockout turned off with no time: what the window sends for a box without a number.
        record.ShortCycle = ShortCycleTenths(DefaultShortCycleSeconds);
    }
    // The mode is copied as given, with no check here.
    if (changes.mode)
        record.Mode = *changes.mode;
    return record;
}
