// The set and result topics against a real mosquitto broker: what reaches the owner, what never
// does (retained commands, users the access list refuses), and the answers.
#include "core/service/board_request.h"
#include "mqtt_test_support.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

using Bridge = MqttBridge;

bool WaitConnected(const Bridge& bridge, int timeoutMs = 15000) {
    return QTest::qWaitFor([&] { return bridge.IsConnected(); }, timeoutMs);
}

bool Received(const QSignalSpy& commands, const QByteArray& payload) {
    for (const QList<QVariant>& signal : commands)
        if (signal[0].toByteArray() == payload)
            return true;
    return false;
}

// Publishes `payload` on `topic` again and again until the bridge hands it over: the bridge's
// subscription may not be granted yet when it reports the connection.
bool Deliver(Subscriber& sender, const QString& topic, const QByteArray& payload,
             const QSignalSpy& commands) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        if (!sender.Publish(topic, payload))
            return false;
        if (QTest::qWaitFor([&] { return Received(commands, payload); }, 300))
            return true;
    }
    return false;
}

class MqttCommands : public MqttTest {
protected:
    MqttOptions CommandOptions(const QString& id = QStringLiteral("heater-1")) const {
        MqttOptions options = OptionsFor(id);
        options.commands = true;
        options.qos = 1;
        return options;
    }
};

TEST_F(MqttCommands, TheSetTopicReachesTheOwnerAndResultsAreNotKept) {
    StartBroker();
    Subscriber sender;
    ASSERT_TRUE(sender.Connect(broker->PlainPort()));
    const QString set = QStringLiteral("zavo/heater-1/set");
    // Left on the broker by an earlier run: the broker hands it to the bridge as retained.
    const QByteArray stale = R"({"relay":"toggle"})";
    ASSERT_TRUE(sender.Publish(set, stale, true));
    ASSERT_TRUE(sender.WaitForPayload(set, stale));

    Bridge bridge(CommandOptions(), model);
    QSignalSpy commands(&bridge, &Bridge::CommandReceived);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));
    const QByteArray first = R"({"t1": 21.5})";
    ASSERT_TRUE(Deliver(sender, set, first, commands));
    // The retained one came first, if at all: it is not there.
    EXPECT_FALSE(Received(commands, stale));

    // A command at the longest a request may be comes through; the broker keeps anything much
    // longer from this client (its maximum packet size), so it is never held here.
    QByteArray longest(LongestBoardRequest - 11, 'x');
    longest.prepend(R"({"t1": ")").append(R"("})");
    ASSERT_TRUE(Deliver(sender, set, longest, commands));
    QByteArray huge(1024 * 1024, 'x');
    huge.prepend(R"({"t1": ")").append(R"("})");
    ASSERT_TRUE(sender.Publish(set, huge));
    ASSERT_TRUE(Deliver(sender, set, "after the huge one", commands));
    EXPECT_FALSE(Received(commands, huge));
    // Other topics of the board are not commands.
    ASSERT_TRUE(sender.Publish(QStringLiteral("zavo/heater-1/sett"), "x"));
    ASSERT_TRUE(sender.Publish(QStringLiteral("zavo/heater-2/set"), "y"));
    ASSERT_TRUE(Deliver(sender, set, "marker", commands));
    EXPECT_FALSE(Received(commands, "x"));
    EXPECT_FALSE(Received(commands, "y"));

    const QByteArray answer = R"({"t1":21.5,"ok":true,"message":"written"})";
    bridge.PublishResult(answer);
    ASSERT_TRUE(sender.WaitForPayload(QStringLiteral("zavo/heater-1/result"), answer));
    // Not retained: a subscriber that comes later never sees it.
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(late.Publish(QStringLiteral("test/marker"), "after"));
    ASSERT_TRUE(late.WaitForTopic(QStringLiteral("test/marker")));
    EXPECT_FALSE(late.Last(QStringLiteral("zavo/heater-1/result")));

    // The subscription is made again on each connection.
    QSignalSpy connected(&bridge, &Bridge::Connected);
    broker->Stop();
    QString error;
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 1; }, 30000));
    Subscriber again;
    ASSERT_TRUE(again.Connect(broker->PlainPort()));
    ASSERT_TRUE(Deliver(again, set, "after the restart", commands));

    // While the broker is away an answer is dropped, not kept for later.
    broker->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.IsConnected(); }, 10000));
    bridge.PublishResult("late");
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    Subscriber watcher;
    ASSERT_TRUE(watcher.Connect(broker->PlainPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 2; }, 30000));
    ASSERT_TRUE(Deliver(watcher, set, "after the second restart", commands));
    EXPECT_FALSE(watcher.Last(QStringLiteral("zavo/heater-1/result")));
}

