// zavo-cli monitor --mqtt-commands end to end: commands published on the set topic of a real
// mosquitto broker reach the simulated board through the monitor, or are answered and change
// nothing on it.
#include "broker.h"
#include "cli_fixture.h"
#include "core/service/board_request.h"
#include "core/thermistor/thermistor_unit.h"
#include "mqtt_results.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const QString Id = QStringLiteral("heater-1");
const QString SetTopic = QStringLiteral("zavo/heater-1/set");
const QString ResultTopic = QStringLiteral("zavo/heater-1/result");
const QString StateTopic = QStringLiteral("zavo/heater-1/state");

// The simulated board's factory record, as every test starts from it.
constexpr uint16_t FirstSetpoint = 455;
constexpr uint16_t SecondSetpoint = 511;

// The 7-byte records of every write the board received, in order.
std::vector<QByteArray> WrittenRecords(const QByteArray& received) {
    std::vector<QByteArray> records;
    for (qsizetype at = 0; at + 1 < received.size();) {
        if (received[at] == ':' && received[at + 1] == 'w') {
            records.push_back(received.mid(at + 2, 7));
            at += 9;
        } else {
            ++at;
        }
    }
    return records;
}

uint16_t SecondSetpointOf(const QByteArray& record) {
    return uint16_t((uint8_t(record[2]) << 8) | uint8_t(record[3]));
}

class MqttMonitorCommands : public CliBoardTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        CliBoardTest::SetUp();
        ASSERT_TRUE(model.LoadThermistorTable(
            QFile::encodeName(folder.File("thermistor.txt")).toStdString()));
        // Below both setpoints: the relay is off in the factory mode (on inside the range).
        host->WithBoard([](sim::Board& board) { board.SetReading(300); });
    }

    // The ADC value the monitor's table (the folder's, loaded here too) stores for a setpoint.
    uint16_t AdcOf(double celsius) const {
        const std::optional<int> adc = model.TemperatureToAdc(celsius);
        EXPECT_TRUE(adc) << celsius;
        return uint16_t(adc.value_or(0));
    }

    void StartBroker(const Broker::Settings& settings = {}) {
        broker = std::make_unique<Broker>(files.path(), settings);
        QString error;
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    }

    std::unique_ptr<CliProcess> StartMonitor(const QStringList& more = {}) const {
        return std::make_unique<CliProcess>(WithPort(
            QStringList{"monitor", "--mqtt", broker->Url(), "--id", Id, "--mqtt-commands"} + more));
    }

    // Publishes a command that is always refused until it is answered: from then on the
    // monitor is subscribed, and a command is delivered once.
    static bool WaitUntilServed(Subscriber& sender) {
        const QByteArray probe = R"({"probe":true})";
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (!sender.Publish(SetTopic, probe))
                return false;
            if (QTest::qWaitFor(
                    [&] { return AnswerTo(sender, ResultTopic, JsonOf(probe)).has_value(); }, 500))
                return true;
        }
        return false;
    }

    // Publishes `payload` once and waits for its answer: the first result since then that
    // repeats its fields (a late probe's answer does not).
    static QJsonObject Send(Subscriber& sender, const QByteArray& payload) {
        const QJsonObject asked =
            payload.size() <= LongestBoardRequest ? JsonOf(payload) : QJsonObject();
        const size_t from = Results(sender, ResultTopic).size();
        EXPECT_TRUE(sender.Publish(SetTopic, payload));
        std::optional<QJsonObject> answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer = AnswerTo(sender, ResultTopic, asked, from);
                return answer.has_value();
            },
            20000))
            << payload.left(100).toStdString();
        return answer.value_or(QJsonObject());
    }

    sim::StoredRecord Record() const { return host->Snapshot().Record(); }

    ThermistorModel model;
    QTemporaryDir files;
    std::unique_ptr<Broker> broker;
};

