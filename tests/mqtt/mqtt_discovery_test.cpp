// The Home Assistant discovery configs, field by field, against what its MQTT integration
// takes for each entity type; the command entities' payloads read back by the request parser.
#include "core/service/board_request.h"
#include "core/link/reading.h"
#include "mqtt/mqtt_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// What Home Assistant's MQTT integration takes for one component.
struct ComponentRules {
    QSet<QString> required;
    QSet<QString> keys;          // every key it knows besides the common ones
    QSet<QString> deviceClasses; // those of the component that a board like this may use
    QSet<QString> categories;    // entity_category values it accepts
    bool commands = false;       // takes a command_topic
};

const QSet<QString> CommonKeys = {"name",
                                  "unique_id",
                                  "object_id",
                                  "state_topic",
                                  "value_template",
                                  "availability_topic",
                                  "payload_available",
                                  "payload_not_available",
                                  "device",
                                  "origin",
                                  "entity_category",
                                  "json_attributes_topic",
                                  "json_attributes_template",
                                  "device_class",
                                  "icon",
                                  "qos",
                                  "enabled_by_default"};

const QHash<QString, ComponentRules> Rules = {
    {"sensor",
     {{"state_topic"},
      {"unit_of_measurement", "state_class", "options", "suggested_display_precision"},
      {"temperature", "enum", "duration"},
      {"diagnostic"}}},
    {"binary_sensor",
     {{"state_topic"},
      {"payload_on", "payload_off"},
      {"problem", "power", "running"},
      {"diagnostic"}}},
    {"number",
     {{"command_topic"},
      {"command_topic", "command_template", "min", "max", "step", "mode", "unit_of_measurement"},
      {"temperature", "duration"},
      {"config"},
      true}},
    {"select",
     {{"command_topic", "options"},
      {"command_topic", "command_template", "options"},
      {},
      {"config"},
      true}},
    {"switch",
     {{"command_topic"},
      {"command_topic", "payload_on", "payload_off", "state_on", "state_off"},
      {"switch", "outlet"},
      {"config"},
      true}},
};

const QStringList ModeNames = {"range-on", "range-off", "heating", "cooling", "manual"};

struct Config {
    QString component;
    QString object;
    QJsonObject json;
};

MqttOptions Options(bool commands) {
    MqttOptions options;
    options.id = QStringLiteral("shed 2");
    options.commands = commands;
    options.softwareVersion = QStringLiteral("1.2.3");
    options.setpointMin = -12.3;
    options.setpointMax = 87.6;
    return options;
}

QList<Config> ConfigsOf(const MqttBridge& bridge) {
    QList<Config> configs;
    for (const auto& [topic, payload] : bridge.DiscoveryConfigs(QStringLiteral("1.3"))) {
        const QStringList levels = topic.split(QLatin1Char('/'));
        EXPECT_EQ(levels.size(), 5) << topic.toStdString();
        EXPECT_EQ(levels.value(0), "homeassistant");
        EXPECT_EQ(levels.value(2), "shed_2");
        EXPECT_EQ(levels.value(4), "config");
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
        EXPECT_TRUE(document.isObject()) << error.errorString().toStdString();
        configs.append({levels.value(1), levels.value(3), document.object()});
    }
    return configs;
}

// A command template as Home Assistant fills it in.
QByteArray Render(const QString& commandTemplate, const QString& value) {
    QString text = commandTemplate;
    return text.replace(QStringLiteral("{{ value }}"), value).toUtf8();
}

BoardRequest Parsed(const QByteArray& payload) {
    QString error;
    const std::optional<BoardRequest> request =
        ParseBoardRequest(payload, RequestSource::Mqtt, &error);
    EXPECT_TRUE(request) << payload.toStdString() << ": " << error.toStdString();
    return request.value_or(BoardRequest{});
}

