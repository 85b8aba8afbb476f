/*
 * Builds the topics and JSON texts through which a board appears in Home Assistant over MQTT;
 * sending them is left to the caller. StatePayload turns a reading into the state document, and
 * the templates that DiscoveryConfigs writes pick their values out of that document by key, so the
 * keys on both sides have to agree. In the other direction, the command templates produce small
 * JSON objects for the set topic, and the answer to a command is read from the result topic.
 * Nothing is remembered here between calls: the time the board was last seen lives in a value the
 * caller owns.
 */
#include "mqtt/mqtt_discovery.h"

#include "core/link/parameter_edit.h"
#include "core/link/reading.h"
#include "core/link/readings.h"
#include "core/link/record_fields.h"
#include "mqtt/mqtt_topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {
const QString Celsius = QStringLiteral("°C");
// The setpoints are typed to a tenth; the board stores the nearest value it can hold.
constexpr double SetpointStep = 0.1;
// However short the interval, a broker's or the network's hiccup is no reason to expire.
constexpr int ShortestExpiry = 10;
// An interval of 5 s gives an expiry of 15 s, so two readings in a row can be lost before the
// entities go unavailable.
constexpr int ReadingsMissedBeforeExpiry = 3;

// A null field renders as "None", which Home Assistant takes as an unknown value.
QString OnOffTemplate(const QString& field) {
    // The test for none has to come first: a null is false in a template, so without it an unknown
    // relay or lockout would show as OFF. Every %1 is replaced by the same field, while the other
    // percent signs stay because no digit follows them.
    return QStringLiteral("{% if value_json.%1 is none %}None{% elif value_json.%1 %}ON{% else "
                          "%}OFF{% endif %}")
        .arg(field);
}

// One entry of an entity's availability list. Without a template the topic's raw payload is
// compared with the two payloads; with one, the rendered text is. The templates passed in below
// spell out "online" and "offline" themselves, so they have to stay equal to OnlinePayload and
// OfflinePayload.
QJsonObject Availability(const QString& topic, const QString& valueTemplate = {}) {
    QJsonObject entry{
        {QStringLiteral("topic"), topic},
        {QStringLiteral("payload_available"), QString::fromLatin1(OnlinePayload)},
        {QStringLiteral("payload_not_available"), QString::fromLatin1(OfflinePayload)}};
    if (!valueTemplate.isEmpty())
        entry[QStringLiteral("value_template")] = valueTemplate;
    return entry;
}

// The options of the link status sensor. Home Assistant rejects an enum state that is not among
// its options, so a condition added to LinkCondition and sent in the state has to be added to this
// hand-written list too.
QJsonArray LinkConditionNames() {
    QJsonArray names;
    for (const LinkCondition condition :
         {LinkCondition::Ok, LinkCondition::Timeout, LinkCondition::Checksum, LinkCondition::Wiring,
          LinkCondition::NoReading})
        names.append(LinkConditionName(condition));
    return names;
}

// The options of the mode select, for the codes 0 to 4 inclusive. A select takes no state outside
// its options, so a further mode code needs the loop's bound raised.
QJsonArray ModeNames() {
    QJsonArray names;
    for (int code = 0; code <= 4; ++code)
        names.append(ModeName(code));
    return names;
}

// One entity before the parts common to all are added. The component and object go into both the
// discovery topic and the identity Home Assistant keeps, so changing an object makes a new entity
// instead of renaming the old one.
struct Entity {
    QString component;
    QString object; // the discovery topic's object id and the unique_id's end
    QString name;
    // Only what is particular to this entity. The last loop of DiscoveryConfigs sets name,
    // unique_id, device, origin and the availability keys afterwards and would overwrite the same
    // keys given here.
    QJsonObject fields;
    // Board asks for the bridge and the board to be online; Bridge asks for the bridge alone, for
    // entities that must stay readable while the board is silent.
    enum class Follows { Board, Bridge } follows = Follows::Board;
    QJsonArray moreAvailability = {}; // conditions of the state beside the board's
};
} // namespace

