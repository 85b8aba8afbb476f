/*
 * Sorts the program's arguments into a CommandLine and supplies the version and help texts.
 * ParseCommandLine walks the list once, setting flags for the plain options and leaving those with
 * a value to TakeValue, which moves the shared index past a value given as a separate word.
 * Problems do not stop the walk: they gather as warnings in the result, and it is for the caller
 * to show them and to act on the flags.
 */
#include "app/command_line.h"

namespace {
const QString kChart = QStringLiteral("--chart");
const QString kServer = QStringLiteral("--server");

// An option that takes a value, as "--option VALUE" or "--option=VALUE": true when `arguments[i]`
// is that option (i then at its value's place), with the value in *value or a warning naming
// `what` when none follows.
bool TakeValue(const QStringList& arguments, qsizetype& i, const QString& option, const char* what,
               QString* value, QStringList* warnings) {
    const QString& argument = arguments[i];
    // The next word is taken whatever it looks like: "--chart --help" makes "--help" the file and
    // shows no help.
    if (argument == option) {
        if (i + 1 < arguments.size())
            *value = arguments[++i];
        else
            *warnings << QStringLiteral("option '%1' needs a %2").arg(option, QLatin1String(what));
        // True even when the value is missing, or the caller would also report the option as
        // unknown.
        return true;
    }
    // The '=' is part of the match, so "--charts" is not taken for "--chart"; "--chart=" gives an
    // empty value without a warning.
    if (argument.startsWith(option + QLatin1Char('='))) {
        *value = argument.mid(option.size() + 1);
        return true;
    }
    return false;
}
} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // An option given twice keeps its last value, as each match overwrites the field.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help")) {
            line.help = true;
        } else if (argument == QLatin1String("--version")) {
            line.version = true;
        } else if (argument == QLatin1String("--simulate")) {
            line.simulate = true;
        } else if (TakeValue(arguments, i, kChart, "FILE", &line.chartFile, &line.warnings) ||
                   TakeValue(arguments, i, kServer, "SOCKET", &line.serverSocket, &line.warnings)) {
            // Taken with its value.
        } else {
            // "/QWMVZ" and anything else stay for the windows, which look at the first only.
            if (argument.startsWith(QLatin1String("--")) && argument.size() > 2)
                line.warnings << QStringLiteral("unknown option '%1' (ignored)").arg(argument);
            // Unknown options are kept here as well as warned about; a bare "--" is kept without a
            // warning.
            line.arguments << argument;
        }
    }
    return line;
}

QString VersionText() {
    // ZAVO_VERSION must be a string literal, as it is joined to the text at compile time.
    return QStringLiteral("zavo " ZAVO_VERSION);
}

QString HelpText(const QString& programFolder) {
    return QStringLiteral(
               "Usage: zavo [OPTION]...\n"
               "Configure and monitor the ZAVO temperature relay board on a serial port.\n"
               "\n"
               "Options:\n"
               "  --simulate       use a simulated board for this run (its port is not stored)\n"
               "  --chart FILE     show a log file as a chart\n"
               "  --server SOCKET  attach to the board server at SOCKET (one forwarded from\n"
               "                   another machine, say) for this run; it is not stored\n"
               "  --help           show this help and exit\n"
               "  --version        show the version and exit\n"
               "\n"
               "Settings (ZAVO.ini), the thermistor table (thermistor.txt) and the default log\n"
               "(Temperature.log) are kept in:\n"
               "  %1\n"
               "Set ZAVO_HOME to keep them in another folder.\n"
               "\n"
               "See zavo(1), zavo-cli(1) and zavo-sim(1).\n")
        .arg(programFolder);
}
