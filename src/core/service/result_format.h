#pragma once

// How a reading, a record and a result are shown: the JSON fields, the text and CSV that
// zavo-cli prints and the board service sends to its clients; the board's values converted by
// the owner's thermistor model.

#include "core/link/reading.h"
#include "core/link/record_fields.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

enum class OutputFormat { Text, Json, Csv, JsonLines };

// A JSON object on one line with its keys in the given order first (the documented field
// order), any others after them.
QString CompactJson(const QJsonObject& object, const QStringList& order);

// The field order of every JSON object zavo-cli prints.
QStringList FieldOrder();

// status: text for people (temperature as the window's label, relay, hardware version).
QString StatusText(const ThermistorModel& model, const Reading& reading, bool fahrenheit);
// For a record that is not valid (RecordValid): "valid": false and its raw values (t1_adc,
// t2_adc, mode_code), and "mode" null for a code no mode has; empty for a good one or none.
QJsonObject InvalidRecordFields(const std::optional<ParameterRecord>& record);
// For such a record the text output's warning line; empty otherwise.
QString RecordWarning(const std::optional<ParameterRecord>& record);

// read: Temperature 1 and 2, the short-cycle time or "lockout", the mode; a setpoint outside
// 72..961 is "unknown" with its ADC value and a mode code above 4 "unknown" with its code, as
// JSON has them null.
QString RecordText(const ThermistorModel& model, const ParameterRecord& record, bool fahrenheit);
// read --json: time, port, unit and the record's fields.
QJsonObject RecordObject(const ThermistorModel& model, const Reading& reading, bool fahrenheit);

// What a write's client should know beside its result: each field the board holds otherwise
// than asked, a number stored at the board's step (`"t2" stored as 69.9 (the board's step)`) or
// a value a later write merged with this one replaced (`"t2" superseded by a later value: the
// board holds 30.0`), joined by "; "; empty when all are held as asked. `asked` and `stored` are
// a result's fields of those names, in the request's unit.
QString StoredOtherwiseNote(const ThermistorModel& model, const QJsonObject& asked,
                            const QJsonObject& stored, bool fahrenheit, FieldNaming naming);

// read --format csv: the header of those fields and their row (fields beyond the documented
// ones, such as those of a broken record, at the end).
QString RecordCsv(const QJsonObject& recordObject);

// monitor: one reading as a line (without its line end) in the given format; the CSV header
// is CsvHeader().
QString ReadingLine(const ThermistorModel& model, const Reading& reading, bool fahrenheit,
                    OutputFormat format);
