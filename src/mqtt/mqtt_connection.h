#pragma once

#include "mqtt/mqtt_options.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;

// One client's connection to the broker. Name lookup, connecting, TLS and the network run on a
// thread of its own; the owning thread only queues what it publishes and never waits for the
// network. It connects with MQTT 5 and tells the broker the largest packet it takes, so no
// message much longer than a command ever reaches this process.
//
// Only a broker that was never reached in this run may end the connection: its first answer a
// refused login, or its certificate not trusted or not for the host (Failed). Everything else,
// including the same refusals or TLS errors after a connection has worked once, is retried
// after 1 s, then with a delay doubling up to 60 s (ZAVO_TEST_BACKOFF_MS sets the first delay
// for tests; the longest is 60 times it).
class MqttConnection : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        Authentication, // the broker refused the user name or password
        Tls,            // the TLS handshake failed (certificate not trusted, wrong host)
    };
    Q_ENUM(Failure)

    struct Settings {
        QString willTopic; // the last will, retained
        QByteArray willPayload;
        QStringList subscriptions; // subscribed on every connection
        int maximumPacketSize;     // the largest packet the broker may send us
    };

    MqttConnection(const MqttOptions& options, const Settings& settings, QObject* parent = nullptr);
    // Stops as Stop does.
    ~MqttConnection() override;

    // Starts connecting and returns at once. False with a message only when the client cannot
    // be set up.
    bool Start(QString* error);
    // Disconnects and ends the network thread, after what was published before has gone out
    // (a moment at most); waits at most for a name lookup under way.
    void Stop();
    // Queued for the broker; dropped while not connected.
    void Publish(const QString& topic, const QByteArray& payload, bool retain);
    bool IsConnected() const { return connected; }

Q_SIGNALS:
    void Connected();
    // The connection was lost or cannot be made; it is tried again. Once when it starts, and
    // again only when the cause changes. `reason` is for the user.
    void Disconnected(const QString& reason);
    // Refused at the first connection: stopped.
    void Failed(MqttConnection::Failure failure, const QString& message);
    // Something the user should know while it keeps going (an id probably shared).
    void Warning(const QString& message);
    // A message on one of the subscriptions (never a retained one), as it came.
    void MessageReceived(const QString& topic, const QByteArray& payload);

private:
    void HandleConnect();
    void HandleDisconnect(const QString& reason);
    void HandleFailure(MqttConnection::Failure failure, const QString& message);

    void Run();
    bool StopRequested();

    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnMessage(mosquitto* client, void* self, const struct mosquitto_message* message);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);

    MqttOptions options;
    Settings settings;
    std::vector<QByteArray> subscriptions; // fixed from the start: read on the network thread
    mosquitto* client = nullptr;
    bool connected = false;
    bool running = false;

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
