// zavo-cli monitor --mqtt end to end: the built program against the simulated board on a
// pseudo-terminal and a mosquitto broker of the test's own, read back by a real subscriber.
#include "broker.h"
#include "cli/monitor_mqtt.h"
#include "cli_fixture.h"
#include "home_assistant_view.h"
#include "mqtt/mqtt_discovery.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

QJsonObject JsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The printed line and the published state of one reading agree field for field; the state's
// temperatures are in °C whatever the line's unit, and it tells when the board last answered.
void ExpectSameReading(const QJsonObject& printed, QJsonObject published) {
    EXPECT_EQ(published["unit"].toString(), "C");
    if (printed["link"] == "ok") {
        EXPECT_EQ(published.value("last_seen"), printed.value("time"));
    }
    EXPECT_TRUE(published.contains("last_seen"));
    published.remove("last_seen");
    EXPECT_EQ(published.keys(), printed.keys());
    const bool fahrenheit = printed["unit"] == "F";
    for (const QString& key : printed.keys()) {
        SCOPED_TRACE(key.toStdString());
        if (key == "unit")
            continue;
        if (fahrenheit && key == "text") {
            EXPECT_TRUE(published[key].toString().endsWith(QStringLiteral("°C")));
            continue;
        }
        if (fahrenheit && (key == "temperature" || key == "t1" || key == "t2")) {
            // Each side rounded to one decimal in its own unit.
            EXPECT_NEAR(published[key].toDouble(), (printed[key].toDouble() - 32) * 5 / 9, 0.1);
            continue;
        }
        EXPECT_EQ(published[key], printed[key]);
    }
}

// Waits for a state published while `subscriber` listens (not a retained one) and finds the line
// the monitor printed for the same reading: they must agree. The second such state: the first
// may be the newest one sent again on connecting, a line already read past.
void ExpectStateIsAPrintedLine(const Subscriber& subscriber, CliProcess& monitor,
                               const QString& topic) {
    std::optional<ReceivedMessage> state;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int live = 0;
            for (const ReceivedMessage& message : subscriber.Messages())
                if (message.topic == topic && !message.retained && ++live == 2) {
                    state = message;
                    return true;
                }
            return false;
        },
        15000))
        << monitor.Errors().toStdString();
    const QJsonObject published = JsonOf(state->payload);
    const auto line = monitor.LineWhere(
        [&](const QByteArray& l) { return JsonOf(l)["time"] == published["time"]; });
    ASSERT_TRUE(line) << state->payload.toStdString();
    ExpectSameReading(JsonOf(*line), published);
}

class MqttCli : public CliBoardTest {
protected:
    void SetUp() override {
        CliBoardTest::SetUp();
        ASSERT_TRUE(files.isValid());
    }

    void StartBroker(const Broker::Settings& settings = {}) {
        broker = std::make_unique<Broker>(files.path(), settings);
        QString error;
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    }

    // monitor --format jsonl against the board, publishing as `id`, with `more` options.
    QStringList MonitorArguments(const QString& id, const QStringList& more = {}) const {
        return WithPort(
            QStringList{"monitor", "--format", "jsonl", "--mqtt", broker->Url(), "--id", id} +
            more);
    }

    QString Path(const QString& name) const { return files.path() + QLatin1Char('/') + name; }

    void WriteFile(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QTemporaryDir files;
    std::unique_ptr<Broker> broker;
};

TEST_F(MqttCli, PublishesWhatItPrintsInBothUnits) {
    StartBroker();
    host->WithBoard([](sim::Board& board) { board.SetReading(512); });
    for (const bool fahrenheit : {false, true}) {
        SCOPED_TRACE(fahrenheit ? "Fahrenheit" : "Celsius");
        const QString id = fahrenheit ? QStringLiteral("heater-f") : QStringLiteral("heater-c");
        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort()));
        CliProcess monitor(
            MonitorArguments(id, fahrenheit ? QStringList{"--fahrenheit"} : QStringList{}));
        const QString state = "zavo/" + id + "/state";
        ExpectStateIsAPrintedLine(live, monitor, state);
        const QJsonObject published = JsonOf(live.Last(state)->payload);
        EXPECT_EQ(published["unit"].toString(), "C");
        EXPECT_EQ(published["adc"].toInt(), 512);
        EXPECT_TRUE(published["t1"].isDouble());
        EXPECT_EQ(published["hardware"].toString(), "1.3");
        ASSERT_TRUE(live.WaitForPayload("zavo/" + id + "/availability", "online"));

