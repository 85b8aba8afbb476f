/*
 * Checks how ParseCommandLine separates recognised options from the arguments left for the
 * windows, and how the version and help texts read. Each table row pairs an argument list with the
 * expected fields of the returned CommandLine. A row that gives only its first fields still checks
 * the others, which must then be at their defaults. The calls share no state, so the order of the
 * rows does not matter.
 */
#include "app/command_line.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(CommandLine, OptionsAreTakenOutAndTheRestIsLeftForTheWindows) {
    // Rows are filled by position, so a new field belongs at the end with a default. Inserted
    // earlier, it would shift the values of the rows below: "--version" passes false, true to
    // reach the second flag.
    struct Case {
        const char* name;
        QStringList given;
        bool help = false;
        bool version = false;
        bool simulate = false;
        QString chart = {};
        QStringList arguments = {};
        QStringList warnings = {};
    };
    const Case cases[] = {
        {"nothing", {}},
        {"help", {"--help"}, true},
        {"version", {"--version"}, false, true},
        {"help after the switch", {"/QWMVZ", "--help"}, true, false, false, {}, {"/QWMVZ"}},
        // The switch must stay the first argument the windows see.
        {"simulate before the switch",
         {"--simulate", "/QWMVZ"},
         false,
         false,
         true,
         {},
         {"/QWMVZ"}},
        {"simulate after the switch", {"/QWMVZ", "--simulate"}, false, false, true, {}, {"/QWMVZ"}},
        {"chart", {"--chart", "a.log", "/QWMVZ"}, false, false, false, "a.log", {"/QWMVZ"}},
        {"chart with =", {"--chart=my log.txt"}, false, false, false, "my log.txt"},
        {"chart takes the next argument whatever it is",
         {"--chart", "--simulate"},
         false,
         false,
         false,
         "--simulate"},
        {"chart without a file",
         {"--chart"},
         false,
         false,
         false,
         {},
         {},
         {"option '--chart' needs a FILE"}},
        // Unknown options are reported and then ignored like any argument: they stay in place,
        // so one before the switch hides the Defaults menu as any first argument would.
        {"unknown option",
         {"--bogus", "/QWMVZ"},
         false,
         false,
         false,
         {},
         {"--bogus", "/QWMVZ"},
         {"unknown option '--bogus' (ignored)"}},
        {"options are case-sensitive",
         {"--HELP"},
         false,
         false,
         false,
         {},
         {"--HELP"},
         {"unknown option '--HELP' (ignored)"}},
        {"other arguments pass silently",
         {"/qwmvz", "-x", "--", "file"},
         false,
         false,
         false,
         {},
         {"/qwmvz", "-x", "--", "file"}},
    };
    for (const Case& c : cases) {
        // The expectations do not stop the loop, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.name);
        const CommandLine line = ParseCommandLine(c.given);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.simulate, c.simulate);
        EXPECT_EQ(line.chartFile, c.chart);
        EXPECT_EQ(line.arguments, c.arguments);
        EXPECT_EQ(line.warnings, c.warnings);
    }
}

// The socket may follow as its own argument or after "=", and a blank inside it is kept. Without a
// value the socket stays empty, and the option is reported instead of being left among the
// arguments.
TEST(CommandLine, ServerTakesTheSocketForThisRun) {
    const struct {
        QStringList given;
        QString socket;
        QStringList arguments;
        QStringList warnings;
    } cases[] = {
        {{"--server", "/run/user/1000/pi.sock", "/QWMVZ"},
         "/run/user/1000/pi.sock",
         {"/QWMVZ"},
         {}},
        {{"--server=/tmp/a b.sock"}, "/tmp/a b.sock", {}, {}},
        {{"--server"}, {}, {}, {"option '--server' needs a SOCKET"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.join(' ').toStdString());
        const CommandLine line = ParseCommandLine(c.given);
        EXPECT_EQ(line.serverSocket, c.socket);
        EXPECT_EQ(line.arguments, c.arguments);
        EXPECT_EQ(line.warnings, c.warnings);
    }
}

TEST(CommandLine, VersionAndHelpTexts) {
    // Major and minor come from the build's macros, while the last part may be any run of digits,
    // so raising that number alone keeps this passing.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^zavo %1\\.%2\\.\\d+$").arg(ZAVO_VERSION_MAJOR).arg(ZAVO_VERSION_MINOR))
            .match(VersionText())
            .hasMatch())
        << VersionText().toStdString();
    const QString help = HelpText(QStringLiteral("/home/u/.config/zavo/"));
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: zavo ")));
    for (const char* option :
         {"--simulate", "--chart FILE", "--server SOCKET", "--help", "--version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    // The line breaks are part of the check: the folder must stand alone on its line, indented by
    // two blanks.
    EXPECT_TRUE(help.contains(QStringLiteral("\n  /home/u/.config/zavo/\n")));
}

} // namespace
