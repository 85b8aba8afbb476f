// The bridge against a real mosquitto broker, read back by a real subscriber.
#include "home_assistant_view.h"
#include "mqtt_test_support.h"

#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <csignal>

namespace {

using Bridge = MqttBridge;

// The wait goes through QTest::qWaitFor rather than a sleep because it keeps this thread's Qt
// events running between checks. It returns as soon as the condition holds, so the 15 s are spent
// only on failure.
bool WaitConnected(const Bridge& bridge, int timeoutMs = 15000) {
    return QTest::qWaitFor([&] { return bridge.IsConnected(); }, timeoutMs);
}

// The discovery topics of a board.
QStringList ConfigTopics(const MqttOptions& options) {
    // Only the topics of the pairs are kept, in the order DiscoveryConfigs gives them. The second
    // argument is left empty because the payloads are dropped here. The options must be those of
    // the bridge under test, as prefix, base topic and id all show in the topics.
    QStringList topics;
    for (const auto& config : DiscoveryConfigs(options, {}))
        topics << config.first;
    return topics;
}

TEST_F(MqttTest, StateAvailabilityAndDiscoveryUnderTheChosenNames) {
    StartBroker();
    struct Row {
        QString id;
        QString node;
        QString prefix;
        QString base;
    };
    const Row rows[] = {
        {"heater-1", "zavo-heater-1", "homeassistant", "zavo"},
        {"pump_site-2", "site_2Fboards-pump_site-2", "ha/discovery", "site/boards"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const QString state = QStringLiteral("%1/%2/state").arg(row.base, row.id);
        const QString availability = QStringLiteral("%1/%2/availability").arg(row.base, row.id);
        const QString board = QStringLiteral("%1/%2/board").arg(row.base, row.id);

        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort()));
        MqttOptions options = OptionsFor(row.id);
        options.discoveryPrefix = row.prefix;
        options.baseTopic = row.base;
        Bridge bridge(options, model);
        EXPECT_EQ(bridge.StateTopic(), state);
        EXPECT_EQ(bridge.SetTopic(), QStringLiteral("%1/%2/set").arg(row.base, row.id));
        EXPECT_EQ(bridge.ResultTopic(), QStringLiteral("%1/%2/result").arg(row.base, row.id));
        QString error;
        ASSERT_TRUE(bridge.Start(&error)) << error.toStdString();
        ASSERT_TRUE(WaitConnected(bridge));

        // A board that has not answered: the bridge online, the board offline, and the
        // configs there already, without a hardware version.
        const QStringList configs = ConfigTopics(options);
        const Reading silent = BoardReading(0, false, 0, LinkCondition::Timeout);
        bridge.PublishReading(silent);
        ASSERT_TRUE(live.WaitForPayload(availability, "online"));
        ASSERT_TRUE(live.WaitForTopic(configs.last()));
        EXPECT_EQ(live.Last(state)->payload, StatePayload(model, silent));
        EXPECT_EQ(live.Last(board)->payload, QByteArray("offline"));
        EXPECT_FALSE(
            JsonOf(live.Last(configs[0])->payload)["device"].toObject().contains("hw_version"));

        const Reading answered = BoardReading(620, true, 3);
        bridge.PublishReading(answered);
        ASSERT_TRUE(live.WaitForPayload(state, StatePayload(model, answered)));
        ASSERT_TRUE(live.WaitForPayload(board, "online"));

        // A subscriber that comes later gets everything retained.
        Subscriber late;
        ASSERT_TRUE(late.Connect(broker->PlainPort()));
        ASSERT_TRUE(late.WaitForTopic(state));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (const QString& topic : configs)
                if (!late.Last(topic))
                    return false;
            return late.Last(availability).has_value() && late.Last(board).has_value();
        }));
        const ReceivedMessage stateMessage = *late.Last(state);
        EXPECT_TRUE(stateMessage.retained);
        const QJsonObject json = JsonOf(stateMessage.payload);
        EXPECT_EQ(json["unit"].toString(), "C");
        EXPECT_EQ(json["adc"].toInt(), 620);
        EXPECT_EQ(json["relay"].toBool(), true);
        EXPECT_EQ(json["hardware"].toString(), "1.3");
        EXPECT_EQ(json["mode"].toString(), "heating");
        EXPECT_EQ(json["lockout"].toBool(), false);
        EXPECT_DOUBLE_EQ(json["short_cycle_s"].toDouble(), 5.0);
        EXPECT_TRUE(json["t1"].isDouble());
        EXPECT_TRUE(json["temperature"].isDouble());
        QJsonObject printed = ReadingToJson(model, answered, false);
        printed["last_seen"] = printed.value("time");
        EXPECT_EQ(json, printed);
        EXPECT_TRUE(late.Last(availability)->retained);
        EXPECT_EQ(late.Last(availability)->payload, QByteArray("online"));
        EXPECT_EQ(late.Last(board)->payload, QByteArray("online"));

        for (const QString& topic : configs) {
            SCOPED_TRACE(topic.toStdString());
            const ReceivedMessage config = *late.Last(topic);
            EXPECT_TRUE(config.retained);
            const QJsonObject object = JsonOf(config.payload);
            EXPECT_TRUE(topic.startsWith(row.prefix + "/"));
            EXPECT_EQ(topic.section('/', -3, -3), row.node);
            EXPECT_EQ(object["availability"].toArray().first().toObject()["topic"].toString(),
                      availability);
            EXPECT_TRUE(object["unique_id"].toString().startsWith(row.node + "_"));
            const QJsonObject device = object["device"].toObject();
            EXPECT_EQ(device["name"].toString(), row.id);
            EXPECT_EQ(device["hw_version"].toString(), "1.3");
            EXPECT_EQ(device["identifiers"].toArray().first().toString(), row.node);
        }

        // Another hardware version: the device is announced again with it.
        bridge.PublishReading(BoardReading(620, false, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto config = late.Last(configs[0]);
            return JsonOf(config->payload)["device"].toObject()["hw_version"] == "1.5";
        }));
    }
}

