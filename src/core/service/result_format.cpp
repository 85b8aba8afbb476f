/*
 * Turns readings, parameter records and write results into JSON, CSV and plain text. ReadingToJson
 * supplies the converted values for most of these forms, and the functions here select, order and
 * format them. Records that fail RecordValid also get their raw values and a warning, so that a
 * broken record is still visible. The functions keep no state: model, unit and format come in with
 * each call that needs them.
 */
#include "core/service/result_format.h"

#include "core/link/parameter_edit.h"
#include "core/link/readings.h"
#include "core/link/record_fields.h"
#include "core/platform/number_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {
// Mode codes above this have no name: RecordText shows the number and InvalidRecordFields sets the
// mode to null.
constexpr int HighestModeCode = 4;

QString JsonValueText(const QJsonValue& value) {
    // A value alone is no JSON document; an array of one is, and its brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString Unit(bool fahrenheit) {
    return fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C");
}

// A text with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
// a,"b" becomes "a,""b""". The copy is needed because replace changes the string it is called on.
QString CsvQuoted(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString OnOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}
} // namespace

// The four keys after the CSV columns are those InvalidRecordFields adds, so they come last and in
// a fixed order.
QStringList FieldOrder() {
    return CsvColumns() + QStringList{QStringLiteral("valid"), QStringLiteral("t1_adc"),
                                      QStringLiteral("t2_adc"), QStringLiteral("mode_code")};
}

// QJsonObject keeps its keys sorted and cannot hold another order, so the text is put together
// here member by member. With the order b, a, x and an object holding a, b and c, the result has
// b, a, c: x is skipped and c follows at the end.
QString CompactJson(const QJsonObject& object, const QStringList& order) {
    QStringList keys;
    for (const QString& key : order)
        if (object.contains(key))
            keys.append(key);
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!keys.contains(it.key()))
            keys.append(it.key());
    QStringList members;
    for (const QString& key : keys)
        members.append(JsonValueText(key) + QLatin1Char(':') + JsonValueText(object.value(key)));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString StatusText(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    if (!reading.status)
        return QStringLiteral("Temperature: %1\n")
            .arg(
                ReadingToJson(model, reading, fahrenheit).value(QStringLiteral("text")).toString());
    // The first arg call fills %1 and %2 together; the second fills the lowest marker left, which
    // is %3.
    return QStringLiteral("Temperature: %1\nRelay: %2\nHardware version: 1.%3\n")
        .arg(TemperatureCaption(model, reading.status->Reading, fahrenheit),
             OnOff(reading.status->RelayOn()))
        .arg(reading.status->HardwareMinor());
}

QJsonObject InvalidRecordFields(const std::optional<ParameterRecord>& record) {
    if (!record || RecordValid(*record))
        return {};
    QJsonObject fields{{QStringLiteral("valid"), false},
                       {QStringLiteral("t1_adc"), int(record->Setpoint1)},
                       {QStringLiteral("t2_adc"), int(record->Setpoint2)},
                       {QStringLiteral("mode_code"), int(record->Mode)}};
    // A code no mode has is no mode, as a setpoint outside the range is no temperature.
    if (record->Mode > HighestModeCode)
        fields.insert(QStringLiteral("mode"), QJsonValue(QJsonValue::Null));
    return fields;
}

QString RecordWarning(const std::optional<ParameterRecord>& record) {
    if (!record || RecordValid(*record))
        return {};
    return QStringLiteral("Warning: the board holds a record that is not valid (%1); write the "
                          "settings again\n")
        .arg(RecordRawValues(*record));
}

QString RecordText(const ThermistorModel& model, const ParameterRecord& record, bool fahrenheit) {
    // The lockout value is a marker and not a duration, so it is tested before the division. Other
    // values count tenths of a second: 25 gives 2.5 s.
    const QString time = record.ShortCycle == LockoutTime
                             ? QStringLiteral("lockout")
                             : FormatOneDecimal(record.ShortCycle / 10.0L) + QStringLiteral(" s");
    // The range is tested before the conversion, so a raw value such as 71 is shown as "unknown
    // (ADC 71)" and not as a made-up temperature.
    const auto setpoint = [&model, fahrenheit](int adc) {
        if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
            return QStringLiteral("unknown (ADC %1)").arg(adc);
        return SetpointText(model, adc, fahrenheit) + Unit(fahrenheit);
    };
    const QString mode = record.Mode > HighestModeCode
                             ? QStringLiteral("unknown (code %1)").arg(record.Mode)
                             : ModeName(record.Mode);
    return QStringLiteral("Temperature 1: %1\nTemperature 2: %2\nShort cycle time: %3\n"
                          "Mode: %4\n")
               .arg(setpoint(record.Setpoint1), setpoint(record.Setpoint2), time, mode) +
           RecordWarning(record);
}

