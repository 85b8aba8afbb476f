#pragma once

#include "mqtt/mqtt_connection.h"
#include "mqtt/mqtt_discovery.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_topics.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

struct Reading;
class ThermistorModel;

// Publishes a board's readings to an MQTT broker: its state (retained), two availabilities
// (the bridge's own, "offline" also as the last will; the board's, "online" while the board
// answers) and Home Assistant discovery configs (retained). On each connection nothing goes out
// before a reading is known; then the configs (with the hardware version when the board has
// answered), the board's availability, the state and last the bridge's "online", so the last
// run's retained messages never show as current. The configs go out again only when the
// hardware version changes or Home Assistant announces itself online. A checksum error is the
// board going away only once it has lasted ChecksumGraceMs: the link retries at once, and a
// reading with a lone error is not published. Messages on the set topic (never a retained one)
// go to the owner as CommandReceived with commands on, and are refused on the result topic with
// commands off. While the broker is away the newest state is kept and published when the
// connection is back. The connection itself (thread, back-off, TLS) is MqttConnection's.
class MqttBridge : public QObject {
    Q_OBJECT
public:
    using Failure = MqttConnection::Failure;
    // How long checksum errors in a row may last before the board counts as away: the link
    // asks again for the record and then the status, two polls.
    static constexpr int ChecksumGraceMs = 2500;

    // The model converts the readings published and must outlive the bridge.
    MqttBridge(const MqttOptions& options, const ThermistorModel& model, QObject* parent = nullptr);
    // Stops as Stop does.
    ~MqttBridge() override;

    // Starts connecting and returns at once. False with a message only when the client cannot
    // be set up. A broker that cannot be found or reached yet is no failure.
    bool Start(QString* error = nullptr);
    // Publishes "offline" when connected, disconnects and ends the network thread.
    void Stop();

    // The reading's JSON as state (retained); the board's availability follows whether it
    // answered. Kept for the next connection when the broker is away. A reading with a checksum
    // error less than ChecksumGraceMs (by the readings' times) after the board last answered
    // is held back.
    void PublishReading(const Reading& reading);
    // Removes the board from the broker: empty retained discovery configs (and those earlier
    // versions published under the same id), state and both availabilities, now or as soon as
    // connected; Forgotten follows once they are queued.
    void Forget();
    // The answer to a command, on the result topic, never retained. Dropped while the broker is
    // away.
    void PublishResult(const QByteArray& json);

    bool IsConnected() const { return connection.IsConnected(); }
    const MqttOptions& Options() const { return options; }
    // The model that converts the values published, and those asked on the set topic.
    const ThermistorModel& Model() const { return model; }

    QString StateTopic() const { return ::StateTopic(options); }
    QString AvailabilityTopic() const { return ::AvailabilityTopic(options); }
    QString BoardAvailabilityTopic() const { return ::BoardAvailabilityTopic(options); }
    QString SetTopic() const { return ::SetTopic(options); }
    QString ResultTopic() const { return ::ResultTopic(options); }
    QString HomeAssistantStatusTopic() const { return ::HomeAssistantStatusTopic(options); }
    // Topic and payload of each discovery config for hardware version `hardware` ("1.3").
    QList<std::pair<QString, QByteArray>> DiscoveryConfigs(const QString& hardware) const {
        return ::DiscoveryConfigs(options, hardware);
    }

    // The largest packet the broker may send: a command at its longest with its topic and
    // room for the packet's header and properties.
    int MaximumPacketSize() const;

Q_SIGNALS:
    void Connected();
    // The connection was lost or cannot be made; the bridge keeps trying. Once when it starts,
    // and again only when the cause changes. `reason` is for the user.
    void Disconnected(const QString& reason);
    // The broker refused this client or its certificate at the first connection; stopped.
    void Failed(MqttConnection::Failure failure, const QString& message);
    // Something the user should know while the bridge keeps going (an id probably shared).
    void Warning(const QString& message);
    void Forgotten();
    // A message on the set topic (not a retained one), as it came, with commands on; the owner
    // parses and answers it.
    void CommandReceived(const QByteArray& payload);

private:
    void HandleConnect();
    void HandleMessage(const QString& topic, const QByteArray& payload);
    bool HoldBack(const Reading& reading);
    void Publish(const QString& topic, const QByteArray& payload, bool retain);
    void Announce();
    void PublishBoardAvailability();
    void PublishDiscovery();
    void PublishForget();

    MqttOptions options;
    const ThermistorModel& model;
    MqttConnection connection;
    bool running = false;
    bool forgetPending = false;
    bool forgotten = false;

    QByteArray state;       // the newest state payload; empty before the first reading
    bool online = false;    // the board answered the newest reading
    QJsonValue lastSeen;    // when the board last answered; null before
    QString hardware;       // known hardware version, empty until a reading carries it
    QDateTime checksumFrom; // the first reading held back for a checksum error; null when none

    // Of the connection under way.
    bool announced = false;                       // the bridge's "online" is out
    std::optional<bool> publishedOnline;          // the board availability sent
    std::optional<QString> discoveryPublishedFor; // the hardware version of the configs sent
};