TEST_F(MqttTest, AvailabilityFollowsTheBoardAndTheEnd) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const QString availability = QStringLiteral("zavo/heater-1/availability");
    const QString board = QStringLiteral("zavo/heater-1/board");
    {
        Bridge bridge(OptionsFor(QStringLiteral("heater-1")), model);
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(WaitConnected(bridge));
        bridge.PublishReading(BoardReading(600));
        ASSERT_TRUE(live.WaitForPayload(availability, "online"));
        ASSERT_TRUE(live.WaitForPayload(board, "online"));
        // Online while the board answers: a wiring fault keeps it (one with no table entry
        // too), every other condition takes it away (checksum errors once they last).
        QDateTime time = BoardReading(600).time;
        for (const LinkCondition link :
             {LinkCondition::Timeout, LinkCondition::Checksum, LinkCondition::NoReading}) {
            time = time.addSecs(Bridge::ChecksumGraceMs / 1000 + 1);
            bridge.PublishReading(BoardReading(0, false, 0, link, time));
            time = time.addSecs(Bridge::ChecksumGraceMs / 1000 + 1);
            bridge.PublishReading(BoardReading(0, false, 0, link, time));
            ASSERT_TRUE(live.WaitForPayload(board, "offline"));
            bridge.PublishReading(BoardReading(600));
            ASSERT_TRUE(live.WaitForPayload(board, "online"));
        }
        const Reading wiring = BoardReading(2, true, 3, LinkCondition::Wiring);
        bridge.PublishReading(wiring);
        ASSERT_TRUE(live.WaitForPayload("zavo/heater-1/state", StatePayload(model, wiring)));
        EXPECT_EQ(live.Last(board)->payload, "online");
        EXPECT_EQ(live.Last(availability)->payload, "online");
        live.Clear();
    }
    // The bridge ended cleanly (no last will): it said so itself, retained.
    ASSERT_TRUE(live.WaitForPayload(availability, "offline"));
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(late.WaitForPayload(availability, "offline"));
    EXPECT_TRUE(late.Last(availability)->retained);
    ASSERT_TRUE(late.WaitForPayload(board, "offline"));
}

// The messages on `topic`, oldest first.
QList<QByteArray> PayloadsOn(const Subscriber& subscriber, const QString& topic) {
    QList<QByteArray> payloads;
    for (const ReceivedMessage& message : subscriber.Messages())
        if (message.topic == topic)
            payloads << message.payload;
    return payloads;
}