        const QString temperature = "homeassistant/sensor/zavo-" + id + "/temperature/config";
        ASSERT_TRUE(live.WaitForTopic(temperature));
        const QJsonObject config = JsonOf(live.Last(temperature)->payload);
        EXPECT_EQ(config["unit_of_measurement"].toString(), QStringLiteral("°C"));
        EXPECT_EQ(config["device"].toObject()["name"].toString(), id);
        EXPECT_EQ(config["device"].toObject()["hw_version"].toString(), "1.3");
        for (const char* entity : {"binary_sensor/zavo-%1/relay", "number/zavo-%1/setpoint_1",
                                   "number/zavo-%1/setpoint_2", "select/zavo-%1/mode"})
            EXPECT_TRUE(live.WaitForTopic("homeassistant/" + QString::fromLatin1(entity).arg(id) +
                                          "/config"))
                << entity;

        // The monitor ends (SIGTERM, as systemd stops it) and says so.
        ::kill(pid_t(monitor.Pid()), SIGTERM);
        EXPECT_EQ(monitor.Finish(), 0);
        EXPECT_TRUE(live.WaitForPayload("zavo/" + id + "/availability", "offline"));
        EXPECT_TRUE(monitor.Errors().contains("MQTT: connected to"))
            << monitor.Errors().toStdString();
    }
}

TEST_F(MqttCli, KilledMonitorIsOfflineByItsLastWill) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor(MonitorArguments("septic"));
    ASSERT_TRUE(live.WaitForPayload("zavo/septic/availability", "online"))
        << monitor.Errors().toStdString();
    ::kill(pid_t(monitor.Pid()), SIGKILL);
    EXPECT_EQ(monitor.Finish(), -1);
    ASSERT_TRUE(live.WaitForPayload("zavo/septic/availability", "offline"));
}

TEST_F(MqttCli, BrokerRestartedMidRun) {
    StartBroker();
    host->WithBoard([](sim::Board& board) { board.SetReading(500); });
    CliProcess monitor(MonitorArguments("heater-1"));
    {
        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort()));
        ASSERT_TRUE(live.WaitForTopic("zavo/heater-1/state")) << monitor.Errors().toStdString();
    }
    broker->Stop();
    // The monitor goes on: readings keep coming, a new one among them.
    host->WithBoard([](sim::Board& board) { board.SetReading(600); });
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return JsonOf(l)["adc"] == 600; }));
    ASSERT_TRUE(monitor.NextLine());
    EXPECT_TRUE(monitor.Errors().contains("MQTT: no connection")) << monitor.Errors().toStdString();

    QString error;
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto state = late.Last("zavo/heater-1/state");
            return state && JsonOf(state->payload)["adc"] == 600;
        },
        30000))
        << monitor.Errors().toStdString();
    EXPECT_TRUE(late.WaitForPayload("zavo/heater-1/availability", "online"));
    // It reconnected by itself, and goes on publishing each reading.
    ExpectStateIsAPrintedLine(late, monitor, "zavo/heater-1/state");
}

TEST_F(MqttCli, UserAndPassword) {
    QString error;
    ASSERT_TRUE(MakePasswordFile(Path("passwords"), "zavo", "right horse", &error))
        << error.toStdString();
    StartBroker({Path("passwords"), {}, {}});
    WriteFile("right", "right horse\n");
    WriteFile("wrong", "wrong horse\n");

    {
        CliProcess accepted(
            MonitorArguments("heater-1", {"--username", "zavo", "--password-file", Path("right")}));
        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort(), "zavo", "right horse"));
        ASSERT_TRUE(live.WaitForTopic("zavo/heater-1/state")) << accepted.Errors().toStdString();
    } // one monitor at a time on the board's port

    CliProcess refused(
        MonitorArguments("heater-2", {"--username", "zavo", "--password-file", Path("wrong")}));
    EXPECT_EQ(refused.Finish(15000), 3);
    const QByteArray errors = refused.Errors();
    EXPECT_TRUE(errors.contains("refused the user name or password")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("horse")) << errors.toStdString();
}

