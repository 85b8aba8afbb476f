/*
 * Turns a Reading into a JSON object, and that object into a CSV row, so that both formats carry
 * the same values. ReadingToJson fills the reading's own fields and merges in those of
 * RecordToJson; temperatures go from ADC value through the thermistor model to the unit asked for,
 * and end in OneDecimalNumber. A missing value travels as an empty optional, becomes JSON null and
 * ends as an empty CSV field. JsonToCsvRow then picks the fields by key, in column order.
 */
#include "core/link/reading.h"

#include "core/link/readings.h"
#include "core/link/record_fields.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"

#include <QJsonValue>
#include <array>
#include <charconv>
#include <cmath>

namespace {
// By board mode code.
const std::array<const char*, 5> ModeNames = {"range-on", "heating", "cooling", "manual",
                                              "range-off"};

// An empty temperature passes through, so this can follow a lookup that found nothing.
std::optional<long double> InUnit(std::optional<long double> celsius, bool fahrenheit) {
    if (celsius && fahrenheit)
        return CelsiusToFahrenheit(*celsius);
    return celsius;
}

// An ADC value outside 72 to 961 gives null in JSON, where SetpointText shows 0.0, so a reader can
// tell it from a real zero.
std::optional<long double> SetpointValue(const ThermistorModel& model, int adc, bool fahrenheit) {
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return std::nullopt;
    return InUnit(model.AdcToTemperature(adc), fahrenheit);
}

// Qt writes a zero offset as "Z"; readers of these fields get the offset spelled out always.
QString IsoTimeWithOffset(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    // The sign is dropped before dividing, or both parts would carry a minus: -12600 s is 210
    // minutes and gives -03:30.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvField(const QJsonValue& value) {
    QString text;
    if (value.isNull() || value.isUndefined())
        return text;
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Fifteen significant digits keep 21.3 as 21.3, without the tail of its binary form.
    if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 15);
    else
        text = value.toString();
    // Inner quotes are doubled before the outer ones go on, on a copy because replace works in
    // place: a,"b" becomes "a,""b""".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    return text;
}
} // namespace

QJsonValue OneDecimalNumber(std::optional<long double> value) {
    if (!value || std::isnan(double(*value)))
        return QJsonValue(QJsonValue::Null);
    const std::string text = OneDecimalAscii(*value, '.');
    double number = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc())
        return QJsonValue(QJsonValue::Null);
    return number;
}

QString LinkConditionName(LinkCondition condition) {
    switch (condition) {
    case LinkCondition::Ok:
        return QStringLiteral("ok");
    case LinkCondition::Timeout:
        return QStringLiteral("timeout");
    case LinkCondition::Checksum:
        return QStringLiteral("checksum");
    case LinkCondition::Wiring:
        return QStringLiteral("wiring");
    case LinkCondition::NoReading:
        break;
    }
    return QStringLiteral("no-reading");
}

// Gives Wiring or Ok only; the other conditions have no reply to judge. A reading above 1024 is Ok
// here, yet has a null temperature and the text N/A.
LinkCondition LinkConditionOf(const StatusReply& reply) {
    return reply.Reading <= HighestWiringFaultAdc ? LinkCondition::Wiring : LinkCondition::Ok;
}

// BoardModeFromCode first turns codes outside 0 to 4 into Manual, which keeps the index within the
// five names.
QString ModeName(int modeCode) {
    return QString::fromLatin1(ModeNames[size_t(BoardModeFromCode(modeCode))]);
}

// The index of the matching name is the code, so the order of ModeNames fixes both directions.
// Case counts.
std::optional<uint8_t> ModeCodeFromName(const QString& name) {
    for (size_t code = 0; code < ModeNames.size(); ++code)
        if (name == QLatin1String(ModeNames[code]))
            return uint8_t(code);
    return std::nullopt;
}

QJsonObject RecordToJson(const ThermistorModel& model, const ParameterRecord& record,
                         bool fahrenheit) {
    QJsonObject json;
    json[FieldKey(Field::T1)] =
        OneDecimalNumber(SetpointValue(model, record.Setpoint1, fahrenheit));
    json[FieldKey(Field::T2)] =
        OneDecimalNumber(SetpointValue(model, record.Setpoint2, fahrenheit));
    // The lockout mark must be caught before the division, or it would be reported as 6553.5
    // seconds.
    const bool lockout = record.ShortCycle == LockoutTime;
    json[FieldKey(Field::ShortCycle)] =
        lockout ? QJsonValue(QJsonValue::Null)
                : OneDecimalNumber(static_cast<long double>(record.ShortCycle) / 10);
    json[FieldKey(Field::Lockout)] = lockout;
    json[FieldKey(Field::Mode)] = ModeName(record.Mode);
    return json;
}

QJsonObject ReadingToJson(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    QJsonObject json;
    json[FieldKey(Field::Time)] = IsoTimeWithOffset(reading.time);
    json[FieldKey(Field::Port)] = reading.port;
    json[FieldKey(Field::Link)] = LinkConditionName(reading.link);
    const QJsonValue null(QJsonValue::Null);
    json[FieldKey(Field::Unit)] = fahrenheit ? QStringLiteral("F") : QStringLiteral("C");
    if (reading.status) {
        const int adc = reading.status->Reading;
        json[FieldKey(Field::Adc)] = adc;
        json[FieldKey(Field::Temperature)] =
            OneDecimalNumber(InUnit(ReadingCelsius(model, adc), fahrenheit));
        json[FieldKey(Field::Text)] = TemperatureCaption(model, adc, fahrenheit);
        json[FieldKey(Field::Relay)] = reading.status->RelayOn();
        // The minor version is the status byte's high half: 0x31 gives 1.3, with the relay on.
        json[FieldKey(Field::Hardware)] =
            QStringLiteral("1.%1").arg(reading.status->HardwareMinor());
    } else {
        json[FieldKey(Field::Adc)] = null;
        json[FieldKey(Field::Temperature)] = null;
        // Only a timeout has its own text; with no status, the other conditions show N/A.
        json[FieldKey(Field::Text)] = QString::fromLatin1(
            reading.link == LinkCondition::Timeout ? TimeoutText : NoReadingText);
        json[FieldKey(Field::Relay)] = null;
        json[FieldKey(Field::Hardware)] = null;
    }
    // Independent of the status: a reading that timed out still reports the last record known.
    if (reading.record) {
        const QJsonObject record = RecordToJson(model, *reading.record, fahrenheit);
        for (auto it = record.begin(); it != record.end(); ++it)
            json[it.key()] = it.value();
    } else {
        // The keys stay, with null values, so the object has the same fourteen fields with or
        // without a record.
        for (Field field : RecordFields())
            json[FieldKey(field)] = null;
    }
    return json;
}

QStringList CsvColumns() {
    return FieldKeys(AllFields());
}

QString CsvHeader() {
    return CsvColumns().join(QLatin1Char(','));
}

QString ReadingToCsvRow(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    return JsonToCsvRow(ReadingToJson(model, reading, fahrenheit));
}

// A key the object lacks gives an empty field and one that is no column is dropped, so the row
// always lines up with CsvHeader.
QString JsonToCsvRow(const QJsonObject& json) {
    QStringList fields;
    for (const QString& column : CsvColumns())
        fields.append(CsvField(json.value(column)));
    return fields.join(QLatin1Char(','));
}
