#include "mqtt/mqtt_connection.h"

#include "core/platform/tcp_socket_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
constexpr int KeepAliveSeconds = 30;
constexpr int FirstDelayMs = 1000;
constexpr int LongestDelayFactor = 60;
constexpr int LoopTimeoutMs = 500;
constexpr int ConnectDeadlineMs = 30000; // from the lookup to the broker's answer
constexpr int StopFlushMs = 2000;
// A connection dropped this soon after it was made counts as dropped "right after".
constexpr int ShortConnectionMs = 10000;
constexpr int DropsBeforeWarning = 3;

// Why the broker cannot be used just now; each is told once while it lasts, so an outage that
// begins with a drop and goes on with refused connections is one message.
enum class Cause { None, Unreachable, HostUnknown, LoginRefused };

// Set on a bridge's network thread, where the TLS handshake may be asked about.
thread_local bool onNetworkThread = false;

int FirstBackoffMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZAVO_TEST_BACKOFF_MS", &ok);
    return ok && ms > 0 ? ms : FirstDelayMs;
}

// What to hand the library as the host: the name itself, for the system to look up. For tests,
// ZAVO_TEST_HOSTS names a file of "name address" lines that stands in for the lookup (a name
// not in it does not resolve). Only loopback addresses are taken from it, so it can never send
// a client elsewhere.
std::optional<QByteArray> LookUp(const QString& host) {
    const QString hosts = qEnvironmentVariable("ZAVO_TEST_HOSTS");
    if (hosts.isEmpty())
        return host.toUtf8();
    QFile file(hosts);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields[0]) == host &&
            (fields[1] == "127.0.0.1" || fields[1] == "::1"))
            return fields[1];
    }
    return std::nullopt;
}

// The error of a TCP connection that could not be made or was closed under a TLS handshake, or
// 0 while it is fine; `made` records that it was made once. The library takes such a connection
// for a handshake still under way and would spin on it until the deadline.
int ConnectionError(int socket, bool* made) {
    if (socket < 0)
        return 0;
    const TcpSocketState state = ProbeTcpSocket(socket);
    if (state.error != 0)
        return state.error;
    *made = *made || state.connected;
    // The error itself went to the handshake's first write.
    if (!state.connected && state.failed)
        return *made ? ConnectionResetCode() : ConnectionRefusedCode();
    return 0;
}

QString DropReason(int rc, int error, const QString& logged) {
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        // The system's reason ("Connection refused") says more than the library's code.
        return qt_error_string(error);
    case MOSQ_ERR_TLS:
        return QStringLiteral("TLS: %1").arg(
            logged.isEmpty() ? QString::fromUtf8(mosquitto_strerror(rc)) : logged);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return QStringLiteral("the connection was closed");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("the broker stopped answering");
    default:
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

// The broker's answer refuses the user name or password (MQTT 3.1.1 and 5 codes).
bool LoginRefused(int code) {
    return code == 4 || code == 5 || code == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
           code == MQTT_RC_NOT_AUTHORIZED;
}

QString ConnackText(int code) {
    return QString::fromUtf8(code >= 128 ? mosquitto_reason_string(code)
                                         : mosquitto_connack_string(code));
}
} // namespace

MqttConnection::MqttConnection(const MqttOptions& options, const Settings& settings,
                               QObject* parent)
    : QObject(parent), options(options), settings(settings) {
    for (const QString& topic : settings.subscriptions)
        subscriptions.push_back(topic.toUtf8());
}

MqttConnection::~MqttConnection() {
    Stop();
    if (client)
        mosquitto_destroy(client);
}

