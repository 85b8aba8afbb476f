// The Home Assistant discovery configs: the keys each component takes, and what Home Assistant
// would show for every entity under every link condition, its templates rendered by Jinja2;
// the command payloads it would send, read back by the request parser.
#include "core/link/reading.h"
#include "core/service/board_request.h"
#include "core/thermistor/thermistor_unit.h"
#include "home_assistant_view.h"
#include "mqtt/mqtt_discovery.h"
#include "mqtt/mqtt_topics.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What Home Assistant's MQTT integration takes for one component.
struct ComponentRules {
    QSet<QString> keys;          // every key it knows besides the common ones
    QSet<QString> deviceClasses; // those of the component that a board like this may use
    // Checked both ways: a config must have `state_topic` when this is true and must not when it
    // is false. It is false for the button, which has no state, and for climate, which names a
    // separate state topic for each of its values.
    bool stateTopic = true;
};

// Taken for every component. A key found neither here nor in the component's own set fails the
// test, so a misspelt key cannot slip through. `device_class` is common as a key, but its value is
// checked against the set of the component.
const QSet<QString> CommonKeys = {"name",
                                  "unique_id",
                                  "object_id",
                                  "availability",
                                  "device",
                                  "origin",
                                  "availability_mode",
                                  "entity_category",
                                  "icon",
                                  "enabled_by_default",
                                  "json_attributes_topic",
                                  "json_attributes_template",
                                  "device_class",
                                  "qos"};

// Keyed by the second level of the discovery topic. Each entry is filled in field order: keys,
// device classes, then `stateTopic`, which is true where it is left out. An empty class set means
// that any `device_class` on that component fails. A component that starts to be published needs
// an entry here first.
const QHash<QString, ComponentRules> Rules = {
    {"sensor",
     {{"state_topic", "value_template", "unit_of_measurement", "state_class", "options",
       "suggested_display_precision", "expire_after"},
      {"temperature", "enum", "duration", "timestamp"}}},
    {"binary_sensor",
     {{"state_topic", "value_template", "payload_on", "payload_off", "expire_after"},
      {"problem", "power"}}},
    {"number",
     {{"state_topic", "value_template", "command_topic", "command_template", "min", "max", "step",
       "mode", "unit_of_measurement"},
      {"temperature", "duration"}}},
    {"select",
     {{"state_topic", "value_template", "command_topic", "command_template", "options"}, {}}},
    {"switch",
     {{"state_topic", "value_template", "command_topic", "payload_on", "payload_off", "state_on",
       "state_off"},
      {}}},
    {"button", {{"command_topic", "payload_press"}, {}, false}},
    {"climate",
     {{"modes",
       "mode_state_topic",
       "mode_state_template",
       "mode_command_topic",
       "mode_command_template",
       "action_topic",
       "action_template",
       "current_temperature_topic",
       "current_temperature_template",
       "temperature_low_state_topic",
       "temperature_low_state_template",
       "temperature_high_state_topic",
       "temperature_high_state_template",
       "temperature_low_command_topic",
       "temperature_low_command_template",
       "temperature_high_command_topic",
       "temperature_high_command_template",
       "min_temp",
       "max_temp",
       "temp_step",
       "precision",
       "temperature_unit"},
      {},
      false}},
};

// The id holds an underscore and the base can be replaced, so the tests can see how both end up in
// the node: base "home/zavo" with this id gives "home_2Fzavo-shed_2".
MqttOptions Options(const QString& base = QStringLiteral("zavo")) {
    MqttOptions options;
    options.id = QStringLiteral("shed_2");
    options.baseTopic = base;
    options.softwareVersion = QStringLiteral("1.2.3");
    return options;
}

// Parses the payloads one after another until the name matches. A payload that is not a JSON
// object reads as an empty one, whose name is empty, and is passed over.
QJsonObject ConfigNamed(const QList<std::pair<QString, QByteArray>>& configs, const QString& name) {
    for (const auto& config : configs) {
        const QJsonObject json = QJsonDocument::fromJson(config.second).object();
        if (json["name"].toString() == name)
            return json;
    }
    // Not fatal, because a function that returns a value cannot use the ASSERT macros. The caller
    // goes on with an empty object, so further failures after this one may only follow from it.
    ADD_FAILURE() << name.toStdString() << " missing";
    return {};
}

