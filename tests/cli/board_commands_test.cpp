// The one-shot commands end to end: the built zavo-cli against the simulated board on a
// pseudo-terminal; what it prints, what the board received, and the exit code.
#include "cli_fixture.h"
#include "scripted_peer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The request for the stored record. It is two bytes long, which matters where signals are timed
// by the number of bytes received.
const QByteArray ParameterRead = ":d";

// Builds a record in the board's own units: setpoints as ADC values, the short cycle time in
// tenths of a second. Record(455, 511, 50, RangeOn) is 20.0°C, 25.0°C and 5 s. Mode codes outside
// the enumeration are written as plain braces instead, since this helper takes only a BoardMode.
sim::StoredRecord Record(uint16_t setpoint1, uint16_t setpoint2, uint16_t shortCycle,
                         sim::BoardMode mode) {
    return {setpoint1, setpoint2, shortCycle, static_cast<uint8_t>(mode)};
}

// A parse error is recorded without stopping the test. The returned object is then empty, and
// lookups in it give undefined values.
QJsonObject JsonOf(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    return document.object();
}

TEST(CliUsage, HelpAndVersionGoToStandardOutput) {
    // Gives the tool an empty program folder, so that no ZAVO.ini from elsewhere takes part in the
    // run.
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
        // Splitting after the final line break leaves an empty last piece, and a machine without
        // ports gives nothing but that piece.
        if (line.isEmpty())
            continue;
        // The device name is the first tab-separated field and is printed without its folder.
        EXPECT_TRUE(QFile::exists("/dev/" + line.split('\t').first())) << line.toStdString();
    }
}

TEST(CliUsage, NeitherQtWidgetsNorQtGuiIsLinked) {
    QProcess ldd;
    // ldd also lists libraries pulled in by other libraries, so an indirect dependency on the
    // window modules is caught as well.
    ldd.start("ldd", {ZAVO_CLI_PATH});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    // These two positive checks show that ldd printed a real list; the two negative ones after
    // them would also pass on empty output.
    EXPECT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    EXPECT_TRUE(libraries.contains("libQt6SerialPort"));
    EXPECT_FALSE(libraries.contains("libQt6Widgets")) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("libQt6Gui")) << libraries.toStdString();
}

// In the tests on this fixture, host is the simulated board, link is the path of its port, Run()
// names that port for the command, and Received() gives the bytes that reached the board. RunCli()
// is used where the port has to be absent or a different one.
class CliCommands : public CliBoardTest {};

TEST_F(CliCommands, UsageErrorsSendNothing) {
    // Each row breaks one rule of the syntax: an option on a command that does not take it, an
    // absent or unknown value, a number outside its range, a format the command lacks, or defaults
    // without --yes.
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
    // Checked once after the loop: nothing clears the record of received bytes in between, so this
    // covers every row.
    EXPECT_EQ(Received(), "");
}

