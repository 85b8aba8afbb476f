/*
 * Splits a command line into positional arguments and options, checked against the option list the
 * caller supplies, and holds the help text and the output helpers. Parse goes through the
 * arguments once from left to right and stops at the first mistake, leaving a short phrase in
 * *error that suits UsageError. Text for either stream goes through Write, which flushes at once.
 * A failure on standard output is passed on with its errno, while one on standard error is
 * dropped.
 */
#include "cli/arguments.h"

#include "cli/output.h"
#include "core/link/parameter_edit.h"
#include "core/link/readings.h"

#include <QLocale>
#include <cerrno>
#include <cstdio>

namespace {
// Tells a negative value from an option. The C locale makes the answer the same under every
// regional setting: -2000 and -1e3 are numbers, -x is not.
bool IsNumber(const QString& text) {
    bool ok = false;
    QLocale::c().toDouble(text, &ok);
    return ok;
}

bool Write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // The count is in UTF-8 bytes, not characters: "5 °C" is four characters but five bytes, so
    // comparing with text.size() would report a false failure.
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    // Flushing here makes a full disk show up with the text that hit it instead of at exit. The
    // flush stands first in the condition so that it runs even after a short write.
    return std::fflush(stream) == 0 && written;
}
} // namespace

// Results are added to the members and nothing is cleared, so each command line needs a fresh
// object. After a false return the arguments before the mistake stay recorded. `error` must not be
// null; it is written only on failure.
bool Arguments::Parse(const QStringList& arguments, const QList<OptionSpec>& specs,
                      QString* error) {
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Only the first "--" is dropped. From "a -- --json --" the positional list becomes a,
        // --json and --, because the flag turns this test off for the rest.
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        // What is left after this test starts with '-' and must match an option. A lone "-" counts
        // as positional, and so does "-5", unless it follows an option that takes a value: then it
        // was consumed below and never gets here.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QStringLiteral("-") || IsNumber(argument)) {
            positional.append(argument);
            continue;
        }
        QString name = argument;
        QString value;
        bool hasValue = false;
        // The one short form. Any other, such as "-x", keeps its single dash and so fails the
        // lookup, where every candidate starts with "--".
        if (argument == QStringLiteral("-h"))
            name = QStringLiteral("--help");
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        // Splits at the first '=' only: "--log=a=b" gives the name --log and the value "a=b". The
        // position must be above 2 so that at least one character of name remains; "--=x" stays
        // whole and is refused as unknown. "--log=" counts as having a value, an empty one.
        if (name.startsWith(QStringLiteral("--")) && equals > 2) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        // Points into `specs`, which the caller keeps alive during the call. The loop does not
        // stop at a match, so if two entries shared a name the later one would apply.
        const OptionSpec* option = nullptr;
        for (const OptionSpec& candidate : specs)
            if (QStringLiteral("--") + candidate.name == name)
                option = &candidate;
        // The message quotes the argument as typed, with any "=value" part, not the shortened
        // name.
        if (!option) {
            *error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
        if (option->TakesValue() && !hasValue) {
            // The next argument serves as the value, so there must be one; "--port" at the very
            // end is refused here.
            if (i + 1 == arguments.size()) {
                *error = QStringLiteral("--%1 needs %2").arg(option->name, option->valueName);
                return false;
            }
            // Moving the index on keeps the value from being read again as an argument of its own.
            // Nothing is checked about its look: in "--log --" the "--" is the file name and does
            // not end the options.
            value = arguments[++i];
        } else if (!option->TakesValue() && hasValue) {
            *error = QStringLiteral("--%1 takes no value").arg(option->name);
            return false;
        }
        // The test must come before the insert below, or no option would ever be listed as given.
        if (!set.contains(option->name))
            given.append(option->name);
        set.insert(option->name);
        // Replaces an earlier value: "--t1 5 --t1 7" leaves 7, with t1 listed once. An option
        // without a value stores an empty string, so IsSet, not Value, tells whether it was there.
        values.insert(option->name, value);
    }
    return true;
}

