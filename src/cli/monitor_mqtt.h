#pragma once

#include "cli/arguments.h"
#include "mqtt/mqtt_bridge.h"

#include <QList>
#include <QString>
#include <optional>

class BoardService;
class ThermistorModel;
class Monitor;
class QCoreApplication;

// A broker that refused the user or password, or whose certificate is not trusted, at the first
// connection: like a port that cannot be opened, something to reach refused us.
constexpr int ExitMqttRefused = 3;

// The options monitor takes for publishing to an MQTT broker.
QList<OptionSpec> MqttMonitorOptions();
// True when --mqtt or --mqtt-forget is given.
bool MqttRequested(const Arguments& arguments);
// True when another MQTT option is given without --mqtt.
bool MqttOptionsWithoutUrl(const Arguments& arguments);
bool MqttForgetRequested(const Arguments& arguments);
// The bridge options from the command line and the port (for the default id); false with the
// reason, never containing the password.
bool ReadMqttOptions(const Arguments& arguments, const QString& port, MqttOptions* options,
                     QString* error);

// Publishes each reading the monitor takes. Connection news goes to standard error; a refused
// user or password or an untrusted certificate at the first connection ends the program with
// ExitMqttRefused, anything else is waited out. False with the reason when the bridge cannot
// start.
bool PublishMonitor(MqttBridge& bridge, Monitor& monitor, QCoreApplication& app, QString* error);

// --mqtt-commands: each message on the set topic is read as a request and queued in the
// monitor's board service with the socket's requests; its answer (the request's fields, "ok",
// "message") goes to the result topic. A refused command changes nothing.
void ServeMqttCommands(MqttBridge& bridge, BoardService& service);

// --mqtt-forget: connects, removes the board's retained messages from the broker, disconnects.
// The exit code.
int RunMqttForget(QCoreApplication& app, const MqttOptions& options);
