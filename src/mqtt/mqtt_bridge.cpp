#include "mqtt/mqtt_bridge.h"

#include "core/link/reading.h"
#include "core/service/board_request.h"

namespace {
// Fixed header, topic length, packet id and the properties a broker may add (user properties
// excepted: a message carrying many of them is dropped for us, as one too long).
constexpr int PacketOverhead = 256;

// Commands (refused when they are off), and Home Assistant's own announcements when it is
// sent configs.
QStringList Subscriptions(const MqttOptions& options) {
    QStringList topics{SetTopic(options)};
    if (options.discovery)
        topics << HomeAssistantStatusTopic(options);
    return topics;
}
} // namespace

MqttBridge::MqttBridge(const MqttOptions& options, const ThermistorModel& model, QObject* parent)
    : QObject(parent), options(options), model(model),
      connection(options,
                 MqttConnection::Settings{::AvailabilityTopic(options), OfflinePayload,
                                          Subscriptions(options), MaximumPacketSize()},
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
    // The topic is measured in UTF-8 bytes, as it is sent, not in characters.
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
    // The offline messages must go out before the connection stops. After a forget they are
    // withheld, since a retained payload would fill the emptied topics again.
    if (connection.IsConnected() && !forgotten) {
        Publish(BoardAvailabilityTopic(), OfflinePayload, true);
        Publish(AvailabilityTopic(), OfflinePayload, true);
    }
    connection.Stop();
}

void MqttBridge::PublishReading(const Reading& reading) {
    if (HoldBack(reading))
        return;
    state = StatePayload(model, reading, &lastSeen);
    online = BoardOnline(reading);
    if (reading.status)
        hardware = QStringLiteral("1.%1").arg(reading.status->HardwareMinor());
    if (!connection.IsConnected() || forgotten)
        return;
    if (!announced) {
        Announce();
        return;
    }
    if (discoveryPublishedFor != hardware)
        PublishDiscovery();
    // Values go before the board comes back, and after it goes: never shown as unknown.
    if (publishedOnline == true && !online)
        PublishBoardAvailability();
    Publish(StateTopic(), state, true);
    if (publishedOnline != online)
        PublishBoardAvailability();
}

bool MqttBridge::HoldBack(const Reading& reading) {
    if (reading.link != LinkCondition::Checksum || !online) {
        checksumFrom = {};
        return false;
    }
    if (!checksumFrom.isValid())
        checksumFrom = reading.time;
    return checksumFrom.isValid() && reading.time.isValid() &&
           checksumFrom.msecsTo(reading.time) < ChecksumGraceMs;
}

void MqttBridge::Forget() {
    // Stays set while offline; HandleConnect then empties the topics instead of announcing the
    // device.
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

void MqttBridge::Announce() {
    announced = true;
    PublishDiscovery();
    PublishBoardAvailability();
    Publish(StateTopic(), state, true);
    Publish(AvailabilityTopic(), OnlinePayload, true);
}

void MqttBridge::PublishBoardAvailability() {
    Publish(BoardAvailabilityTopic(), online ? OnlinePayload : OfflinePayload, true);
    publishedOnline = online;
}

void MqttBridge::PublishDiscovery() {
    // Noted even with discovery switched off, so PublishReading does not come back here for the
    // same version.
    discoveryPublishedFor = hardware;
    if (!options.discovery)
        return;
    for (const auto& [topic, payload] : DiscoveryConfigs(hardware))
        Publish(topic, payload, true);
}

void MqttBridge::PublishForget() {
    forgetPending = false;
    QStringList topics = RetiredDiscoveryTopics(options);
    // Just the topics are taken from these configurations, so no hardware version is needed.
    for (const auto& config : DiscoveryConfigs(QString()))
        topics << config.first;
    // In MQTT an empty retained message makes the broker drop the one it holds for that topic.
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
    announced = false;
    discoveryPublishedFor.reset();
    publishedOnline.reset();
    // The first reading comes within the link's timeout, so a board that never answers is
    // there to alert on in a few seconds; what the broker still holds of the last run stays
    // unavailable until then.
    if (forgetPending)
        PublishForget();
    else if (!forgotten && !state.isEmpty())
        Announce();
    Q_EMIT Connected();
}

void MqttBridge::HandleMessage(const QString& topic, const QByteArray& payload) {
    if (!running || forgotten)
        return;
    if (topic == HomeAssistantStatusTopic()) {
        // Home Assistant started again, perhaps without the configs of a device removed there.
        if (payload == OnlinePayload && announced)
            PublishDiscovery();
        return;
    }
    if (options.commands)
        Q_EMIT CommandReceived(payload);
    else
        PublishResult(CommandsOffResult());
}
