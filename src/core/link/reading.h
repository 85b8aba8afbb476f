#pragma once

#include "core/link/protocol.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

class ThermistorModel;

// One reading as every client reports it (zavo-cli's formats, the chart's export, the MQTT
// state): the status reply, or why there was none, with the last parameter record known.
enum class LinkCondition { Ok, Timeout, Checksum, Wiring, NoReading };

struct Reading {
    QDateTime time;
    QString port;
    LinkCondition link = LinkCondition::NoReading;
    std::optional<StatusReply> status;     // the reply this reading came from
    std::optional<ParameterRecord> record; // the last record read before it
};

// The condition a status reply shows: a wiring fault for a reading of 0 to 4, else ok.
LinkCondition LinkConditionOf(const StatusReply& reply);
// "ok", "timeout", "checksum", "wiring", "no-reading".
QString LinkConditionName(LinkCondition condition);
// "range-on", "range-off", "heating", "cooling", "manual" for a board mode code (codes outside
// 0..4 are manual, as the window shows them).
QString ModeName(int modeCode);
// The board mode code for one of those names; nullopt for any other text.
std::optional<uint8_t> ModeCodeFromName(const QString& name);

// The reading's fields: time (ISO 8601 with offset), port, link, adc, temperature (a number in
// the unit, or null), unit ("C" or "F"), text (as the window's label shows it), relay,
// hardware ("1.3"), and when a record is known t1, t2 (numbers in the unit), short_cycle_s
// (null under lockout), lockout, mode. Unknown values are null.
QJsonObject ReadingToJson(const ThermistorModel& model, const Reading& reading, bool fahrenheit);
// The record's fields alone: t1, t2, short_cycle_s, lockout, mode.
QJsonObject RecordToJson(const ThermistorModel& model, const ParameterRecord& record,
                         bool fahrenheit);

// CSV: the header line's columns, and one row (fields quoted where they need it), in the order
// time,port,link,adc,temperature,unit,text,relay,hardware,t1,t2,short_cycle_s,lockout,mode.
QStringList CsvColumns();
QString CsvHeader();
QString ReadingToCsvRow(const ThermistorModel& model, const Reading& reading, bool fahrenheit);
// The row of a reading's JSON fields, for rows whose values come from elsewhere (a log).
QString JsonToCsvRow(const QJsonObject& json);
// A temperature in one-decimal form as a JSON number, as every client writes it; null for none.
QJsonValue OneDecimalNumber(std::optional<long double> value);