TEST_F(MqttMonitorCommands, CommandsChangeTheBoardAndTheStateFollowsInCelsius) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const auto monitor = StartMonitor({"--fahrenheit"});
    ASSERT_TRUE(WaitUntilServed(live)) << monitor->Errors().toStdString();

    const QJsonObject written = Send(live, R"({"t1": 18.5})");
    EXPECT_TRUE(written["ok"].toBool()) << written["message"].toString().toStdString();
    EXPECT_EQ(written["t1"].toDouble(), 18.5);
    EXPECT_EQ(Record().setpoint1, AdcOf(18.5));
    EXPECT_EQ(Record().setpoint2, SecondSetpoint);

    // The state catches up with the record, in °C although the monitor prints °F.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto state = live.Last(StateTopic);
            return state && qAbs(JsonOf(state->payload)["t1"].toDouble() - 18.5) <= 0.1;
        },
        15000))
        << (live.Last(StateTopic) ? live.Last(StateTopic)->payload.toStdString() : "no state");
    EXPECT_EQ(JsonOf(live.Last(StateTopic)->payload)["unit"].toString(), "C");

    // The answer is not kept on the broker for whoever comes later.
    Subscriber late;
    ASSERT_TRUE(late.Connect(broker->PlainPort()));
    ASSERT_TRUE(late.Publish(QStringLiteral("test/marker"), "after"));
    ASSERT_TRUE(late.WaitForTopic(QStringLiteral("test/marker")));
    EXPECT_FALSE(late.Last(ResultTopic));

    const QJsonObject manual = Send(live, R"({"mode":"manual"})");
    EXPECT_TRUE(manual["ok"].toBool()) << manual["message"].toString().toStdString();
    EXPECT_EQ(Record().mode, uint8_t(sim::BoardMode::Manual));
    EXPECT_EQ(Record().setpoint1, AdcOf(18.5));
    ASSERT_FALSE(host->Snapshot().RelayOn());

    // "on" twice: one "o" on the wire, the second finds the relay on already.
    host->ClearReceived();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject on = Send(live, R"({"relay":"on"})");
        EXPECT_TRUE(on["ok"].toBool()) << on["message"].toString().toStdString();
        EXPECT_TRUE(host->Snapshot().RelayOn());
    }
    EXPECT_EQ(Received().count(":o"), 1) << Received().toHex().toStdString();
}

TEST_F(MqttMonitorCommands, RefusedCommandsChangeNothingAndAreAnswered) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const auto monitor = StartMonitor();
    ASSERT_TRUE(WaitUntilServed(live)) << monitor->Errors().toStdString();

    struct Row {
        const char* name;
        QByteArray payload;
        const char* message;
    };
    const Row rows[] = {
        {"first setpoint above the stored second", R"({"t1": 30})",
         "Temperature 1 must be less than Temperature 2"},
        {"relay outside Manual mode", R"({"relay":"on"})", "MANUAL mode"},
        {"an unknown field beside a good one", R"({"t2": 26, "colour": "red"})", "colour"},
        {"a request only the socket takes", R"({"request":"defaults","defaults":"septic"})",
         "is not a field"},
        {"invalid JSON", R"({"t1": 18.5)", "not a JSON object"},
        {"longer than a request", R"({"t2": 2)" + QByteArray(4200, '9') + "}", "longer than"},
    };
    const sim::StoredRecord before = Record();
    host->ClearReceived();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject answer = Send(live, row.payload);
        EXPECT_FALSE(answer["ok"].toBool(true));
        EXPECT_TRUE(answer["message"].toString().contains(QLatin1String(row.message)))
            << answer["message"].toString().toStdString();
    }
    EXPECT_EQ(Record(), before);
    EXPECT_FALSE(host->Snapshot().RelayOn());
    EXPECT_FALSE(Received().contains(":w")) << Received().toHex().toStdString();
    EXPECT_FALSE(Received().contains(":o")) << Received().toHex().toStdString();

    // None of it upset the monitor: the next good command is carried out.
    const QJsonObject written = Send(live, R"({"t2": 26})");
    EXPECT_TRUE(written["ok"].toBool()) << written["message"].toString().toStdString();
    EXPECT_EQ(Record().setpoint2, AdcOf(26));
}