TEST_F(MqttCli, TlsWithTheRightAndAWrongCa) {
    QString error;
    ASSERT_TRUE(MakeCertificates(files.path(), &error)) << error.toStdString();
    StartBroker({{}, Path("server.crt"), Path("server.key")});
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));

    {
        CliProcess trusted(MonitorArguments("heater-1", {"--ca-file", Path("ca.crt")}));
        ASSERT_TRUE(live.WaitForPayload("zavo/heater-1/availability", "online"))
            << trusted.Errors().toStdString();
    }

    CliProcess untrusted(MonitorArguments("heater-2", {"--ca-file", Path("other-ca.crt")}));
    EXPECT_EQ(untrusted.Finish(15000), 3);
    EXPECT_TRUE(untrusted.Errors().contains("TLS")) << untrusted.Errors().toStdString();
}

// Commands on: the setpoints offer the board's settable range in °C whatever the monitor
// prints (Home Assistant shows it as -13 to 212 °F to its Fahrenheit users), the device bears
// the name given, and the readings expire after three of the monitor's intervals.
TEST_F(MqttCli, CommandEntitiesOfferTheSettableRange) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor(
        MonitorArguments("heater-1", {"--mqtt-commands", "--fahrenheit", "--device-name",
                                      "Greenhouse heater", "--interval", "5"}));
    const QString temperature = "homeassistant/sensor/zavo-heater-1/temperature/config";
    ASSERT_TRUE(live.WaitForTopic(temperature)) << monitor.Errors().toStdString();
    EXPECT_EQ(JsonOf(live.Last(temperature)->payload)["expire_after"].toInt(), 15);
    const QString number = "homeassistant/number/zavo-heater-1/setpoint_2/config";
    ASSERT_TRUE(live.WaitForTopic(number)) << monitor.Errors().toStdString();
    const QJsonObject config = JsonOf(live.Last(number)->payload);
    EXPECT_EQ(config["min"].toDouble(), -25);
    EXPECT_EQ(config["max"].toDouble(), 100);
    EXPECT_EQ(config["unit_of_measurement"].toString(), QStringLiteral("°C"));
    EXPECT_EQ(config["command_topic"].toString(), "zavo/heater-1/set");
    EXPECT_EQ(config["device"].toObject()["name"].toString(), "Greenhouse heater");
    // This program's version is the origin's; the device's would read as its firmware.
    const QJsonObject origin = config["origin"].toObject();
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ("zavo-cli " + origin["sw_version"].toString().toUtf8() + "\n", version.out);
    EXPECT_FALSE(config["device"].toObject().contains("sw_version"));
}

TEST_F(MqttCli, BaseTopicAndNoDiscovery) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor(
        MonitorArguments("heater-1", {"--base-topic", "site 1/boards", "--no-discovery"}));
    ASSERT_TRUE(live.WaitForPayload("site 1/boards/heater-1/availability", "online"))
        << monitor.Errors().toStdString();
    ASSERT_TRUE(live.WaitForTopic("site 1/boards/heater-1/state"));
    // The configs would have come before the state, on the same connection.
    for (const ReceivedMessage& message : live.Messages())
        EXPECT_TRUE(message.topic.startsWith("site 1/boards/heater-1/"))
            << message.topic.toStdString();
}

