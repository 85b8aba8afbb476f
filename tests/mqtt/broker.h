#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct mosquitto;

// A mosquitto broker of the test's own: its config file in `folder`, listening on 127.0.0.1 and
// a free port, stopped by its process id. Start it again after Stop to get the same port.
class Broker {
public:
    struct Settings {
        QString passwordFile; // anonymous clients are refused when set
        // TLS on the port when set; a second, plain listener (PlainPort) serves the subscriber.
        QString certFile;
        QString keyFile;
        QStringList extraConfig = {}; // further lines of the broker's config (acl_file ...)
    };

    Broker(const QString& folder, const Settings& settings);
    Broker(const QString& folder) : Broker(folder, Settings{}) {}
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // False with a reason when the broker does not start accepting within the deadline.
    bool Start(QString* error = nullptr);
    // SIGTERM to the process, then waits for it to end.
    void Stop();
    // SIGKILL, as a crash or a power cut: no goodbye to its clients.
    void Kill();
    bool IsRunning() const;

    int Port() const { return port; }
    // The plain port: Port without TLS, a second listener with it.
    int PlainPort() const { return plainPort ? plainPort : port; }
    QString Url() const;
    QString Log() const;

private:
    bool StartOnce(QString* error);

    QString folder;
    Settings settings;
    std::unique_ptr<QProcess> process;
    int port = 0;
    int plainPort = 0;
};

// One message as a subscriber received it.
struct ReceivedMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// A real MQTT client subscribed to everything on a broker, gathering what arrives on
// libmosquitto's network thread.
class Subscriber {
public:
    Subscriber();
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Connects to 127.0.0.1:port and subscribes to `filters`; true once the broker has answered
    // each subscription.
    bool Connect(int port, const QString& username = {}, const QByteArray& password = {},
                 const QStringList& filters = {QStringLiteral("#")});

    // Publishes a message (at QoS 1); true once the library has taken it.
    bool Publish(const QString& topic, const QByteArray& payload, bool retain = false);

    std::vector<ReceivedMessage> Messages() const;
    // The last message on `topic`, if any.
    std::optional<ReceivedMessage> Last(const QString& topic) const;
    // Waits until the last message on `topic` has `payload`.
    bool WaitForPayload(const QString& topic, const QByteArray& payload, int timeoutMs = 10000);
    // Waits until a message on `topic` has arrived.
    bool WaitForTopic(const QString& topic, int timeoutMs = 10000);
    void Clear();

private:
    static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);

    mosquitto* client = nullptr;
    mutable std::mutex mutex;
    std::vector<ReceivedMessage> messages;
    int subscribed = 0;
};

// Makes a CA and a server certificate for 127.0.0.1 signed by it, and a second CA that signed
// nothing, with openssl in `folder`: ca.crt, server.crt, server.key, other-ca.crt. False with
// openssl's output in `error`.
bool MakeCertificates(const QString& folder, QString* error);
// Writes a mosquitto password file with one user (or adds the user to the file when `create` is
// false); false with the tool's output in `error`.
bool MakePasswordFile(const QString& path, const QString& user, const QString& password,
                      QString* error, bool create = true);

// The broker of the README's access list, in `folder`: contrib/mosquitto-zavo.acl as it stands
// and a password file with the users it names ("zavo": "monitor pass", "homeassistant": "ha
// pass") and one it does not ("guest": "guest pass"). The settings to start it with; nullopt
// with the reason in `error`.
std::optional<Broker::Settings> AccessListBroker(const QString& folder, QString* error);