bool MqttConnection::Start(QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    if (client) {
        *error = QStringLiteral("the MQTT connection is already started");
        return false;
    }
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });

    const QByteArray clientId = QStringLiteral("zavo-%1").arg(options.id).toUtf8();
    client = mosquitto_new(clientId.constData(), true, this);
    if (!client) {
        *error = QStringLiteral("cannot create the MQTT client");
        return false;
    }
    // The network runs on our own thread, not the library's: publishing from the owning thread
    // then only queues, and the retry policy is ours.
    int rc = mosquitto_threaded_set(client, true);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (rc == MOSQ_ERR_SUCCESS) {
        // The library has no asynchronous connect that takes properties, but keeps those of the
        // last connect for every later one: hand them over with a port it refuses before any
        // network is touched.
        mosquitto_property* properties = nullptr;
        rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                          uint32_t(settings.maximumPacketSize));
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_connect_bind_v5(client, "127.0.0.1", -1, KeepAliveSeconds, nullptr,
                                           properties);
            rc = rc == MOSQ_ERR_INVAL ? MOSQ_ERR_SUCCESS : rc;
        }
        mosquitto_property_free_all(&properties);
    }
    mosquitto_connect_callback_set(client, &MqttConnection::OnConnect);
    if (!subscriptions.empty())
        mosquitto_message_callback_set(client, &MqttConnection::OnMessage);
    mosquitto_log_callback_set(client, &MqttConnection::OnLog);

    const QByteArray will = settings.willTopic.toUtf8();
    if (rc == MOSQ_ERR_SUCCESS && !will.isEmpty())
        rc = mosquitto_will_set(client, will.constData(), int(settings.willPayload.size()),
                                settings.willPayload.constData(), options.qos, true);
    if (rc == MOSQ_ERR_SUCCESS && !options.username.isEmpty())
        rc = mosquitto_username_pw_set(client, options.username.toUtf8().constData(),
                                       options.password.isEmpty() ? nullptr
                                                                  : options.password.constData());
    if (rc == MOSQ_ERR_SUCCESS && options.tls) {
        // The peer is always verified, and its name checked against the host.
        if (options.caFile.isEmpty())
            rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(client, QFile::encodeName(options.caFile).constData(), nullptr,
                                   nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot set up the MQTT client: %1")
                     .arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    running = true;
    worker = std::thread([this] { Run(); });
    return true;
}

void MqttConnection::Stop() {
    if (!running)
        return;
    running = false;
    connected = false;
    {
        std::lock_guard lock(workerMutex);
        stopRequested = true;
    }
    workerWake.notify_all();
    // Queued behind the publications, so they go out first; the network thread then ends.
    mosquitto_disconnect(client);
    if (worker.joinable())
        worker.join();
}

void MqttConnection::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    if (!connected)
        return;
    // Queued for the network thread; a connection lost meanwhile is reported by its callback.
    mosquitto_publish(client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.isEmpty() ? nullptr : payload.constData(), options.qos, retain);
}

void MqttConnection::HandleConnect() {
    if (!running)
        return;
    connected = true;
    Q_EMIT Connected();
}

void MqttConnection::HandleDisconnect(const QString& reason) {
    if (!running)
        return;
    connected = false;
    Q_EMIT Disconnected(reason);
}

void MqttConnection::HandleFailure(MqttConnection::Failure failure, const QString& message) {
    if (!running)
        return;
    Stop();
    Q_EMIT Failed(failure, message);
}

bool MqttConnection::StopRequested() {
    std::lock_guard lock(workerMutex);
    return stopRequested;
}