TEST_F(MqttMonitorCommands, ARetainedCommandFromBeforeTheStartIsNotApplied) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const QByteArray stale = R"({"t1": 15})";
    ASSERT_TRUE(live.Publish(SetTopic, stale, true));
    ASSERT_TRUE(live.WaitForPayload(SetTopic, stale));

    const auto monitor = StartMonitor();
    ASSERT_TRUE(WaitUntilServed(live)) << monitor->Errors().toStdString();
    // The retained one was handed over on subscribing, before the probe's answer.
    const QJsonObject written = Send(live, R"({"t2": 26})");
    EXPECT_TRUE(written["ok"].toBool()) << written["message"].toString().toStdString();
    EXPECT_EQ(Record().setpoint1, FirstSetpoint);
    EXPECT_EQ(Record().setpoint2, AdcOf(26));
    EXPECT_FALSE(AnswerTo(live, ResultTopic, JsonOf(stale)));
}

// The access list of the README: a user without the right to command is dropped by the broker,
// the named user's command is carried out.
TEST_F(MqttMonitorCommands, TheAccessListLetsOnlyTheNamedUserCommand) {
    QString error;
    const std::optional<Broker::Settings> settings = AccessListBroker(files.path(), &error);
    ASSERT_TRUE(settings) << error.toStdString();
    StartBroker(*settings);
    QFile password(files.filePath("monitor-password"));
    ASSERT_TRUE(password.open(QIODevice::WriteOnly));
    password.write("monitor pass\n");
    password.close();

    Subscriber home;
    ASSERT_TRUE(home.Connect(broker->PlainPort(), "homeassistant", "ha pass", {"zavo/#"}));
    const auto monitor =
        StartMonitor({"--username", "zavo", "--password-file", password.fileName()});
    ASSERT_TRUE(WaitUntilServed(home)) << monitor->Errors().toStdString();

    Subscriber guest;
    ASSERT_TRUE(guest.Connect(broker->PlainPort(), "guest", "guest pass"));
    const QByteArray refused = R"({"t1": 15})";
    const qsizetype denied = broker->Log().count(QStringLiteral("Denied PUBLISH"));
    ASSERT_TRUE(guest.Publish(SetTopic, refused));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return broker->Log().count(QStringLiteral("Denied PUBLISH")) > denied; }, 10000))
        << broker->Log().toStdString();

    const QJsonObject written = Send(home, R"({"t2": 26})");
    EXPECT_TRUE(written["ok"].toBool()) << written["message"].toString().toStdString();
    EXPECT_EQ(Record().setpoint1, FirstSetpoint);
    EXPECT_EQ(Record().setpoint2, AdcOf(26));
    EXPECT_FALSE(AnswerTo(home, ResultTopic, JsonOf(refused)));
}

// A burst of writes of one field, sent while the board is held from answering (a slider
// dragged): the writes waiting merge, every one is answered as applied, and the board ends at
// the last value, in fewer writes than were asked.
TEST_F(MqttMonitorCommands, ABurstOfWritesMergesAndEndsAtTheLastValue) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const auto monitor = StartMonitor();
    ASSERT_TRUE(WaitUntilServed(live)) << monitor->Errors().toStdString();

    constexpr int Sent = 50;
    std::vector<double> values;
    for (int i = 0; i < Sent; ++i)
        values.push_back(26.0 + 0.1 * i);
    const auto payloadOf = [](double value) {
        return QByteArray(R"({"t2":)") + QByteArray::number(value) + '}';
    };

    host->ClearReceived();
    // Held for less than the link's reply timeout, so that what runs still succeeds.
    host->WithBoard([&](sim::Board&) {
        for (const double value : values)
            ASSERT_TRUE(live.Publish(SetTopic, payloadOf(value)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });

    std::vector<QJsonObject> answers(Sent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Sent; ++i)
                if (const auto answer =
                        AnswerTo(live, ResultTopic, JsonOf(payloadOf(values[size_t(i)]))))
                    answers[size_t(i)] = *answer;
            return std::all_of(answers.begin(), answers.end(),
                               [](const QJsonObject& answer) { return !answer.isEmpty(); });
        },
        30000))
        << monitor->Errors().toStdString();
    // Each is told what the board holds: its own value at the board's step, or a later one
    // that replaced it, never the later one as a rounding of its own.
    int superseded = 0;
    for (int i = 0; i < Sent; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject& answer = answers[size_t(i)];
        const QString message = answer["message"].toString();
        EXPECT_TRUE(answer["ok"].toBool()) << message.toStdString();
        const double held = answer["stored"].toObject()["t2"].toDouble();
        const double own =
            std::round(double(*model.AdcToTemperature(AdcOf(values[size_t(i)]))) * 10) / 10;
        if (std::abs(held - own) < 0.05) {
            EXPECT_FALSE(message.contains("superseded")) << message.toStdString();
            continue;
        }
        ++superseded;
        EXPECT_EQ(message.toStdString(),
                  QStringLiteral("\"t2\" superseded by a later value: the board holds %1")
                      .arg(held, 0, 'f', 1)
                      .toStdString());
    }
    EXPECT_GT(superseded, 0);
    std::vector<uint16_t> written;
    for (const QByteArray& record : WrittenRecords(Received()))
        written.push_back(SecondSetpointOf(record));
    ASSERT_FALSE(written.empty());
    EXPECT_LT(written.size(), size_t(Sent));
    EXPECT_EQ(written.back(), AdcOf(values.back()));
    EXPECT_EQ(Record().setpoint2, AdcOf(values.back()));
}