QJsonObject RecordObject(const ThermistorModel& model, const Reading& reading, bool fahrenheit) {
    const QJsonObject full = ReadingToJson(model, reading, fahrenheit);
    QJsonObject object;
    for (const Field field : {Field::Time, Field::Port, Field::Unit})
        object.insert(FieldKey(field), full.value(FieldKey(field)));
    for (const Field field : RecordFields())
        object.insert(FieldKey(field), full.value(FieldKey(field)));
    // Inserted last because insert replaces a value under the same key: a null "mode" must win
    // over the one copied from the full reading.
    const QJsonObject invalid = InvalidRecordFields(reading.record);
    for (auto it = invalid.begin(); it != invalid.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QString StoredOtherwiseNote(const ThermistorModel& model, const QJsonObject& asked,
                            const QJsonObject& stored, bool fahrenheit, FieldNaming naming) {
    // Tenths of a degree or a second: a stored value this close to another is the same.
    constexpr double SameTenth = 0.049;
    // What the board stores for a number asked, at its step: a setpoint as the ADC value a write
    // gives it reads back, a time to the tenth.
    const auto atBoardStep = [&](Field field, double wanted) {
        // Rounds to the tenth: 12.34 becomes 123.4, then 123, then 12.3.
        if (field == Field::ShortCycle)
            return std::round(wanted * 10) / 10;
        // The ADC value goes into both setpoints, so the lookup by field works for either one. A
        // setpoint that converts to no number comes back as NaN, which fails the comparison below
        // and leads to the superseded note.
        const uint16_t adc = StoredSetpointAdc(model, wanted, fahrenheit);
        return RecordToJson(model, ParameterRecord{adc, adc, 0, 0}, fahrenheit)
            .value(FieldKey(field))
            .toDouble(qQNaN());
    };
    QStringList differences;
    for (const Field field : RecordFields()) {
        const QJsonValue want = asked.value(FieldKey(field));
        const QJsonValue have = stored.value(FieldKey(field));
        // A field that was not asked for, or for which the board's record gives no value, has
        // nothing to compare.
        if (want.isUndefined() || have.isNull() || have.isUndefined())
            continue;
        const QString name = FieldName(field, naming);
        const QString held = have.isDouble() ? QString::number(have.toDouble(), 'f', 1)
                             : have.isBool() ? QLatin1String(have.toBool() ? "true" : "false")
                                             : have.toString();
        const QString superseded =
            QStringLiteral("%1 superseded by a later value: the board holds %2").arg(name, held);
        // Text and true/false values have no step to be rounded to, so a difference here counts as
        // superseded.
        if (!have.isDouble()) {
            if (want != have)
                differences << superseded;
            continue;
        }
        // A number may have been asked as text. A value that is neither text nor number becomes
        // NaN, which cannot pass as equal in the next test.
        const double wanted = want.isString() ? CheckNumberRange(want.toString(), 0, 0).value
                                              : want.toDouble(qQNaN());
        if (std::abs(have.toDouble() - wanted) <= SameTenth)
            continue;
        // Separates rounding from replacement. Asked 70.0 and held 69.9 differ by more than 0.049;
        // if 70.0 itself reads back as 69.9, the note names the board's step. A held 30.0 would
        // match neither and is reported as superseded.
        if (std::abs(have.toDouble() - atBoardStep(field, wanted)) <= SameTenth)
            differences << QStringLiteral("%1 stored as %2 (the board's step)").arg(name, held);
        else
            differences << superseded;
    }
    return differences.join(QStringLiteral("; "));
}

QString RecordCsv(const QJsonObject& recordObject) {
    QStringList header;
    QStringList row;
    QStringList columns = FieldOrder();
    // Keys missing from the documented order are added behind it, so that no field of the object
    // is lost.
    for (auto it = recordObject.begin(); it != recordObject.end(); ++it)
        if (!columns.contains(it.key()))
            columns.append(it.key());
    for (const QString& column : columns) {
        // Header and row are filled in the same pass and skip the same columns, which keeps each
        // value under its name.
        if (!recordObject.contains(column))
            continue;
        header.append(column);
        // Fifteen digits print 69.9 as 69.9, without the tail of its binary form. A null still
        // adds an empty cell, or the cells after it would move under the wrong header.
        const QJsonValue value = recordObject.value(column);
        if (value.isBool())
            row.append(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (value.isDouble())
            row.append(QString::number(value.toDouble(), 'g', 15));
        else if (value.isString())
            row.append(CsvQuoted(value.toString()));
        else
            row.append(QString());
    }
    return header.join(QLatin1Char(',')) + QLatin1Char('\n') + row.join(QLatin1Char(',')) +
           QLatin1Char('\n');
}

QString ReadingLine(const ThermistorModel& model, const Reading& reading, bool fahrenheit,
                    OutputFormat format) {
    // One reading is one object, so both JSON formats give the same line here. Text leaves the
    // switch for the line built below.
    switch (format) {
    case OutputFormat::Csv:
        return ReadingToCsvRow(model, reading, fahrenheit);
    case OutputFormat::Json:
    case OutputFormat::JsonLines:
        return CompactJson(ReadingToJson(model, reading, fahrenheit), FieldOrder());
    case OutputFormat::Text:
        break;
    }
    const QJsonObject json = ReadingToJson(model, reading, fahrenheit);
    QString line = json.value(QStringLiteral("time")).toString() + QStringLiteral("  ") +
                   json.value(QStringLiteral("link")).toString() + QStringLiteral("  ") +
                   json.value(QStringLiteral("text")).toString();
    // Relay and hardware version come from the status reply, so a reading without one ends after
    // its text.
    if (reading.status)
        line += QStringLiteral("  relay ") + OnOff(reading.status->RelayOn()) +
                QStringLiteral("  hardware 1.") + QString::number(reading.status->HardwareMinor());
    return line;
}