// With commands off the controls are still offered (their ids never change), and a command is
// answered on the result topic with the reason, never handed to the owner.
TEST_F(MqttCommands, WithCommandsOffACommandIsRefusedWithTheReason) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    Bridge bridge(OptionsFor(QStringLiteral("heater-r")), model);
    QSignalSpy commands(&bridge, &Bridge::CommandReceived);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));
    bridge.PublishReading(BoardReading(600));
    ASSERT_TRUE(live.WaitForTopic("zavo/heater-r/state"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker->Log().contains("Received SUBSCRIBE from zavo-heater-r"); }));
    ASSERT_TRUE(live.Publish("zavo/heater-r/set", R"({"t1": 20})"));
    ASSERT_TRUE(live.WaitForPayload("zavo/heater-r/result", CommandsOffResult()));
    EXPECT_TRUE(commands.isEmpty());
}

// The access list of the README (contrib/mosquitto-zavo.acl): the monitor's user publishes all
// it needs, only the named user's commands get through.
TEST_F(MqttCommands, TheAccessListLetsOnlyTheNamedUserCommand) {
    QString error;
    const std::optional<Broker::Settings> settings = AccessListBroker(Path({}), &error);
    ASSERT_TRUE(settings) << error.toStdString();
    StartBroker(*settings);

    Subscriber home;
    ASSERT_TRUE(home.Connect(broker->PlainPort(), "homeassistant", "ha pass",
                             {"zavo/#", "homeassistant/#"}));
    MqttOptions options = CommandOptions();
    options.username = QStringLiteral("zavo");
    options.password = "monitor pass";
    Bridge bridge(options, model);
    QSignalSpy commands(&bridge, &Bridge::CommandReceived);
    ASSERT_TRUE(bridge.Start());
    ASSERT_TRUE(WaitConnected(bridge));

    // What the monitor publishes reaches the named user.
    bridge.PublishReading(BoardReading(600));
    ASSERT_TRUE(home.WaitForPayload("zavo/heater-1/availability", "online"));
    ASSERT_TRUE(home.WaitForTopic("zavo/heater-1/state"));
    ASSERT_TRUE(home.WaitForTopic("homeassistant/number/zavo-heater-1/setpoint_1/config"));
    const QByteArray first = R"({"t2": 30})";
    ASSERT_TRUE(Deliver(home, "zavo/heater-1/set", first, commands));
    bridge.PublishResult("answer");
    ASSERT_TRUE(home.WaitForPayload("zavo/heater-1/result", "answer"));

    struct Row {
        const char* user;
        QByteArray password;
    };
    for (const Row& row : {Row{"guest", "guest pass"}, Row{"zavo", "monitor pass"}}) {
        SCOPED_TRACE(row.user);
        Subscriber other;
        ASSERT_TRUE(other.Connect(broker->PlainPort(), row.user, row.password));
        const QByteArray refused = QByteArray(R"({"relay":"toggle","by":")") + row.user + "\"}";
        const qsizetype denied = broker->Log().count(QStringLiteral("Denied PUBLISH"));
        ASSERT_TRUE(other.Publish("zavo/heater-1/set", refused));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return broker->Log().count(QStringLiteral("Denied PUBLISH")) > denied; }, 10000))
            << broker->Log().toStdString();
        // The broker has dropped it by now; a command after it still comes through.
        ASSERT_TRUE(Deliver(home, "zavo/heater-1/set", QByteArray("after ") + row.user, commands));
        EXPECT_FALSE(Received(commands, refused));
    }
    // The list lets the monitor publish everything it does.
    EXPECT_FALSE(broker->Log().contains("Denied PUBLISH from zavo-heater-1"))
        << broker->Log().toStdString();
}

// Turning commands on or off changes no config, so no entity id; without discovery nothing of
// it is published or removed.
TEST_F(MqttCommands, DiscoveryIsTheSameWithOrWithoutCommands) {
    StartBroker();
    const QString number = QStringLiteral("homeassistant/number/zavo-heater-1/setpoint_1/config");
    const auto run = [&](MqttOptions options) {
        Bridge bridge(options, model);
        ASSERT_TRUE(bridge.Start());
        ASSERT_TRUE(WaitConnected(bridge));
        Subscriber live;
        ASSERT_TRUE(live.Connect(broker->PlainPort()));
        bridge.PublishReading(BoardReading(600));
        // Published after the configs, on the same connection (not the last run's, retained).
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto state = live.Last(QStringLiteral("zavo/heater-1/state"));
            return state && !state->retained;
        }));
    };
    // What a new subscriber finds retained.
    const auto retained = [&](const QString& topic) {
        Subscriber late;
        EXPECT_TRUE(late.Connect(broker->PlainPort()));
        EXPECT_TRUE(late.Publish(QStringLiteral("test/marker"), "after"));
        EXPECT_TRUE(late.WaitForTopic(QStringLiteral("test/marker")));
        const auto message = late.Last(topic);
        return message && message->retained ? message->payload : QByteArray();
    };

    run(OptionsFor(QStringLiteral("heater-1")));
    const QByteArray without = retained(number);
    EXPECT_FALSE(without.isEmpty());
    run(CommandOptions());
    EXPECT_EQ(retained(number), without);
    MqttOptions quiet = OptionsFor(QStringLiteral("heater-1"));
    quiet.discovery = false;
    run(quiet);
    EXPECT_EQ(retained(number), without);
}

} // namespace
