// One table of requests through every front end of the board service: zavo-cli on its own
// (--direct), zavo-cli through a running monitor (its socket), and the monitor's MQTT set topic.
// Each row must come to the same outcome, leave the board with the same record and relay, and
// put the same command bytes on the simulated board's wire.
#include "broker.h"
#include "cli_fixture.h"
#include "mqtt_results.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

namespace {

const QString Id = QStringLiteral("transport-1");
const QString SetTopic = QStringLiteral("zavo/transport-1/set");
const QString ResultTopic = QStringLiteral("zavo/transport-1/result");
const QString StateTopic = QStringLiteral("zavo/transport-1/state");

// The part of an answer that is the record the board holds, as a write's "stored" gives it.
QJsonObject RecordPart(const QJsonObject& fields) {
    QJsonObject record;
    for (const char* key : {"unit", "t1", "t2", "short_cycle_s", "lockout", "mode"})
        if (fields.contains(QLatin1String(key)))
            record[QLatin1String(key)] = fields.value(QLatin1String(key));
    return record;
}

// The part of a status that a reading published on the state topic carries too.
QJsonObject ReadingPart(const QJsonObject& fields) {
    QJsonObject reading;
    for (const char* key : {"link", "adc", "temperature", "unit", "text", "relay", "hardware"})
        reading[QLatin1String(key)] = fields.value(QLatin1String(key));
    return reading;
}

QJsonObject WithoutTime(QJsonObject fields) {
    fields.remove(QStringLiteral("time"));
    return fields;
}

const sim::StoredRecord RangeOn{455, 511, 50, uint8_t(sim::BoardMode::RangeOn)};
const sim::StoredRecord Locked{455, 511, sim::kLockout, uint8_t(sim::BoardMode::RangeOn)};
const sim::StoredRecord Manual{455, 511, 50, uint8_t(sim::BoardMode::Manual)};
// Neither factory set: a factory set shows on the wire and in the record.
const sim::StoredRecord Tuned{400, 600, 120, uint8_t(sim::BoardMode::Manual)};

// What a row must come to, zavo-cli's words first.
struct Expected {
    int exitCode = 0;
    const char* message = ""; // zavo-cli's error without "zavo-cli: "; empty on success
    // The set topic's words for it, where they are not the command line's.
    const char* mqttMessage = nullptr;
    int writes = 0;   // ":w" on the wire
    int switches = 0; // ":o" on the wire
};
constexpr Expected Written{0, "", nullptr, 1, 0};
constexpr Expected Switched{0, "", nullptr, 0, 1};
constexpr Expected Answered{}; // and nothing needed changing
constexpr Expected Refused(int exitCode, const char* message, const char* mqtt = nullptr) {
    return {exitCode, message, mqtt, 0, 0};
}

struct Row {
    const char* name;
    QStringList command; // zavo-cli's arguments, without the port and the output format
    // The same on the set topic; empty where MQTT has no such command (status and read: the
    // state topic carries the status instead).
    QByteArray mqtt;
    sim::StoredRecord before;
    bool relayBefore;
    Expected expected;
};

// One row a line or two, as a table reads (clang-format would give each cell a line).
// clang-format off
const Row Rows[] = {
    {"t1 alone", {"write", "--t1", "18.5"}, R"({"t1":18.5})", RangeOn, false, Written},
    {"t2 alone", {"write", "--t2", "26"}, R"({"t2":26})", RangeOn, false, Written},
    {"short cycle alone", {"write", "--time", "12"}, R"({"short_cycle_s":12})",
     RangeOn, false, Written},
    {"lockout on alone", {"write", "--lockout", "on"}, R"({"lockout":true})",
     RangeOn, false, Written},
    {"lockout off alone", {"write", "--lockout", "off"}, R"({"lockout":false})",
     Locked, false, Written},
    {"mode alone", {"write", "--mode", "cooling"}, R"({"mode":"cooling"})",
     RangeOn, false, Written},
    {"every field together",
     {"write", "--t1", "18.5", "--t2", "26", "--time", "12", "--lockout", "off",
      "--mode", "heating"},
     R"({"t1":18.5,"t2":26,"short_cycle_s":12,"lockout":false,"mode":"heating"})",
     Locked, false, Written},
    {"t1 not below the stored t2", {"write", "--t1", "30"}, R"({"t1":30})",
     RangeOn, false, Refused(2, "Temperature 1 must be less than Temperature 2")},
    {"t1 and t2 equal as stored", {"write", "--t1", "20", "--t2", "20.01"},
     R"({"t1":20,"t2":20.01})", RangeOn, false,
     Refused(2, "Temperature 1 and Temperature 2 would be stored as 20.0°C and 20.0°C (ADC 455 "
                "and 455): Temperature 1 must be less than Temperature 2 as stored")},
    {"a value that is no number", {"write", "--t1", "abc"}, R"({"t1":"abc"})",
     RangeOn, false,
     Refused(2, R"(--t1 takes a number, and "abc" is not one)",
             R"("t1" takes a number, and "abc" is not one)")},
    {"digits and points that are no number", {"write", "--t2", "1.2.3"}, R"({"t2":"1.2.3"})",
     RangeOn, false,
     Refused(2, R"(--t2 takes a number, and "1.2.3" is not one)",
             R"("t2" takes a number, and "1.2.3" is not one)")},
    {"a temperature out of range", {"write", "--t2", "200"}, R"({"t2":200})",
     RangeOn, false,
     Refused(2, "--t2: Value must be between -25°C and 100°C",
             R"("t2": Value must be between -25°C and 100°C)")},
    {"a short cycle out of range", {"write", "--time", "5000"}, R"({"short_cycle_s":5000})",
     RangeOn, false,
     Refused(2, "--time: Time must be between 0 and 3000 seconds",
             R"("short_cycle_s": Time must be between 0 and 3000 seconds)")},
    {"a short cycle under the board's lockout", {"write", "--time", "10"},
     R"({"short_cycle_s":10})", Locked, false,
     Refused(2, "the board's lockout is on: add --lockout off to set a short-cycle time",
             R"(the board's lockout is on: add "lockout": false to set a short-cycle time)")},
    {"relay on", {"relay", "on"}, R"({"relay":"on"})", Manual, false, Switched},
    {"relay on when on", {"relay", "on"}, R"({"relay":"on"})", Manual, true, Answered},
    {"relay off", {"relay", "off"}, R"({"relay":"off"})", Manual, true, Switched},
    {"relay toggle", {"relay", "toggle"}, R"({"relay":"toggle"})", Manual, false, Switched},
    {"relay outside Manual mode", {"relay", "on"}, R"({"relay":"on"})",
     RangeOn, false, Refused(1, "Relay may only be controlled in MANUAL mode")},
    {"defaults normal", {"defaults", "normal", "--yes"}, R"({"defaults":"normal"})",
     Tuned, false, Written},
    {"defaults septic", {"defaults", "septic", "--yes"}, R"({"defaults":"septic"})",
     Tuned, false, Written},
    {"status", {"status"}, {}, Manual, true, Answered},
    {"read", {"read"}, {}, Tuned, false, Answered},
};
// clang-format on

// What a row came to through one front end.
struct Outcome {
    bool ok = false;
    QString message;
    QJsonObject fields; // the command's --json output, or the MQTT answer's "stored"
    std::optional<bool> sent;
    std::optional<bool> confirmed;
    QByteArray wire;
    sim::StoredRecord record;
    bool relayOn = false;
    CliRun run; // zavo-cli's own
};

class TransportTable : public CliBoardTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        CliBoardTest::SetUp();
        // Below both setpoints: in Range (ON), where the rows outside Manual start, the board's
        // own control keeps the relay off.
        host->WithBoard([](sim::Board& board) { board.SetReading(300); });
    }

    void Prepare(const Row& row) {
        host->WithBoard([&](sim::Board& board) {
            board.Store(row.before);
            board.SetRelay(row.relayBefore, sim::SimHost::NowMs());
        });
        host->ClearReceived();
    }

    // The board as the row left it.
    void Finish(Outcome* outcome) const {
        outcome->wire = Received();
        const sim::Board board = host->Snapshot();
        outcome->record = board.Record();
        outcome->relayOn = board.RelayOn();
    }

    Outcome RunCommand(const Row& row, bool direct) {
        Prepare(row);
        Outcome outcome;
        QStringList arguments = row.command;
        arguments << QStringLiteral("--json");
        if (direct)
            arguments << QStringLiteral("--direct");
        outcome.run = Run(arguments);
        Finish(&outcome);
        outcome.ok = outcome.run.exitCode == 0;
        // The message without the program's name and without the advice a usage error adds
        // on its next line for the command line alone.
        QByteArray error = outcome.run.err;
        if (error.startsWith("zavo-cli: "))
            error = error.mid(10);
        outcome.message = QString::fromUtf8(error.left(error.indexOf('\n')));
        outcome.fields = JsonOf(outcome.run.out);
        return outcome;
    }

    // Publishes the row's command once and takes the first answer since that repeats it.
    Outcome Publish(const Row& row) {
        Prepare(row);
        Outcome outcome;
        const QJsonObject asked = JsonOf(row.mqtt);
        const size_t from = Results(*subscriber, ResultTopic).size();
        EXPECT_TRUE(subscriber->Publish(SetTopic, row.mqtt));
        std::optional<QJsonObject> answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (answer = AnswerTo(*subscriber, ResultTopic, asked, from)).has_value(); },
            10000))
            << "no answer";
        Finish(&outcome);
        if (!answer)
            return outcome;
        outcome.ok = (*answer)["ok"].toBool();
        outcome.message = (*answer)["message"].toString();
        outcome.fields = (*answer)["stored"].toObject();
        outcome.sent = (*answer)["sent"].toBool();
        outcome.confirmed = (*answer)["confirmed"].toBool();
        return outcome;
    }

    // The first reading published once the board is as the row set it: what MQTT has of a
    // status.
    QJsonObject PublishedStatus(const Row& row) {
        Prepare(row);
        subscriber->Clear();
        std::optional<QJsonObject> state;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const ReceivedMessage& message : subscriber->Messages())
                    if (message.topic == StateTopic) {
                        const QJsonObject reading = JsonOf(message.payload);
                        if (reading["relay"].toBool() == row.relayBefore)
                            state = reading;
                    }
                return state.has_value();
            },
            10000))
            << "no state with the relay " << (row.relayBefore ? "on" : "off");
        return state.value_or(QJsonObject());
    }

    // Sends a command the set topic always refuses until it is answered: from then on the
    // monitor is subscribed.
    bool WaitUntilServed() {
        const QByteArray probe = R"({"probe":true})";
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (!subscriber->Publish(SetTopic, probe))
                return false;
            const auto answered = [&] {
                return AnswerTo(*subscriber, ResultTopic, JsonOf(probe)).has_value();
            };
            if (QTest::qWaitFor(answered, 500))
                return true;
        }
        return false;
    }

    QTemporaryDir files;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Subscriber> subscriber;
};

