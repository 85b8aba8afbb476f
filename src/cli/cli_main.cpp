// zavo-cli: the board and the thermistor model from the command line, for scripts, headless
// logging and checking an R/T file. Links no window library: every board command is a client
// of the session core.
#include "cli/arguments.h"
#include "cli/monitor.h"
#include "cli/monitor_mqtt.h"
#include "cli/served_command.h"
#include "cli/thermistor_commands.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/link/reading.h"
#include "core/link/record_fields.h"
#include "core/platform/descriptor_limit.h"
#include "core/platform/ini_file.h"
#include "core/platform/program_folder.h"
#include "core/platform/serial_port.h"
#include "core/platform/socket_group.h"
#include "core/platform/standard_streams.h"
#include "core/platform/termination.h"
#include "core/server/board_client.h"
#include "core/server/board_server.h"
#include "core/server/board_socket.h"
#include "core/service/board_service.h"
#include "core/service/board_transaction.h"
#include "core/service/local_board.h"
#include "core/thermistor/thermistor_unit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>

namespace {

// Option names are kept without their dashes. The same constants build the option lists below and
// look the values up later, so the two cannot drift apart; messages put the dashes in front.
const QString PortOption = QStringLiteral("port");
// Longer than the board's one second before it drops a command left incomplete.
constexpr int SettleAfterOpenMs = 1100;
const QString FahrenheitOption = QStringLiteral("fahrenheit");
const QString ThermistorOption = QStringLiteral("thermistor");
const QString JsonOption = QStringLiteral("json");
const QString YesOption = QStringLiteral("yes");
const QString FormatOption = QStringLiteral("format");
const QString DirectOption = QStringLiteral("direct");
const QString ServerOption = QStringLiteral("server");
// Offered to monitor alone, since it is the command that creates a socket others may connect to.
const QString SocketGroupOption = QStringLiteral("socket-group");

// The names come from FieldOption, which ReadChanges also uses for its lookups, so an option that
// is accepted is also found.
QList<OptionSpec> WriteOptions() {
    return {{FieldOption(Field::T1), QStringLiteral("T")},
            {FieldOption(Field::T2), QStringLiteral("T")},
            {FieldOption(Field::ShortCycle), QStringLiteral("S")},
            {FieldOption(Field::Lockout), QStringLiteral("on|off")},
            {FieldOption(Field::Mode), QStringLiteral("MODE")}};
}

// The second member names the option's value for those that take one. An empty one marks a plain
// switch, which this program reads through IsSet alone.
QList<OptionSpec> SharedOptions() {
    return {{QStringLiteral("help"), QString()},
            {QStringLiteral("version"), QString()},
            {ThermistorOption, QStringLiteral("FILE")}};
}

QList<OptionSpec> BoardOptions() {
    return {{PortOption, QStringLiteral("NAME")}, {FahrenheitOption, QString()}};
}

// The options each command takes besides the shared ones.
QList<OptionSpec> CommandOptions(const QString& command) {
    // What the commands that run once and print a result share. The monitor has its own --format
    // with other words, so this list must not be added to its options.
    const QList<OptionSpec> output{{JsonOption, QString()},
                                   {FormatOption, QStringLiteral("text|json|csv")},
                                   {DirectOption, QString()},
                                   {ServerOption, QStringLiteral("SOCKET")}};
    if (command == QStringLiteral("status") || command == QStringLiteral("read") ||
        command == QStringLiteral("relay"))
        return BoardOptions() + output;
    if (command == QStringLiteral("write"))
        return BoardOptions() + WriteOptions() + output;
    if (command == QStringLiteral("defaults"))
        return BoardOptions() + output + QList<OptionSpec>{{YesOption, QString()}};
    // Without the output list, --direct and --server are not among the options named here: a
    // monitor opens the port itself and serves it.
    if (command == QStringLiteral("monitor"))
        return BoardOptions() + Monitor::Options() + MqttMonitorOptions() +
               QList<OptionSpec>{{SocketGroupOption, QStringLiteral("GROUP")}};
    // Reached for table, convert and ports, and for an unknown command. An unknown command given
    // with --port is therefore refused for the option before its own name is looked at.
    return {};
}

// Parsing happens before the command is known, so it needs the union of what the commands take;
// RunCommand narrows it down afterwards. The status entry stands for read and relay as well, which
// take the same options. A new command with an option of its own has to be named in this loop, or
// the option is missing from the list given to Parse.
QList<OptionSpec> AllOptions() {
    QList<OptionSpec> all = SharedOptions();
    // The first option of a name wins. For --format that is the entry write brings, text|json|csv,
    // and the monitor's entry of the same name is skipped.
    for (const char* command : {"write", "defaults", "monitor", "status"})
        for (const OptionSpec& option : CommandOptions(QLatin1String(command)))
            if (std::none_of(all.begin(), all.end(),
                             [&](const OptionSpec& known) { return known.name == option.name; }))
                all.append(option);
    return all;
}

// Closes the session, letting a command that is on the wire finish first: the board cannot
// discard half a command.
void CloseSession(BoardSession& session) {
    session.Close();
    if (!session.ClosePending())
        return;
    // The application's own loop has ended by the time this is called, so a local one carries the
    // events until the session reports Closed.
    QEventLoop loop;
    QObject::connect(&session, &BoardSession::Closed, &loop, &QEventLoop::quit);
    // Asked again now that the signal is connected: entering the loop after Closed had gone by
    // would mean waiting for something already past.
    if (session.ClosePending())
        loop.exec();
}

// The port named on the command line, or the window's setting.
QString ChosenPort(const Arguments& arguments) {
    // An empty --port value is returned as it is and does not fall back to the setting; the caller
    // then reports that there is no port.
    if (arguments.IsSet(PortOption))
        return arguments.Value(PortOption);
    // The file name is appended without a separator, so ProgramFolder has to end in one. Trimming
    // makes a COM= entry of blanks count as no port.
    const IniFile ini(ProgramFolder() + QStringLiteral("ZAVO.ini"));
    return ini.ReadString(QStringLiteral("ZAVO"), QStringLiteral("COM"), QString()).trimmed();
}

// The write's changes from the options; false after a usage report.
bool ReadChanges(const Arguments& arguments, BoardRequest* changes, int* exitCode) {
    // Each pair ties a field to the place of its text in the request, so three options share one
    // check. An option not given leaves its place unset, which the test for an empty write at the
    // end relies on.
    for (auto [field, change] :
         {std::pair{Field::T1, &changes->t1}, std::pair{Field::T2, &changes->t2},
          std::pair{Field::ShortCycle, &changes->shortCycleSeconds}}) {
        if (!arguments.IsSet(FieldOption(field)))
            continue;
        *change = arguments.Value(FieldOption(field));
        // The limits 0 and 0 carry no meaning here, because NoNumber is the one result looked at:
        // a number outside them passes this check. The text is stored before it is checked, so the
        // request may be partly filled when this returns false, and the caller must not go on with
        // it.
        if (CheckNumberRange(**change, 0, 0).result == NumberCheck::Result::NoNumber) {
            *exitCode = UsageError(NoNumberMessage(field, **change, FieldNaming::CommandLine));
            return false;
        }
    }
    const QString lockout = FieldOption(Field::Lockout);
    if (arguments.IsSet(lockout)) {
        const QString value = arguments.Value(lockout);
        // The comparison is exact, so "On" is refused. Past this point the value is one of the two
        // words, and anything but "on" means "off".
        if (value != QStringLiteral("on") && value != QStringLiteral("off")) {
            *exitCode = UsageError(QStringLiteral("--%1 takes on or off").arg(lockout));
            return false;
        }
        changes->lockout = value == QStringLiteral("on");
    }
    const QString mode = FieldOption(Field::Mode);
    if (arguments.IsSet(mode)) {
        const auto code = ModeCodeFromName(arguments.Value(mode));
        if (!code) {
            *exitCode = UsageError(
                QStringLiteral("--%1 takes range-on, range-off, heating, cooling or manual")
                    .arg(mode));
            return false;
        }
        changes->mode = *code;
    }
    // A write given just --port passes the option check in RunCommand, so a request that would
    // change nothing has to be caught here.
    if (!changes->t1 && !changes->t2 && !changes->shortCycleSeconds && !changes->lockout &&
        !changes->mode) {
        // The names are taken from RecordFields, so the message follows the record's own list of
        // fields.
        QStringList options;
        for (const Field field : RecordFields())
            options << FieldName(field, FieldNaming::CommandLine);
        *exitCode = UsageError(QStringLiteral("write needs at least one of %1")
                                   .arg(options.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

// Prints one line for each port with its name, description and USB identifiers separated by tabs.
// With no ports the output is empty and the command still succeeds.
int ListPorts() {
    const auto hexWord = [](quint16 value) {
        // Four hex digits, padded with zeros: 0x403 becomes "0403".
        return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
    };
    QString out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QStringList fields{info.portName(), info.description()};
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            fields.append(hexWord(info.vendorIdentifier()) + QLatin1Char(':') +
                          hexWord(info.productIdentifier()));
        // Empty fields are dropped from the end only, so no line ends in a tab. An empty
        // description with identifiers after it stays, which keeps the identifiers in the third
        // column. The name is kept whatever it holds.
        while (fields.size() > 1 && fields.last().isEmpty())
            fields.removeLast();
        out += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    PrintOut(out);
    return ExitDone;
}

// Goes from what costs nothing to what holds the port: the arguments first, then a board behind a
// given socket, then a server already on the port, and last a session of its own. A command that
// runs once ends in one BoardTransaction; the monitor goes on to build the service, the server and
// the MQTT bridge, and stays in the event loop until it finishes.
int RunBoardCommand(QCoreApplication& app, const QString& command, const Arguments& arguments,
                    const std::optional<QString>& thermistorFile) {
    const QStringList& positional = arguments.Positional();
    BoardRequest options;
    OutputFormat outputFormat = OutputFormat::Text;
    options.fahrenheit = arguments.IsSet(FahrenheitOption);
    options.names = FieldNaming::CommandLine;
    // The monitor's format is read by Monitor::ReadOptions, where the words differ: jsonl is taken
    // and json is not.
    if (command != QStringLiteral("monitor")) {
        const QString format = arguments.Value(FormatOption);
        // --json wins over --format, so --json with --format csv prints JSON.
        if (arguments.IsSet(JsonOption) || format == QStringLiteral("json"))
            outputFormat = OutputFormat::Json;
        else if (format == QStringLiteral("csv"))
            outputFormat = OutputFormat::Csv;
        else if (arguments.IsSet(FormatOption) && format != QStringLiteral("text"))
            return UsageError(QStringLiteral("--format takes text, json or csv"));
    }
    MonitorOptions monitorOptions;
    if (command == QStringLiteral("defaults")) {
        options.kind = RequestKind::Defaults;
        // The command itself is the first positional argument, so a size of 2 means one word after
        // it.
        if (positional.size() != 2 || (positional[1] != QStringLiteral("normal") &&
                                       positional[1] != QStringLiteral("septic")))
            return UsageError(QStringLiteral("defaults takes normal or septic"));
        // Refused before a port or a server is looked for, so nothing reaches the board without
        // --yes.
        if (!arguments.IsSet(YesOption))
            return UsageError(QStringLiteral("defaults overwrites the board's parameters: give "
                                             "--yes to go ahead"));
        // Row 0 is normal and row 1 septic; the check above has already refused other words.
        options.defaultsRow = positional[1] == QStringLiteral("normal") ? 0 : 1;
    } else if (command == QStringLiteral("relay")) {
        // The position in this list becomes the RelayAction, so "off" gives RelayAction(1). The
        // order here has to match that enumeration.
        const QStringList actions{QStringLiteral("on"), QStringLiteral("off"),
                                  QStringLiteral("toggle")};
        // An unknown word ends here, so indexOf below cannot return -1.
        if (positional.size() > 2 || (positional.size() == 2 && !actions.contains(positional[1])))
            return UsageError(QStringLiteral("relay takes on, off or toggle (toggle when none)"));
        // Without a word the request keeps its initial relay action.
        if (positional.size() == 2)
            options.relay = RelayAction(actions.indexOf(positional[1]));
    } else if (positional.size() != 1) {
        return UsageError(QStringLiteral("%1 takes no further arguments").arg(command));
    }
    // The monitor sets no kind: it makes no BoardTransaction and takes just the temperature unit
    // from this request.
    if (command == QStringLiteral("status"))
        options.kind = RequestKind::Status;
    else if (command == QStringLiteral("read"))
        options.kind = RequestKind::Read;
    else if (command == QStringLiteral("relay"))
        options.kind = RequestKind::Relay;
    else if (command == QStringLiteral("write")) {
        options.kind = RequestKind::Write;
        // ReadChanges puts its own code here on each way it returns false.
        int exitCode = ExitUsage;
        if (!ReadChanges(arguments, &options, &exitCode))
            return exitCode;
    } else if (command == QStringLiteral("monitor")) {
        QString error;
        if (!Monitor::ReadOptions(arguments, &monitorOptions, &error))
            return UsageError(error);
        // MQTT settings without a broker would have no effect, so they are refused instead of
        // being passed over in silence.
        if (MqttOptionsWithoutUrl(arguments))
            return UsageError(QStringLiteral("--id, --username, --password-file, --ca-file, "
                                             "--discovery-prefix, --base-topic, --device-name, "
                                             "--qos, --mqtt-commands, --no-discovery and "
                                             "--mqtt-forget go with --mqtt URL"));
    }

    // A board served elsewhere, reached through a socket given by path (a forwarded one).
    if (arguments.IsSet(ServerOption)) {
        const QString socket = arguments.Value(ServerOption);
        if (socket.isEmpty() || arguments.IsSet(DirectOption) || arguments.IsSet(PortOption))
            return UsageError(QStringLiteral("--server takes a socket path, without --port or "
                                             "--direct"));
        if (thermistorFile)
            return UsageError(QStringLiteral("--thermistor cannot be used with --server: the "
                                             "server's own table converts the values"));
        const FoundServer served = ServerAt(socket);
        if (served.state != FoundServer::State::Found) {
            PrintError(served.error);
            return ExitPort;
        }
        // With no port name to hand, the socket path as typed takes the place where the later call
        // passes the port.
        return RunThroughServer(served.path, socket, options, outputFormat);
    }
    const QString port = ChosenPort(arguments);
    const bool mqtt = command == QStringLiteral("monitor") && MqttRequested(arguments);
    MqttOptions mqttOptions;
    if (mqtt) {
        QString error;
        if (!ReadMqttOptions(arguments, port, &mqttOptions, &error))
            return UsageError(error);
        mqttOptions.softwareVersion = QStringLiteral(ZAVO_CLI_VERSION);
        // Forgetting needs the broker only, not the board.
        if (MqttForgetRequested(arguments))
            return RunMqttForget(app, mqttOptions);
    }
    // Tested after the branch for forgetting, which needs no board, so that a missing port does
    // not stop it here.
    if (port.isEmpty())
        return UsageError(QStringLiteral("no port: give --port NAME (zavo-cli ports lists them), "
                                         "or set COM= in ZAVO.ini"));
    const bool monitoring = command == QStringLiteral("monitor");
    // --direct lets a one-time command skip the search and open the port itself. A monitor
    // searches in every case, because it means to serve the port.
    if (monitoring || !arguments.IsSet(DirectOption)) {
        const FoundServer served = FindServer(port);
        // A refusal ends the command; it does not fall through to opening the port beside that
        // server.
        if (served.state == FoundServer::State::Refused) {
            PrintError(served.error);
            return ExitPort;
        }
        if (served.state == FoundServer::State::Found) {
            // A process number of 0 means it is not known.
            const QString process =
                served.process ? QString::number(served.process) : QStringLiteral("unknown");
            // Two monitors cannot share a port, whereas a one-time command becomes a client of the
            // server that is found.
            if (monitoring) {
                PrintError(QStringLiteral("%1 is already served by process %2").arg(port, process));
                return ExitPort;
            }
            if (thermistorFile)
                return UsageError(QStringLiteral("--thermistor cannot be used while process %1 "
                                                 "serves %2: its own table converts the values")
                                      .arg(process, port));
            return RunThroughServer(served.path, port, options, outputFormat);
        }
    }
    // Loaded only now, since a command sent through a server has its values converted there. The
    // model and the session come before the objects that are handed them, so they are destroyed
    // after those objects.
    ThermistorModel model;
    if (!LoadThermistor(model, thermistorFile))
        return ExitBoard;

    BoardSession session;
    session.Port()->SetAdvice(PortAdvice::CommandLine);
    session.SetPortName(port);
    // A program that died in the middle of a command may have left half of it in the board.
    session.SetSettleAfterOpenMs(SettleAfterOpenMs);
    if (!monitoring) {
        BoardTransaction request(&session, model, options, false);
        // A termination signal interrupts the transaction instead of ending the process, so the
        // exit code still comes through Finished and the session is still closed below.
        TerminationWatcher watcher;
        QObject::connect(&watcher, &TerminationWatcher::Received, &request,
                         &BoardTransaction::Interrupt);
        QObject::connect(&request, &BoardTransaction::Finished, &app, &QCoreApplication::exit);
        request.Start();
        const int exitCode = app.exec();
        // Printed before the session is closed, so the result does not wait for a command still on
        // the wire.
        PrintCommandResult(request.Result(), outputFormat);
        CloseSession(session);
        return exitCode;
    }

    // An unknown group is a mistake in the command line and ends it, while most other trouble with
    // serving leaves the monitor running.
    const QString socketGroup = arguments.Value(SocketGroupOption);
    if (arguments.IsSet(SocketGroupOption) && !GroupExists(socketGroup))
        return UsageError(
            QStringLiteral("--socket-group: there is no group \"%1\"").arg(socketGroup));
    // Clients reach the board through this monitor from now on. A monitor that cannot serve
    // says so once and goes on monitoring. A server may hold a connection a descriptor each: as
    // many as the system lets this process.
    RaiseDescriptorLimit();
    BoardService service(&session, model);
    BoardServer server(&service);
    // Trouble with serving is reported and nothing more: the readings do not depend on it.
    // Capturing the port by reference works because it lives in this function until the event loop
    // has ended.
    QObject::connect(&server, &BoardServer::Trouble, &app, [&port](const QString& message) {
        PrintError(
            QStringLiteral("cannot serve %1 to other programs for now: %2").arg(port, message));
    });
    QObject::connect(&server, &BoardServer::TroubleOver, &app, [&port] {
        PrintError(QStringLiteral("serving %1 to other programs again").arg(port));
    });
    QString socketError;
    const std::optional<QString> socketFolder = BoardSocketFolder(&socketError);
    // Asking for a group is pointless if its members cannot get into the folder, so this is an
    // error and not a warning. With no folder at all, the message below applies instead.
    if (socketFolder && arguments.IsSet(SocketGroupOption) && !FolderOpenToGroup(*socketFolder))
        return UsageError(QStringLiteral("--socket-group: no other user can reach a socket in %1; "
                                         "run the monitor as the service (its runtime folder is "
                                         "open to the group)")
                              .arg(*socketFolder));
    if (!socketFolder) {
        PrintError(QStringLiteral("cannot serve %1 to other programs: %2; monitoring goes on")
                       .arg(port, socketError));
    } else {
        if (!server.ServePort(*socketFolder, port, socketGroup, &socketError)) {
            // FindServer looked some time ago, and another server may have taken the port since.
            // That ends this monitor; other failures cost just the serving.
            if (server.AlreadyServed()) {
                PrintError(socketError);
                return ExitPort;
            }
            PrintError(QStringLiteral("cannot serve %1 to other programs: %2; monitoring goes on")
                           .arg(port, socketError));
        }
    }

    QString openError;
    // Connected before Start, because the reason for a failed opening arrives by this signal and
    // not by the return value. The first reason is kept.
    QObject::connect(&session, &BoardSession::OpenFailed, &app,
                     [&openError](const QString& message) {
                         if (openError.isEmpty())
                             openError = message;
                     });
    // The monitor works on the service that the server's clients also use, so all of them share
    // one session and one open port.
    LocalBoard board(&service);
    Monitor monitor(&board, model, options.fahrenheit, monitorOptions);
    // Declared after the monitor so that it ends first, publishing "offline".
    std::unique_ptr<MqttBridge> bridge;
    if (mqtt) {
        mqttOptions.readingIntervalSeconds = monitorOptions.intervalSeconds;
        bridge = std::make_unique<MqttBridge>(mqttOptions, model);
        QString error;
        // Comes before Start, so a refusal ends the command before the monitor has opened the
        // port.
        if (!PublishMonitor(*bridge, monitor, app, &error)) {
            PrintError(error);
            return ExitMqttRefused;
        }
        // Commands from the broker go through the same service as those of the socket clients.
        if (mqttOptions.commands)
            ServeMqttCommands(*bridge, service);
    }
    TerminationWatcher watcher;
    // A request on the wire is finished whole and answered; nothing waiting is started.
    QObject::connect(&watcher, &TerminationWatcher::Received, &monitor, [&] {
        // New clients are shut out first, so that they cannot add work while the service drains.
        // Stop then runs from the callback, and its Finished ends the event loop.
        server.StopListening();
        service.Drain([&monitor] { monitor.Stop(); });
    });
    // Queued because Finished can come from inside Start: with the port still missing, readings
    // start at once, and --count 1 is then reached before app.exec runs. A direct call to exit at
    // that moment would have no effect, and the loop would go on running.
    QObject::connect(&monitor, &Monitor::Finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!monitor.Start()) {
        PrintError(openError);
        return ExitPort;
    }
    const int exitCode = app.exec();
    CloseSession(session);
    return exitCode;
}

int RunCommand(QCoreApplication& app, const Arguments& arguments, const QString& command);

// Handles what does not depend on the command and hands the rest to RunCommand. The command is set
// only when one was given, so main finds it empty after an early return.
int RunCommandLine(int argc, char** argv, QString* command) {
    // Nothing is done, least of all to the board, when its outcome could not be told.
    if (StandardOutputError() != 0)
        return ExitOutput;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavo-cli"));

    Arguments arguments;
    QString error;
    if (!arguments.Parse(QCoreApplication::arguments().mid(1), AllOptions(), &error))
        return UsageError(error);
    // Looked at before the command, so "status --help" prints the usage and leaves the board
    // alone.
    if (arguments.IsSet(QStringLiteral("help"))) {
        PrintOut(UsageText());
        return ExitDone;
    }
    if (arguments.IsSet(QStringLiteral("version"))) {
        PrintOut(QStringLiteral("zavo-cli " ZAVO_CLI_VERSION "\n"));
        return ExitDone;
    }
    if (arguments.Positional().isEmpty())
        return UsageError(QStringLiteral("no command given"));

    *command = arguments.Positional().front();
    return RunCommand(app, arguments, *command);
}

// Checks the options a second time, now against the command: "status --yes" gets through the
// parser, which knows the union, and is refused here.
int RunCommand(QCoreApplication& app, const Arguments& arguments, const QString& command) {
    const QList<OptionSpec> allowed = SharedOptions() + CommandOptions(command);
    for (const QString& name : arguments.Given())
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const OptionSpec& option) { return option.name == name; }))
            return UsageError(QStringLiteral("%1 does not take --%2").arg(command, name));

    // Left unset, it means that no file was asked for, which the board commands must tell apart
    // from a file name when a server does the converting.
    std::optional<QString> thermistorFile;
    if (arguments.IsSet(ThermistorOption)) {
        thermistorFile = arguments.Value(ThermistorOption);
        if (thermistorFile->isEmpty())
            return UsageError(QStringLiteral("--thermistor needs a file name"));
    }

    if (command == QStringLiteral("table"))
        return RunTable(arguments.Positional(), thermistorFile);
    if (command == QStringLiteral("convert"))
        return RunConvert(arguments.Positional(), thermistorFile);
    if (command == QStringLiteral("ports")) {
        if (arguments.Positional().size() != 1)
            return UsageError(QStringLiteral("ports takes no further arguments"));
        return ListPorts();
    }
    // A new board command needs its name here, its options in CommandOptions and its kind in
    // RunBoardCommand.
    for (const char* board : {"status", "read", "write", "relay", "defaults", "monitor"})
        if (command == QLatin1String(board))
            return RunBoardCommand(app, command, arguments, thermistorFile);
    return UsageError(QStringLiteral("unknown command %1").arg(command));
}

} // namespace

// Sees to the standard streams first, runs the command, and then lets a failed output override the
// exit code.
int main(int argc, char** argv) {
    // Noting the error up front makes the first check in RunCommandLine end the program before the
    // command line is read.
    if (GuardStandardStreams())
        NoteStandardOutputError(EBADF);
    QString command;
    const int exitCode = RunCommandLine(argc, argv, &command);
    const int outputError = StandardOutputError();
    // A monitor whose reader went away has ended as asked; anything else that could not be
    // written is a failure, whatever came before it (a signal's exit stays).
    if (outputError == 0 || (command == QStringLiteral("monitor") && outputError == EPIPE))
        return exitCode;
    ReportStandardOutputError();
    // 130 stays 130, whereas 0 or another code below 128 becomes ExitOutput.
    return exitCode >= 128 ? exitCode : ExitOutput;
}