// A checksum error is retried by the link: the readings that show it are not published unless
// it lasts, so a noisy line leaves no unavailable/available pairs in the history.
TEST_F(MqttTest, ALoneChecksumErrorPublishesNothing) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const QString state = QStringLiteral("zavo/heater-1/state");
    const QString board = QStringLiteral("zavo/heater-1/board");
    Bridge bridge(OptionsFor(QStringLiteral("heater-1")), model);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));
    const QDateTime start = BoardReading(600).time;
    const auto at = [&start](int adc, qint64 ms, LinkCondition link = LinkCondition::Ok) {
        return BoardReading(adc, true, 3, link, start.addMSecs(ms));
    };
    bridge.PublishReading(at(600, 0));
    ASSERT_TRUE(live.WaitForPayload(board, "online"));
    // One corrupted reply shows in two readings, the link asking for the record and then the
    // status; two corrupted replies in three.
    for (const qint64 last : {1000, 2000}) {
        SCOPED_TRACE(last);
        for (qint64 ms = 1000; ms <= last; ms += 1000)
            bridge.PublishReading(at(0, ms, LinkCondition::Checksum));
        const Reading back = at(int(601 + last / 1000), last + 1000);
        bridge.PublishReading(back);
        ASSERT_TRUE(live.WaitForPayload(state, StatePayload(model, back)));
    }
    EXPECT_EQ(PayloadsOn(live, board), QList<QByteArray>{"online"});
    for (const QByteArray& payload : PayloadsOn(live, state))
        EXPECT_EQ(JsonOf(payload)["link"], "ok") << payload.toStdString();

    // Errors that last take the board away, the newest reading with them.
    live.Clear();
    const QDateTime later = start.addSecs(60);
    const Reading good = BoardReading(600, true, 3, LinkCondition::Ok, later);
    bridge.PublishReading(good);
    for (const qint64 ms : {1000, 2000, 3000, 1000 + Bridge::ChecksumGraceMs}) {
        const Reading corrupted =
            BoardReading(0, false, 3, LinkCondition::Checksum, later.addMSecs(ms));
        bridge.PublishReading(corrupted);
        if (ms > 3000) {
            QJsonValue seen = ReadingToJson(model, good, false)["time"];
            ASSERT_TRUE(live.WaitForPayload(state, StatePayload(model, corrupted, &seen)));
        }
    }
    ASSERT_TRUE(live.WaitForPayload(board, "offline"));
    EXPECT_EQ(PayloadsOn(live, state).size(), 2);
}

// After a restart nothing of the last run shows as current: nothing goes out before the first
// reading, then the configs (once, with the hardware version), the board's availability, the
// state and last the bridge's own "online". Later readings send no configs, unless the version
// changes or Home Assistant announces itself.
TEST_F(MqttTest, ARestartSendsTheConfigsOnceAndTheMonitorOnlineLast) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
    const QString availability = AvailabilityTopic(options);
    const QString board = BoardAvailabilityTopic(options);
    // What a killed run leaves: its last will, and the board online.
    ASSERT_TRUE(live.Publish(board, "online", true));
    ASSERT_TRUE(live.Publish(availability, "offline", true));
    ASSERT_TRUE(live.WaitForPayload(availability, "offline"));
    live.Clear();

    Bridge bridge(options, model);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));
    ASSERT_TRUE(live.Publish(QStringLiteral("test/marker"), "connected"));
    ASSERT_TRUE(live.WaitForTopic(QStringLiteral("test/marker")));
    bridge.PublishReading(BoardReading(0, false, 0, LinkCondition::Timeout));
    ASSERT_TRUE(live.WaitForPayload(availability, "online"));
    const QStringList configs = ConfigTopics(options);
    QStringList order;
    for (const ReceivedMessage& message : live.Messages()) {
        const QString what = configs.contains(message.topic) ? "configs" : message.topic;
        if (order.isEmpty() || order.last() != what)
            order << what;
    }
    EXPECT_EQ(order,
              (QStringList{"test/marker", "configs", board, StateTopic(options), availability}));
    EXPECT_EQ(live.Last(board)->payload, "offline");

    // The board answers: the configs again, now with its version; then no more.
    for (int adc = 600; adc < 605; ++adc)
        bridge.PublishReading(BoardReading(adc));
    ASSERT_TRUE(live.WaitForPayload(StateTopic(options), StatePayload(model, BoardReading(604))));
    for (const QString& topic : configs) {
        const QList<QByteArray> sent = PayloadsOn(live, topic);
        ASSERT_EQ(sent.size(), 2) << topic.toStdString();
        EXPECT_FALSE(JsonOf(sent[0])["device"].toObject().contains("hw_version"));
        EXPECT_EQ(JsonOf(sent[1])["device"].toObject()["hw_version"], "1.3");
    }

    // Home Assistant started again (a device removed there comes back); a retained
    // announcement is an old one.
    live.Clear();
    ASSERT_TRUE(live.Publish(HomeAssistantStatusTopic(options), "online", true));
    ASSERT_TRUE(live.WaitForTopic(configs.last()));
    live.Clear();
    Bridge again(options, model);
    again.PublishReading(BoardReading(600));
    bridge.Stop();
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(WaitConnected(again));
    ASSERT_TRUE(live.WaitForPayload(availability, "online"));
    again.PublishReading(BoardReading(601));
    ASSERT_TRUE(live.WaitForPayload(StateTopic(options), StatePayload(model, BoardReading(601))));
    for (const QString& topic : configs)
        EXPECT_EQ(PayloadsOn(live, topic).size(), 1) << topic.toStdString();
}

