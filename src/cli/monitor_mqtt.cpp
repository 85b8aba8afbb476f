/*
 * Connects the monitor's command line to an MqttBridge in three ways: publishing readings, serving
 * commands and forgetting the board's retained messages. ReadMqttOptions turns the arguments into
 * the MqttOptions a bridge is built from. PublishMonitor links the monitor's readings and the
 * bridge's news to each other and to standard error, then starts the bridge; ServeMqttCommands
 * passes incoming payloads to the board service and sends the answers back. RunMqttForget needs no
 * monitor: it builds a bridge of its own and runs the event loop until the bridge reports an
 * outcome or the deadline passes.
 */
#include "cli/monitor_mqtt.h"

#include "cli/arguments.h"
#include "cli/monitor.h"
#include "core/link/parameter_edit.h"
#include "core/link/reading.h"
#include "core/service/board_request.h"
#include "core/service/board_service.h"
#include "core/thermistor/thermistor_unit.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <cmath>

namespace {
const QString UrlOption = QStringLiteral("mqtt");
const QString ForgetOption = QStringLiteral("mqtt-forget");
const QString IdOption = QStringLiteral("id");
const QString UserOption = QStringLiteral("username");
const QString PasswordFileOption = QStringLiteral("password-file");
const QString CaFileOption = QStringLiteral("ca-file");
const QString PrefixOption = QStringLiteral("discovery-prefix");
const QString QosOption = QStringLiteral("qos");
const QString CommandsOption = QStringLiteral("mqtt-commands");
const QString NoDiscoveryOption = QStringLiteral("no-discovery");
const QString BaseTopicOption = QStringLiteral("base-topic");
const QString DeviceNameOption = QStringLiteral("device-name");

constexpr int ForgetDeadlineMs = 30000;

QString Where(const MqttOptions& options) {
    return QStringLiteral("%1:%2").arg(options.host).arg(options.port);
}

// The running event loop ends with ExitMqttRefused, so the code becomes the return value of
// app.exec().
void ReportFailure(QCoreApplication& app, const QString& message) {
    PrintError(message);
    app.exit(ExitMqttRefused);
}
} // namespace

QList<OptionSpec> MqttMonitorOptions() {
    // MqttOptionsWithoutUrl walks this same list, so an option added here is covered by that check
    // too. Entries with a null second string are read below only through IsSet, the others through
    // Value.
    return {{UrlOption, QStringLiteral("URL")},
            {IdOption, QStringLiteral("NAME")},
            {UserOption, QStringLiteral("USER")},
            {PasswordFileOption, QStringLiteral("FILE")},
            {CaFileOption, QStringLiteral("FILE")},
            {PrefixOption, QStringLiteral("PREFIX")},
            {QosOption, QStringLiteral("0|1")},
            {ForgetOption, QString()},
            {CommandsOption, QString()},
            {NoDiscoveryOption, QString()},
            {BaseTopicOption, QStringLiteral("TOPIC")},
            {DeviceNameOption, QStringLiteral("TEXT")}};
}

bool MqttRequested(const Arguments& arguments) {
    return arguments.IsSet(UrlOption) || arguments.IsSet(ForgetOption);
}

// --mqtt-forget is in the list as well, so giving it without --mqtt also returns true.
bool MqttOptionsWithoutUrl(const Arguments& arguments) {
    if (arguments.IsSet(UrlOption))
        return false;
    for (const OptionSpec& option : MqttMonitorOptions())
        if (arguments.IsSet(option.name))
            return true;
    return false;
}

bool MqttForgetRequested(const Arguments& arguments) {
    return arguments.IsSet(ForgetOption);
}

bool ReadMqttOptions(const Arguments& arguments, const QString& port, MqttOptions* options,
                     QString* error) {
    // Keeps "not given" (nullopt) apart from "given but empty" for the options where the
    // difference matters, such as the id, which can otherwise come from the port.
    const auto valueIfGiven = [&arguments](const QString& option) -> std::optional<QString> {
        if (!arguments.IsSet(option))
            return std::nullopt;
        return arguments.Value(option);
    };
    MqttArguments given;
    given.url = arguments.Value(UrlOption);
    given.id = valueIfGiven(IdOption);
    given.username = arguments.Value(UserOption);
    given.passwordFile = arguments.Value(PasswordFileOption);
    given.caFile = arguments.Value(CaFileOption);
    given.discoveryPrefix = valueIfGiven(PrefixOption);
    given.baseTopic = valueIfGiven(BaseTopicOption);
    given.deviceName = valueIfGiven(DeviceNameOption);
    given.qos = arguments.Value(QosOption);
    given.portName = port;
    given.hostName = QSysInfo::machineHostName();
    given.discovery = !arguments.IsSet(NoDiscoveryOption);
    given.commands = arguments.IsSet(CommandsOption);
    // Tested before the arguments are converted, because the port name is the only other source
    // for an id. With --id given, an empty port is accepted.
    if (!given.id && port.isEmpty()) {
        *error = QStringLiteral("--mqtt needs --id NAME or a port to name the board after");
        return false;
    }
    // The caller's options are assigned only after a successful conversion; on failure they keep
    // their old value and error holds the reason.
    const std::optional<MqttOptions> read = MqttOptionsFromArguments(given, error);
    if (!read)
        return false;
    *options = *read;
    return true;
}