TEST(MqttDiscovery, EveryConfigIsWhatHomeAssistantTakes) {
    // A base with a slash is the harder case: the slash stays in the state and command topics but
    // must not add a level to the discovery topic.
    const MqttOptions options = Options(QStringLiteral("home/zavo"));
    QSet<QString> names;
    QSet<QString> objects;
    for (const auto& [topic, payload] : DiscoveryConfigs(options, QStringLiteral("1.3"))) {
        SCOPED_TRACE(topic.toStdString());
        const QStringList levels = topic.split(QLatin1Char('/'));
        // The levels are prefix, component, node, object and "config". This has to stop the test
        // when it fails, since the lines below index the list up to 4.
        ASSERT_EQ(levels.size(), 5);
        EXPECT_EQ(levels[0], "homeassistant");
        EXPECT_EQ(levels[2], "home_2Fzavo-shed_2");
        EXPECT_EQ(levels[4], "config");
        const QString component = levels[1];
        // Has to come before the lookup: a const QHash answers an unknown key with default-made
        // rules, and the checks below would then fail for misleading reasons.
        ASSERT_TRUE(Rules.contains(component));
        // The const lookup returns a copy, which this reference keeps alive to the end of the loop
        // body.
        const ComponentRules& rules = Rules[component];
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(payload, &error).object();
        // A payload that does not parse gives an empty object, for which the loop over the keys
        // would check nothing.
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        for (const QString& key : json.keys())
            EXPECT_TRUE(CommonKeys.contains(key) || rules.keys.contains(key)) << key.toStdString();
        EXPECT_EQ(json.contains("state_topic"), rules.stateTopic);
        if (json.contains("device_class")) {
            EXPECT_TRUE(rules.deviceClasses.contains(json["device_class"].toString()));
        }
        // One name per entity.
        EXPECT_FALSE(names.contains(json["name"].toString()));
        names.insert(json["name"].toString());
        // The object ids are gathered over the whole loop and compared in pairs at the end of the
        // test, as a clash only shows between two configs.
        objects.insert(levels[3]);
        // The base topic and the id in the unique_id and the device's identifier.
        EXPECT_EQ(json["unique_id"].toString(), "home_2Fzavo-shed_2_" + levels[3]);
        const QJsonObject device = json["device"].toObject();
        EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{"home_2Fzavo-shed_2"});
        EXPECT_EQ(device["name"].toString(), "shed_2");
        EXPECT_EQ(device["hw_version"].toString(), "1.3");
        // The program's version belongs in `origin`, checked next; the device carries only the
        // board's revision, the second argument of DiscoveryConfigs.
        EXPECT_FALSE(device.contains("sw_version"));
        EXPECT_EQ(json["origin"].toObject(),
                  (QJsonObject{{"name", "zavo-cli"}, {"sw_version", "1.2.3"}}));
        if (json.contains("command_topic")) {
            EXPECT_EQ(json["command_topic"].toString(), "home/zavo/shed_2/set");
        }
        // With "all", Home Assistant shows an entity as available only while each topic in its
        // list says online. One entity can so depend on the bridge and on the board at once.
        EXPECT_EQ(json["availability_mode"].toString(), "all");
        // Only the first entry is looked at. Entities that need the board as well are told apart
        // by what they show in the link condition test.
        EXPECT_EQ(json["availability"].toArray().first().toObject()["topic"].toString(),
                  "home/zavo/shed_2/availability");
        // A missing key gives an undefined value, which equals no string, so configs without a
        // device class are passed over without a test for the key.
        if (json["device_class"] == "temperature") {
            EXPECT_EQ(json["unit_of_measurement"].toString(), QStringLiteral("°C"));
        }
    }
    // Controls in the main category, the rest configuration or diagnostic.
    const auto categoryOf = [&](const char* name) {
        // An absent `entity_category` reads as an empty string, which is how an entity of the main
        // category is recognised below.
        return ConfigNamed(DiscoveryConfigs(options, {}), QLatin1String(name))["entity_category"]
            .toString();
    };
    for (const char* control :
         {"Temperature", "Relay", "Mode", "Setpoint 1", "Setpoint 2", "Thermostat", "Manual relay"})
        EXPECT_EQ(categoryOf(control), QString()) << control;
    for (const char* setting :
         {"Short-cycle time", "Lockout", "Normal factory defaults", "Septic factory defaults"})
        EXPECT_EQ(categoryOf(setting), "config") << setting;
    for (const char* diagnostic :
         {"Link", "Link status", "ADC value", "Last seen", "Last command result"})
        EXPECT_EQ(categoryOf(diagnostic), "diagnostic") << diagnostic;
    // No object id is another's with "_" before it, so no two ids meet in one unique_id.
    for (const QString& object : objects)
        for (const QString& other : objects)
            EXPECT_FALSE(object != other && object.endsWith(QLatin1Char('_') + other))
                << object.toStdString() << " " << other.toStdString();
}