// The broker publishes a last will only when a connection drops without an MQTT disconnect. A
// bridge in this process would say goodbye in its destructor, so it runs in a helper process that
// can be killed.
TEST_F(MqttTest, LastWillWhenTheProcessIsKilled) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    QProcess holder;
    holder.start(QStringLiteral(BRIDGE_HOLDER_PATH),
                 {QString::number(broker->Port()), QStringLiteral("septic")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return holder.readAllStandardOutput().contains("connected"); }, 15000))
        << holder.readAllStandardError().toStdString();
    ASSERT_TRUE(live.WaitForPayload("zavo/septic/availability", "online"));

    ::kill(pid_t(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished());
    ASSERT_TRUE(live.WaitForPayload("zavo/septic/availability", "offline"));
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(late.WaitForPayload("zavo/septic/availability", "offline"));
    EXPECT_TRUE(late.Last("zavo/septic/availability")->retained);
    // What Home Assistant makes of what the broker keeps: the board's own availability and
    // state still say online and ok, yet nothing is shown as working, least of all the link.
    ASSERT_TRUE(late.WaitForPayload("zavo/septic/board", "online"));
    ASSERT_TRUE(late.WaitForTopic("zavo/septic/state"));
    QMap<QString, QByteArray> retained;
    QList<std::pair<QString, QByteArray>> configs;
    // What the broker keeps is split as the renderer wants it: discovery configs as a list of
    // topic and payload, everything else as a map from topic to its payload. The suffix "/config"
    // decides.
    for (const ReceivedMessage& message : late.Messages()) {
        if (message.topic.endsWith("/config"))
            configs.append({message.topic, message.payload});
        else
            retained[message.topic] = message.payload;
    }
    ASSERT_FALSE(configs.isEmpty());
    const QJsonObject shown = HomeAssistantView(configs, retained);
    // These two are asked for by name because an absent entity reads as an empty string and fails
    // here. The loop below would pass without a single check if the rendered object were empty.
    EXPECT_EQ(shown["Link"].toString().toStdString(), "unavailable");
    EXPECT_EQ(shown["Link status"].toString().toStdString(), "unavailable");
    for (const QString& name : shown.keys())
        EXPECT_EQ(shown[name].toString().toStdString(), "unavailable") << name.toStdString();
}

TEST_F(MqttTest, BrokerAwayAndBackGetsTheNewestState) {
    StartBroker();
    // At QoS 1 the library also keeps what it could not send; the newest still comes last.
    for (const int qos : {0, 1}) {
        SCOPED_TRACE(qos);
        MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
        options.qos = qos;
        Bridge bridge(options, model);
        QSignalSpy lost(&bridge, &Bridge::Disconnected);
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(WaitConnected(bridge));
        bridge.PublishReading(BoardReading(500));

        broker->Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 10000));
        EXPECT_FALSE(bridge.IsConnected());
        // Readings go on while the broker is away; only the newest one matters.
        bridge.PublishReading(BoardReading(510));
        const Reading newest = BoardReading(520, false);
        bridge.PublishReading(newest);

        QString error;
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
        ASSERT_TRUE(WaitConnected(bridge, 30000));
        // The broker lost its retained messages with its restart: the bridge sends them again,
        // and an older state held back by the library would have replaced the newest.
        Subscriber late;
        ASSERT_TRUE(late.Connect(broker->PlainPort()));
        ASSERT_TRUE(late.WaitForPayload("zavo/heater-1/state", StatePayload(model, newest)));
        ASSERT_TRUE(late.WaitForPayload("zavo/heater-1/availability", "online"));
        ASSERT_TRUE(late.WaitForTopic("homeassistant/sensor/zavo-heater-1/temperature/config"));
    }
}