void MqttConnection::Run() {
    const int firstDelay = FirstBackoffMs();
    const int longestDelay = firstDelay * LongestDelayFactor;
    const QString broker = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    onNetworkThread = true;
    int delay = firstDelay;
    bool everConnected = false;
    int shortDrops = 0;
    Cause reported = Cause::None; // the cause last told, so that a lasting one is told once

    const auto report = [this](auto call) {
        QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    };

    while (!StopRequested()) {
        {
            std::lock_guard lock(logMutex);
            lastLoggedError.clear();
        }
        connackCode = -1;
        verifyFailed = false;
        verifyError.clear();

        int rc = MOSQ_ERR_EAI;
        int savedErrno = 0;
        if (const std::optional<QByteArray> address = LookUp(options.host)) {
            rc = mosquitto_connect_async(client, address->constData(), options.port,
                                         KeepAliveSeconds);
            savedErrno = errno;
        }
        QElapsedTimer clock;
        clock.start();
        bool connackSeen = false;
        qint64 connectedAt = 0;
        bool timedOut = false;
        bool tcpMade = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            QElapsedTimer stopping;
            for (;;) {
                rc = mosquitto_loop(client, LoopTimeoutMs, 1);
                savedErrno = errno;
                if (!connackSeen && connackCode == 0) {
                    connackSeen = true;
                    everConnected = true;
                    connectedAt = clock.elapsed();
                    reported = Cause::None;
                    report([this] { HandleConnect(); });
                }
                if (rc != MOSQ_ERR_SUCCESS)
                    break;
                if (!connackSeen) {
                    if (const int error = ConnectionError(mosquitto_socket(client), &tcpMade)) {
                        rc = MOSQ_ERR_ERRNO;
                        savedErrno = error;
                        break;
                    }
                }
                if (StopRequested()) {
                    // Connected: let the last messages and the disconnect go out, briefly.
                    if (!connackSeen)
                        break;
                    if (!stopping.isValid())
                        stopping.start();
                    else if (stopping.elapsed() > StopFlushMs)
                        break;
                } else if (!connackSeen && clock.elapsed() > ConnectDeadlineMs) {
                    timedOut = true;
                    break;
                }
            }
        }
        if (StopRequested())
            break;

        QString logged;
        {
            std::lock_guard lock(logMutex);
            logged = lastLoggedError;
        }
        if (connackSeen) {
            // The connection had been made. One dropped again and again right after being made
            // is most often another client taking over the same client id.
            const bool soon = clock.elapsed() - connectedAt < ShortConnectionMs;
            shortDrops = soon ? shortDrops + 1 : 0;
            if (!soon)
                delay = firstDelay;
            QString reason = DropReason(rc, savedErrno, logged);
            reported = Cause::Unreachable;
            report([this, reason] { HandleDisconnect(reason); });
            if (shortDrops == DropsBeforeWarning) {
                const QString warning =
                    QStringLiteral("the broker %1 dropped the connection right after it was made "
                                   "%2 times in a row: another client probably uses the same id "
                                   "\"%3\" (client id zavo-%3); give each board its own --id")
                        .arg(broker)
                        .arg(DropsBeforeWarning)
                        .arg(options.id);
                report([this, warning] { Q_EMIT Warning(warning); });
            }
        } else {
            Cause cause = Cause::Unreachable;
            QString reason;
            const bool loginRefused = connackCode > 0 && LoginRefused(connackCode);
            if (rc == MOSQ_ERR_EAI) {
                cause = Cause::HostUnknown;
                reason = QStringLiteral("cannot find the host %1").arg(options.host);
            } else if (loginRefused) {
                cause = Cause::LoginRefused;
                reason = QStringLiteral("the broker refused the user name or password (%1)")
                             .arg(ConnackText(connackCode));
                if (!everConnected) {
                    const QString message =
                        QStringLiteral("the MQTT broker %1 refused the user name or password "
                                       "(%2)")
                            .arg(broker, ConnackText(connackCode));
                    report([this, message] { HandleFailure(Failure::Authentication, message); });
                    return;
                }
            } else if (rc == MOSQ_ERR_TLS) {
                if (verifyFailed && !everConnected) {
                    const QString message =
                        QStringLiteral("the TLS handshake with the MQTT broker %1 failed: its "
                                       "certificate is not trusted or is not for %2 (%3)")
                            .arg(broker, options.host,
                                 verifyError.isEmpty() ? logged : verifyError);
                    report([this, message] { HandleFailure(Failure::Tls, message); });
                    return;
                }
                reason = QStringLiteral("TLS: %1").arg(
                    logged.isEmpty() ? QString::fromUtf8(mosquitto_strerror(rc)) : logged);
            } else if (rc == MOSQ_ERR_CONN_REFUSED || connackCode > 0) {
                reason = QStringLiteral("the broker refused the connection (%1)")
                             .arg(ConnackText(connackCode));
            } else if (timedOut) {
                reason = QStringLiteral("no answer within %1 s").arg(ConnectDeadlineMs / 1000);
            } else {
                reason = DropReason(rc, savedErrno, logged);
            }
            if (cause != reported) {
                reported = cause;
                report([this, reason] { HandleDisconnect(reason); });
            }
        }

        std::unique_lock lock(workerMutex);
        if (workerWake.wait_for(lock, std::chrono::milliseconds(delay),
                                [this] { return stopRequested; }))
            break;
        delay = std::min(delay * 2, longestDelay);
    }
}

void MqttConnection::OnConnect(mosquitto* client, void* self, int code) {
    // Called inside mosquitto_loop on the network thread; Run picks it up.
    auto* connection = static_cast<MqttConnection*>(self);
    connection->connackCode = code;
    // On every connection: a clean session forgets the subscriptions with the connection.
    if (code == 0)
        for (const QByteArray& topic : connection->subscriptions)
            mosquitto_subscribe(client, nullptr, topic.constData(), connection->options.qos);
}

void MqttConnection::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* connection = static_cast<MqttConnection*>(self);
    // A retained command was sent for an earlier run, perhaps long ago: never replay it.
    if (message->retain || !message->topic)
        return;
    const auto& topics = connection->subscriptions;
    const auto topic = std::find(topics.begin(), topics.end(), QByteArrayView(message->topic));
    if (topic == topics.end())
        return;
    // Bounded by the maximum packet size the broker was given.
    QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(
        connection,
        [connection, name = QString::fromUtf8(*topic), payload] {
            if (connection->running)
                Q_EMIT connection->MessageReceived(name, payload);
        },
        Qt::QueuedConnection);
}

void MqttConnection::OnLog(mosquitto* client, void* self, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* connection = static_cast<MqttConnection*>(self);
    const QString message = QString::fromUtf8(text);
    {
        std::lock_guard lock(connection->logMutex);
        connection->lastLoggedError = message;
    }
    // The same "OpenSSL Error" comes for a refused certificate and for a connection cut in the
    // middle of a record: ask the handshake itself, while it still exists (on the network
    // thread, inside the failed call).
    if (!onNetworkThread || !message.startsWith(QStringLiteral("OpenSSL")))
        return;
    if (message.contains(QStringLiteral("certificate verify failed")))
        connection->verifyFailed = true;
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(client))) {
        const long result = SSL_get_verify_result(ssl);
        if (result != X509_V_OK) {
            connection->verifyFailed = true;
            connection->verifyError = QString::fromUtf8(X509_verify_cert_error_string(result));
        }
    }
}