// Two bases with one id, and bases that differ only in characters a node cannot hold, never
// share a discovery topic or a unique_id.
TEST(MqttDiscovery, BaseTopicsNeverShareANode) {
    // All six bases go with the same id, so six distinct nodes mean that the base alone keeps them
    // apart. The pair to watch is "zavo/2" and "zavo_2F2": with the slash written as "_2F" and the
    // underscore left as it is, both would give the same node.
    QSet<QString> nodes;
    for (const char* base : {"zavo", "zavo2", "zavo/2", "zavo_2", "zavo-2", "zavo_2F2"})
        nodes.insert(DiscoveryNode(Options(QLatin1String(base))));
    EXPECT_EQ(nodes.size(), 6);
    // The characters Home Assistant allows in the node level of a discovery topic.
    for (const QString& node : nodes)
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+$").match(node).hasMatch())
            << node.toStdString();
}

// A model with the default R/T table, so that setpoints read as the window shows them.
const ThermistorModel& DefaultModel() {
    // Built once, on the first call, by a lambda run on the spot. The model is never deleted, so
    // the reference handed out stays valid until the process ends.
    static const ThermistorModel* model = [] {
        auto* loaded = new ThermistorModel;
        QTemporaryDir dir;
        QFile file(dir.filePath("thermistor.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The model loads its table from a file, so the default lines are written to one, each
        // with its line end added. The directory is removed again when the lambda returns.
        for (const char* line : DefaultThermistorLines)
            file.write(QByteArray(line) + '\n');
        // Closing writes out what QFile still buffers; without it the load on the next line could
        // find a table cut short.
        file.close();
        EXPECT_TRUE(loaded->LoadThermistorTable(QFile::encodeName(file.fileName()).toStdString()));
        return loaded;
    }();
    return *model;
}

// A reading as each link condition leaves it. The record starts with the two setpoints in ADC
// counts, then the short-cycle time, where 50 is shown as 5. `mode` replaces whatever mode the
// record came with, and `lockout` replaces its short-cycle time.
Reading TableReading(LinkCondition link, const char* mode = "heating", bool lockout = false,
                     ParameterRecord record = {400, 600, 50, 0}) {
    Reading reading;
    // A fixed offset instead of local time, so the text of the time is the same on any machine:
    // 2026-12-16T06:30:00+01:00.
    reading.time = QDateTime(QDate(2026, 12, 16), QTime(6, 30, 0), Qt::OffsetFromUTC, 3600);
    reading.port = QStringLiteral("/dev/ttyUSB0");
    reading.link = link;
    if (link == LinkCondition::Ok)
        reading.status = StatusReply{512, 0x31};
    if (link == LinkCondition::Wiring)
        reading.status = StatusReply{2, 0x31};
    // The optional is dereferenced unchecked, so `mode` must be a name that ModeCodeFromName
    // knows.
    record.Mode = *ModeCodeFromName(QLatin1String(mode));
    // Lockout has no field of its own: it is this value in the short-cycle time. That is why the
    // lockout row expects the time to be unavailable while the switch is on.
    if (lockout)
        record.ShortCycle = 0xFFFF;
    // After a timeout or a checksum error the record is still there although the status is not.
    // The settings must then be hidden by the board's availability, not by missing values.
    if (link != LinkCondition::NoReading)
        reading.record = record;
    return reading;
}

// The broker's retained messages as the bridge leaves them after `reading`, the board last
// seen at `lastSeen`.
QMap<QString, QByteArray> Retained(const ThermistorModel& model, const MqttOptions& options,
                                   const Reading& reading, bool bridgeOnline = true,
                                   QJsonValue lastSeen = {}) {
    // `lastSeen` is passed on by address but is this function's own copy, so nothing carries over
    // from one row to the next. No result topic is set, so "Last command result" is unknown in
    // each row where the bridge is online.
    return {
        {StateTopic(options), StatePayload(model, reading, &lastSeen)},
        {AvailabilityTopic(options), bridgeOnline ? OnlinePayload : OfflinePayload},
        {BoardAvailabilityTopic(options), BoardOnline(reading) ? OnlinePayload : OfflinePayload}};
}

TEST(MqttDiscovery, WhatHomeAssistantShowsUnderEachLinkCondition) {
    const MqttOptions options = Options();
    const auto configs = DiscoveryConfigs(options, QStringLiteral("1.3"));
    const ThermistorModel& model = DefaultModel();
    // The expected figures come from the same conversion the state payload is about, not from
    // fixed numbers. The test is thus about the templates and availability, and a change of the
    // conversion does not break it.
    const QJsonObject ok = ReadingToJson(model, TableReading(LinkCondition::Ok), false);
    const QString temperature = QString::number(ok["temperature"].toDouble());
    const QString t1 = QString::number(ok["t1"].toDouble());
    const QString t2 = QString::number(ok["t2"].toDouble());
    const QString seen = ok["time"].toString();
    const QString earlier = QStringLiteral("2026-12-16T06:29:40+01:00");
    const QString u = QStringLiteral("unavailable");
    const QString climate = QStringLiteral("mode=heat action=heating current=%1 low=%2 high=%3")
                                .arg(temperature, t1, t2);

    // The order is that of `shown` in each row below: a new entity in the table needs its place
    // here and one more value in every row.
    const QStringList columns = {"Temperature", "Relay",
                                 "Link",        "Link status",
                                 "Mode",        "Setpoint 1",
                                 "Setpoint 2",  "Short-cycle time",
                                 "Lockout",     "Manual relay",
                                 "Thermostat",  "ADC value",
                                 "Last seen",   "Last command result"};
    // `retained` is what the broker holds, `shown` what each column must read, and `expired` the
    // topics whose last message is taken as too old.
    struct Row {
        const char* condition;
        QMap<QString, QByteArray> retained;
        QStringList shown;
        QStringList expired = {};
    };
    // Three things can hide a value: the bridge's availability hides all, the board's hides
    // readings and settings but leaves the link entities and "Last seen", and expiry hides only
    // entities with `expire_after`. "Unknown" differs from all three: the entity is available but
    // its template yields no value.
    const Row rows[] = {
        {"ok",
         Retained(model, options, TableReading(LinkCondition::Ok)),
         {temperature, "on", "off", "ok", "heating", t1, t2, "5", "off", u, climate, "512", seen,
          "unknown"}},
        {"timeout, the board last seen earlier",
         Retained(model, options, TableReading(LinkCondition::Timeout), true, earlier),
         {u, u, "on", "timeout", u, u, u, u, u, u, u, u, earlier, "unknown"}},
        {"checksum errors that last",
         Retained(model, options, TableReading(LinkCondition::Checksum), true, earlier),
         {u, u, "on", "checksum", u, u, u, u, u, u, u, u, earlier, "unknown"}},
        // The sensor failed: its temperature alone is unknown, the rest still works.
        {"wiring",
         Retained(model, options, TableReading(LinkCondition::Wiring)),
         {"unknown", "on", "on", "wiring", "heating", t1, t2, "5", "off", u,
          QStringLiteral("mode=heat action=heating current=unknown low=%1 high=%2").arg(t1, t2),
          "2", seen, "unknown"}},
        {"no reading (the port absent at start)",
         Retained(model, options, TableReading(LinkCondition::NoReading)),
         {u, u, "on", "no-reading", u, u, u, u, u, u, u, u, "unknown", "unknown"}},
        {"lockout",
         Retained(model, options, TableReading(LinkCondition::Ok, "heating", true)),
         {temperature, "on", "off", "ok", "heating", t1, t2, u, "on", u, climate, "512", seen,
          "unknown"}},
        {"manual",
         Retained(model, options, TableReading(LinkCondition::Ok, "manual")),
         {temperature, "on", "off", "ok", "manual", t1, t2, "5", "off", "on",
          QStringLiteral("mode=unknown action=unknown current=%1 low=%2 high=%3")
              .arg(temperature, t1, t2),
          "512", seen, "unknown"}},
        // The septic factory set, far above the stretch once offered.
        {"septic factory defaults",
         Retained(model, options,
                  TableReading(LinkCondition::Ok, "cooling", false, FactoryDefaults[1])),
         {temperature, "on", "off", "ok", "cooling", "60", "65.5", "5", "off", u,
          QStringLiteral("mode=cool action=cooling current=%1 low=60 high=65.5").arg(temperature),
          "512", seen, "unknown"}},
        // A hung monitor keeps its connection, so no last will: the readings expire, the
        // settings stay as the board last reported them.
        {"monitor hung",
         Retained(model, options, TableReading(LinkCondition::Ok)),
         {u, u, u, u, "heating", t1, t2, "5", "off", u,
          "mode=heat action=heating current=" + temperature + " low=" + t1 + " high=" + t2, u, seen,
          "unknown"},
         {StateTopic(options)}},
        {"monitor killed (the last will)",
         Retained(model, options, TableReading(LinkCondition::Ok), false),
         {u, u, u, u, u, u, u, u, u, u, u, u, u, u}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.condition);
        // Must stop the test, since the loop below indexes `shown` by column and a row one value
        // short would be read past its end.
        ASSERT_EQ(row.shown.size(), columns.size());
        const QJsonObject shown = HomeAssistantView(configs, row.retained, row.expired);
        for (int i = 0; i < columns.size(); ++i)
            EXPECT_EQ(shown[columns[i]].toString().toStdString(), row.shown[i].toStdString())
                << columns[i].toStdString();
        // The buttons, the other controls, are there with the board.
        for (const QString& name : shown.keys())
            if (!columns.contains(name)) {
                // "Mode" stands for the board's presence here: it is unavailable exactly in the
                // rows where the board or the bridge is offline. In the hung row it still reads
                // "heating", so the buttons must stay available too.
                EXPECT_EQ(shown[name].toString() == u, row.shown[columns.indexOf("Mode")] == u)
                    << name.toStdString();
            }
    }
}

// A setpoint outside the settable range (one ADC step beyond it) is unknown, never dropped for
// an older value; the range offered is the board's, in °C.
TEST(MqttDiscovery, SetpointsOfferTheSettableRange) {
    const auto configs = DiscoveryConfigs(Options(), {});
    const QJsonObject setpoint = ConfigNamed(configs, "Setpoint 1");
    EXPECT_EQ(setpoint["min"].toDouble(), -25);
    EXPECT_EQ(setpoint["max"].toDouble(), 100);
    const ThermistorModel& model = DefaultModel();
    // ADC counts with what the setpoint must show. 74 reads as -24.8, inside the range from -25 to
    // 100, while 72 reads as -25.3 and falls just outside; 959 and 961 do the same at the hot end.
    const std::pair<uint16_t, const char*> rows[] = {
        {72, "unknown"},   // -25.3
        {74, "-24.8"},     // the coldest inside
        {959, "99.8"},     // the hottest inside
        {961, "unknown"},  // 100.9
        {1000, "unknown"}, // no setpoint the board can hold
    };
    for (const auto& [adc, shown] : rows) {
        SCOPED_TRACE(adc);
        const QJsonObject view = HomeAssistantView(
            configs,
            Retained(model, Options(),
                     TableReading(LinkCondition::Ok, "heating", false, {adc, 961, 50, 0})));
        EXPECT_EQ(view["Setpoint 1"].toString().toStdString(), shown);
        // The spaces around the value matter: they tie the match to the whole of the low setpoint,
        // so a longer number that merely starts the same does not pass. The high setpoint, 961, is
        // out of range in all rows and is not checked.
        EXPECT_TRUE(view["Thermostat"].toString().contains(QStringLiteral(" low=%1 ").arg(shown)))
            << view["Thermostat"].toString().toStdString();
    }
}

// The readings expire after three intervals missed, never sooner than 10 s.
TEST(MqttDiscovery, ReadingsExpireAfterThreeMissedIntervals) {
    // Three intervals of 1 s would be 3 s and are raised to 10, while 4 s gives 12 and 60 s gives
    // 180.
    for (const auto& [interval, expiry] :
         {std::pair{1, 10}, std::pair{4, 12}, std::pair{60, 180}}) {
        SCOPED_TRACE(interval);
        MqttOptions options = Options();
        options.readingIntervalSeconds = interval;
        QStringList expiring;
        for (const auto& [topic, payload] : DiscoveryConfigs(options, {})) {
            const QJsonObject config = QJsonDocument::fromJson(payload).object();
            if (config.contains("expire_after")) {
                expiring << config["name"].toString();
                EXPECT_EQ(config["expire_after"].toInt(), expiry);
            }
        }
        // Sorted because the order of the configs does not matter here. The five names are the
        // ones that go unavailable in the "monitor hung" row; an entity that gains or loses its
        // expiry must change in both tests.
        expiring.sort();
        EXPECT_EQ(expiring,
                  (QStringList{"ADC value", "Link", "Link status", "Relay", "Temperature"}));
    }
}

TEST(MqttDiscovery, TheLastCommandResultReadsOkAndMessageAlone) {
    const MqttOptions options = Options();
    const auto configs = DiscoveryConfigs(options, {});
    const ThermistorModel& model = DefaultModel();
    // Kept across the rows: each one only replaces the message on the result topic, while the
    // state and both availabilities stay those of a working board.
    QMap<QString, QByteArray> retained = Retained(model, options, TableReading(LinkCondition::Ok));
    // The second row needs the `j` delimiter because its text contains a bracket followed by a
    // quote, which would end a plain raw string. In the last row 400 characters are cut to 246:
    // with the 9 of "refused: " that makes 255, the longest state Home Assistant takes. Anything
    // but an object with `ok` reads as unknown.
    const std::pair<QByteArray, QString> rows[] = {
        {R"({"ok":true,"message":"","t1":20,"stored":{"t1":20},"sent":true,"confirmed":true})",
         "ok"},
        {R"j({"ok":true,"message":"stored 25.5 (asked 25.53)"})j", "ok: stored 25.5 (asked 25.53)"},
        {R"({"ok":false,"message":"\"t1\" must be a number"})", "refused: \"t1\" must be a number"},
        {R"({"ok":false})", "refused"},
        {R"({"message":"no ok"})", "unknown"},
        {"[1,2]", "unknown"},
        {"not json", "unknown"},
        {QByteArray(R"({"ok":false,"message":")") + QByteArray(400, 'x') + "\"}",
         "refused: " + QString(246, QLatin1Char('x'))},
    };
    for (const auto& [result, shown] : rows) {
        SCOPED_TRACE(result.left(60).toStdString());
        retained[ResultTopic(options)] = result;
        EXPECT_EQ(
            HomeAssistantView(configs, retained)["Last command result"].toString().toStdString(),
            shown.toStdString());
    }
    // The bridge's own answer while commands are off has to read well too. Only its start is
    // compared, so the rest of the reason can be reworded.
    retained[ResultTopic(options)] = CommandsOffResult();
    EXPECT_TRUE(HomeAssistantView(configs, retained)["Last command result"].toString().startsWith(
        "refused: commands are off"));
}

