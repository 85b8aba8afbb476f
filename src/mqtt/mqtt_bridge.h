#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

struct Reading;
struct mosquitto;

// How to reach the broker and under which name the board appears there.
// Temperatures on the broker are always in °C: Home Assistant converts them for its users.
struct MqttOptions {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificates (with tls)
    QString id;     // the topic level of this board: <baseTopic>/<id>/...
    QString username;
    QByteArray password; // read from the password file; never printed
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString baseTopic = QStringLiteral("zavo");
    int qos = 0;
    bool discovery = true;   // false: no discovery configs published, none removed
    bool commands = false;   // subscribe to the set topic and offer the command entities
    QString softwareVersion; // this program's version, for the device and the origin
    // The setpoints the command entities offer, in °C: every one-decimal value between them
    // can be stored (see StorableSetpointRange).
    double setpointMin = -25.0;
    double setpointMax = 100.0;
};

// The command-line values, as given (empty when not given; the optional ones tell a value
// given empty from one not given).
struct MqttArguments {
    QString url;
    std::optional<QString> id;
    QString username;
    QString passwordFile;
    QString caFile;
    std::optional<QString> discoveryPrefix;
    std::optional<QString> baseTopic;
    QString qos;
    QString portName; // the serial port, for the default id
    QString hostName; // this machine's name, for the default id
    bool discovery = true;
    bool commands = false;
};

// The options from the command-line values; nullopt with a message in `error` for an unusable
// URL, id, prefix, base topic, QoS, or an unreadable password or CA file. The message never
// contains the password.
std::optional<MqttOptions> MqttOptionsFromArguments(const MqttArguments& arguments, QString* error);
// The default id for a serial port: "/dev/" dropped, every character other than a letter, a
// digit, '_' or '-' replaced by '_' ("/dev/pts/3" gives "pts_3"); "zavo" when nothing is left.
QString TopicSafeId(const QString& portName);
// The default id of a board: the host name (up to its first dot) and the port's id, joined by
// '-' ("greenhouse-pi" and "/dev/ttyUSB0" give "greenhouse-pi-ttyUSB0"), with the characters
// of TopicSafeId; the port's id alone when the host has no name.
QString DefaultId(const QString& hostName, const QString& portName);
// The reason a given id cannot be used, or an empty text when it can.
QString CheckTopicId(const QString& id);

// Publishes a board's readings to an MQTT broker: its state (retained), its availability (with
// the last will "offline") and Home Assistant discovery configs (retained, once the hardware
// version is known). With commands on it also takes the messages of the set topic (never a
// retained one) and publishes the answers on the result topic. Name lookup, connecting, TLS and the
// network run on a thread of the bridge's own; everything else runs on the thread that owns the
// bridge and never waits for the network. While the broker is away the newest state is kept and
// published when the connection is back.
//
// Only a broker that was never reached in this run may end the bridge: its first answer a
// refused login, or its certificate not trusted or not for the host (Failed). Everything else,
// including the same refusals or TLS errors after a connection has worked once, is retried
// after 1 s, then with a delay doubling up to 60 s (ZAVO_TEST_BACKOFF_MS sets the first delay
// for tests; the longest is 60 times it).
class MqttBridge : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        Authentication, // the broker refused the user name or password
        Tls,            // the TLS handshake failed (certificate not trusted, wrong host)
    };
    Q_ENUM(Failure)

    explicit MqttBridge(const MqttOptions& options, QObject* parent = nullptr);
    // Stops as Stop does.
    ~MqttBridge() override;

    // Starts connecting on the bridge's thread and returns at once. False with a message only
    // when the client cannot be set up. A broker that cannot be found or reached yet is no
    // failure: the bridge keeps trying.
    bool Start(QString* error = nullptr);
    // Publishes "offline" when connected, disconnects and ends the network thread; waits at most
    // for a name lookup under way, or a moment for the last messages to go out.
    void Stop();

    // The reading's JSON as state (retained); availability follows the link (online while the
    // board answers); discovery is published once the reading carries the hardware version.
    // Kept for the next connection when the broker is away.
    void PublishReading(const Reading& reading);
    // Removes the board from the broker: empty retained discovery configs (those of every
    // mode), state and availability, now or as soon as connected; Forgotten follows once they
    // are queued.
    void Forget();
    // The answer to a command, on the result topic, never retained. Dropped while the broker is
    // away.
    void PublishResult(const QByteArray& json);

    bool IsConnected() const { return connected; }
    const MqttOptions& Options() const { return options; }

    QString StateTopic() const;
    QString AvailabilityTopic() const;
    QString SetTopic() const;
    QString ResultTopic() const;
    // Topic and payload of each discovery config for hardware version `hardware` ("1.3"), as
    // the options ask for (with or without the command entities).
    QList<std::pair<QString, QByteArray>> DiscoveryConfigs(const QString& hardware) const;
    // The topic of every discovery config this board may have published, with commands on or
    // off.
    QStringList AllDiscoveryTopics() const;

Q_SIGNALS:
    void Connected();
    // The connection was lost or cannot be made; the bridge keeps trying. Once when it starts,
    // and again only when the cause changes. `reason` is for the user.
    void Disconnected(const QString& reason);
    // The broker refused this client or its certificate at the first connection; the bridge has
    // stopped.
    void Failed(MqttBridge::Failure failure, const QString& message);
    // Something the user should know while the bridge keeps going (an id probably shared).
    void Warning(const QString& message);
    void Forgotten();
    // A message on the set topic (not a retained one), as it came; the owner parses and
    // answers it.
    void CommandReceived(const QByteArray& payload);

private:
    // Called on the owning thread through queued calls from the network thread.
    void HandleConnect();
    void HandleDisconnect(const QString& reason);
    void HandleFailure(MqttBridge::Failure failure, const QString& message);

    // The network thread: connects, runs the connection, waits the back-off, again.
    void Run();
    bool StopRequested();

    void Publish(const QString& topic, const QByteArray& payload, bool retain);
    void PublishAvailability();
    void PublishDiscovery();
    void PublishForget();

    QString Topic(const QString& leaf) const;
    QList<std::pair<QString, QByteArray>> Configs(const QString& hardware, bool commands) const;

    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnMessage(mosquitto* client, void* self, const struct mosquitto_message* message);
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
    QByteArray setTopic;                 // built once, compared on the network thread

    std::thread worker;
    std::mutex workerMutex;
    std::condition_variable workerWake;
    bool stopRequested = false; // guarded by workerMutex

    // Of the attempt under way, written by the library's callbacks on the network thread.
    int connackCode = -1;      // the broker's answer to CONNECT; -1 before it
    bool verifyFailed = false; // the broker's certificate was refused
    QString verifyError;       // why, when the TLS library says
    std::mutex logMutex;       // the library may log from the owning thread too
    QString lastLoggedError;   // the last error the library logged
};
