/*
 * Holds one table with the names of each field and answers every name lookup from it. A Field's
 * numeric value is its row number, so the table and the enum must keep the same order. AllFields
 * takes its order from the rows, and FieldName picks the key, option or label column by the naming
 * asked for.
 */
#include "core/link/record_fields.h"

namespace {
struct FieldNames {
    Field field;
    const char* key;
    // Empty for a field that is no command-line option.
    const char* option;
    const char* label;
};

// A row out of place would give fields each other's names: Field::T1 has the value 9 and must be
// row 9, counting from 0. The key "time" belongs to the reading's time, while the option "time"
// sets the short cycle.
constexpr std::array<FieldNames, 14> Names{{
    {Field::Time, "time", "", "Time"},
    {Field::Port, "port", "port", "Port"},
    {Field::Link, "link", "", "Link"},
    {Field::Adc, "adc", "", "ADC value"},
    {Field::Temperature, "temperature", "", "Temperature"},
    {Field::Unit, "unit", "", "Unit"},
    {Field::Text, "text", "", "Text"},
    {Field::Relay, "relay", "", "Relay"},
    {Field::Hardware, "hardware", "", "Hardware version"},
    {Field::T1, "t1", "t1", "Temperature 1"},
    {Field::T2, "t2", "t2", "Temperature 2"},
    {Field::ShortCycle, "short_cycle_s", "time", "Short cycle time"},
    {Field::Lockout, "lockout", "lockout", "Lockout"},
    {Field::Mode, "mode", "mode", "Mode"},
}};

const FieldNames& NamesOf(Field field) {
    return Names[size_t(field)];
}
} // namespace

const std::array<Field, 14>& AllFields() {
    // Built once, on the first call, so the reference returned stays valid.
    static const std::array<Field, 14> fields = [] {
        std::array<Field, 14> all{};
        for (size_t i = 0; i < Names.size(); ++i)
            all[i] = Names[i].field;
        return all;
    }();
    return fields;
}

const std::array<Field, 5>& RecordFields() {
    static const std::array<Field, 5> fields = {Field::T1, Field::T2, Field::ShortCycle,
                                                Field::Lockout, Field::Mode};
    return fields;
}

QString FieldKey(Field field) {
    return QString::fromLatin1(NamesOf(field).key);
}

QString FieldOption(Field field) {
    return QString::fromLatin1(NamesOf(field).option);
}

QString FieldName(Field field, FieldNaming naming) {
    switch (naming) {
    case FieldNaming::Json:
        return QLatin1Char('"') + FieldKey(field) + QLatin1Char('"');
    case FieldNaming::CommandLine:
        // Needs a field that has an option; for others only the two dashes would remain.
        return QStringLiteral("--") + FieldOption(field);
    case FieldNaming::Label:
        break;
    }
    return QString::fromLatin1(NamesOf(field).label);
}

QString LockoutSetting(bool on, FieldNaming naming) {
    const QString name = FieldName(Field::Lockout, naming);
    if (naming == FieldNaming::Json)
        return name + (on ? QStringLiteral(": true") : QStringLiteral(": false"));
    return name + (on ? QStringLiteral(" on") : QStringLiteral(" off"));
}