TEST_F(MqttTest, BrokerNotThereAtStartOrAtTheEnd) {
    StartBroker();
    broker->Stop();
    {
        Bridge bridge(OptionsFor(QStringLiteral("heater-1")), model);
        QString error;
        ASSERT_TRUE(bridge.Start(&error)) << error.toStdString();
        const Reading reading = BoardReading(610);
        bridge.PublishReading(reading);
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
        ASSERT_TRUE(WaitConnected(bridge, 30000));
        Subscriber late;
        ASSERT_TRUE(late.Connect(broker->PlainPort()));
        ASSERT_TRUE(late.WaitForPayload("zavo/heater-1/state", StatePayload(model, reading)));

        QSignalSpy lost(&bridge, &Bridge::Disconnected);
        broker->Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 10000));
    } // ends while the library waits to reconnect
}

TEST_F(MqttTest, ForgetClearsEverythingRetained) {
    StartBroker();
    Bridge bridge(OptionsFor(QStringLiteral("heater-1")), model);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));
    bridge.PublishReading(BoardReading(600));
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const QStringList topics = ConfigTopics(bridge.Options()) << "zavo/heater-1/state"
                                                              << "zavo/heater-1/availability"
                                                              << "zavo/heater-1/board";
    for (const QString& topic : topics)
        ASSERT_TRUE(live.WaitForTopic(topic)) << topic.toStdString();

    QSignalSpy forgotten(&bridge, &Bridge::Forgotten);
    bridge.Forget();
    EXPECT_EQ(forgotten.count(), 1);
    for (const QString& topic : topics)
        EXPECT_TRUE(live.WaitForPayload(topic, QByteArray())) << topic.toStdString();
    // Nothing of the board is left on the broker: a new subscriber gets its retained messages
    // before a message published after it subscribed.
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(live.Publish("test/marker", "after"));
    ASSERT_TRUE(late.WaitForTopic("test/marker"));
    for (const ReceivedMessage& message : late.Messages())
        EXPECT_FALSE(message.topic.contains("heater-1")) << message.topic.toStdString();
}

TEST_F(MqttTest, UserAndPasswordFromTheFile) {
    const QString passwords = Path("passwords");
    QString error;
    ASSERT_TRUE(MakePasswordFile(passwords, "zavo", "right horse", &error)) << error.toStdString();
    StartBroker({passwords, {}, {}});
    struct Row {
        const char* name;
        QByteArray password;
        bool accepted;
    };
    for (const Row& row : {Row{"right", "right horse", true}, Row{"wrong", "wrong horse", false}}) {
        SCOPED_TRACE(row.name);
        MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
        options.username = QStringLiteral("zavo");
        options.password = row.password;
        Bridge bridge(options, model);
        QSignalSpy failed(&bridge, &Bridge::Failed);
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return bridge.IsConnected() || !failed.isEmpty(); }, 15000));
        if (row.accepted) {
            EXPECT_TRUE(failed.isEmpty());
            continue;
        }
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0][0].value<Bridge::Failure>(), Bridge::Failure::Authentication);
        const QString message = failed[0][1].toString();
        EXPECT_TRUE(message.contains("refused")) << message.toStdString();
        EXPECT_TRUE(message.contains("not authorised") || message.contains("password"))
            << message.toStdString();
        EXPECT_FALSE(message.contains("horse")) << message.toStdString();
        EXPECT_FALSE(bridge.IsConnected());
    }
}

