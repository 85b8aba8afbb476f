// zavo-cli's messages speak of its own options, never of the window's menus.
#include "cli_fixture.h"

#include <QFile>
#include <QSerialPort>

namespace {

using CliMessages = CliBoardTest;

// Each row is a separate zavo-cli run that must end with exit code 2, explain itself on standard
// error and leave standard output empty. The board is checked once, after the last row, so a
// single byte sent by any of the runs fails the test.
TEST_F(CliMessages, UsageMistakesSayWhatIsWrong) {
    struct Row {
        const char* name;
        QStringList arguments;
        // Looked for anywhere in standard error, so text around it does not matter.
        const char* message;
    };
    const Row rows[] = {
        {"setpoint not a number", WithPort({"write", "--t1", "abc"}),
         "--t1 takes a number, and \"abc\" is not one"},
        {"time not a number", WithPort({"write", "--time", "soon"}),
         "--time takes a number, and \"soon\" is not one"},
        // What the parameter editor takes for no number at all.
        {"exponent", WithPort({"write", "--t1", "1e2"}),
         "--t1 takes a number, and \"1e2\" is not one"},
        {"comma in the C locale", WithPort({"write", "--t1", "20,5"}),
         "--t1 takes a number, and \"20,5\" is not one"},
        {"two signs", WithPort({"write", "--t2", "--5"}),
         "--t2 takes a number, and \"--5\" is not one"},
        // Digits and points that are still no number are quoted as any other.
        {"two points", WithPort({"write", "--t1", "1.2.3"}),
         "--t1 takes a number, and \"1.2.3\" is not one"},
        {"sign alone", WithPort({"write", "--time", "-"}),
         "--time takes a number, and \"-\" is not one"},
        {"interval not whole", WithPort({"monitor", "--interval", "1.5"}),
         "--interval takes whole seconds, 1 to 10000, not \"1.5\""},
        {"options ended by --", {"--", "--help"}, "unknown command --help"},
        {"write with nothing", WithPort({"write"}),
         "write needs at least one of --t1, --t2, --time, --lockout, --mode"},
        {"no port", {"read"}, "no port: give --port NAME (zavo-cli ports lists them)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // RunCli rather than Run, because Run adds the board's port and the "no port" row has to
        // go without one. The default locale C is also what the row with "20,5" relies on.
        const CliRun run = RunCli(row.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(row.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    // Refused before the board was asked anything.
    EXPECT_TRUE(Received().isEmpty());
}

// The documented ends of the range are written inside it, and what the board then holds is taken
// again as it reads.
TEST_F(CliMessages, TheRangesEndsAreStoredAsValuesThatMayBeWrittenAgain) {
    // Both rows ask for the same limits: -13°F is (-13 - 32) * 5 / 9 = -25°C, and 212°F is 100°C.
    // The stored values agree too, as -24.8°C is -12.64°F, shown as -12.6.
    const struct {
        QStringList arguments;
        const char* shown;
        QStringList again;
    } rows[] = {
        {{"--t1", "-25", "--t2", "100"},
         "Temperature 1: -24.8°C\nTemperature 2: 99.8°C\n",
         {"--t1", "-24.8", "--t2", "99.8"}},
        {{"--t1", "-13", "--t2", "212", "--fahrenheit"},
         "Temperature 1: -12.6°F\nTemperature 2: 211.6°F\n",
         {"--t1", "-12.6", "--t2", "211.6", "--fahrenheit"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun written = Run(QStringList{"write"} + row.arguments);
        EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
        EXPECT_TRUE(written.out.startsWith(row.shown)) << written.out.toStdString();
        // Writes the values just shown. The same output must come back, so a value read and
        // written again does not creep further inwards.
        const CliRun again = Run(QStringList{"write"} + row.again);
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_TRUE(again.out.startsWith(row.shown)) << again.out.toStdString();
    }
}

TEST_F(CliMessages, PortErrorsPointToTheCommandLine) {
    // RunCli again, since this run names a port of its own: a path in the temporary folder where
    // the test puts no device.
    const CliRun missing = RunCli({"status", "--port", folder.File("ttyNONE")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(missing.err.contains("zavo-cli ports lists the ports present"))
        << missing.err.toStdString();
    EXPECT_FALSE(missing.err.contains("COM menu")) << missing.err.toStdString();

    // Stays open until the test ends, so the run below finds the port taken.
    QSerialPort holder;
    holder.setPortName(QFile::symLinkTarget(link)); // the device, as the tool opens it
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    const CliRun busy = Run({"status"});
    EXPECT_EQ(busy.exitCode, 3);
    EXPECT_TRUE(busy.err.contains("give another port with --port")) << busy.err.toStdString();
    // Qt's own wording for a port it cannot lock must not reach the user.
    EXPECT_FALSE(busy.err.contains("Permission error")) << busy.err.toStdString();
    EXPECT_FALSE(busy.err.contains("COM menu")) << busy.err.toStdString();
}

} // namespace
