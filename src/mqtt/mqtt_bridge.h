#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

struct Reading;
struct mosquitto;

// How to reach the broker and under which name the board appears there.
struct MqttOptions {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificates (with tls)
    QString id;     // the topic level of this board: zavo/<id>/...
    QString username;
    QByteArray password; // read from the password file; never printed
    QString discoveryPrefix = QStringLiteral("homeassistant");
    int qos = 0;
    bool fahrenheit = false;
};

// The command-line values, as given (empty when not given).
struct MqttArguments {
    QString url;
    QString id;
    QString username;
    QString passwordFile;
    QString caFile;
    QString discoveryPrefix;
    QString qos;
    QString portName; // the serial port, for the default id
    bool fahrenheit = false;
};

// The options from the command-line values; nullopt with a message in `error` for an unusable
// URL, id, prefix, QoS, or an unreadable password or CA file. The message never contains the
// password.
std::optional<MqttOptions> MqttOptionsFromArguments(const MqttArguments& arguments, QString* error);
// The default id for a serial port: "/dev/" dropped, every character other than a letter, a
// digit, '_' or '-' replaced by '_' ("/dev/pts/3" gives "pts_3"); "zavo" when nothing is left.
QString TopicSafeId(const QString& portName);
// The reason a given id cannot be used, or an empty text when it can.
QString CheckTopicId(const QString& id);

// Publishes a board's readings to an MQTT broker: its state (retained), its availability (with
// the last will "offline") and Home Assistant discovery configs (retained, once the hardware
// version is known). The network runs on libmosquitto's own thread; everything here runs on the
// thread that owns the bridge and never waits for the network. While the broker is away the
// newest state is kept and published when the connection is back; the library reconnects after
// 1 s, then with a growing delay up to 60 s.
class MqttBridge : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        Authentication, // the broker refused the user name or password
        Tls,            // the TLS handshake failed (certificate not trusted, wrong host)
        Refused,        // the broker refused the connection for another reason
    };
    Q_ENUM(Failure)

    explicit MqttBridge(const MqttOptions& options, QObject* parent = nullptr);
    // Stops as Stop does.
    ~MqttBridge() override;

    // Starts connecting. False with a message when the client cannot be set up or the host is
    // unknown. A broker that does not answer yet is no failure: the bridge keeps trying. A CA
    // file the TLS library cannot use comes as Failed(Tls), as any failed handshake.
    bool Start(QString* error = nullptr);
    // Publishes "offline" when connected, disconnects and ends the network thread.
    void Stop();

    // The reading's JSON as state (retained); availability follows the link (online while the
    // board answers); discovery is published once the reading carries the hardware version.
    // Kept for the next connection when the broker is away.
    void PublishReading(const Reading& reading);
    // Removes the board from the broker: empty retained discovery configs, state and
    // availability, now or as soon as connected; Forgotten follows once they are queued.
    void Forget();

    bool IsConnected() const { return connected; }
    const MqttOptions& Options() const { return options; }

    QString StateTopic() const;
    QString AvailabilityTopic() const;
    // Topic and payload of each discovery config for hardware version `hardware` ("1.3").
    QList<std::pair<QString, QByteArray>> DiscoveryConfigs(const QString& hardware) const;

Q_SIGNALS:
    void Connected();
    // The connection was lost; the bridge reconnects by itself. `reason` is for the user.
    void Disconnected(const QString& reason);
    // The broker refused this client or its TLS handshake failed; the bridge has stopped.
    void Failed(MqttBridge::Failure failure, const QString& message);
    void Forgotten();

private:
    // Called on the bridge's thread through queued calls from the network thread.
    void HandleConnect(int code);
    void HandleDisconnect(int code, const QString& reason);

    void Publish(const QString& topic, const QByteArray& payload, bool retain);
    void PublishAvailability();
    void PublishDiscovery();
    void PublishForget();

    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnDisconnect(mosquitto* client, void* self, int code);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);

    MqttOptions options;
    mosquitto* client = nullptr;
    bool connected = false;
    bool running = false; // started and not stopped
    bool forgetPending = false;
    bool forgotten = false;

    QByteArray state;                    // the newest state payload; empty before the first reading
    bool online = false;                 // the board answered on the newest reading
    std::optional<bool> publishedOnline; // the availability sent on this connection
    QString hardware;                    // known hardware version, empty until a reading carries it
    QString discoveryPublishedFor;       // hardware version of the configs sent on this connection

    // The last error the library logged, for the message of a failed TLS handshake. The
    // library logs from either thread.
    std::mutex logMutex;
    QString lastLoggedError;
};