TEST_F(MqttCli, ForgetRemovesTheBoard) {
    StartBroker();
    {
        CliProcess monitor(MonitorArguments("heater-1", {"--mqtt-commands"}));
        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort()));
        ASSERT_TRUE(live.WaitForTopic("homeassistant/sensor/zavo-heater-1/temperature/config"))
            << monitor.Errors().toStdString();
        ::kill(pid_t(monitor.Pid()), SIGTERM);
        ASSERT_EQ(monitor.Finish(), 0);
    }
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    ASSERT_TRUE(live.WaitForTopic("homeassistant/sensor/zavo-heater-1/temperature/config"));
    // No port needed to forget a board by its id.
    const CliRun forget =
        RunCli({"monitor", "--mqtt", broker->Url(), "--id", "heater-1", "--mqtt-forget"});
    EXPECT_EQ(forget.exitCode, 0) << forget.err.toStdString();
    for (const char* topic :
         {"homeassistant/sensor/zavo-heater-1/temperature/config",
          "homeassistant/binary_sensor/zavo-heater-1/relay/config",
          "homeassistant/number/zavo-heater-1/setpoint_1/config",
          "homeassistant/climate/zavo-heater-1/thermostat/config", "zavo/heater-1/state",
          "zavo/heater-1/availability", "zavo/heater-1/board"})
        EXPECT_TRUE(live.WaitForPayload(topic, QByteArray())) << topic;
}

TEST_F(MqttCli, RefusedOptionsExitWithUsage) {
    StartBroker();
    WriteFile("password", "s3cret\n");
    struct Row {
        const char* name;
        QStringList arguments;
        const char* message;
    };
    const Row rows[] = {
        {"id with a slash", MonitorArguments("site/1"), "--id takes letters A to Z"},
        {"id with a wildcard", MonitorArguments("site+"), "--id takes letters A to Z"},
        {"id with a dot", MonitorArguments("kitchen.1"), "--id takes letters A to Z"},
        {"other scheme", WithPort({"monitor", "--mqtt", "http://127.0.0.1"}), "not a broker URL"},
        {"password in the URL", WithPort({"monitor", "--mqtt", "mqtt://zavo:s3cret@127.0.0.1"}),
         "must not contain a user or password"},
        {"no --mqtt", WithPort({"monitor", "--id", "x"}), "--mqtt"},
        {"commands without --mqtt", WithPort({"monitor", "--mqtt-commands"}), "--mqtt"},
        {"empty id", MonitorArguments(""), "--id must not be empty"},
        {"empty prefix", MonitorArguments("x", {"--discovery-prefix", ""}),
         "--discovery-prefix must not be empty"},
        {"base topic with a wildcard", MonitorArguments("x", {"--base-topic", "site/#"}),
         "--base-topic must not contain"},
        {"password file without user", MonitorArguments("x", {"--password-file", Path("password")}),
         "needs --username"},
        {"empty device name", MonitorArguments("x", {"--device-name", " "}),
         "--device-name must not be empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun run = RunCli(row.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(row.message)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("s3cret")) << run.err.toStdString();
    }
}

// The real monitor against the simulated board: one corrupted reply is printed, and publishes
// nothing, least of all to the board's availability; a wiring fault keeps the board available
// with its relay, only the temperature unknown.
TEST_F(MqttCli, ACorruptedReplyPublishesNothingAndAWiringFaultKeepsTheBoard) {
    StartBroker();
    host->WithBoard([](sim::Board& board) { board.SetReading(512); });
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor(MonitorArguments("heater-1"));
    const QString state = "zavo/heater-1/state";
    const QString board = "zavo/heater-1/board";
    ASSERT_TRUE(live.WaitForPayload(board, "online")) << monitor.Errors().toStdString();
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return JsonOf(l)["link"] == "ok"; }));
    live.Clear();

    host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(1); });
    ASSERT_TRUE(
        monitor.LineWhere([](const QByteArray& l) { return JsonOf(l)["link"] == "checksum"; }));
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return JsonOf(l)["link"] == "ok"; }));
    // The line after it too has gone to the broker, behind anything the error brought.
    const auto after = monitor.NextLine();
    ASSERT_TRUE(after);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto last = live.Last(state);
        return last && JsonOf(last->payload)["time"] == JsonOf(*after)["time"];
    }));
    for (const ReceivedMessage& message : live.Messages()) {
        EXPECT_NE(message.topic, board) << message.payload.toStdString();
        if (message.topic == state) {
            EXPECT_EQ(JsonOf(message.payload)["link"], "ok") << message.payload.toStdString();
        }
    }

    host->WithBoard([](sim::Board& board) { board.SetReading(2); });
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto last = live.Last(state);
        return last && JsonOf(last->payload)["link"] == "wiring";
    }));
    QMap<QString, QByteArray> retained;
    for (const QString& topic : {state, board, QStringLiteral("zavo/heater-1/availability")})
        retained[topic] = live.Last(topic) ? live.Last(topic)->payload : QByteArray("online");
    MqttOptions options;
    options.id = QStringLiteral("heater-1");
    const QJsonObject shown = HomeAssistantView(DiscoveryConfigs(options, {}), retained);
    EXPECT_EQ(shown["Temperature"].toString().toStdString(), "unknown");
    EXPECT_EQ(shown["Relay"].toString().toStdString(),
              JsonOf(retained[state])["relay"].toBool() ? "on" : "off");
    EXPECT_EQ(shown["Mode"].toString(), JsonOf(retained[state])["mode"].toString());
    EXPECT_EQ(shown["Link status"].toString().toStdString(), "wiring");
    EXPECT_EQ(shown["ADC value"].toString().toStdString(), "2");
}

