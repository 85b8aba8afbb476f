// The log line that the window and zavo-cli monitor write with one writer from one board view,
// each run against the same simulated board: the headless log differs only where it has no
// current reading (no relay state).
#include "board_fixture.h"
#include "cli_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "window_driver.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

namespace {

using namespace window;

class CliAndWindow : public BoardFixture {
protected:
    // The window's connection closed again, so that zavo-cli can open the port.
    void Disconnect() {
        if (Port()->Connected())
            Click("Connect");
        // A command on the wire is finished first.
        ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }, 1000));
    }

    CliRun RunCli(QStringList arguments, const QString& locale = QStringLiteral("C")) {
        arguments << QStringLiteral("--port") << host->SlavePath();
        return ::RunCli(arguments, locale);
    }
};

struct LogCase {
    const char* name;
    bool fahrenheit;
    bool setpoints;
    int reading;
    int hardware;
    sim::BoardMode mode;
    bool silent;
    int corrupt = 0; // replies with a bad checksum
    // Not an ok reading: zavo-cli logs no relay state where the window logs its last one.
    bool relayUnknown = false;
};

TEST_F(CliAndWindow, LogLinesEqualTheWindowsForTheSameReadings) {
    // The silent and the garbling board first: the window then shows what it shows before any
    // record, as a fresh zavo-cli does.
    const LogCase cases[] = {
        {"Silent", false, true, 512, 3, sim::BoardMode::RangeOn, true, 0, true},
        {"SilentWithoutSetpoints", false, false, 512, 3, sim::BoardMode::RangeOn, true},
        {"Checksum", false, true, 512, 3, sim::BoardMode::RangeOn, false, 1000, true},
        {"ChecksumWithoutSetpoints", false, false, 512, 3, sim::BoardMode::RangeOn, false, 1000},
        {"Celsius", false, false, 512, 3, sim::BoardMode::RangeOn, false},
        {"WithSetpoints", false, true, 480, 3, sim::BoardMode::SetpointHeating, false},
        {"Fahrenheit", true, true, 700, 3, sim::BoardMode::SetpointCooling, false},
        {"OldHardware", false, true, 600, 1, sim::BoardMode::RangeOff, false},
        {"Wiring", true, true, 2, 3, sim::BoardMode::Manual, false, 0, true},
    };
    const QString windowLog = folder.File("window.log");
    const QString cliLog = folder.File("cli.log");
    LogSetup->Filename->setText(windowLog);
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(windowLog);
        QFile::remove(cliLog);
        host->WithBoard([&](sim::Board& board) {
            sim::StoredRecord record;
            record.mode = uint8_t(c.mode);
            board.Store(record);
            board.SetReading(c.reading);
            board.SetHardwareVersion(c.hardware);
            board.SetSilent(c.silent);
            board.CorruptNextReplies(c.corrupt);
        });
        // The window: a fresh display, connected until the reading (or the timeout) is shown.
        Form1->ClearEditBoxes();
        window::ShowsTemperature("N/A");
        (c.fahrenheit ? Find<QAction>("Fahrenheit") : Find<QAction>("Celcius"))->setChecked(true);
        LogSetup->cbSetpoints->setChecked(c.setpoints);
        Click("Connect");
        ASSERT_TRUE(WaitFor(
            [&] {
                if (c.corrupt)
                    return Panel(0) == "Checksum ERROR";
                return c.silent ? Text("TempLabel") == "Timeout"
                                : Session()->AwaitingStatus() && Text("TempLabel") != "N/A" &&
                                      Text("eb1") != "-";
            },
            8000));
        // One line, written now: the log timer's own ticks stay off.
        Find<QAction>("EnableLogging")->setChecked(true);
        LogTick();
        Find<QAction>("EnableLogging")->setChecked(false);
        Disconnect();

        QStringList arguments{"monitor", "--count", "1", "--log", cliLog};
        if (c.setpoints)
            arguments << "--setpoints";
        if (c.fahrenheit)
            arguments << "--fahrenheit";
        host->WithBoard([&](sim::Board& board) { board.CorruptNextReplies(c.corrupt); });
        const CliRun cli = RunCli(arguments, "en_GB.UTF-8");
        EXPECT_EQ(cli.exitCode, 0) << cli.err.toStdString();

        const QByteArray fromWindow = folder.Read("window.log");
        const QByteArray fromCli = folder.Read("cli.log");
        ASSERT_TRUE(fromWindow.endsWith("\r\n"));
        ASSERT_TRUE(fromCli.endsWith("\r\n")) << fromCli.toStdString();
        ASSERT_EQ(fromCli.count("\r\n"), 1);
        // Date and time in the same regional forms; everything after them equal.
        const QRegularExpression dateTime(R"(^\d\d/\d\d/\d{4};\d\d:\d\d:\d\d;)");
        EXPECT_TRUE(dateTime.match(QString::fromLatin1(fromWindow)).hasMatch());
        EXPECT_TRUE(dateTime.match(QString::fromLatin1(fromCli)).hasMatch())
            << fromCli.toStdString();
        const auto afterTime = [](const QByteArray& line) {
            return line.mid(line.indexOf(';', line.indexOf(';') + 1) + 1);
        };
        QByteArray expected = afterTime(fromWindow);
        if (c.relayUnknown) {
            // The window logs the relay state it shows; zavo-cli none without a reading.
            const qsizetype relay = expected.lastIndexOf(";Relay ");
            ASSERT_GE(relay, 0) << expected.toStdString();
            expected = expected.left(relay) + ";Relay N/A\r\n";
        }
        EXPECT_EQ(afterTime(fromCli).toStdString(), expected.toStdString());
    }
}

} // namespace