bool PublishMonitor(MqttBridge& bridge, Monitor& monitor, QCoreApplication& app, QString* error) {
    // Copied into the lambdas below, which outlive this function's locals.
    const QString where = Where(bridge.Options());
    QObject::connect(&monitor, &Monitor::ReadingTaken, &bridge, &MqttBridge::PublishReading);
    QObject::connect(&bridge, &MqttBridge::Connected, &app,
                     [where] { PrintError(QStringLiteral("MQTT: connected to %1").arg(where)); });
    // Both texts go in through one arg() call, so a "%1" or "%2" inside the reason is not taken
    // for a placeholder.
    QObject::connect(&bridge, &MqttBridge::Disconnected, &app, [where](const QString& reason) {
        PrintError(QStringLiteral("MQTT: no connection to %1 (%2); trying again, the readings go "
                                  "on")
                       .arg(where, reason));
    });
    QObject::connect(&bridge, &MqttBridge::Warning, &app, [](const QString& message) {
        PrintError(QStringLiteral("MQTT: ") + message);
    });
    QObject::connect(
        &bridge, &MqttBridge::Failed, &app,
        [&app](MqttBridge::Failure, const QString& message) { ReportFailure(app, message); });
    // Started last, so that news the bridge gives while starting already has its receivers.
    return bridge.Start(error);
}

void ServeMqttCommands(MqttBridge& bridge, BoardService& service) {
    const BoardService::ClientId client = service.AddClient(Transport::Mqtt);
    QObject::connect(
        &bridge, &MqttBridge::CommandReceived, &service,
        [&bridge, &service, client](const QByteArray& payload) {
            // The answer repeats what was asked, so that a dashboard can tell answers apart.
            QJsonObject asked;
            // An oversized payload is not parsed for echoing, and text that is no JSON object
            // yields an empty one; in both cases the answer carries only the result's own fields.
            if (payload.size() <= LongestBoardRequest)
                asked = QJsonDocument::fromJson(payload).object();
            // The service may answer after the bridge is gone. The guarded pointer turns null
            // then, and the answer is dropped.
            const QPointer<MqttBridge> to(&bridge);
            const auto answer = [to, asked](const BoardResult& reply) {
                if (!to)
                    return;
                QJsonObject result = asked;
                const QJsonObject full = BoardResultObject(reply);
                // These result fields replace fields of the same name in the request; the
                // request's others stay. Asked {"id":7,"x":1} and answered with "ok" true, the
                // topic gets {"id":7,"ok":true,"x":1}.
                for (const char* key : {"id", "ok", "message", "sent", "confirmed", "stored"})
                    if (full.contains(QLatin1String(key)))
                        result[QLatin1String(key)] = full.value(QLatin1String(key));
                to->PublishResult(QJsonDocument(result).toJson(QJsonDocument::Compact));
            };
            QString error;
            QJsonValue id;
            const std::optional<BoardRequest> request =
                ParseBoardRequest(payload, RequestSource::Mqtt, &error, &id);
            // A request that cannot be read is answered at once and never reaches the service's
            // queue.
            if (!request) {
                answer(RefusedResult(error, ExitUsage, id));
                return;
            }
            service.Submit(client, *request, answer);
        });
}

int RunMqttForget(QCoreApplication& app, const MqttOptions& options) {
    // Forgetting publishes no reading: no table is loaded to convert one.
    const ThermistorModel noTable;
    MqttBridge bridge(options, noTable);
    QObject::connect(
        &bridge, &MqttBridge::Failed, &app,
        [&app](MqttBridge::Failure, const QString& message) { ReportFailure(app, message); });
    QObject::connect(&bridge, &MqttBridge::Forgotten, &app, [&app] { app.exit(ExitDone); });
    QTimer deadline;
    deadline.setSingleShot(true);
    // Capturing options by reference works because the event loop runs inside this function, while
    // the caller's object is still alive.
    QObject::connect(&deadline, &QTimer::timeout, &app, [&app, &options] {
        PrintError(QStringLiteral("cannot reach the MQTT broker %1").arg(Where(options)));
        app.exit(ExitBoard);
    });
    QString error;
    if (!bridge.Start(&error)) {
        PrintError(error);
        return ExitMqttRefused;
    }
    bridge.Forget();
    deadline.start(ForgetDeadlineMs);
    // Returns the code of whichever handler called exit: ExitDone once forgotten, ExitMqttRefused
    // on failure, ExitBoard when the deadline passes.
    const int exitCode = app.exec();
    bridge.Stop();
    if (exitCode == ExitDone)
        PrintOut(QStringLiteral("removed %1 from %2\n").arg(options.id, Where(options)));
    return exitCode;
}