TEST_F(TransportTable, EveryFrontEndGivesTheSameResultAndTheSameBytes) {
    // Alone against the board first: the command's own bytes, with nothing around them.
    std::vector<Outcome> direct;
    for (const Row& row : Rows) {
        SCOPED_TRACE(std::string("direct: ") + row.name);
        Outcome outcome = RunCommand(row, true);
        EXPECT_EQ(outcome.run.exitCode, row.expected.exitCode) << outcome.run.err.toStdString();
        EXPECT_EQ(outcome.message.toStdString(), row.expected.message);
        EXPECT_EQ(outcome.wire.count(":w"), row.expected.writes)
            << outcome.wire.toHex(' ').toStdString();
        EXPECT_EQ(outcome.wire.count(":o"), row.expected.switches)
            << outcome.wire.toHex(' ').toStdString();
        if (row.command.front() == QStringLiteral("relay")) {
            const QString action = row.command.value(1);
            const bool asked = action == QStringLiteral("toggle") ? !row.relayBefore
                                                                  : action == QStringLiteral("on");
            EXPECT_EQ(outcome.relayOn, row.expected.exitCode == 0 ? asked : row.relayBefore);
        }
        direct.push_back(outcome);
    }

    broker = std::make_unique<Broker>(files.path());
    QString error;
    ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    subscriber = std::make_unique<Subscriber>();
    ASSERT_TRUE(subscriber->Connect(broker->PlainPort()));
    CliProcess monitor(WithPort(
        {"monitor", "--format", "jsonl", "--mqtt", broker->Url(), "--id", Id, "--mqtt-commands"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    ASSERT_TRUE(WaitUntilServed()) << monitor.Errors().toStdString();

    // The served runs have the monitor's polls around the command, never inside it.
    const auto expectSameBoard = [](const Outcome& served, const Outcome& alone, const Row& row) {
        EXPECT_TRUE(served.wire.contains(alone.wire))
            << "alone:  " << alone.wire.toHex(' ').toStdString()
            << "\nserved: " << served.wire.toHex(' ').toStdString();
        EXPECT_EQ(served.wire.count(":w"), row.expected.writes)
            << served.wire.toHex(' ').toStdString();
        EXPECT_EQ(served.wire.count(":o"), row.expected.switches)
            << served.wire.toHex(' ').toStdString();
        EXPECT_EQ(served.record, alone.record);
        // Outside Manual mode the board's own control moves the relay when it will.
        if (alone.record.mode == uint8_t(sim::BoardMode::Manual)) {
            EXPECT_EQ(served.relayOn, alone.relayOn);
        }
    };

    for (size_t i = 0; i < std::size(Rows); ++i) {
        const Row& row = Rows[i];
        SCOPED_TRACE(std::string("through the socket: ") + row.name);
        const Outcome socket = RunCommand(row, false);
        EXPECT_EQ(socket.run.exitCode, direct[i].run.exitCode) << socket.run.err.toStdString();
        EXPECT_EQ(socket.run.err, direct[i].run.err);
        EXPECT_EQ(WithoutTime(socket.fields), WithoutTime(direct[i].fields));
        expectSameBoard(socket, direct[i], row);
    }

    for (size_t i = 0; i < std::size(Rows); ++i) {
        const Row& row = Rows[i];
        SCOPED_TRACE(std::string("on MQTT: ") + row.name);
        if (row.mqtt.isEmpty()) {
            if (row.command.front() == QStringLiteral("status")) {
                const QJsonObject state = PublishedStatus(row);
                EXPECT_EQ(ReadingPart(state), ReadingPart(direct[i].fields));
            }
            continue;
        }
        const Outcome mqtt = Publish(row);
        EXPECT_EQ(mqtt.ok, direct[i].ok);
        EXPECT_EQ(mqtt.message.toStdString(),
                  row.expected.mqttMessage ? row.expected.mqttMessage : row.expected.message);
        // A command reached the board when its bytes are on the wire; the board confirmed it
        // when it succeeded.
        EXPECT_EQ(mqtt.sent, row.expected.writes + row.expected.switches > 0);
        EXPECT_EQ(mqtt.confirmed, direct[i].ok);
        if (row.command.front() != QStringLiteral("relay")) {
            EXPECT_EQ(mqtt.fields, RecordPart(direct[i].fields));
        }
        expectSameBoard(mqtt, direct[i], row);
    }

    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0) << monitor.Errors().toStdString();
}

} // namespace