TEST(MqttDiscovery, EveryConfigIsWhatHomeAssistantTakes) {
    Reading reading;
    reading.link = LinkCondition::Ok;
    reading.status = StatusReply{600, 0x31};
    reading.record = ParameterRecord{400, 600, 50, 1};
    const QJsonObject state = ReadingToJson(reading, false);
    const QRegularExpression field(QStringLiteral("value_json\\.(\\w+)"));

    for (const bool commands : {false, true}) {
        SCOPED_TRACE(commands ? "with commands" : "without commands");
        const MqttBridge bridge(Options(commands));
        QSet<QString> uniqueIds;
        for (const Config& config : ConfigsOf(bridge)) {
            SCOPED_TRACE((config.component + QLatin1Char('/') + config.object).toStdString());
            ASSERT_TRUE(Rules.contains(config.component));
            const ComponentRules& rules = Rules[config.component];
            const QJsonObject& json = config.json;
            for (const QString& key : rules.required)
                EXPECT_TRUE(json.contains(key)) << key.toStdString();
            for (const QString& key : json.keys())
                EXPECT_TRUE(CommonKeys.contains(key) || rules.keys.contains(key))
                    << key.toStdString();
            if (json.contains("device_class")) {
                EXPECT_TRUE(rules.deviceClasses.contains(json["device_class"].toString()));
            }
            if (json.contains("entity_category")) {
                EXPECT_TRUE(rules.categories.contains(json["entity_category"].toString()));
            }
            EXPECT_EQ(json.contains("command_topic"), rules.commands);
            if (rules.commands) {
                EXPECT_TRUE(commands);
                EXPECT_EQ(json["command_topic"].toString(), "zavo/shed 2/set");
                EXPECT_EQ(json["entity_category"].toString(), "config");
            }

            EXPECT_FALSE(json["name"].toString().isEmpty());
            const QString uniqueId = json["unique_id"].toString();
            EXPECT_EQ(uniqueId, "zavo_shed_2_" + config.object);
            EXPECT_FALSE(uniqueIds.contains(uniqueId));
            uniqueIds.insert(uniqueId);
            EXPECT_EQ(json["state_topic"].toString(), "zavo/shed 2/state");
            // Every field a template reads is one the state carries.
            for (const char* key : {"value_template", "json_attributes_template"}) {
                auto matches = field.globalMatch(json[QLatin1String(key)].toString());
                while (matches.hasNext()) {
                    const QString name = matches.next().captured(1);
                    EXPECT_TRUE(state.contains(name)) << key << ": " << name.toStdString();
                }
            }
            EXPECT_FALSE(json["value_template"].toString().isEmpty());

            const QJsonObject device = json["device"].toObject();
            EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{"zavo_shed_2"});
            EXPECT_EQ(device["name"].toString(), "shed 2");
            EXPECT_FALSE(device["model"].toString().isEmpty());
            EXPECT_EQ(device["manufacturer"].toString(), "ZAVO");
            EXPECT_EQ(device["sw_version"].toString(), "1.2.3");
            EXPECT_EQ(device["hw_version"].toString(), "1.3");
            EXPECT_EQ(json["origin"].toObject(),
                      (QJsonObject{{"name", "zavo-cli"}, {"sw_version", "1.2.3"}}));

            // Temperatures are in °C whatever the monitor prints.
            if (json["device_class"] == "temperature") {
                EXPECT_EQ(json["unit_of_measurement"].toString(), QStringLiteral("°C"));
            }
            if (json["device_class"] == "enum") {
                EXPECT_EQ(json["options"].toArray(), QJsonArray::fromStringList(ModeNames));
                EXPECT_FALSE(json.contains("unit_of_measurement"));
                EXPECT_FALSE(json.contains("state_class"));
            }
            // The link problem stays available while the board is silent, to say so.
            if (json["device_class"] == "problem") {
                EXPECT_FALSE(json.contains("availability_topic"));
                EXPECT_EQ(json["entity_category"].toString(), "diagnostic");
            } else {
                EXPECT_EQ(json["availability_topic"].toString(), "zavo/shed 2/availability");
            }
        }

        QSet<QString> expected = {"temperature", "relay", "link", "mode"};
        expected += commands ? QSet<QString>{"setpoint_1_number", "setpoint_2_number",
                                             "short_cycle", "mode_select", "relay_switch"}
                             : QSet<QString>{"setpoint_1", "setpoint_2"};
        QSet<QString> ids;
        for (const QString& object : expected)
            ids.insert("zavo_shed_2_" + object);
        EXPECT_EQ(uniqueIds, ids);
    }
}

