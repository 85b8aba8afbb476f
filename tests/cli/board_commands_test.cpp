// The one-shot commands end to end: the built zavo-cli against the simulated board on a
// pseudo-terminal; what it prints, what the board received, and the exit code.
#include "cli_fixture.h"
#include "scripted_peer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <gtest/gtest.h>

namespace {

const QByteArray ParameterRead = ":d";

sim::StoredRecord Record(uint16_t setpoint1, uint16_t setpoint2, uint16_t shortCycle,
                         sim::BoardMode mode) {
    return {setpoint1, setpoint2, shortCycle, static_cast<uint8_t>(mode)};
}

QJsonObject JsonOf(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    return document.object();
}

TEST(CliUsage, HelpAndVersionGoToStandardOutput) {
    TempProgramFolder folder;
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.isEmpty());
    for (const char* text : {"ports",      "status",       "read",
                             "write",      "relay",        "defaults",
                             "monitor",    "table",        "convert",
                             "--port",     "--fahrenheit", "--thermistor",
                             "--json",     "--interval",   "--count",
                             "--log",      "--setpoints",  "--yes",
                             "Exit codes", "0  done",      "3  the port cannot be opened"})
        EXPECT_TRUE(help.out.contains(text)) << text;

    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "zavo-cli 1.0.0\n");
}

TEST(CliUsage, PortsListsOneALine) {
    TempProgramFolder folder;
    const CliRun ports = RunCli({"ports"});
    EXPECT_EQ(ports.exitCode, 0) << ports.err.toStdString();
    // Whatever this machine has; each line starts with a device that exists.
    for (const QByteArray& line : ports.out.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(QFile::exists("/dev/" + line.split('\t').first())) << line.toStdString();
    }
}

TEST(CliUsage, NeitherQtWidgetsNorQtGuiIsLinked) {
    QProcess ldd;
    ldd.start("ldd", {ZAVO_CLI_PATH});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    EXPECT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    EXPECT_TRUE(libraries.contains("libQt6SerialPort"));
    EXPECT_FALSE(libraries.contains("libQt6Widgets")) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("libQt6Gui")) << libraries.toStdString();
}

class CliCommands : public CliBoardTest {};

TEST_F(CliCommands, UsageErrorsSendNothing) {
    const QStringList invocations[] = {
        {"status", "--t1", "20"},
        {"status", "extra"},
        {"read", "--format", "jsonl"},
        {"write"},
        {"write", "--mode", "heat"},
        {"write", "--lockout", "yes"},
        {"write", "--t1"},
        {"defaults", "septic"},
        {"defaults", "eco", "--yes"},
        {"monitor", "--interval", "0"},
        {"monitor", "--interval", "1.5"},
        {"monitor", "--count", "-1"},
        {"monitor", "--format", "json"},
        {"monitor", "--setpoints"},
        {"relay", "--yes"},
    };
    for (const QStringList& arguments : invocations) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains("Usage:")) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    EXPECT_EQ(Received(), "");
}

