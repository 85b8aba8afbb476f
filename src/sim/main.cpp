// zavo-sim: the simulated board on a pseudo-terminal, driven from the command line and stdin.

#include "core/platform/standard_streams.h"
#include "core/platform/termination.h"
#include "core/thermistor/thermistor_unit.h"
#include "sim/sim_host.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The text ends in a newline. The help command chops it off because Print adds its own.
const char kCommands[] = "commands:\n"
                         "  adc N                 fixed reading N (0 to 4: wiring fault)\n"
                         "  temp C                fixed reading for C degrees Celsius\n"
                         "  hw N                  hardware version 1.N\n"
                         "  silent on|off         stop or resume answering\n"
                         "  corrupt N             bad checksum on the next N replies\n"
                         "  split A[,B..] MS [N]  cut the next N replies after bytes A, B..,\n"
                         "                        MS milliseconds between the pieces\n"
                         "  wiring [N]            wiring fault: reading N (default 0)\n"
                         "  relay on|off          set the relay by hand\n"
                         "  drift heat|cool|none  reading moves while the relay is on\n"
                         "  status                print the board's state\n"
                         "  unplug                close the terminal as a pulled adapter would\n"
                         "  quit                  end the simulator\n";

// The whole text, apart from outer spaces, must be one decimal number within the limits, both
// included. With limits 0 and 15, " 15 " gives 15, while "16", "1x", "+5", an empty text and a
// number too large for int give nothing.
std::optional<int> ParseInt(const QString& text, int low, int high) {
    const QByteArray bytes = text.trimmed().toLatin1();
    int value = 0;
    auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (bytes.isEmpty() || ec != std::errc() || end != bytes.data() + bytes.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// The first failure to write standard output (an errno value); 0 while there is none.
int outputError = 0;

// Writes one line and flushes it at once, so that a program reading through a pipe sees it without
// delay. Failures on stderr are ignored; for stdout the first one is kept in outputError, which
// ends the run.
void Print(const QString& text, FILE* stream = stdout) {
    const bool written =
        std::fputs(text.toLocal8Bit().constData(), stream) >= 0 && std::fputc('\n', stream) != EOF;
    // The flush comes first in the test so that it runs even after a failed write. Buffered text
    // may meet its error only here.
    if (std::fflush(stream) != 0 || !written) {
        if (stream == stdout && outputError == 0)
            outputError = errno != 0 ? errno : EIO;
    }
}

// Output that cannot be written is a failure: one message, exit 4.
int OutputFailure() {
    const int error = outputError;
    std::fprintf(stderr, "zavo-sim: cannot write to standard output: %s\n", std::strerror(error));
    return 4;
}

// Matches the exact lower-case words; anything else gives an empty result, which the callers turn
// into an error.
std::optional<sim::Drift> ParseDrift(const QString& text) {
    if (text == "heat")
        return sim::Drift::Heat;
    if (text == "cool")
        return sim::Drift::Cool;
    if (text == "none")
        return sim::Drift::None;
    return std::nullopt;
}

// The result is tested for being present, not for its value: "off" yields a present false, so a
// condition such as ParseOnOff(arg) holds for it, and the value has to be read with *.
std::optional<bool> ParseOnOff(const QString& text) {
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// Celsius to ADC through the R/T table, loaded on first use.
class Thermistor {
public:
    explicit Thermistor(QString file) : file(std::move(file)) {}

    // Gives the ADC value or fills in the reason, so error must not be null. A table that failed
    // to load is tried again on the next call, because loaded stays false.
    std::optional<int> Adc(double celsius, QString* error) {
        if (!loaded && !Load(error))
            return std::nullopt;
        const std::optional<int> adc = model.TemperatureToAdc(celsius);
        if (!adc)
            *error = "no ADC value reaches that temperature";
        return adc;
    }

private:
    bool Load(QString* error) {
        QString path = file;
        if (path.isEmpty()) {
            // Loading a missing file writes the default table there; keep that out of sight.
            if (!folder.isValid()) {
                *error = "no temporary folder for the default R/T table";
                return false;
            }
            // The folder, with the table written into it, is deleted together with this object.
            path = folder.filePath("thermistor.txt");
        }
        loaded = model.LoadThermistorTable(path.toLocal8Bit().toStdString());
        if (!loaded)
            *error = "cannot load the R/T table " + path;
        return loaded;
    }

    QString file;
    QTemporaryDir folder;
    ThermistorModel model;
    bool loaded = false;
};

// Turns one typed line into a change of the board, made through the host so that the board thread
// is held off meanwhile. It keeps references only, so the host and the thermistor must outlive it.
class Console {
public:
    Console(sim::SimHost& host, Thermistor& thermistor) : host(host), thermistor(thermistor) {}

    // Runs one command line; false when the simulator should end.
    bool Run(const QString& line) {
        // Runs of blanks collapse to one, so the word counts tested below don't depend on the
        // spacing.
        const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return true;
        const QString& command = words[0];
        // Empty when the command stands alone; value() does not fail on a missing index as []
        // would.
        const QString arg = words.value(1);
        QString error;
        if (command == "quit" || command == "exit")
            return false;
        if (command == "help") {
            Print(QString::fromLatin1(kCommands).chopped(1));
            return outputError == 0;
        }
        // Each branch tests the word count too, so a known command with too many or too few words
        // falls through to the last branch and is reported as unknown.
        if (command == "adc" && words.size() == 2) {
            // The test asks whether a number was parsed, so a reading of 0 is accepted.
            if (const auto n = ParseInt(arg, 0, 0xFFFF))
                host.WithBoard([&](sim::Board& b) { b.SetReading(*n); });
            else
                error = "adc takes a number from 0 to 65535";
        } else if (command == "temp" && words.size() == 2) {
            bool ok = false;
            // The C locale keeps the decimal sign a point, whatever the user's language settings
            // are. Adc writes its own reason into error, so the chain below needs no further else.
            const double celsius = QLocale::c().toDouble(arg, &ok);
            if (!ok)
                error = "temp takes degrees Celsius, such as 23.5";
            else if (const auto adc = thermistor.Adc(celsius, &error))
                host.WithBoard([&](sim::Board& b) { b.SetReading(*adc); });
        } else if (command == "hw" && words.size() == 2) {
            if (const auto n = ParseInt(arg, 0, 15))
                host.WithBoard([&](sim::Board& b) { b.SetHardwareVersion(*n); });
            else
                error = "hw takes a number from 0 to 15";
        } else if (command == "silent" && words.size() == 2 && ParseOnOff(arg)) {
            host.WithBoard([&](sim::Board& b) { b.SetSilent(*ParseOnOff(arg)); });
        } else if (command == "corrupt" && words.size() <= 2) {
            // Without a number the count is 1. The conditional makes an optional out of both
            // cases, so the same test serves them.
            if (const auto n = words.size() == 1 ? 1 : ParseInt(arg, 0, 1000000))
                host.WithBoard([&](sim::Board& b) { b.CorruptNextReplies(*n); });
            else
                error = "corrupt takes a count";
        } else if (command == "split" && (words.size() == 3 || words.size() == 4)) {
            // "split 3,7 50 2" cuts each of the next two replies after bytes 3 and 7, so a reply
            // longer than 7 bytes leaves in three pieces at 0, 50 and 100 ms. An empty part, as in
            // "3,,7", is an error, since split keeps empty parts here.
            std::vector<int> offsets;
            for (const QString& part : arg.split(',')) {
                if (const auto offset = ParseInt(part, 1, 8))
                    offsets.push_back(*offset);
                else
                    error = "split offsets are 1 to 8";
            }
            const auto delay = ParseInt(words[2], 0, 60000);
            const auto count = words.size() == 4 ? ParseInt(words[3], 0, 1000000) : 1;
            if (!delay || !count)
                error = "split takes offsets, a delay in ms and an optional count";
            // Nothing reaches the host unless the offsets, the delay and the count were all good,
            // so a bad line leaves an earlier split as it was.
            if (error.isEmpty())
                host.SplitNextReplies(offsets, *delay, *count);
        } else if (command == "wiring" && words.size() <= 2) {
            if (const auto n = words.size() == 1 ? 0 : ParseInt(arg, 0, 4))
                host.WithBoard([&](sim::Board& b) { b.SetReading(*n); });
            else
                error = "wiring takes a reading from 0 to 4";
        } else if (command == "relay" && words.size() == 2 && ParseOnOff(arg)) {
            const bool on = *ParseOnOff(arg);
            // The time must come from the clock that the board thread uses for its ticks, because
            // the board compares times from both.
            host.WithBoard([&](sim::Board& b) { b.SetRelay(on, sim::SimHost::NowMs()); });
        } else if (command == "drift" && words.size() == 2 && ParseDrift(arg)) {
            host.WithBoard([&](sim::Board& b) { b.SetDrift(*ParseDrift(arg)); });
        } else if (command == "unplug" && words.size() == 1) {
            // Afterwards the other commands still change the board and print its state, with ";
            // unplugged" added.
            host.Unplug();
        } else if (command != "status" || words.size() != 1) {
            // A plain "status" skips this branch and does nothing more, since the state is printed
            // below after every accepted command.
            error = "unknown command; try help";
        }
        // Rejected commands answer on stderr, so they don't mix with the state lines that a
        // program may be reading from stdout.
        if (!error.isEmpty())
            Print("? " + error, stderr);
        else
            Print(QString::fromStdString(host.Snapshot().Describe()) +
                  (host.IsPlugged() ? "" : "; unplugged"));
        // A lost stdout ends the simulator just as "quit" does; main then tells the two apart by
        // outputError and returns 4.
        return outputError == 0;
    }

private:
    sim::SimHost& host;
    Thermistor& thermistor;
};

} // namespace

int main(int argc, char** argv) {
    // A true result is recorded as a bad descriptor, so the run ends with the same message and
    // exit code as a failed write.
    if (GuardStandardStreams())
        outputError = EBADF;
    if (outputError != 0)
        return OutputFailure();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zavo-sim");
    QCoreApplication::setApplicationVersion(ZAVO_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated ZAVO board on a pseudo-terminal. Prints the terminal's path on the first "
        "line, then reads commands from standard input.\n\n" +
        QString::fromLatin1(kCommands));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption linkOption("link", "Make PATH a symbolic link to the terminal.",
                                        "PATH");
    const QCommandLineOption stateOption(
        "state", "Keep the board's parameter record in FILE across runs.", "FILE");
    const QCommandLineOption adcOption("adc", "Fixed reading N (default 511, about 25 °C).", "N");
    const QCommandLineOption tempOption("temp", "Fixed reading for C degrees Celsius.", "C");
    const QCommandLineOption thermistorOption(
        "thermistor", "R/T table for temperatures (default: the standard table).", "FILE");
    const QCommandLineOption hwOption("hw", "Hardware version 1.N (default 3).", "N");
    const QCommandLineOption driftOption(
        "drift", "Reading moves toward hot or cold while the relay is on.", "heat|cool");
    const QCommandLineOption silentOption("silent", "Start without answering.");
    parser.addOptions({linkOption, stateOption, adcOption, tempOption, thermistorOption, hwOption,
                       driftOption, silentOption});
    // Help and version are printed here rather than by the parser, so that a failed write is
    // seen.
    if (!parser.parse(QCoreApplication::arguments())) {
        Print("zavo-sim: " + parser.errorText(), stderr);
        return 1;
    }
    if (parser.isSet(helpOption) || parser.isSet(versionOption)) {
        // Help wins when both options are given. Its text ends in a newline, which is chopped
        // because Print adds one.
        Print(parser.isSet(helpOption) ? parser.helpText().chopped(1)
                                       : QStringLiteral("zavo-sim " ZAVO_VERSION));
        return outputError != 0 ? OutputFailure() : 0;
    }

    // Reports a problem and returns 2, so that main can leave in one statement. Failures of the
    // state file, of Start and of the link use it too, while unparsable options return 1.
    auto usage = [](const QString& text) {
        Print("zavo-sim: " + text, stderr);
        return 2;
    };

    // Created after the application object and therefore destroyed before it, as SimHost requires.
    // The console comes last because it refers to the two objects above it.
    sim::SimHost host;
    Thermistor thermistor(parser.value(thermistorOption));
    Console console(host, thermistor);
    QString error;

    // The record is loaded before the line opens, so that the first command received already meets
    // the stored settings.
    if (parser.isSet(stateOption) && !host.UseStateFile(parser.value(stateOption), &error))
        return usage(error);
    std::optional<int> reading;
    if (parser.isSet(adcOption) && !(reading = ParseInt(parser.value(adcOption), 0, 0xFFFF)))
        return usage("--adc takes a number from 0 to 65535");
    // Handled after --adc and stored in the same variable, so the temperature decides when both
    // are given.
    if (parser.isSet(tempOption)) {
        bool ok = false;
        const double celsius = QLocale::c().toDouble(parser.value(tempOption), &ok);
        // When the text is no number, Adc is not called and error stays empty; the message is then
        // chosen by ok.
        if (!ok || !(reading = thermistor.Adc(celsius, &error)))
            return usage("--temp: " + (ok ? error : "not a temperature"));
    }
    std::optional<int> hw;
    if (parser.isSet(hwOption) && !(hw = ParseInt(parser.value(hwOption), 0, 15)))
        return usage("--hw takes a number from 0 to 15");
    std::optional<sim::Drift> drift;
    if (parser.isSet(driftOption) && !(drift = ParseDrift(parser.value(driftOption))))
        return usage("--drift takes heat or cool");
    // All settings are applied in one go before Start, so no command can reach a half-configured
    // board. An option that was not given leaves the board's own default.
    host.WithBoard([&](sim::Board& b) {
        if (reading)
            b.SetReading(*reading);
        if (hw)
            b.SetHardwareVersion(*hw);
        if (drift)
            b.SetDrift(*drift);
        b.SetSilent(parser.isSet(silentOption));
    });

    if (!host.Start(&error))
        return usage(error);
    if (parser.isSet(linkOption) && !host.CreateLink(parser.value(linkOption), &error))
        return usage(error);
    // Printed only after the terminal is open and the link is made, so a script that waits for
    // this line can open either name at once.
    Print(host.SlavePath());
    if (outputError != 0)
        return OutputFailure();

    // Signals end the event loop, so the link is removed on the way out.
    TerminationWatcher termination;
    QObject::connect(&termination, &TerminationWatcher::Received, &app, &QCoreApplication::quit);

    // Standard input closed (started in the background) leaves the simulator running.
    auto* input = new QSocketNotifier(StandardInputDescriptor, QSocketNotifier::Read, &app);
    // Holds an unfinished line between reads: "adc 5" followed by "00\n" runs as "adc 500".
    QByteArray pendingInput;
    QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const qint64 n = ReadStandardInput(buffer, sizeof buffer);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would fire
            // again and again.
            input->setEnabled(false);
            return;
        }
        pendingInput.append(buffer, n);
        qsizetype end;
        // One read may bring several lines, and each is run in turn once its newline has arrived.
        while ((end = pendingInput.indexOf('\n')) >= 0) {
            // Decoding waits for the whole line, so a multi-byte character split between two reads
            // stays intact.
            const QString line = QString::fromLocal8Bit(pendingInput.left(end));
            pendingInput.remove(0, end + 1);
            if (!console.Run(line)) {
                QCoreApplication::quit();
                // Lines still waiting behind "quit" are dropped; without this return they would
                // run before the event loop ends.
                return;
            }
        }
    });

    const int exitCode = QCoreApplication::exec();
    return outputError != 0 ? OutputFailure() : exitCode;
}