QString UsageText() {
    // The bounds come from the checks that apply them.
    const QString text = QStringLiteral(
        "Usage: zavo-cli COMMAND [OPTIONS]\n"
        "\n"
        "The ZAVO board from the command line, and the thermistor model.\n"
        "\n"
        "Board commands:\n"
        "  ports               the serial ports present, one a line: name, description and\n"
        "                      USB vendor:product where known (separated by tabs)\n"
        "  status [--json]     asks the board once for its status: temperature, relay,\n"
        "                      hardware version\n"
        "  read [--json]       the parameter record: Temperature 1, Temperature 2,\n"
        "                      short-cycle time (or lockout), mode\n"
        "  write [--t1 T] [--t2 T] [--time S] [--lockout on|off] [--mode MODE]\n"
        "                      reads the record, changes what is given, checks it, writes it\n"
        "                      and reads it back; done when the board holds what was written\n"
        "  relay [on|off|toggle]\n"
        "                      switches the relay (Manual mode only) and prints the status;\n"
        "                      on and off first ask its state and switch only when needed,\n"
        "                      failing when the board does not then show it (default toggle)\n"
        "  defaults normal|septic --yes\n"
        "                      writes a factory parameter set and reads it back\n"
        "  monitor [--interval S] [--count N] [--format text|csv|jsonl] [--log FILE]\n"
        "          [--setpoints]\n"
        "                      polls the board as the window does and prints the latest\n"
        "                      reading every S seconds (default 1) until interrupted or N\n"
        "                      readings; with --log also appends the window's log line to\n"
        "                      FILE, with --setpoints including mode, setpoints and relay.\n"
        "                      Keeps going through a silent board, a lost port or one not\n"
        "                      there yet or held by another program (tried every second)\n"
        "                      and a log that cannot be written; SIGINT, SIGTERM and SIGHUP\n"
        "                      end it after the line being written (exit 0). While it runs,\n"
        "                      status, read, write, relay and defaults on its port go through\n"
        "                      it (its socket is in $XDG_RUNTIME_DIR/zavo)\n"
        "  monitor --mqtt URL [--id NAME] [--username USER --password-file FILE]\n"
        "          [--ca-file FILE] [--discovery-prefix PREFIX] [--base-topic TOPIC]\n"
        "          [--qos 0|1] [--mqtt-commands] [--no-discovery] [--mqtt-forget]\n"
        "          [--device-name TEXT]\n"
        "                      also publishes each reading to an MQTT broker\n"
        "                      (mqtt://host[:port] or mqtts://host[:port] for TLS): the state\n"
        "                      to zavo/NAME/state (JSON as jsonl in °C, retained), online/\n"
        "                      offline to zavo/NAME/availability (the monitor; also the last\n"
        "                      will) and zavo/NAME/board (whether the board answers), and\n"
        "                      Home Assistant discovery under PREFIX (default homeassistant;\n"
        "                      none with --no-discovery), the device named TEXT (default\n"
        "                      NAME). TOPIC replaces zavo. With --mqtt-commands it takes\n"
        "                      commands on zavo/NAME/set (a JSON object of write fields, or\n"
        "                      relay) and answers each on zavo/NAME/result, never retained\n"
        "                      (without it they are refused there). NAME takes A-Z, a-z,\n"
        "                      0-9, _ and - only; it defaults to the host name and the port's\n"
        "                      /dev/serial/by-id name or device (greenhouse-pi-ttyUSB0); the\n"
        "                      client id is zavo-NAME; the password is the first line of FILE.\n"
        "                      The readings go on while the broker is away, cannot be found or\n"
        "                      refuses a login it took before (tries again after 1 s, then up\n"
        "                      to 60 s apart). --mqtt-forget removes the board from the broker\n"
        "                      and exits\n"
        "\n"
        "Thermistor commands:\n"
        "  table               ADC<TAB>TEMPERATURE for ADC values 1 to 1024\n"
        "  convert OPERATION VALUE\n"
        "                      one conversion; OPERATION is one of AdcToResistance,\n"
        "                      ResistanceToAdc, ResistanceToTemperature,\n"
        "                      TemperatureToResistance, AdcToTemperatureMath,\n"
        "                      TemperatureToAdcMath, AdcToTemperature, TemperatureToAdc\n"
        "\n"
        "Options:\n"
        "  --port NAME         the serial port: a system name (ttyUSB0) or a path; default\n"
        "                      COM= in ZAVO.ini, the setting the window uses\n"
        "  --fahrenheit        temperatures shown and taken in °F (default °C)\n"
        "  --thermistor FILE   the R/T file (default thermistor.txt in the program folder,\n"
        "                      written with default content when missing)\n"
        "  --format FORMAT     status, read, write, relay, defaults: text (default), json\n"
        "                      (one object) or csv (a header line and a row); monitor: text,\n"
        "                      csv or jsonl (one object a line)\n"
        "  --json              the same as --format json\n"
        "  --t1 T, --t2 T      Temperature 1 and 2: %1 to %2 °C (%3 to %4 °F),\n"
        "                      Temperature 1 below Temperature 2\n"
        "  --time S            short-cycle time, %5 to %6 seconds\n"
        "  --lockout on|off    lockout (the relay stays on after a trip until power is cycled)\n"
        "  --mode MODE         range-on, range-off, heating, cooling or manual\n"
        "  --direct            status, read, write, relay, defaults: open the port even when a\n"
        "                      monitor serves it (by default they go through that monitor)\n"
        "  --server SOCKET     status, read, write, relay, defaults: go through the board server\n"
        "                      listening at SOCKET (a socket forwarded from another machine)\n"
        "  --socket-group GROUP\n"
        "                      monitor: let GROUP use the board through the monitor's socket\n"
        "                      (by default only this user may)\n"
        "  --yes               confirms that defaults may overwrite the board's record\n"
        "  --help, --version\n"
        "  --                  ends the options: what follows is taken as arguments\n"
        "Numbers are written with '.' (the regional separator is taken too). The program\n"
        "folder is the folder of this program, or ZAVO_HOME when set.\n"
        "\n"
        "Output fields (JSON, CSV): time, port, link (ok, timeout, checksum, wiring,\n"
        "no-reading), adc, temperature, unit, text, relay, hardware, t1, t2, short_cycle_s,\n"
        "lockout, mode.\n"
        "\n"
        "Exit codes:\n"
        "  0  done\n"
        "  1  the board did not answer (3 s), answered wrongly (checksum errors on three tries\n"
        "     in a row) or refused (relay outside Manual mode), or a write was not confirmed;\n"
        "     table and convert: no result, or an R/T file that cannot be used\n"
        "  2  usage, or a value the checks refuse (with the editor's message, or that it is\n"
        "     no number); monitor --mqtt: a malformed URL, an unreadable password or CA file\n"
        "  3  the port cannot be opened (missing, busy, no permission; monitor waits for a\n"
        "     missing or busy one); the MQTT broker refused the user name or password at the\n"
        "     first connection, or its certificate is not trusted or not for the host;\n"
        "     another monitor serves the port; its socket refuses this user\n"
        "  4  standard output cannot be written (a full disk, a closed descriptor; monitor\n"
        "     ends with 0 when the reader of a pipe goes away)\n"
        "  128 + N  write, relay, defaults: ended by signal N (SIGINT 130, SIGTERM 143,\n"
        "     SIGHUP 129); a command already on the wire is finished first\n");
    // The six texts replace %1 to %6 by position: Celsius, Fahrenheit, then seconds, each as
    // minimum and maximum. A new placeholder in the text needs its argument here in the same
    // order.
    return text.arg(QString::number(CelsiusLimits.min), QString::number(CelsiusLimits.max),
                    QString::number(FahrenheitLimits.min), QString::number(FahrenheitLimits.max),
                    QString::number(ShortCycleMinSeconds), QString::number(ShortCycleMaxSeconds));
}

// Returning the exit code lets a caller report and leave in one statement. The problem goes on the
// first line after the program's name, the usage hint on a second line without it.
int UsageError(const QString& problem) {
    PrintError(problem + QStringLiteral("\nUsage: zavo-cli COMMAND [OPTIONS]; zavo-cli --help "
                                        "lists the commands and options."));
    return ExitUsage;
}

void PrintError(const QString& text) {
    // The result is ignored on purpose: when standard error itself fails, there is no other stream
    // for the report.
    Write(stderr, QStringLiteral("zavo-cli: ") + text + QLatin1Char('\n'));
}

void PrintOut(const QString& text) {
    // errno is read straight after the failed write, before another library call can change it.
    // Nothing is returned, so a caller that must react to the failure has to ask for the kept
    // error.
    if (!Write(stdout, text))
        NoteStandardOutputError(errno);
}