// Makes the state document the entity templates read. `lastSeen` is both input and output: the
// caller passes the same value with each reading, in order, so that the time of the last answer
// outlives readings without one. It may be null, and then nothing is carried over.
QByteArray StatePayload(const ThermistorModel& model, const Reading& reading,
                        QJsonValue* lastSeen) {
    QJsonObject json = ReadingToJson(model, reading, false);
    QJsonValue seen = lastSeen ? *lastSeen : QJsonValue();
    // Only a reading the board answered moves the time forward. For example, an Ok reading at
    // 10:00:00 followed by a Timeout at 10:00:05 leaves last_seen at 10:00:00, although the
    // document's own time may be later.
    if (BoardOnline(reading) && reading.time.isValid())
        seen = json.value(QStringLiteral("time"));
    // Before the first answer this writes a null, which the last_seen template renders as None.
    json[QStringLiteral("last_seen")] = seen;
    if (lastSeen)
        *lastSeen = seen;
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// A wiring fault counts as online: the board did answer, and it is its reading that is at fault.
// The other conditions count as away. StatePayload relies on the same rule to advance last_seen.
bool BoardOnline(const Reading& reading) {
    return reading.link == LinkCondition::Ok || reading.link == LinkCondition::Wiring;
}

int ExpireAfterSeconds(const MqttOptions& options) {
    // With an interval of 2 s, three readings take 6 s and the floor of 10 applies; with 5 s the
    // result is 15. The floor stops mattering from 4 s on, where three intervals make 12.
    return std::max(ShortestExpiry, ReadingsMissedBeforeExpiry * options.readingIntervalSeconds);
}

// The answer given for a command when commands are off. It has the ok and message fields that the
// last_result template reads, so it shows there as "refused: commands are off: ...".
QByteArray CommandsOffResult() {
    return QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                     {QStringLiteral("message"),
                                      QStringLiteral("commands are off: the monitor serving "
                                                     "this board takes none from MQTT "
                                                     "(start it with --mqtt-commands)")}})
        .toJson(QJsonDocument::Compact);
}