// Parses with the MQTT source, as for a command that came in by topic. A refusal is recorded with
// the parser's reason, and an empty request is returned so that the caller's comparisons can go
// on.
BoardRequest Parsed(const QString& payload) {
    QString error;
    const std::optional<BoardRequest> request =
        ParseBoardRequest(payload.toUtf8(), RequestSource::Mqtt, &error);
    EXPECT_TRUE(request) << payload.toStdString() << ": " << error.toStdString();
    return request.value_or(BoardRequest{});
}

// Each control's payload, rendered as Home Assistant renders it, is a request for what the
// control shows.
TEST(MqttDiscovery, EveryControlSendsWhatItShows) {
    const auto configs = DiscoveryConfigs(Options(), {});
    const QJsonObject setpoint1 = ConfigNamed(configs, "Setpoint 1");
    const QJsonObject setpoint2 = ConfigNamed(configs, "Setpoint 2");
    const QJsonObject shortCycle = ConfigNamed(configs, "Short-cycle time");
    const QJsonObject mode = ConfigNamed(configs, "Mode");
    const QJsonObject thermostat = ConfigNamed(configs, "Thermostat");
    EXPECT_EQ(setpoint1["step"].toDouble(), 0.1);
    // The thermostat and the setpoint numbers write the same `t1` and `t2`, so both must offer the
    // same range and step.
    EXPECT_EQ(thermostat["min_temp"], setpoint1["min"]);
    EXPECT_EQ(thermostat["max_temp"], setpoint1["max"]);
    EXPECT_EQ(thermostat["temp_step"], setpoint1["step"]);

    // Pairs of a template and the value the user picked. The results are read by position below,
    // so a new pair belongs at the end, or the indexes must move with it.
    const QStringList rendered = RenderCommands({
        {setpoint1["command_template"].toString(), -25},
        {setpoint2["command_template"].toString(), 99.8},
        {thermostat["temperature_low_command_template"].toString(), 21.5},
        {thermostat["temperature_high_command_template"].toString(), 30.0},
        {shortCycle["command_template"].toString(), 300.5},
        {thermostat["mode_command_template"].toString(), "heat"},
        {thermostat["mode_command_template"].toString(), "cool"},
    });
    ASSERT_EQ(rendered.size(), 7);
    EXPECT_EQ(Parsed(rendered[0]).t1, "-25");
    EXPECT_EQ(Parsed(rendered[1]).t2, "99.8");
    EXPECT_EQ(Parsed(rendered[2]).t1, "21.5");
    // The numbers are compared as text, as the request keeps them: 30.0 must arrive as "30".
    EXPECT_EQ(Parsed(rendered[3]).t2, "30");
    EXPECT_EQ(Parsed(rendered[4]).shortCycleSeconds, "300.5");
    // The thermostat uses Home Assistant's own mode names, so its template has to turn "heat" into
    // the board's "heating" before the parser will know it.
    EXPECT_EQ(Parsed(rendered[5]).mode, ModeCodeFromName("heating"));
    EXPECT_EQ(Parsed(rendered[6]).mode, ModeCodeFromName("cooling"));
    for (const QJsonValue& name : mode["options"].toArray()) {
        // Goes through the modes the config itself offers, so a mode added there is covered
        // without a change here. `value(0)` gives an empty string when nothing was rendered, which
        // then fails in the parser instead of reading past the list.
        const QStringList sent = RenderCommands({{mode["command_template"].toString(), name}});
        EXPECT_EQ(Parsed(sent.value(0)).mode, ModeCodeFromName(name.toString()));
    }

    // Switches send fixed payloads, not templates, so these go to the parser as they stand.
    for (const auto& [name, on, off] : {std::tuple{"Manual relay", "payload_on", "payload_off"},
                                        std::tuple{"Lockout", "payload_on", "payload_off"}}) {
        SCOPED_TRACE(name);
        const QJsonObject control = ConfigNamed(configs, QLatin1String(name));
        const BoardRequest onRequest = Parsed(control[QLatin1String(on)].toString());
        const BoardRequest offRequest = Parsed(control[QLatin1String(off)].toString());
        if (QLatin1String(name) == QLatin1String("Lockout")) {
            EXPECT_EQ(onRequest.lockout, true);
            EXPECT_EQ(offRequest.lockout, false);
        } else {
            // The kind is checked as well as the action, since a relay command is a different kind
            // of request from one that changes settings.
            EXPECT_EQ(onRequest.kind, RequestKind::Relay);
            EXPECT_EQ(onRequest.relay, RelayAction::On);
            EXPECT_EQ(offRequest.relay, RelayAction::Off);
        }
    }
    // The factory defaults, each a button that only those who enable it see.
    for (const char* row : {"normal", "septic"}) {
        const QJsonObject button = ConfigNamed(
            configs, QStringLiteral("%1 factory defaults")
                         .arg(QLatin1String(row) == QLatin1String("normal") ? "Normal" : "Septic"));
        // Compared as objects, so spacing does not matter, but a second key beside `defaults`
        // would fail.
        EXPECT_EQ(QJsonDocument::fromJson(button["payload_press"].toString().toUtf8()).object(),
                  (QJsonObject{{"defaults", QLatin1String(row)}}));
        // The key has to be there: a missing one is undefined, which does not equal false, and
        // Home Assistant would enable the button by default.
        EXPECT_EQ(button["enabled_by_default"], false);
    }
}

} // namespace
