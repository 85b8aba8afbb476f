#include "core/link/reading.h"

#include "core/link/readings.h"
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

std::optional<long double> InUnit(std::optional<long double> celsius, bool fahrenheit) {
    if (celsius && fahrenheit)
        return CelsiusToFahrenheit(*celsius);
    return celsius;
}

std::optional<long double> SetpointValue(const ThermistorModel& model, int adc, bool fahrenheit) {
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return std::nullopt;
    return InUnit(model.AdcToTemperature(adc), fahrenheit);
}

// Qt writes a zero offset as "Z"; readers of these fields get the offset spelled out always.
QString IsoTimeWithOffset(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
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
    if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 15);
    else
        text = value.toString();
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

LinkCondition LinkConditionOf(const StatusReply& reply) {
    return reply.Reading <= HighestWiringFaultAdc ? LinkCondition::Wiring : LinkCondition::Ok;
}

QString ModeName(int modeCode) {
    return QString::fromLatin1(ModeNames[size_t(BoardModeFromCode(modeCode))]);
}

std::optional<uint8_t> ModeCodeFromName(const QString& name) {
    for (size_t code = 0; code < ModeNames.size(); ++code)
        if (name == QLatin1String(ModeNames[code]))
            return uint8_t(code);
    return std::nullopt;
}

QJsonObject RecordToJson(const ThermistorModel& model, const ParameterRecord& record,
                         bool fahrenheit) {
    QJsonObject json;
    json[QStringLiteral("t1")] =
        OneDecimalNumber(SetpointValue(model, record.Setpoint1, fahrenheit));
    json[QStringLiteral("t2")] =
        OneDecimalNumber(SetpointValue(model, record.Setpoint2, fahrenheit));
    const bool lockout = record.ShortCycle == LockoutTime;
    json[QStringLiteral("short_cycle_s")] =
        lockout ? QJsonValue(QJsonValue::Null)
                : OneDecimalNumber(static_cast<long double>(record.ShortCycle) / 10);
    json[QStringLiteral("lockout")] = lockout;
    json[QStringLiteral("mode")] = ModeName(record.Mode);
    return json;
}

QJsonObject ReadingToJson(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    QJsonObject json;
    json[QStringLiteral("time")] = IsoTimeWithOffset(reading.time);
    json[QStringLiteral("port")] = reading.port;
    json[QStringLiteral("link")] = LinkConditionName(reading.link);
    const QJsonValue null(QJsonValue::Null);
    json[QStringLiteral("unit")] = fahrenheit ? QStringLiteral("F") : QStringLiteral("C");
    if (reading.status) {
        const int adc = reading.status->Reading;
        json[QStringLiteral("adc")] = adc;
        json[QStringLiteral("temperature")] =
            OneDecimalNumber(InUnit(ReadingCelsius(model, adc), fahrenheit));
        json[QStringLiteral("text")] = TemperatureCaption(model, adc, fahrenheit);
        json[QStringLiteral("relay")] = reading.status->RelayOn();
        json[QStringLiteral("hardware")] =
            QStringLiteral("1.%1").arg(reading.status->HardwareMinor());
    } else {
        json[QStringLiteral("adc")] = null;
        json[QStringLiteral("temperature")] = null;
        json[QStringLiteral("text")] = reading.link == LinkCondition::Timeout
                                           ? QStringLiteral("Timeout")
                                           : QStringLiteral("N/A");
        json[QStringLiteral("relay")] = null;
        json[QStringLiteral("hardware")] = null;
    }
    if (reading.record) {
        const QJsonObject record = RecordToJson(model, *reading.record, fahrenheit);
        for (auto it = record.begin(); it != record.end(); ++it)
            json[it.key()] = it.value();
    } else {
        for (const char* key : {"t1", "t2", "short_cycle_s", "lockout", "mode"})
            json[QLatin1String(key)] = null;
    }
    return json;
}

QStringList CsvColumns() {
    return {
        QStringLiteral("time"),    QStringLiteral("port"),        QStringLiteral("link"),
        QStringLiteral("adc"),     QStringLiteral("temperature"), QStringLiteral("unit"),
        QStringLiteral("text"),    QStringLiteral("relay"),       QStringLiteral("hardware"),
        QStringLiteral("t1"),      QStringLiteral("t2"),          QStringLiteral("short_cycle_s"),
        QStringLiteral("lockout"), QStringLiteral("mode")};
}

QString CsvHeader() {
    return CsvColumns().join(QLatin1Char(','));
}

QString ReadingToCsvRow(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    return JsonToCsvRow(ReadingToJson(model, reading, fahrenheit));
}

QString JsonToCsvRow(const QJsonObject& json) {
    QStringList fields;
    for (const QString& column : CsvColumns())
        fields.append(CsvField(json.value(column)));
    return fields.join(QLatin1Char(','));
}