// Returns pairs of discovery topic and config payload, one for each entity. The entities are first
// collected with only their own fields, then the loop at the end adds what they share and works
// out their availability. An empty `hardware` leaves the hardware version out.
QList<std::pair<QString, QByteArray>> DiscoveryConfigs(const MqttOptions& options,
                                                       const QString& hardware) {
    const QString node = DiscoveryNode(options);
    const QString state = StateTopic(options);
    const QString set = SetTopic(options);
    const QString result = ResultTopic(options);

    // The same object goes into every config. Home Assistant groups entities by the identifiers,
    // so the shared node is what makes them one device; the name is only for display and falls
    // back to the id.
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), options.deviceName.isEmpty() ? options.id : options.deviceName},
        {QStringLiteral("model"), QStringLiteral("ZAVO temperature relay")},
        {QStringLiteral("manufacturer"), QStringLiteral("ZAVO")}};
    // This program's version belongs to the origin: on the device it would read as firmware.
    if (!hardware.isEmpty())
        device[QStringLiteral("hw_version")] = hardware;
    QJsonObject origin{{QStringLiteral("name"), QStringLiteral("zavo-cli")}};
    if (!options.softwareVersion.isEmpty())
        origin[QStringLiteral("sw_version")] = options.softwareVersion;

    // The helpers take the fields by value and return the extended copy, so they can be nested:
    // reading adds the expiry, withState the state topic and template, command the set topic. An
    // entity gets just the parts whose helpers it is passed through.
    const auto withState = [&state](QJsonObject fields, const QString& valueTemplate) {
        fields[QStringLiteral("state_topic")] = state;
        fields[QStringLiteral("value_template")] = valueTemplate;
        return fields;
    };
    const auto command = [&set](QJsonObject fields) {
        fields[QStringLiteral("command_topic")] = set;
        return fields;
    };
    // What each reading brings: shown as unavailable when readings stop coming (a hung
    // monitor still holds its connection, so its last will never goes out).
    const auto reading = [expiry = ExpireAfterSeconds(options)](QJsonObject fields) {
        // Among the entities below, only sensors and binary sensors are passed through here. The
        // controls have no expiry of their own and depend on the availability topics.
        fields[QStringLiteral("expire_after")] = expiry;
        return fields;
    };
    const QString config = QStringLiteral("config");
    const QString diagnostic = QStringLiteral("diagnostic");
    // The board's settable range. Home Assistant drops a state outside it and goes on showing
    // the older one, so a stored value one ADC step beyond an end is shown as unknown.
    const TemperatureRange settable = TemperatureLimits(false);
    // Renders a setpoint only when it is a number within the settable range, both ends included.
    // If the range were 0 to 100, a stored 100 would be shown and 100.2 would become None. A null
    // fails the "is number" test before it can reach the comparisons, which would raise an error
    // on it.
    const auto setpointTemplate = [&settable](const QString& field) {
        return QStringLiteral("{% if value_json.%1 is number and value_json.%1 >= %2 and "
                              "value_json.%1 <= %3 %}{{ value_json.%1 }}{% else %}None{% endif %}")
            .arg(field, QString::number(settable.min), QString::number(settable.max));
    };

    // The braces below follow the member order of Entity: component, object, name, fields, then
    // optionally whom it follows and the extra conditions. Where the last two are left out, the
    // entity follows the board and has no further condition.
    QList<Entity> entities;
    // The attributes template ends in tojson because Home Assistant needs a JSON object there; a
    // mapping printed directly would come out with single quotes and None, which is not JSON.
    entities.append(
        {QStringLiteral("sensor"), QStringLiteral("temperature"), QStringLiteral("Temperature"),
         withState(
             reading(QJsonObject{
                 {QStringLiteral("device_class"), QStringLiteral("temperature")},
                 {QStringLiteral("unit_of_measurement"), Celsius},
                 {QStringLiteral("state_class"), QStringLiteral("measurement")},
                 {QStringLiteral("suggested_display_precision"), 1},
                 // The raw reading beside the temperature, for when the number looks wrong.
                 {QStringLiteral("json_attributes_topic"), state},
                 {QStringLiteral("json_attributes_template"),
                  QStringLiteral("{{ {'adc': value_json.adc, 'link': value_json.link, 'text': "
                                 "value_json.text} | tojson }}")},
             }),
             QStringLiteral("{{ value_json.temperature }}"))});
    // The relay as it is, in every mode; the switch below only in Manual.
    entities.append(
        {QStringLiteral("binary_sensor"), QStringLiteral("relay"), QStringLiteral("Relay"),
         withState(reading(QJsonObject{{QStringLiteral("device_class"), QStringLiteral("power")},
                                       {QStringLiteral("payload_on"), QStringLiteral("ON")},
                                       {QStringLiteral("payload_off"), QStringLiteral("OFF")}}),
                   OnOffTemplate(QStringLiteral("relay")))});
    // The link's two entities follow the bridge alone: they tell why the board is away, and
    // are unavailable, never "no problem", when the monitor is.
    entities.append(
        {QStringLiteral("binary_sensor"), QStringLiteral("link"), QStringLiteral("Link"),
         withState(reading(QJsonObject{{QStringLiteral("device_class"), QStringLiteral("problem")},
                                       {QStringLiteral("entity_category"), diagnostic},
                                       {QStringLiteral("payload_on"), QStringLiteral("ON")},
                                       {QStringLiteral("payload_off"), QStringLiteral("OFF")}}),
                   QStringLiteral("{% if value_json.link == 'ok' %}OFF{% else %}ON{% endif %}")),
         Entity::Follows::Bridge});
    // Gives the condition by name where the link entity above only says whether there is a
    // problem: on a timeout that one is ON and this one tells which fault it is.
    entities.append(
        {QStringLiteral("sensor"), QStringLiteral("link_status"), QStringLiteral("Link status"),
         withState(reading(QJsonObject{{QStringLiteral("device_class"), QStringLiteral("enum")},
                                       {QStringLiteral("options"), LinkConditionNames()},
                                       {QStringLiteral("entity_category"), diagnostic}}),
                   QStringLiteral("{{ value_json.link }}")),
         Entity::Follows::Bridge});
    // The converter's own value, for a temperature that looks wrong or a wiring fault.
    entities.append({QStringLiteral("sensor"), QStringLiteral("adc"), QStringLiteral("ADC value"),
                     withState(reading(QJsonObject{
                                   {QStringLiteral("state_class"), QStringLiteral("measurement")},
                                   {QStringLiteral("entity_category"), diagnostic}}),
                               QStringLiteral("{{ value_json.adc }}"))});
    // When the board last answered: most telling while it does not, so it follows the bridge
    // alone and never expires.
    entities.append(
        {QStringLiteral("sensor"), QStringLiteral("last_seen"), QStringLiteral("Last seen"),
         withState(QJsonObject{{QStringLiteral("device_class"), QStringLiteral("timestamp")},
                               {QStringLiteral("entity_category"), diagnostic}},
                   QStringLiteral("{% if value_json.last_seen %}{{ value_json.last_seen }}"
                                  "{% else %}None{% endif %}")),
         Entity::Follows::Bridge});
    // The command template puts the value in quotes because a mode is a JSON string: choosing
    // cooling sends {"mode": "cooling"}. The thermostat and the manual relay compare the state's
    // mode with fixed names, so a renamed mode has to be changed in their templates as well.
    entities.append({QStringLiteral("select"), QStringLiteral("mode"), QStringLiteral("Mode"),
                     command(withState(QJsonObject{{QStringLiteral("options"), ModeNames()},
                                                   {QStringLiteral("command_template"),
                                                    QStringLiteral("{\"mode\": \"{{ value }}\"}")}},
                                       QStringLiteral("{{ value_json.mode }}")))});
    // Pairs the number shown to the user with the field's key. The same key reads the state and
    // names the field in the command, so the two directions cannot drift apart.
    for (const auto& [number, field] :
         {std::pair{1, FieldKey(Field::T1)}, std::pair{2, FieldKey(Field::T2)}}) {
        // Here the value stands without quotes, so the command carries a JSON number: entering
        // 21.5 sends the field's key with 21.5, not with "21.5". The limits are those
        // setpointTemplate tests, so what can be entered can also be shown.
        entities.append(
            {QStringLiteral("number"), QStringLiteral("setpoint_%1").arg(number),
             QStringLiteral("Setpoint %1").arg(number),
             command(withState(
                 QJsonObject{{QStringLiteral("device_class"), QStringLiteral("temperature")},
                             {QStringLiteral("unit_of_measurement"), Celsius},
                             {QStringLiteral("min"), settable.min},
                             {QStringLiteral("max"), settable.max},
                             {QStringLiteral("step"), SetpointStep},
                             {QStringLiteral("mode"), QStringLiteral("box")},
                             {QStringLiteral("command_template"),
                              QStringLiteral("{\"%1\": {{ value }}}").arg(field)}},
                 setpointTemplate(field)))});
    }
    // A second view of the mode, relay and setpoints above, fed by the same state and set topics.
    // The board's heating and cooling become heat and cool, and are turned back for a command. For
    // the action, the mode is tested first: heating with the relay on gives "heating", with it off
    // "idle", and manual gives None whatever the relay does. The state side takes the setpoint
    // keys from FieldKey while the command templates spell out t1 and t2, so a changed key has to
    // be changed in both.
    entities.append(
        {QStringLiteral("climate"), QStringLiteral("thermostat"), QStringLiteral("Thermostat"),
         QJsonObject{
             {QStringLiteral("modes"), QJsonArray{QStringLiteral("heat"), QStringLiteral("cool")}},
             {QStringLiteral("mode_state_topic"), state},
             // The other board modes have no thermostat mode: unknown here, set on Mode.
             {QStringLiteral("mode_state_template"),
              QStringLiteral("{% if value_json.mode == 'heating' %}heat{% elif value_json.mode "
                             "== 'cooling' %}cool{% else %}None{% endif %}")},
             {QStringLiteral("mode_command_topic"), set},
             {QStringLiteral("mode_command_template"),
              QStringLiteral("{\"mode\": \"{% if value == 'cool' %}cooling{% else %}heating{% "
                             "endif %}\"}")},
             {QStringLiteral("action_topic"), state},
             {QStringLiteral("action_template"),
              QStringLiteral("{% if value_json.mode not in ['heating', 'cooling'] or "
                             "value_json.relay is none %}None{% elif value_json.relay %}{{ "
                             "value_json.mode }}{% else %}idle{% endif %}")},
             {QStringLiteral("current_temperature_topic"), state},
             {QStringLiteral("current_temperature_template"),
              QStringLiteral("{{ value_json.temperature }}")},
             {QStringLiteral("temperature_low_state_topic"), state},
             {QStringLiteral("temperature_low_state_template"),
              setpointTemplate(FieldKey(Field::T1))},
             {QStringLiteral("temperature_high_state_topic"), state},
             {QStringLiteral("temperature_high_state_template"),
              setpointTemplate(FieldKey(Field::T2))},
             {QStringLiteral("temperature_low_command_topic"), set},
             {QStringLiteral("temperature_low_command_template"),
              QStringLiteral("{\"t1\": {{ value }}}")},
             {QStringLiteral("temperature_high_command_topic"), set},
             {QStringLiteral("temperature_high_command_template"),
              QStringLiteral("{\"t2\": {{ value }}}")},
             {QStringLiteral("min_temp"), settable.min},
             {QStringLiteral("max_temp"), settable.max},
             {QStringLiteral("temp_step"), SetpointStep},
             {QStringLiteral("precision"), 0.1},
             {QStringLiteral("temperature_unit"), QStringLiteral("C")},
         }});
    // The payloads are whole JSON commands, but the state template renders ON or OFF. Without
    // state_on and state_off, Home Assistant would compare the state with the command payloads and
    // never find a match. The extra condition takes the switch away in any mode but manual,
    // including when the mode is null.
    entities.append(
        {QStringLiteral("switch"), QStringLiteral("relay_switch"), QStringLiteral("Manual relay"),
         command(withState(
             QJsonObject{{QStringLiteral("payload_on"), QStringLiteral("{\"relay\":\"on\"}")},
                         {QStringLiteral("payload_off"), QStringLiteral("{\"relay\":\"off\"}")},
                         {QStringLiteral("state_on"), QStringLiteral("ON")},
                         {QStringLiteral("state_off"), QStringLiteral("OFF")}},
             OnOffTemplate(QStringLiteral("relay")))),
         Entity::Follows::Board,
         QJsonArray{Availability(state, QStringLiteral("{% if value_json.mode == "
                                                       "'manual' %}online{% else "
                                                       "%}offline{% endif %}"))}});
    // The lockout test compares with false instead of using "not", so an unknown lockout, a null,
    // also makes the entry unavailable. Switching the lockout entity on therefore hides this one
    // with the next state, and switching it off brings it back.
    entities.append(
        {QStringLiteral("number"), QStringLiteral("short_cycle"),
         QStringLiteral("Short-cycle time"),
         command(withState(QJsonObject{{QStringLiteral("device_class"), QStringLiteral("duration")},
                                       {QStringLiteral("unit_of_measurement"), QStringLiteral("s")},
                                       {QStringLiteral("min"), 0},
                                       {QStringLiteral("max"), ShortCycleMaxSeconds},
                                       // The board keeps tenths of a second.
                                       {QStringLiteral("step"), 0.1},
                                       {QStringLiteral("mode"), QStringLiteral("box")},
                                       {QStringLiteral("entity_category"), config},
                                       {QStringLiteral("command_template"),
                                        QStringLiteral("{\"short_cycle_s\": {{ value }}}")}},
                           QStringLiteral("{{ value_json.short_cycle_s }}"))),
         Entity::Follows::Board,
         // Under lockout the board has no short-cycle time to show or set.
         QJsonArray{Availability(state, QStringLiteral("{% if value_json.lockout == false "
                                                       "%}online{% else %}offline{% endif %}"))}});
    // It needs its own state_on and state_off for the same reason as the manual relay. It stays
    // available whichever way it is set, as it is the way back to a settable short-cycle time.
    entities.append(
        {QStringLiteral("switch"), QStringLiteral("lockout"), QStringLiteral("Lockout"),
         command(withState(
             QJsonObject{{QStringLiteral("payload_on"), QStringLiteral("{\"lockout\":true}")},
                         {QStringLiteral("payload_off"), QStringLiteral("{\"lockout\":false}")},
                         {QStringLiteral("state_on"), QStringLiteral("ON")},
                         {QStringLiteral("state_off"), QStringLiteral("OFF")},
                         {QStringLiteral("entity_category"), config}},
             OnOffTemplate(QStringLiteral("lockout"))))});
    // Each row gives one button: septic makes the object defaults_septic, the name "Septic factory
    // defaults" and the payload {"defaults":"septic"}. Buttons have no state, so only command is
    // applied.
    for (const auto& [row, label] : {std::pair{QStringLiteral("normal"), QStringLiteral("Normal")},
                                     std::pair{QStringLiteral("septic"), QStringLiteral("Septic")}})
        entities.append({QStringLiteral("button"), QStringLiteral("defaults_%1").arg(row),
                         QStringLiteral("%1 factory defaults").arg(label),
                         command(QJsonObject{
                             {QStringLiteral("payload_press"),
                              QStringLiteral("{\"defaults\":\"%1\"}").arg(row)},
                             {QStringLiteral("entity_category"), config},
                             // A press rewrites every setting: offered only to those who enable it.
                             {QStringLiteral("enabled_by_default"), false}})});
    // Fed by the result topic instead of the state, so neither withState nor reading is used and
    // an old result does not expire. A result with ok true and no message shows "ok"; one with ok
    // false and the message "out of range" shows "refused: out of range". Anything that is not an
    // object with an ok field gives None. The text is cut, but the attributes carry the full
    // message.
    entities.append(
        {QStringLiteral("sensor"), QStringLiteral("last_result"),
         QStringLiteral("Last command result"),
         QJsonObject{{QStringLiteral("state_topic"), result},
                     // Reads ok and message alone, so the other fields of a result may come and go;
                     // a state is at most 255 characters.
                     {QStringLiteral("value_template"),
                      QStringLiteral(
                          "{% if value_json is not mapping or value_json.ok is not defined %}None"
                          "{% else %}{% set text = 'ok' if value_json.ok else 'refused' %}"
                          "{% if value_json.message is defined and value_json.message %}"
                          "{% set text = text ~ ': ' ~ value_json.message %}{% endif %}"
                          "{{ text[:255] }}{% endif %}")},
                     {QStringLiteral("json_attributes_topic"), result},
                     {QStringLiteral("entity_category"), diagnostic}},
         Entity::Follows::Bridge});

    const QJsonObject bridgeAvailable = Availability(AvailabilityTopic(options));
    const QJsonObject boardAvailable = Availability(BoardAvailabilityTopic(options));
    QList<std::pair<QString, QByteArray>> configs;
    // Adds the common parts to a copy of each entity's fields, keeping the order of the list.
    for (const Entity& entity : entities) {
        QJsonObject json = entity.fields;
        json[QStringLiteral("name")] = entity.name;
        // The node keeps the ids of several boards apart: the temperature entity's id is the node
        // followed by "_temperature".
        json[QStringLiteral("unique_id")] = node + QLatin1Char('_') + entity.object;
        json[QStringLiteral("device")] = device;
        json[QStringLiteral("origin")] = origin;
        // The bridge's entry is in every list, so no entity looks available once the bridge is
        // reported offline.
        QJsonArray availability{bridgeAvailable};
        if (entity.follows == Entity::Follows::Board)
            availability.append(boardAvailable);
        for (const QJsonValue& more : entity.moreAvailability)
            availability.append(more);
        json[QStringLiteral("availability")] = availability;
        // With "all", each listed entry must be online. Home Assistant's default goes by the
        // latest message alone, so a bridge coming online would then make a board that is away
        // look available.
        json[QStringLiteral("availability_mode")] = QStringLiteral("all");
        // The parts are filled in by one call, in a single pass, so a percent sign and digit
        // inside a prefix or object is not taken for another placeholder.
        const QString topic =
            QStringLiteral("%1/%2/%3/%4/config")
                .arg(options.discoveryPrefix, entity.component, node, entity.object);
        configs.append({topic, QJsonDocument(json).toJson(QJsonDocument::Compact)});
    }
    return configs;
}

// Lists discovery topics in an earlier layout and sends nothing. The node part is the plain id,
// where DiscoveryConfigs uses DiscoveryNode. Pairs such as sensor/temperature and
// number/short_cycle occur in both, so for them only that part tells a retired topic from a
// current one: the two must differ if a caller is to clear these without removing a live entity.
QStringList RetiredDiscoveryTopics(const MqttOptions& options) {
    // A fixed record of component and object pairs, not derived from the entities above; renaming
    // or dropping an entity there does not add it here.
    const std::pair<const char*, const char*> retired[] = {
        {"sensor", "temperature"},       {"binary_sensor", "relay"},
        {"binary_sensor", "link"},       {"sensor", "mode"},
        {"sensor", "setpoint_1"},        {"sensor", "setpoint_2"},
        {"number", "setpoint_1_number"}, {"number", "setpoint_2_number"},
        {"number", "short_cycle"},       {"select", "mode_select"},
        {"switch", "relay_switch"},
    };
    QStringList topics;
    for (const auto& [component, object] : retired)
        topics << QStringLiteral("%1/%2/%3/%4/config")
                      .arg(options.discoveryPrefix, QLatin1String(component), options.id,
                           QLatin1String(object));
    return topics;
}