TEST_F(MqttTest, TlsVerifiesTheBroker) {
    QString error;
    ASSERT_TRUE(MakeCertificates(files.path(), &error)) << error.toStdString();
    StartBroker({{}, Path("server.crt"), Path("server.key")});
    struct Row {
        const char* name;
        QString caFile;
        bool accepted;
    };
    const Row rows[] = {
        {"the broker's CA", Path("ca.crt"), true},
        {"another CA", Path("other-ca.crt"), false},
        {"the system's certificates", QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
        options.tls = true;
        options.caFile = row.caFile;
        Bridge bridge(options, model);
        QSignalSpy failed(&bridge, &Bridge::Failed);
        ASSERT_TRUE(bridge.Start(&error)) << error.toStdString();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return bridge.IsConnected() || !failed.isEmpty(); }, 15000));
        if (row.accepted) {
            EXPECT_TRUE(failed.isEmpty());
            Subscriber live;
            ASSERT_TRUE(live.Connect(broker->PlainPort()));
            bridge.PublishReading(BoardReading(600));
            EXPECT_TRUE(live.WaitForPayload("zavo/heater-1/availability", "online"));
            continue;
        }
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0][0].value<Bridge::Failure>(), Bridge::Failure::Tls);
        EXPECT_TRUE(failed[0][1].toString().contains("TLS"))
            << failed[0][1].toString().toStdString();
    }
}

// Once the broker has been reached, nothing ends the bridge: a TLS connection cut by a killed
// broker, a login refused after the password changed on the broker. Each is told once, and the
// bridge is back when the cause goes.
TEST_F(MqttTest, AfterTheFirstConnectionEveryFaultIsWaitedOut) {
    QString error;
    ASSERT_TRUE(MakeCertificates(files.path(), &error)) << error.toStdString();
    ASSERT_TRUE(MakePasswordFile(Path("passwords"), "zavo", "right horse", &error))
        << error.toStdString();
    StartBroker({Path("passwords"), Path("server.crt"), Path("server.key")});
    qputenv("ZAVO_TEST_BACKOFF_MS", "100");
    MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
    options.tls = true;
    options.caFile = Path("ca.crt");
    options.username = QStringLiteral("zavo");
    options.password = "right horse";
    Bridge bridge(options, model);
    QSignalSpy failed(&bridge, &Bridge::Failed);
    QSignalSpy lost(&bridge, &Bridge::Disconnected);
    QSignalSpy connected(&bridge, &Bridge::Connected);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));

    broker->Kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, 10000));
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 2; }, 15000));

    ASSERT_TRUE(MakePasswordFile(Path("passwords"), "zavo", "new horse", &error))
        << error.toStdString();
    broker->Stop();
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    const auto refusals = [&] {
        int count = 0;
        for (const QList<QVariant>& signal : lost)
            count += signal[0].toString().contains("refused the user name or password");
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusals() == 1; }, 15000));
    // Retried with the back-off meanwhile, and told once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker->Log().count(QStringLiteral("disconnected, not authorised")) >= 3; },
        15000));
    EXPECT_EQ(refusals(), 1);
    EXPECT_FALSE(bridge.IsConnected());

    ASSERT_TRUE(MakePasswordFile(Path("passwords"), "zavo", "right horse", &error))
        << error.toStdString();
    broker->Stop();
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 3; }, 15000));
    EXPECT_TRUE(failed.isEmpty());
    qunsetenv("ZAVO_TEST_BACKOFF_MS");
}

// A TLS error that is no refused certificate (here the broker's plain port answering a TLS
// hello) is waited out even at the first connection.
TEST_F(MqttTest, ATlsErrorOtherThanTheCertificateIsWaitedOut) {
    QString error;
    ASSERT_TRUE(MakeCertificates(files.path(), &error)) << error.toStdString();
    StartBroker();
    qputenv("ZAVO_TEST_BACKOFF_MS", "100");
    MqttOptions options = OptionsFor(QStringLiteral("heater-1"));
    options.tls = true;
    options.caFile = Path("ca.crt");
    Bridge bridge(options, model);
    QSignalSpy failed(&bridge, &Bridge::Failed);
    QSignalSpy lost(&bridge, &Bridge::Disconnected);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker->Log().count(QStringLiteral("New connection from")) >= 3; }, 15000));
    EXPECT_TRUE(failed.isEmpty());
    // Told once, whether the handshake failed or the connection was reset under it.
    EXPECT_EQ(lost.count(), 1);
    qunsetenv("ZAVO_TEST_BACKOFF_MS");
}

} // namespace