// A board whose port is not there at start is a device in Home Assistant at once, with the
// reason on its Link status and everything else unavailable.
TEST_F(MqttCli, TheBoardIsThereBeforeItsPortIs) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor({"monitor", "--format", "jsonl", "--port", Path("ttyAbsent"), "--mqtt",
                        broker->Url(), "--id", "absent", "--mqtt-commands"});
    MqttOptions options;
    options.id = QStringLiteral("absent");
    const auto configs = DiscoveryConfigs(options, {});
    for (const auto& config : configs)
        ASSERT_TRUE(live.WaitForTopic(config.first))
            << config.first.toStdString() << " " << monitor.Errors().toStdString();
    ASSERT_TRUE(live.WaitForTopic("zavo/absent/state")) << monitor.Errors().toStdString();
    QMap<QString, QByteArray> retained;
    QList<std::pair<QString, QByteArray>> published;
    for (const ReceivedMessage& message : live.Messages()) {
        if (message.topic.endsWith("/config"))
            published.append({message.topic, message.payload});
        else
            retained[message.topic] = message.payload;
    }
    const QJsonObject shown = HomeAssistantView(published, retained);
    EXPECT_EQ(shown["Link status"].toString().toStdString(), "no-reading");
    EXPECT_EQ(shown["Link"].toString().toStdString(), "on");
    EXPECT_EQ(shown["Temperature"].toString().toStdString(), "unavailable");
    EXPECT_EQ(shown["Thermostat"].toString().toStdString(), "unavailable");
}

// The monitor's peak memory (VmHWM) when 64 MB is published on its set topic: the broker keeps
// anything longer than a command from it (MQTT 5 maximum packet size), so the peak stays far
// below the payload. A memory check, not a timed one.
TEST_F(MqttCli, A64MegabyteCommandNeverReachesTheMonitor) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    CliProcess monitor(MonitorArguments("heater-1", {"--mqtt-commands"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker->Log().contains("Received SUBSCRIBE from zavo-heater-1"); }, 15000))
        << monitor.Errors().toStdString();
    QByteArray huge(64 * 1024 * 1024, ' ');
    huge.prepend("{\"t1\":").append("1}");
    ASSERT_TRUE(live.Publish("zavo/heater-1/set", huge));
    huge.clear();
    // A command after it is answered: the monitor has gone past the huge one.
    ASSERT_TRUE(live.Publish("zavo/heater-1/set", R"({"mode":"no such mode"})"));
    ASSERT_TRUE(live.WaitForTopic("zavo/heater-1/result", 30000)) << monitor.Errors().toStdString();
    QFile status(QStringLiteral("/proc/%1/status").arg(monitor.Pid()));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmHWM:");
    ASSERT_GE(at, 0);
    const qint64 peakKiB =
        text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ')[0].toLongLong();
    RecordProperty("monitor_peak_kib", int(peakKiB));
    EXPECT_LT(peakKiB, 64 * 1024) << "peak resident memory " << peakKiB << " KiB";
}

} // namespace