TEST(MqttDiscovery, TheSpecificEntities) {
    const QList<Config> configs = ConfigsOf(MqttBridge(Options(true)));
    const auto find = [&](const char* object) {
        for (const Config& config : configs)
            if (config.object == QLatin1String(object))
                return config.json;
        ADD_FAILURE() << object << " missing";
        return QJsonObject();
    };

    const QJsonObject temperature = find("temperature");
    EXPECT_EQ(temperature["device_class"].toString(), "temperature");
    EXPECT_EQ(temperature["state_class"].toString(), "measurement");
    EXPECT_EQ(temperature["json_attributes_topic"].toString(), "zavo/shed 2/state");
    for (const char* raw : {"adc", "link", "text"})
        EXPECT_TRUE(temperature["json_attributes_template"].toString().contains(
            QStringLiteral("value_json.") + QLatin1String(raw)))
            << raw;

    const QJsonObject link = find("link");
    EXPECT_EQ(link["device_class"].toString(), "problem");
    // On for every condition but ok, as the state spells them.
    const QString linkTemplate = link["value_template"].toString();
    EXPECT_TRUE(
        linkTemplate.contains(QStringLiteral("'%1'").arg(LinkConditionName(LinkCondition::Ok))))
        << linkTemplate.toStdString();
    EXPECT_TRUE(linkTemplate.contains("%}OFF{%") && linkTemplate.contains("%}ON{%"))
        << linkTemplate.toStdString();

    for (const auto& [object, key] :
         {std::pair{"setpoint_1_number", "t1"}, std::pair{"setpoint_2_number", "t2"}}) {
        SCOPED_TRACE(object);
        const QJsonObject number = find(object);
        EXPECT_EQ(number["min"].toDouble(), -12.3);
        EXPECT_EQ(number["max"].toDouble(), 87.6);
        EXPECT_EQ(number["step"].toDouble(), 0.1);
        EXPECT_EQ(number["mode"].toString(), "box");
        EXPECT_EQ(number["device_class"].toString(), "temperature");
        for (const char* value : {"-12.3", "87.6", "21.5"}) {
            const BoardRequest request =
                Parsed(Render(number["command_template"].toString(), QLatin1String(value)));
            EXPECT_EQ(request.kind, RequestKind::Write);
            EXPECT_EQ((QLatin1String(key) == QLatin1String("t1") ? request.t1 : request.t2),
                      QString::fromLatin1(value));
            EXPECT_FALSE(request.fahrenheit);
        }
    }

    const QJsonObject shortCycle = find("short_cycle");
    EXPECT_EQ(shortCycle["min"].toDouble(), 0);
    EXPECT_EQ(shortCycle["max"].toDouble(), 3000);
    EXPECT_EQ(shortCycle["step"].toDouble(), 1);
    EXPECT_EQ(Parsed(Render(shortCycle["command_template"].toString(), "300.0")).shortCycleSeconds,
              "300");

    const QJsonObject select = find("mode_select");
    EXPECT_EQ(select["options"].toArray(), QJsonArray::fromStringList(ModeNames));
    for (const QString& mode : ModeNames)
        EXPECT_EQ(Parsed(Render(select["command_template"].toString(), mode)).mode,
                  ModeCodeFromName(mode));

    const QJsonObject relay = find("relay_switch");
    const BoardRequest on = Parsed(relay["payload_on"].toString().toUtf8());
    const BoardRequest off = Parsed(relay["payload_off"].toString().toUtf8());
    EXPECT_EQ(on.kind, RequestKind::Relay);
    EXPECT_EQ(on.relay, RelayAction::On);
    EXPECT_EQ(off.relay, RelayAction::Off);
    // Its state comes from the relay field, not from the command payloads.
    EXPECT_EQ(relay["value_template"], find("relay")["value_template"]);
    EXPECT_EQ(relay["state_on"].toString(), find("relay")["payload_on"].toString());
    EXPECT_EQ(relay["state_off"].toString(), find("relay")["payload_off"].toString());
}

// What one mode publishes, the other removes; forgetting removes both.
TEST(MqttDiscovery, EveryTopicOfEitherModeIsKnown) {
    const MqttBridge without(Options(false));
    const MqttBridge with(Options(true));
    const QStringList all = with.AllDiscoveryTopics();
    EXPECT_EQ(without.AllDiscoveryTopics(), all);
    QSet<QString> published;
    for (const MqttBridge* bridge : {&without, &with})
        for (const auto& config : bridge->DiscoveryConfigs(QString()))
            published.insert(config.first);
    EXPECT_EQ(published, QSet<QString>(all.begin(), all.end()));
}

} // namespace