TEST_F(CliCommands, StatusInEachFormat) {
    host->WithBoard([](sim::Board& board) {
        // 455 and 511 are the ADC values for 20.0 and 25.0°C, the reading of 512 lies just above
        // at 25.1°C, and version number 3 is shown as 1.3.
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

    // Fahrenheit applies to the setpoints as well as to the reading: 25.1°C is 77.18 and shows as
    // 77.2, and the 20.0°C setpoint becomes 68.0. The raw ADC value does not change with the unit.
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
    // Needed besides the next check, because secsTo returns 0 for an invalid time and would pass
    // as perfectly punctual.
    EXPECT_TRUE(time.isValid());
    EXPECT_LT(qAbs(time.secsTo(QDateTime::currentDateTime())), 30);

    host->WithBoard([](sim::Board& board) {
        // A reading of 3 stands for a wiring fault. The row keeps the raw value but leaves the
        // temperature field empty, so that no number is taken for a measurement.
        board.SetReading(3);
        board.SetRelay(false, sim::SimHost::NowMs());
        board.SetHardwareVersion(1);
    });
    const CliRun csv = Run({"status", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QList<QByteArray> lines = csv.out.split('\n');
    // Header, one row, and the empty piece after the final line break.
    ASSERT_EQ(lines.size(), 3) << csv.out.toStdString();
    EXPECT_EQ(lines[0], "time,port,link,adc,temperature,unit,text,relay,hardware,t1,t2,"
                        "short_cycle_s,lockout,mode");
    const QList<QByteArray> fields = lines[1].split(',');
    ASSERT_EQ(fields.size(), 14);
    // The time and the port differ from run to run and are skipped. Splitting at commas is enough
    // here because no field of this row is quoted.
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
        // 819 and 849 are 60.0 and 65.5°C, or 140.0 and 149.9°F. Lockout takes the place of the
        // short cycle time, so the record holds no number of seconds.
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
    // A valid record has eight keys. The raw values and the valid flag are added only when the
    // record is broken, so an extra key here would mean a false alarm.
    EXPECT_EQ(object.keys().size(), 8) << json.out.toStdString();
    EXPECT_EQ(object["t1"].toDouble(), 140.0);
    EXPECT_EQ(object["t2"].toDouble(), 149.9);
    // A key that is absent would be undefined and not null, so this also proves that the key is
    // written.
    EXPECT_TRUE(object["short_cycle_s"].isNull());
    EXPECT_EQ(object["lockout"].toBool(), true);
    EXPECT_EQ(object["mode"].toString(), "heating");
    EXPECT_EQ(object["unit"].toString(), "F");

    // Values at the edges: 71 is one below the lowest setpoint with a temperature, 961 is the
    // highest one, and 30000 tenths are the longest time, 3000 s.
    host->WithBoard(
        [](sim::Board& board) { board.Store(Record(71, 961, 30000, sim::BoardMode::RangeOff)); });
    const CliRun csv = Run({"read", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QList<QByteArray> lines = csv.out.split('\n');
    ASSERT_EQ(lines.size(), 3);
    // A setpoint outside 72..961 has no temperature; the record is flagged with its raw values.
    EXPECT_EQ(lines[0], "time,port,unit,t1,t2,short_cycle_s,lockout,mode,valid,t1_adc,t2_adc,"
                        "mode_code");
    EXPECT_TRUE(lines[1].endsWith(",C,,100.9,3000,false,range-off,false,71,961,4"))
        << lines[1].toStdString();
}

// The message is kept without the program's name and the line break, which the test adds, so that
// the whole of standard error can be compared.
struct Refusal {
    QStringList arguments;
    int exitCode;
    const char* message;
};

TEST_F(CliCommands, WriteRefusesWhatTheEditorRefusesAndWritesNothing) {
    // The board holds 20.0 and 25.0 °C, 5 s, Range (ON).
    const Refusal refusals[] = {
        {{"--t1", "150"}, 2, "--t1: Value must be between -25°C and 100°C"},
        {{"--t1", "-25.5"}, 2, "--t1: Value must be between -25°C and 100°C"},
        {{"--t1", "-20", "--fahrenheit"}, 2, "--t1: Value must be between -13°F and 212°F"},
        {{"--t1", "30"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--t1", "22", "--t2", "22"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--t2", "68", "--fahrenheit"}, 2, "Temperature 1 must be less than Temperature 2"},
        {{"--time", "3000.1"}, 2, "--time: Time must be between 0 and 3000 seconds"},
        {{"--time", "-1"}, 2, "--time: Time must be between 0 and 3000 seconds"},
        {{"--time", "10", "--lockout", "on"}, 2, "--time has no effect with --lockout on"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.arguments.join(' ').toStdString());
        // Without this, the request of an earlier row would be counted against the next one.
        host->ClearReceived();
        const CliRun result = Run(QStringList{"write"} + refusal.arguments);
        EXPECT_EQ(result.exitCode, refusal.exitCode);
        EXPECT_EQ(result.err, QByteArray("zavo-cli: ") + refusal.message + "\n");
        EXPECT_TRUE(result.out.isEmpty());
        // A value wrong in itself is refused before the board is asked; one that is wrong only
        // beside the board's record needs the record.
        const bool needsRecord = QByteArray(refusal.message).contains("less than") ||
                                 QByteArray(refusal.message).contains("lockout");
        // Whether a request is expected is read off the message text. A new row that depends on
        // the stored record must therefore contain "less than" or "lockout", or the condition
        // above has to grow with it.
        EXPECT_EQ(Received(), needsRecord ? ParameterRead : QByteArray());
    }
    // Looked at once after all rows: a single refused value that had slipped through would still
    // be in the record.
    EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 50, sim::BoardMode::RangeOn));
}

TEST_F(CliCommands, WriteChangesOnlyWhatIsGivenAndConfirmsIt) {
    host->WithBoard([](sim::Board& board) {
        board.Store(Record(455, 511, sim::kLockout, sim::BoardMode::RangeOn));
    });
    // Lockout turned off without a time: 5 s, as the window sends for a box without a number.
    CliRun result = Run({"write", "--mode", "cooling", "--lockout", "off"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The command is ":w" and seven bytes, high byte first: 01C7 is 455, 01FF is 511, 0032 is 50
    // tenths, and 02 is cooling. The read before it supplies the setpoints that were not given,
    // and the read after it confirms the result.
    EXPECT_EQ(Received(), QByteArray(":d:w") + QByteArray::fromHex("01C701FF003202") + ":d");
    EXPECT_EQ(result.out, "Temperature 1: 20.0°C\nTemperature 2: 25.0°C\n"
                          "Short cycle time: 5.0 s\nMode: cooling\n");

    host->ClearReceived();
    // Builds on the record that the first run left, so cooling must still be there although only
    // the time is given.
    result = Run({"write", "--time", "2.25", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Tenths rounded half to even.
    EXPECT_EQ(Received(), QByteArray(":d:w") + QByteArray::fromHex("01C701FF001602") + ":d");
    EXPECT_EQ(JsonOf(result.out)["short_cycle_s"].toDouble(), 2.2);
    EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 22, sim::BoardMode::SetpointCooling));
}

TEST_F(CliCommands, RelaySwitchesOnlyInManualMode) {
    // The board starts in Range (ON). The mode is known only from the record, so one read is made
    // and the refusal follows it without any ":o".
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
    // Three steps: the record to check the mode, the switching command, and a status request that
    // tells what the relay now does.
    EXPECT_EQ(Received(), ":d:o:a");
    EXPECT_TRUE(result.out.contains("Relay: on\n")) << result.out.toStdString();
    EXPECT_TRUE(host->Snapshot().RelayOn());

    // Mode codes beyond 4 are Manual, as the window shows them.
    host->WithBoard([](sim::Board& board) { board.Store({455, 511, 50, 9}); });
    result = Run({"relay", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The command toggles. The run before left the relay on, so this one has to report it off.
    EXPECT_EQ(JsonOf(result.out)["relay"].toBool(), false);
}

TEST_F(CliCommands, DefaultsWriteTheFactorySetsAndReadThemBack) {
    host->WithBoard([](sim::Board& board) {
        // Differs from both factory sets in every field, so a field left out of the write would be
        // seen in what is read back.
        board.Store(Record(100, 900, sim::kLockout, sim::BoardMode::Manual));
    });
    CliRun result = Run({"defaults", "septic", "--yes"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // No read comes first, unlike with write: a factory set replaces the whole record, so nothing
    // of the old one is needed. 0333 and 0351 are 819 and 849.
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
    // The time is checked too, so that giving up early with the right message does not pass.
    EXPECT_GE(result.elapsedMs, 3000);

    // Two bad replies are asked again; the third in a row gives up.
    host->WithBoard([](sim::Board& board) {
        board.SetSilent(false);
        board.CorruptNextReplies(2);
    });
    host->ClearReceived();
    result = Run({"status"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The two spoiled replies and the good one account for three ":d"; only then does the status
    // request go out.
    EXPECT_EQ(Received(), ":d:d:d:a");

    host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(3); });
    host->ClearReceived();
    result = Run({"write", "--mode", "manual"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zavo-cli: checksum errors on 3 tries in a row from the board on " +
                              link.toUtf8() + "\n");
    // The write stops at its first read. Without a good record it cannot fill in the values that
    // were not given, so no ":w" may follow.
    EXPECT_EQ(Received(), ":d:d:d");
}

// A parameter frame as the board sends it: the record, its 8-bit sum, ";".
QByteArray RecordFrame(const QByteArray& record) {
    // The sum wraps at 256. For 01 C7 01 FF 00 32 00 the bytes add up to 506, which leaves 250, so
    // the frame ends in FA and the semicolon. The cast cuts the result back to eight bits whether
    // char is signed or not.
    char sum = 0;
    for (char byte : record)
        sum = char(sum + byte);
    return record + sum + ';';
}

// A scripted peer stands in for the simulator here, because the board has to accept the write and
// then answer with its old record.
TEST(CliWrite, ARecordReadBackThatDiffersIsNoConfirmation) {
    TempProgramFolder folder;
    ScriptedPeer board;
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment("C"));
    cli.start(ZAVO_CLI_PATH, {"write", "--mode", "manual", "--port", board.SlavePath()});
    // Each reply is sent only after its request has arrived, so that it cannot be taken as an
    // answer to something else.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Received() == ":d"; }, 10000));
    board.Send(RecordFrame(QByteArray::fromHex("01C701FF003200")));
    // Only the last byte differs from the record sent above: mode 00 becomes 03, and the rest is
    // passed through.
    const QByteArray written = ":d:w" + QByteArray::fromHex("01C701FF003203") + ":d";
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Received() == written; }, 10000))
        << board.Received().toHex(' ').toStdString();
    // The board kept its old mode.
    board.Send(RecordFrame(QByteArray::fromHex("01C701FF003200")));
    // The second reply is a well-formed frame with a correct sum, so only comparing it with what
    // was written can reveal the failure.
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(cli.readAllStandardError(),
              "zavo-cli: the write was not confirmed: the board holds 01 C7 01 FF 00 32 00 "
              "instead of 01 C7 01 FF 00 32 03\n");
    // The record is not printed, as a script reading standard output could take it for the
    // confirmed settings.
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
}

TEST_F(CliCommands, APortThatCannotBeOpenedExitsThree) {
    // RunCli, because the command must name this path and not the simulated board's port.
    const CliRun missing = RunCli({"status", "--port", folder.File("ttyNONE")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.err.contains("Cannot open")) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains("Check the port name")) << missing.err.toStdString();

    QSerialPort holder;
    holder.setPortName(QFile::symLinkTarget(link)); // the device, as the tool opens it
    // Fatal, since the check for a busy port means nothing unless the port is really held.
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
    // No port is given on the command line, so reaching the board at all proves that the stored
    // name was used. The Title line shows that the window's other settings are no obstacle.
    folder.Write("ZAVO.ini", "[ZAVO]\r\nCOM=" + link.toUtf8() + "\r\nTitle=Greenhouse\r\n");
    const CliRun result = RunCli({"read"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(Received(), ParameterRead);
}

// A signal to write, relay or defaults at any byte of the command on the wire: the command is
// never left half sent, and what zavo-cli says matches what the board holds.
class CliInterrupt : public CliBoardTest {
protected:
    // Runs the command and sends the signal once the board has received `bytes` bytes.
    CliRun RunAndSignal(const QStringList& arguments, int bytes, int signalNumber) {
        CliProcess cli(WithPort(arguments));
        QElapsedTimer clock;
        clock.start();
        // Polls every half millisecond so that the signal lands close to the chosen byte, and
        // gives up after ten seconds. More bytes may still pass before the signal arrives, so
        // callers have to accept a slightly later point.
        while (int(host->Received().size()) < bytes && clock.elapsed() < 10000)
            QThread::usleep(500);
        // An expectation and not an assertion, because the fatal form returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_GE(int(host->Received().size()), bytes);
        ::kill(pid_t(cli.Pid()), signalNumber);
        CliRun run;
        run.exitCode = cli.Finish();
        run.out = cli.Rest();
        run.err = cli.Errors();
        return run;
    }
};

TEST_F(CliInterrupt, AtEveryByteTheBoardHoldsTheOldOrTheNewSettingsNeverAMix) {
    const QByteArray nothingSent = "zavo-cli: interrupted: nothing was sent to the board\n";
    const QByteArray notConfirmed =
        "zavo-cli: interrupted: the command was sent but not confirmed; run `zavo-cli read` (or "
        "`status`) to check\n";
    // Manual mode is needed for the relay row, which would be refused otherwise. The two records
    // differ only in the time, 5 s against 12.3 s, so a mixture with other bytes matches neither.
    const sim::StoredRecord before = Record(300, 700, 50, sim::BoardMode::Manual);
    const sim::StoredRecord written = Record(300, 700, 123, sim::BoardMode::Manual);
    struct Row {
        const char* name;
        QStringList arguments;
        QByteArray prefix;    // what the board receives before the command (the read before)
        // Nine for the two commands that write a record, ":w" and its seven bytes; two for ":o".
        int commandBytes;     // of the command that changes the board
        bool readBeforeFirst; // a read comes first: a signal there sends nothing
        // Answers from the board's own state whether the command took effect, independently of
        // what the tool reported.
        std::function<bool(const sim::Board&)> changed;
    };
    const std::vector<Row> rows = {
        {"write",
         {"write", "--time", "12.3"},
         ":d",
         9,
         true,
         [&](const sim::Board& b) {
             return b.Record() == written;
         }},
        {"relay",
         {"relay"},
         ":d",
         2,
         true,
         [](const sim::Board& b) {
             return b.RelayOn();
         }},
        {"defaults",
         {"defaults", "septic", "--yes"},
         "",
         9,
         false,
         [](const sim::Board& b) {
             return b.Record() == Record(819, 849, 50, sim::BoardMode::SetpointHeating);
         }},
    };
    int turn = 0;
    for (const Row& row : rows) {
        // From the first byte of the read before (nothing of the command sent) to the first
        // byte of the read-back.
        for (int at = row.readBeforeFirst ? 1 : row.prefix.size() + 1;
             at <= row.prefix.size() + row.commandBytes + 1; ++at) {
            // Alternates over all rows, so both signals are spread over the byte positions without
            // running each position twice. write covers positions 1 to 12, relay 1 to 5 and
            // defaults 1 to 10.
            const int signalNumber = (turn++ % 2) == 0 ? SIGINT : SIGTERM;
            SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(signalNumber) +
                         " after byte " + std::to_string(at));
            // Each position begins with a fresh board. The byte count starts at zero, and a change
            // made in the pass before cannot be taken for this one's.
            PlugNewBoard();
            host->WithBoard([&](sim::Board& b) {
                b.Store(before);
                b.SetRelay(false, sim::SimHost::NowMs());
            });
            const CliRun run = RunAndSignal(row.arguments, at, signalNumber);
            // The shell's convention for a process ended by a signal: 130 for SIGINT and 143 for
            // SIGTERM.
            EXPECT_EQ(run.exitCode, 128 + signalNumber) << run.err.toStdString();
            const sim::Board board = host->Snapshot();
            const QByteArray received = Received();
            // Where exactly the signal lands depends on timing, so either message may appear. The
            // test takes the message as a claim and holds the board's state and the received bytes
            // against it.
            if (run.err == nothingSent) {
                EXPECT_FALSE(row.changed(board));
                EXPECT_EQ(board.Record(), before);
                // left() gives at most the whole prefix, so this fails as soon as a byte beyond
                // the first read has been received, and also when the bytes differ.
                EXPECT_EQ(received, row.prefix.left(received.size()));
                EXPECT_LE(at, row.prefix.size()); // a signal inside the command is no "nothing"
            } else {
                EXPECT_EQ(run.err, notConfirmed);
                EXPECT_TRUE(row.changed(board));
                // The whole command, and at most the first byte of the read-back after it.
                EXPECT_GE(received.size(), row.prefix.size() + row.commandBytes);
                // Two further bytes are accepted, the length of one whole request such as ":d" or
                // ":a".
                EXPECT_LE(received.size(), row.prefix.size() + row.commandBytes + 2);
            }
            // Settings or a relay state on standard output would look like a confirmed result.
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            // The next command works.
            const CliRun next = Run({"read"});
            EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        }
    }
}

TEST_F(CliInterrupt, EachCaughtSignalExitsWithItsNumber) {
    const QByteArray notConfirmed =
        "zavo-cli: interrupted: the command was sent but not confirmed; run `zavo-cli read` (or "
        "`status`) to check\n";
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        PlugNewBoard();
        // Byte 4 lies inside the nine-byte write, and no read comes before it, so the outcome does
        // not depend on timing: the command is completed and remains unconfirmed. SIGHUP, which
        // the test above does not send, exits with 129.
        const CliRun run = RunAndSignal({"defaults", "normal", "--yes"}, 4, signalNumber);
        EXPECT_EQ(run.exitCode, 128 + signalNumber);
        EXPECT_EQ(run.err, notConfirmed);
    }
}

// Standard output that cannot be written is a failure for every command that prints: exit 4
// and one message. A closed standard output is seen before anything reaches the board.
TEST_F(CliCommands, OutputThatCannotBeWrittenExitsFourWithOneMessage) {
    // Manual mode lets relay get as far as its output; in another mode it would exit 1 before
    // printing.
    host->WithBoard(
        [](sim::Board& board) { board.Store(Record(455, 511, 50, sim::BoardMode::Manual)); });
    const QList<QStringList> commands = {
        {"status"},
        {"read", "--json"},
        {"read", "--format", "csv"},
        {"write", "--time", "6"},
        {"relay"},
        {"defaults", "normal", "--yes"},
        {"monitor", "--count", "2"},
        {"table"},
        {"convert", "AdcToTemperature", "511"},
        {"--help"},
        {"--version"},
    };
    const struct {
        const char* redirect;
        QByteArray message;
        // False demands that no byte arrives. True demands nothing, as some commands in the list
        // never use the board.
        bool boardReached;
    } outputs[] = {
        {">/dev/full", "zavo-cli: cannot write to standard output: No space left on device\n",
         true},
        {">&-", "zavo-cli: cannot write to standard output: Bad file descriptor\n", false},
    };
    // /dev/full opens normally and fails only when written to, so a command may have done its work
    // by then. A closed descriptor can be noticed at the start, before the port is used.
    for (const auto& output : outputs) {
        // Taken by value, because the port is added below and must not remain in the list for the
        // second redirection.
        for (QStringList arguments : commands) {
            SCOPED_TRACE(arguments.join(' ').toStdString() + " " + output.redirect);
            // Options, table and convert work without a board and are run without a port.
            const bool board = !arguments[0].startsWith("--") && arguments[0] != "table" &&
                               arguments[0] != "convert";
            if (board)
                arguments = WithPort(arguments);
            host->ClearReceived();
            QProcess process;
            process.setProcessEnvironment(CliEnvironment("C"));
            // The shell is there only for the redirection. The path becomes $0 and the arguments
            // "$@", so none of them is split or expanded, and exec puts the tool in the shell's
            // place, so that exit code and messages are the tool's own.
            process.start("/bin/sh",
                          QStringList{"-c", QString("exec \"$0\" \"$@\" %1").arg(output.redirect),
                                      ZAVO_CLI_PATH} +
                              arguments);
            ASSERT_TRUE(process.waitForFinished(30000));
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 4);
            // Compared as a whole, so a second message, for instance from a later flush, would
            // fail.
            EXPECT_EQ(process.readAllStandardError(), output.message);
            if (board && !output.boardReached) {
                EXPECT_TRUE(Received().isEmpty()) << Received().toStdString();
            }
        }
    }
}

// What the editor accepts may still meet in one stored value: the checks look at what the board
// will hold, and the refusal names it in the unit in use.
TEST_F(CliCommands, WriteChecksTheValuesAsTheBoardWillHoldThem) {
    // Setpoints are stored as whole ADC values, so temperatures closer together than one step
    // coincide: 20 and 20.01 both become 20.0°C, and 99.9 and 100 both become 99.8°C. The row with
    // -25 compares only the beginning of the number, since the stored value need not read back as
    // exactly -25.0.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says; // on standard error for a refusal, on standard output otherwise
    } cases[] = {
        {{"--t1", "20", "--t2", "20.01"},
         2,
         "zavo-cli: Temperature 1 and Temperature 2 would be stored as 20.0°C and 20.0°C"},
        {{"--t1", "99.9", "--t2", "100"}, 2, "would be stored as 99.8°C and 99.8°C"},
        {{"--t1", "68", "--t2", "68.01", "--fahrenheit"},
         2,
         "would be stored as 68.0°F and 68.0°F"},
        {{"--t2", "20.01"}, 2, "Temperature 1 must be less than Temperature 2 as stored"},
        {{"--t1", "-25"}, 0, "Temperature 1: -2"},
        {{"--t1", "20", "--t2", "20.5"}, 0, "Temperature 1: 20.0°C\nTemperature 2: 20.5°C\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Restored for each row, because the accepted ones change the record and the next row is
        // judged against it.
        host->WithBoard(
            [](sim::Board& board) { board.Store(Record(455, 511, 50, sim::BoardMode::RangeOn)); });
        host->ClearReceived();
        const CliRun result = Run(QStringList{"write"} + c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(result.err.contains(c.says)) << result.err.toStdString();
            // One line break means one message: the refusal is neither repeated nor followed by
            // the usage text.
            EXPECT_EQ(result.err.count('\n'), 1);
            EXPECT_EQ(Received(), ParameterRead); // nothing written
            EXPECT_EQ(host->Snapshot().Record(), Record(455, 511, 50, sim::BoardMode::RangeOn));
        } else {
            EXPECT_TRUE(result.out.startsWith(c.says)) << result.out.toStdString();
        }
    }
}

// A record the board should never hold (as a cut command may leave) is shown alike in every
// format and flagged, and the read itself succeeds: a setpoint outside the range, and a mode
// code no mode has (01 AE 01 3A 64 3A 64, as a half command completed by a window left it).
TEST_F(CliCommands, ABrokenRecordIsFlaggedAlikeInEveryFormat) {
    const struct {
        const char* name;
        // Read as high byte first, the bytes 01 AE 01 3A 64 3A 64 are setpoints 430 and 314, a
        // time of 25658 and mode 100, which is the second row. The first row has 25658 as its
        // second setpoint, far above the limit of 961.
        sim::StoredRecord record;
        const char* raw;      // the raw values the warning names
        const char* csvTail;  // the CSV row's end: mode, valid and the raw values
        const char* readText; // a line of read's text that shows what is not valid
        bool t1Shown, t2Shown;
    } cases[] = {
        {"setpoint outside the range",
         {314, 25658, 14948, 100},
         "setpoints ADC 314 and 25658, mode code 100",
         ",,false,314,25658,100",
         "Temperature 2: unknown (ADC 25658)\n",
         true,
         false},
        {"mode code no mode has",
         {430, 314, 25658, 100},
         "setpoints ADC 430 and 314, mode code 100",
         ",,false,430,314,100",
         "Mode: unknown (code 100)\n",
         true,
         true},
    };
    for (const auto& c : cases) {
        host->WithBoard([&c](sim::Board& board) { board.Store(c.record); });
        for (const char* command : {"read", "status"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            const bool read = QByteArray(command) == "read";
            const CliRun text = Run({command});
            // The exit code stays 0: the read worked, and the warning in the output tells that its
            // content is not valid.
            EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
            EXPECT_TRUE(text.out.contains(
                QByteArray("Warning: the board holds a record that is not valid (") + c.raw +
                "); write the settings again\n"))
                << text.out.toStdString();

            const CliRun json = Run({command, "--json"});
            EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
            const QJsonObject object = JsonOf(json.out);
            // The default of true makes a missing key fail; with the usual default of false it
            // would pass unnoticed.
            EXPECT_EQ(object["valid"].toBool(true), false);
            EXPECT_EQ(object["t1_adc"].toInt(), c.record.setpoint1);
            EXPECT_EQ(object["t2_adc"].toInt(), c.record.setpoint2);
            EXPECT_EQ(object["mode_code"].toInt(), 100);
            EXPECT_EQ(object["t1"].isNull(), !c.t1Shown);
            EXPECT_EQ(object["t2"].isNull(), !c.t2Shown);
            // No mode is named for a code that is none.
            EXPECT_TRUE(object["mode"].isNull()) << object["mode"].toString().toStdString();

            const CliRun csv = Run({command, "--format", "csv"});
            EXPECT_EQ(csv.exitCode, 0) << csv.err.toStdString();
            // Trimmed first, so that the final line break does not add a third, empty row.
            const QList<QByteArray> rows = csv.out.trimmed().split('\n');
            ASSERT_EQ(rows.size(), 2);
            EXPECT_TRUE(rows[0].endsWith(",mode,valid,t1_adc,t2_adc,mode_code"))
                << rows[0].toStdString();
            EXPECT_TRUE(rows[1].endsWith(c.csvTail)) << rows[1].toStdString();
            // The remaining checks concern the text that only read prints.
            if (!read)
                continue;
            EXPECT_TRUE(text.out.contains(c.readText)) << text.out.toStdString();
            // relay treats codes beyond 4 as manual, but naming that mode here would hide that the
            // record is broken.
            EXPECT_FALSE(text.out.contains("Mode: Manual")) << text.out.toStdString();
            // The same setpoint values whatever the format: t1 the same number.
            const QByteArray t1 = QByteArray::number(object["t1"].toDouble(), 'f', 1);
            EXPECT_TRUE(text.out.startsWith("Temperature 1: " + t1 + "°C\n"))
                << text.out.toStdString() << " / " << t1.toStdString();
        }
    }
}

// The simulator's output is checked the same way: its terminal's path, help and version.
TEST(SimOutput, OutputThatCannotBeWrittenExitsFourWithOneMessage) {
    const struct {
        const char* redirect;
        QByteArray message;
    } outputs[] = {
        {">/dev/full", "zavo-sim: cannot write to standard output: No space left on device\n"},
        {">&-", "zavo-sim: cannot write to standard output: Bad file descriptor\n"},
    };
    for (const auto& output : outputs) {
        // The empty list is the ordinary run, which prints the path of its terminal. The other two
        // only print and end.
        for (const QStringList& arguments : QList<QStringList>{{}, {"--help"}, {"--version"}}) {
            SCOPED_TRACE(arguments.join(' ').toStdString() + " " + output.redirect);
            QProcess process;
            process.start(
                "/bin/sh",
                QStringList{"-c", QString("exec \"$0\" \"$@\" %1 </dev/null").arg(output.redirect),
                            ZAVO_SIM_PATH} +
                    arguments);
            // Also catches a simulator that keeps running after its path could not be printed,
            // when nobody could learn where to connect.
            ASSERT_TRUE(process.waitForFinished(30000));
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 4);
            EXPECT_EQ(process.readAllStandardError(), output.message);
        }
    }
}

} // namespace
