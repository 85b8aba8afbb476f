#pragma once

#include <QString>
#include <QStringList>
#include <array>

// The fields of a reading and of the board's record, each named once for every transport: its
// key in JSON, CSV and MQTT, its option on the command line, and its words in the window's texts.
// A reading's fields come first, then the record's, in the documented order.
enum class Field {
    Time,
    Port,
    Link,
    Adc,
    Temperature,
    Unit,
    Text,
    Relay,
    Hardware,
    T1,
    T2,
    ShortCycle,
    Lockout,
    Mode,
};

// How a message names a field: `"t1"` (a JSON key), `--t1` (a command-line option) or
// "Temperature 1" (the window's words).
enum class FieldNaming { Json, CommandLine, Label };

// Every field in the documented order (the CSV columns).
const std::array<Field, 14>& AllFields();
// The record's settable fields: t1, t2, short_cycle_s, lockout, mode.
const std::array<Field, 5>& RecordFields();

// The JSON key: "t1", "short_cycle_s", ...
QString FieldKey(Field field);
// The keys of these fields, in order.
template <size_t N> QStringList FieldKeys(const std::array<Field, N>& fields) {
    QStringList keys;
    for (Field field : fields)
        keys.append(FieldKey(field));
    return keys;
}
// The command-line option without its dashes ("t1", "time"); empty for a field that is no option.
QString FieldOption(Field field);
// The field as a message names it: `"t1"`, `--t1` or `Temperature 1`.
QString FieldName(Field field, FieldNaming naming);
// The lockout switched on or off as a message names it: `"lockout": true`, `--lockout on` or
// `Lockout on`.
QString LockoutSetting(bool on, FieldNaming naming);
