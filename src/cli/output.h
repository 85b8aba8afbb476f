#pragma once

#include "core/link/reading.h"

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
QString StatusText(const Reading& reading, bool fahrenheit);
// read: Temperature 1 and 2, the short-cycle time or "lockout", the mode.
QString RecordText(const ParameterRecord& record, bool fahrenheit);
// read --json: time, port, unit and the record's fields.
QJsonObject RecordObject(const Reading& reading, bool fahrenheit);

// read --format csv: the header of those fields and their row.
QString RecordCsv(const QJsonObject& recordObject);

// monitor: one reading as a line (without its line end) in the given format; the CSV header
// is CsvHeader().
QString ReadingLine(const Reading& reading, bool fahrenheit, OutputFormat format);