// What a dashboard sends: a band moved as two messages, low first, up and then down, ends
// exactly at the band asked; lockout goes on and off from MQTT, and a short-cycle time under
// lockout is refused in the set topic's words.
TEST_F(MqttMonitorCommands, BandsMovedLowFirstLandAndLockoutIsReachable) {
    StartBroker();
    Subscriber live;
    ASSERT_TRUE(live.Connect(broker->PlainPort()));
    const auto monitor = StartMonitor();
    ASSERT_TRUE(WaitUntilServed(live)) << monitor->Errors().toStdString();

    const auto band = [&](const QByteArray& low, const QByteArray& high) {
        const size_t from = Results(live, ResultTopic).size();
        EXPECT_TRUE(live.Publish(SetTopic, low));
        EXPECT_TRUE(live.Publish(SetTopic, high));
        std::optional<QJsonObject> lowAnswer;
        std::optional<QJsonObject> highAnswer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                lowAnswer = AnswerTo(live, ResultTopic, JsonOf(low), from);
                highAnswer = AnswerTo(live, ResultTopic, JsonOf(high), from);
                return lowAnswer && highAnswer;
            },
            15000));
        for (const auto& answer : {lowAnswer, highAnswer})
            if (answer) {
                EXPECT_TRUE((*answer)["ok"].toBool())
                    << (*answer)["message"].toString().toStdString();
            }
    };
    band(R"({"t1":30})", R"({"t2":35})");
    EXPECT_EQ(Record().setpoint1, AdcOf(30));
    EXPECT_EQ(Record().setpoint2, AdcOf(35));
    band(R"({"t1":10})", R"({"t2":14})");
    EXPECT_EQ(Record().setpoint1, AdcOf(10));
    EXPECT_EQ(Record().setpoint2, AdcOf(14));

    const QJsonObject locked = Send(live, R"({"lockout":true})");
    EXPECT_TRUE(locked["ok"].toBool()) << locked["message"].toString().toStdString();
    EXPECT_EQ(Record().shortCycle, sim::kLockout);
    const QJsonObject refused = Send(live, R"({"short_cycle_s":10})");
    EXPECT_FALSE(refused["ok"].toBool(true));
    EXPECT_TRUE(refused["message"].toString().contains("\"lockout\": false"))
        << refused["message"].toString().toStdString();
    EXPECT_FALSE(refused["message"].toString().contains("--"))
        << refused["message"].toString().toStdString();
    const QJsonObject unlocked = Send(live, R"({"lockout":false})");
    EXPECT_TRUE(unlocked["ok"].toBool()) << unlocked["message"].toString().toStdString();
    EXPECT_NE(Record().shortCycle, sim::kLockout);
}

} // namespace
