#include "mqtt/mqtt_bridge.h"

#include "core/link/reading.h"
#include "core/service/board_request.h"

namespace {
// Fixed header, topic length, packet id and the properties a broker may add (user properties
// excepted: a message carrying many of them is dropped for us, as one too long).
constexpr int PacketOverhead = 256;
} // namespace

MqttBridge::MqttBridge(const MqttOptions& options, const ThermistorModel& model, QObject* parent)
    : QObject(parent), options(options), model(model),
      connection(options,
                 MqttConnection::Settings{::AvailabilityTopic(options), OfflinePayload,
                                          ::SetTopic(options), MaximumPacketSize()},
                 this) {
    connect(&connection, &MqttConnection::Connected, this, &MqttBridge::HandleConnect);
    connect(&connection, &MqttConnection::Disconnected, this, &MqttBridge::Disconnected);
    connect(&connection, &MqttConnection::Failed, this, [this](Failure failure, const QString& m) {
        running = false;
        Q_EMIT Failed(failure, m);
    });
    connect(&connection, &MqttConnection::Warning, this, &MqttBridge::Warning);
    connect(&connection, &MqttConnection::MessageReceived, this, &MqttBridge::HandleMessage);
}

MqttBridge::~MqttBridge() {
    Stop();
}

int MqttBridge::MaximumPacketSize() const {
    return int(LongestBoardRequest) + int(::SetTopic(options).toUtf8().size()) + PacketOverhead;
}

bool MqttBridge::Start(QString* error) {
    running = connection.Start(error);
    return running;
}

void MqttBridge::Stop() {
    if (!running)
        return;
    running = false;
    if (connection.IsConnected() && !forgotten) {
        Publish(BoardAvailabilityTopic(), OfflinePayload, true);
        Publish(AvailabilityTopic(), OfflinePayload, true);
    }
    connection.Stop();
}

void MqttBridge::PublishReading(const Reading& reading) {
    state = StatePayload(model, reading);
    online = BoardOnline(reading);
    if (reading.status)
        hardware = QStringLiteral("1.%1").arg(reading.status->HardwareMinor());
    if (!connection.IsConnected() || forgotten)
        return;
    if (discoveryPublishedFor != hardware)
        PublishDiscovery();
    Publish(StateTopic(), state, true);
    if (publishedOnline != online)
        PublishBoardAvailability();
}

void MqttBridge::Forget() {
    forgetPending = true;
    if (connection.IsConnected())
        PublishForget();
}

void MqttBridge::PublishResult(const QByteArray& json) {
    // An answer that comes late would be taken for one to a newer command: better none.
    Publish(ResultTopic(), json, false);
}

void MqttBridge::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    connection.Publish(topic, payload, retain);
}

void MqttBridge::PublishBoardAvailability() {
    Publish(BoardAvailabilityTopic(), online ? OnlinePayload : OfflinePayload, true);
    publishedOnline = online;
}

void MqttBridge::PublishDiscovery() {
    discoveryPublishedFor = hardware;
    if (!options.discovery)
        return;
    for (const auto& [topic, payload] : DiscoveryConfigs(hardware))
        Publish(topic, payload, true);
}

void MqttBridge::PublishForget() {
    forgetPending = false;
    QStringList topics = RetiredDiscoveryTopics(options);
    for (const auto& config : DiscoveryConfigs(QString()))
        topics << config.first;
    for (const QString& topic : topics)
        Publish(topic, QByteArray(), true);
    for (const QString& topic : {StateTopic(), BoardAvailabilityTopic(), AvailabilityTopic()})
        Publish(topic, QByteArray(), true);
    forgotten = true;
    Q_EMIT Forgotten();
}

void MqttBridge::HandleConnect() {
    if (!running)
        return;
    discoveryPublishedFor.reset();
    publishedOnline.reset();
    if (forgetPending) {
        PublishForget();
    } else if (!forgotten) {
        // The device and its entities exist before the board ever answers, so a board that
        // never comes up has something to alert on.
        Publish(AvailabilityTopic(), OnlinePayload, true);
        PublishDiscovery();
        if (!state.isEmpty())
            Publish(StateTopic(), state, true);
        PublishBoardAvailability();
    }
    Q_EMIT Connected();
}

void MqttBridge::HandleMessage(const QByteArray& payload) {
    if (!running || forgotten)
        return;
    if (options.commands)
        Q_EMIT CommandReceived(payload);
    else
        PublishResult(CommandsOffResult());
}