TEST_F(CliCommands, StatusInEachFormat) {
    host->WithBoard([](sim::Board& board) {
        board.Store(Record(455, 511, 50, sim::BoardMode::Manual));
        board.SetRelay(true, sim::SimHost::NowMs());
        board.SetReading(512);
        board.SetHardwareVersion(3);
    });
    const CliRun text = Run({"status"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_EQ(text.out, "Temperature: 25.1°C\nRelay: on\nHardware version: 1.3\n");
    EXPECT_TRUE(text.err.isEmpty());
    // The record first, as the window connects, then one status request.
    EXPECT_EQ(Received(), ":d:a");

    const CliRun json = Run({"status", "--json", "--fahrenheit"});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_TRUE(json.out.endsWith("}\n"));
    EXPECT_EQ(json.out.count('\n'), 1);
    EXPECT_TRUE(json.out.startsWith("{\"time\":"));
    const QJsonObject object = JsonOf(json.out);
    EXPECT_EQ(object["port"].toString(), link);
    EXPECT_EQ(object["link"].toString(), "ok");
    EXPECT_EQ(object["adc"].toInt(), 512);
    EXPECT_EQ(object["temperature"].toDouble(), 77.2);
    EXPECT_EQ(object["unit"].toString(), "F");
    EXPECT_EQ(object["text"].toString(), "77.2°F");
    EXPECT_EQ(object["relay"].toBool(), true);
    EXPECT_EQ(object["hardware"].toString(), "1.3");
    EXPECT_EQ(object["t1"].toDouble(), 68.0);
    EXPECT_EQ(object["mode"].toString(), "manual");
    const QDateTime time = QDateTime::fromString(object["time"].toString(), Qt::ISODate);
    EXPECT_TRUE(time.isValid());
    EXPECT_LT(qAbs(time.secsTo(QDateTime::currentDateTime())), 30);

    host->WithBoard([](sim::Board& board) {
        board.SetReading(3);
        board.SetRelay(false, sim::SimHost::NowMs());
        board.SetHardwareVersion(1);
    });
    const CliRun csv = Run({"status", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QList<QByteArray> lines = csv.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << csv.out.toStdString();
    EXPECT_EQ(lines[0], "time,port,link,adc,temperature,unit,text,relay,hardware,t1,t2,"
                        "short_cycle_s,lockout,mode");
    const QList<QByteArray> fields = lines[1].split(',');
    ASSERT_EQ(fields.size(), 14);
    EXPECT_EQ(fields.mid(2).join(','), "wiring,3,,C,Wiring Error,false,1.1,20,25,5,false,manual");
}

TEST_F(CliCommands, RegionalFormsInTextWhileNumbersKeepTheirPoint) {
    host->WithBoard([](sim::Board& board) { board.SetReading(512); });
    const QString german = "de_DE.UTF-8";
    const CliRun csv = Run({"status", "--format", "csv"}, german);
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    // The label's text as the window shows it, quoted for its comma; numbers with a point.
    EXPECT_TRUE(csv.out.contains(",ok,512,25.1,C,\"25,1°C\",false,1.3,20,25,5,false,range-on\n"))
        << csv.out.toStdString();

    // What read shows in regional form is taken back by write.
    const CliRun write = Run({"write", "--t1", "21,5"}, german);
    ASSERT_EQ(write.exitCode, 0) << write.err.toStdString();
    EXPECT_TRUE(write.out.startsWith("Temperature 1: 21,5°C\n")) << write.out.toStdString();
}

TEST_F(CliCommands, ReadInEachFormat) {
    host->WithBoard([](sim::Board& board) {
        board.Store(Record(819, 849, sim::kLockout, sim::BoardMode::SetpointHeating));
    });
    const CliRun text = Run({"read"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_EQ(text.out, "Temperature 1: 60.0°C\nTemperature 2: 65.5°C\nShort cycle time: lockout\n"
                        "Mode: heating\n");
    EXPECT_EQ(Received(), ":d");

    const CliRun json = Run({"read", "--json", "--fahrenheit"});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject object = JsonOf(json.out);
    EXPECT_EQ(object.keys().size(), 8) << json.out.toStdString();
    EXPECT_EQ(object["t1"].toDouble(), 140.0);
    EXPECT_EQ(object["t2"].toDouble(), 149.9);
    EXPECT_TRUE(object["short_cycle_s"].isNull());
    EXPECT_EQ(object["lockout"].toBool(), true);
    EXPECT_EQ(object["mode"].toString(), "heating");
    EXPECT_EQ(object["unit"].toString(), "F");

    host->WithBoard(
        [](sim::Board& board) { board.Store(Record(71, 961, 30000, sim::BoardMode::RangeOff)); });
    const CliRun csv = Run({"read", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QList<QByteArray> lines = csv.out.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "time,port,unit,t1,t2,short_cycle_s,lockout,mode");
    // A setpoint outside 72..961 has no temperature.
    EXPECT_TRUE(lines[1].endsWith(",C,,100.9,3000,false,range-off")) << lines[1].toStdString();
}

struct Refusal {
    QStringList arguments;
    int exitCode;
    const char* message;
};

TEST_F(CliCommands, WriteRefusesWhatTheEditorRefusesAndWritesNothing) {
    // The board holds 20.0 and 25.0 °C, 5 s, Range (ON).
    const Refusal refusals[] = {
        {{"--t1", "150"}, 2, "Value must be between -25°C and 100°C"},
        {{"--t1", "-25.5"}, 2, "Value must be between -25°C and 100°C"},
        {{"--t1", "-20", "--fahrenheit"}, 2, "Value must be between -13°F and 212°F"},
        {{"--t1", "1.2.3"}, 2, "'1.2.3' is not a valid floating point value"},
        {{"--t1", "30"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--t1", "22", "--t2", "22"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--t2", "68", "--fahrenheit"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--time", "3000.1"}, 2, "Time must be between 0 and 3000 seconds"},
        {{"--time", "-1"}, 2, "Time must be between 0 and 3000 seconds"},
        {{"--time", "10", "--lockout", "on"}, 2, "--time has no effect with --lockout on"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.arguments.join(' ').toStdString());
        host->ClearReceived();
        const CliRun result = Run(QStringList{"write"} + refusal.arguments);
        EXPECT_EQ(result.exitCode, refusal.exitCode);
        EXPECT_EQ(result.err, QByteArray("zavo-cli: ") + refusal.message + "\n");
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_EQ(Received(), ParameterRead);
    }
    EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 50, sim::BoardMode::RangeOn));
}

TEST_F(CliCommands, WriteChangesOnlyWhatIsGivenAndConfirmsIt) {
    host->WithBoard([](sim::Board& board) {
        board.Store(Record(455, 511, sim::kLockout, sim::BoardMode::RangeOn));
    });
    // Lockout turned off without a time: 5 s, as the window sends for a box without a number.
    CliRun result = Run({"write", "--mode", "cooling", "--lockout", "off"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), QByteArray(":d:w") + QByteArray::fromHex("01C701FF003202") + ":d");
    EXPECT_EQ(result.out, "Temperature 1: 20.0°C\nTemperature 2: 25.0°C\n"
                          "Short cycle time: 5.0 s\nMode: cooling\n");

    host->ClearReceived();
    result = Run({"write", "--time", "2.25", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Tenths rounded half to even.
    EXPECT_EQ(Received(), QByteArray(":d:w") + QByteArray::fromHex("01C701FF001602") + ":d");
    EXPECT_EQ(JsonOf(result.out)["short_cycle_s"].toDouble(), 2.2);
    EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 22, sim::BoardMode::SetpointCooling));
}

TEST_F(CliCommands, RelaySwitchesOnlyInManualMode) {
    CliRun result = Run({"relay"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zavo-cli: Relay may only be controlled in MANUAL mode\n");
    EXPECT_EQ(Received(), ParameterRead);

    host->WithBoard([](sim::Board& board) {
        board.Store(Record(455, 511, 50, sim::BoardMode::Manual));
        board.SetRelay(false, sim::SimHost::NowMs());
    });
    host->ClearReceived();
    result = Run({"relay"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), ":d:o:a");
    EXPECT_TRUE(result.out.contains("Relay: on\n")) << result.out.toStdString();
    EXPECT_TRUE(host->Snapshot().RelayOn());

    // Mode codes beyond 4 are Manual, as the window shows them.
    host->WithBoard([](sim::Board& board) { board.Store({455, 511, 50, 9}); });
    result = Run({"relay", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(JsonOf(result.out)["relay"].toBool(), false);
}

TEST_F(CliCommands, DefaultsWriteTheFactorySetsAndReadThemBack) {
    host->WithBoard([](sim::Board& board) {
        board.Store(Record(100, 900, sim::kLockout, sim::BoardMode::Manual));
    });
    CliRun result = Run({"defaults", "septic", "--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), QByteArray(":w") + QByteArray::fromHex("03330351003201") + ":d");
    EXPECT_EQ(result.out, "Temperature 1: 60.0°C\nTemperature 2: 65.5°C\n"
                          "Short cycle time: 5.0 s\nMode: heating\n");

    host->ClearReceived();
    result = Run({"defaults", "normal", "--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), QByteArray(":w") + QByteArray::fromHex("01C701FF003200") + ":d");
    EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 50, sim::BoardMode::RangeOn));
}

TEST_F(CliCommands, ABoardThatDoesNotAnswerRightExitsOne) {
    host->WithBoard([](sim::Board& board) { board.SetSilent(true); });
    CliRun result = Run({"status"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "zavo-cli: no answer from the board on " + link.toUtf8() + " within 3 s\n");
    EXPECT_GE(result.elapsedMs, 3000);

    // Two bad replies are asked again; the third in a row gives up.
    host->WithBoard([](sim::Board& board) {
        board.SetSilent(false);
        board.CorruptNextReplies(2);
    });
    host->ClearReceived();
    result = Run({"status"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), ":d:d:d:a");

    host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(3); });
    host->ClearReceived();
    result = Run({"write", "--mode", "manual"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zavo-cli: checksum errors on 3 tries in a row from the board on " +
                              link.toUtf8() + "\n");
    EXPECT_EQ(Received(), ":d:d:d");
}

// A parameter frame as the board sends it: the record, its 8-bit sum, ";".
QByteArray RecordFrame(const QByteArray& record) {
    char sum = 0;
    for (char byte : record)
        sum = char(sum + byte);
    return record + sum + ';';
}

TEST(CliWrite, ARecordReadBackThatDiffersIsNoConfirmation) {
    TempProgramFolder folder;
    ScriptedPeer board;
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment("C"));
    cli.start(ZAVO_CLI_PATH, {"write", "--mode", "manual", "--port", board.SlavePath()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Received() == ":d"; }, 10000));
    board.Send(RecordFrame(QByteArray::fromHex("01C701FF003200")));
    const QByteArray written = ":d:w" + QByteArray::fromHex("01C701FF003203") + ":d";
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Received() == written; }, 10000))
        << board.Received().toHex(' ').toStdString();
    // The board kept its old mode.
    board.Send(RecordFrame(QByteArray::fromHex("01C701FF003200")));
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(cli.readAllStandardError(),
              "zavo-cli: the write was not confirmed: the board holds 01 C7 01 FF 00 32 00 "
              "instead of 01 C7 01 FF 00 32 03\n");
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
}

TEST_F(CliCommands, APortThatCannotBeOpenedExitsThree) {
    const CliRun missing = RunCli({"status", "--port", folder.File("ttyNONE")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.err.contains("Cannot open")) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains("Check the port name")) << missing.err.toStdString();

    QSerialPort holder;
    holder.setPortName(link);
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    const CliRun busy = Run({"read"});
    EXPECT_EQ(busy.exitCode, 3);
    EXPECT_TRUE(busy.err.contains("Another program is using this port")) << busy.err.toStdString();
    holder.close();

    // No port named and none stored: a usage error.
    const CliRun none = RunCli({"read"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains("--port")) << none.err.toStdString();
}

TEST_F(CliCommands, ThePortComesFromTheWindowsSettings) {
    folder.Write("ZAVO.ini", "[ZAVO]\r\nCOM=" + link.toUtf8() + "\r\nTitle=Greenhouse\r\n");
    const CliRun result = RunCli({"read"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), ParameterRead);
}

} // namespace
