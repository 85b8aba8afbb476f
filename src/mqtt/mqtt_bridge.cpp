#include "mqtt/mqtt_bridge.h"

#include "core/link/reading.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <cerrno>
#include <mosquitto.h>

namespace {
constexpr int DefaultPort = 1883;
constexpr int DefaultTlsPort = 8883;
constexpr int KeepAliveSeconds = 30;
constexpr unsigned FirstReconnectDelay = 1;
constexpr unsigned LongestReconnectDelay = 60;
constexpr qint64 LongestPassword = 65535; // an MQTT string's limit

const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

bool IsControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

bool IsTopicSafe(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

// Home Assistant takes only letters, digits, '_' and '-' in a discovery topic's node id.
QString SafeCharacters(const QString& text) {
    QString safe;
    for (QChar c : text)
        safe.append(IsTopicSafe(c) ? c : QLatin1Char('_'));
    return safe;
}

QString CheckPrefix(const QString& prefix) {
    if (prefix.isEmpty())
        return QStringLiteral("the discovery prefix must not be empty");
    for (QChar c : prefix)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || IsControl(c))
            return QStringLiteral("the discovery prefix must not contain '+', '#' or control "
                                  "characters");
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) ||
        prefix.contains(QStringLiteral("//")))
        return QStringLiteral("the discovery prefix must not have an empty topic level");
    return {};
}

std::optional<QByteArray> ReadPassword(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > LongestPassword + 2) {
        *error = QStringLiteral("the password file %1 is too long for a password").arg(path);
        return std::nullopt;
    }
    // The first line is the password, so a file written with a final newline works.
    QByteArray password = file.readAll();
    const qsizetype end = password.indexOf('\n');
    if (end >= 0)
        password.truncate(end);
    if (password.endsWith('\r'))
        password.chop(1);
    if (password.isEmpty()) {
        *error = QStringLiteral("the password file %1 holds no password").arg(path);
        return std::nullopt;
    }
    return password;
}
} // namespace

QString TopicSafeId(const QString& portName) {
    QString name = portName;
    if (name.startsWith(QStringLiteral("/dev/")))
        name = name.mid(5);
    while (name.startsWith(QLatin1Char('/')))
        name = name.mid(1);
    const QString safe = SafeCharacters(name);
    return safe.isEmpty() ? QStringLiteral("zavo") : safe;
}

QString CheckTopicId(const QString& id) {
    if (id.isEmpty())
        return QStringLiteral("the id must not be empty");
    for (QChar c : id) {
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('/'))
            return QStringLiteral("the id \"%1\" must not contain '+', '#' or '/': they would "
                                  "change the topics")
                .arg(id);
        if (IsControl(c))
            return QStringLiteral("the id must not contain control characters");
    }
    return {};
}

std::optional<MqttOptions> MqttOptionsFromArguments(const MqttArguments& arguments,
                                                    QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    MqttOptions options;

    const QString usage = QStringLiteral("mqtt://host[:port] or mqtts://host[:port]");
    if (arguments.url.isEmpty()) {
        *error = QStringLiteral("--mqtt needs a broker URL: %1").arg(usage);
        return std::nullopt;
    }
    const QUrl url(arguments.url, QUrl::StrictMode);
    // A URL with a user part may carry a password: never repeat it.
    if (!url.userInfo().isEmpty() || arguments.url.contains(QLatin1Char('@'))) {
        *error = QStringLiteral("the broker URL must not contain a user or password; use "
                                "--username and --password-file");
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) ||
        url.host().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/")) ||
        url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("\"%1\" is not a broker URL: use %2").arg(arguments.url, usage);
        return std::nullopt;
    }
    options.tls = scheme == QLatin1String("mqtts");
    options.host = url.host();
    options.port = url.port(options.tls ? DefaultTlsPort : DefaultPort);
    if (options.port <= 0) {
        *error = QStringLiteral("\"%1\" has no valid port").arg(arguments.url);
        return std::nullopt;
    }

    options.id = arguments.id.isEmpty() ? TopicSafeId(arguments.portName) : arguments.id;
    if (const QString reason = CheckTopicId(options.id); !reason.isEmpty()) {
        *error = reason;
        return std::nullopt;
    }
    if (!arguments.discoveryPrefix.isEmpty()) {
        if (const QString reason = CheckPrefix(arguments.discoveryPrefix); !reason.isEmpty()) {
            *error = reason;
            return std::nullopt;
        }
        options.discoveryPrefix = arguments.discoveryPrefix;
    }

    if (arguments.qos.isEmpty() || arguments.qos == QLatin1String("0")) {
        options.qos = 0;
    } else if (arguments.qos == QLatin1String("1")) {
        options.qos = 1;
    } else {
        *error = QStringLiteral("--qos takes 0 or 1, not \"%1\"").arg(arguments.qos);
        return std::nullopt;
    }

    options.username = arguments.username;
    if (!arguments.passwordFile.isEmpty()) {
        if (options.username.isEmpty()) {
            *error = QStringLiteral("--password-file needs --username");
            return std::nullopt;
        }
        const std::optional<QByteArray> password = ReadPassword(arguments.passwordFile, error);
        if (!password)
            return std::nullopt;
        options.password = *password;
    }

    if (!arguments.caFile.isEmpty()) {
        if (!options.tls) {
            *error = QStringLiteral("--ca-file needs an mqtts:// URL");
            return std::nullopt;
        }
        QFile ca(arguments.caFile);
        if (!ca.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the CA file %1: %2")
                         .arg(arguments.caFile, ca.errorString());
            return std::nullopt;
        }
        options.caFile = arguments.caFile;
    }
    options.fahrenheit = arguments.fahrenheit;
    return options;
}

MqttBridge::MqttBridge(const MqttOptions& options, QObject* parent)
    : QObject(parent), options(options) {}

MqttBridge::~MqttBridge() {
    Stop();
    if (client)
        mosquitto_destroy(client);
}

QString MqttBridge::StateTopic() const {
    return QStringLiteral("zavo/%1/state").arg(options.id);
}

QString MqttBridge::AvailabilityTopic() const {
    return QStringLiteral("zavo/%1/availability").arg(options.id);
}

QList<std::pair<QString, QByteArray>> MqttBridge::DiscoveryConfigs(const QString& hardware) const {
    const QString node = SafeCharacters(options.id);
    const QString unit = options.fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C");
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("zavo_") + node}},
                       {QStringLiteral("name"), options.id},
                       {QStringLiteral("model"), QStringLiteral("ZAVO temperature relay")}};
    if (!hardware.isEmpty())
        device[QStringLiteral("hw_version")] = hardware;

    struct Entity {
        const char* component;
        const char* object;
        const char* name;
        const char* value;
        bool temperature;
    };
    // A null field renders as "None", which Home Assistant takes as an unknown value.
    const Entity entities[] = {
        {"sensor", "temperature", "Temperature", "{{ value_json.temperature }}", true},
        {"binary_sensor", "relay", "Relay",
         "{% if value_json.relay is none %}None{% elif value_json.relay %}ON{% else %}OFF"
         "{% endif %}",
         false},
        {"sensor", "setpoint_1", "Setpoint 1", "{{ value_json.t1 }}", true},
        {"sensor", "setpoint_2", "Setpoint 2", "{{ value_json.t2 }}", true},
        {"sensor", "mode", "Mode", "{{ value_json.mode }}", false},
    };

    QList<std::pair<QString, QByteArray>> configs;
    for (const Entity& entity : entities) {
        const QString object = QLatin1String(entity.object);
        QJsonObject config{
            {QStringLiteral("name"), QLatin1String(entity.name)},
            {QStringLiteral("unique_id"), QStringLiteral("zavo_%1_%2").arg(node, object)},
            {QStringLiteral("state_topic"), StateTopic()},
            {QStringLiteral("value_template"), QLatin1String(entity.value)},
            {QStringLiteral("availability_topic"), AvailabilityTopic()},
            {QStringLiteral("payload_available"), QString::fromLatin1(Online)},
            {QStringLiteral("payload_not_available"), QString::fromLatin1(Offline)},
            {QStringLiteral("device"), device},
        };
        if (entity.temperature) {
            config[QStringLiteral("device_class")] = QStringLiteral("temperature");
            config[QStringLiteral("unit_of_measurement")] = unit;
        }
        if (QLatin1String(entity.object) == QLatin1String("temperature"))
            config[QStringLiteral("state_class")] = QStringLiteral("measurement");
        if (QLatin1String(entity.component) == QLatin1String("binary_sensor")) {
            config[QStringLiteral("payload_on")] = QStringLiteral("ON");
            config[QStringLiteral("payload_off")] = QStringLiteral("OFF");
        }
        const QString topic =
            QStringLiteral("%1/%2/%3/%4/config")
                .arg(options.discoveryPrefix, QLatin1String(entity.component), node, object);
        configs.append({topic, QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return configs;
}

bool MqttBridge::Start(QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    if (client) {
        *error = QStringLiteral("the MQTT bridge is already started");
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
    mosquitto_connect_callback_set(client, &MqttBridge::OnConnect);
    mosquitto_disconnect_callback_set(client, &MqttBridge::OnDisconnect);
    mosquitto_log_callback_set(client, &MqttBridge::OnLog);
    mosquitto_reconnect_delay_set(client, FirstReconnectDelay, LongestReconnectDelay, true);

    const QByteArray availability = AvailabilityTopic().toUtf8();
    int rc = mosquitto_will_set(client, availability.constData(), int(Offline.size()),
                                Offline.constData(), options.qos, true);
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

    // The network thread first: it then keeps trying when the broker does not answer yet.
    rc = mosquitto_loop_start(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot start the MQTT network thread: %1")
                     .arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    running = true;
    rc = mosquitto_connect_async(client, options.host.toUtf8().constData(), options.port,
                                 KeepAliveSeconds);
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
    case MOSQ_ERR_ERRNO: // no answer yet: the network thread tries again
        return true;
    case MOSQ_ERR_TLS: {
        // A handshake over a fast link fails right here; report it as any failed handshake.
        QString logged;
        {
            std::lock_guard lock(logMutex);
            logged.swap(lastLoggedError);
        }
        QMetaObject::invokeMethod(
            this, [this, rc, logged] { HandleDisconnect(rc, logged); }, Qt::QueuedConnection);
        return true;
    }
    case MOSQ_ERR_EAI:
        *error = QStringLiteral("cannot find the MQTT broker host %1").arg(options.host);
        break;
    default:
        *error = QStringLiteral("cannot connect to the MQTT broker: %1")
                     .arg(QString::fromUtf8(mosquitto_strerror(rc)));
        break;
    }
    Stop();
    return false;
}

void MqttBridge::Stop() {
    if (!running)
        return;
    running = false;
    if (connected && !forgotten)
        Publish(AvailabilityTopic(), Offline, true);
    const bool wasConnected = connected;
    connected = false;
    // Queued behind the publications, so they go out first.
    mosquitto_disconnect(client);
    // Without a connection the thread may sit in a reconnect delay: end it there.
    mosquitto_loop_stop(client, !wasConnected);
}

void MqttBridge::PublishReading(const Reading& reading) {
    state =
        QJsonDocument(ReadingToJson(reading, options.fahrenheit)).toJson(QJsonDocument::Compact);
    online = reading.link != LinkCondition::Timeout && reading.link != LinkCondition::NoReading;
    if (reading.status)
        hardware = QStringLiteral("1.%1").arg(reading.status->HardwareMinor());
    if (!connected || forgotten)
        return;
    if (!hardware.isEmpty() && discoveryPublishedFor != hardware)
        PublishDiscovery();
    if (publishedOnline != online)
        PublishAvailability();
    Publish(StateTopic(), state, true);
}

void MqttBridge::Forget() {
    forgetPending = true;
    if (connected)
        PublishForget();
}

void MqttBridge::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    if (!connected)
        return;
    // Queued for the network thread; a connection lost meanwhile is reported by its callback
    // and the newest state goes out again on reconnecting.
    mosquitto_publish(client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.isEmpty() ? nullptr : payload.constData(), options.qos, retain);
}

void MqttBridge::PublishAvailability() {
    Publish(AvailabilityTopic(), online ? Online : Offline, true);
    publishedOnline = online;
}

void MqttBridge::PublishDiscovery() {
    for (const auto& [topic, payload] : DiscoveryConfigs(hardware))
        Publish(topic, payload, true);
    discoveryPublishedFor = hardware;
}

void MqttBridge::PublishForget() {
    forgetPending = false;
    for (const auto& config : DiscoveryConfigs(QString()))
        Publish(config.first, QByteArray(), true);
    Publish(StateTopic(), QByteArray(), true);
    Publish(AvailabilityTopic(), QByteArray(), true);
    forgotten = true;
    Q_EMIT Forgotten();
}

void MqttBridge::HandleConnect(int code) {
    if (!running)
        return;
    if (code != 0) {
        const QString reason = QString::fromUtf8(mosquitto_connack_string(code));
        // 4: bad user name or password; 5: not authorised.
        const bool authentication = code == 4 || code == 5;
        Stop();
        const QString broker = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
        if (authentication)
            Q_EMIT Failed(
                Failure::Authentication,
                QStringLiteral("the MQTT broker %1 refused the user name or password (%2)")
                    .arg(broker, reason));
        else
            Q_EMIT Failed(Failure::Refused,
                          QStringLiteral("the MQTT broker %1 refused the connection (%2)")
                              .arg(broker, reason));
        return;
    }
    connected = true;
    discoveryPublishedFor.clear();
    publishedOnline.reset();
    if (forgetPending) {
        PublishForget();
    } else if (!forgotten) {
        if (!hardware.isEmpty())
            PublishDiscovery();
        // Before the first reading the last will's "offline" still holds.
        if (!state.isEmpty()) {
            PublishAvailability();
            Publish(StateTopic(), state, true);
        }
    }
    Q_EMIT Connected();
}

void MqttBridge::HandleDisconnect(int code, const QString& reason) {
    if (!running)
        return;
    connected = false;
    const bool tls = code == MOSQ_ERR_TLS || reason.startsWith(QStringLiteral("OpenSSL"));
    if (tls) {
        // The library gives up on a failed handshake; so does the bridge.
        Stop();
        Q_EMIT Failed(
            Failure::Tls,
            QStringLiteral("the TLS handshake with the MQTT broker %1:%2 failed: %3")
                .arg(options.host)
                .arg(options.port)
                .arg(reason.isEmpty() ? QString::fromUtf8(mosquitto_strerror(code)) : reason));
        return;
    }
    Q_EMIT Disconnected(reason.isEmpty() ? QString::fromUtf8(mosquitto_strerror(code)) : reason);
}

void MqttBridge::OnConnect(mosquitto*, void* self, int code) {
    auto* bridge = static_cast<MqttBridge*>(self);
    QMetaObject::invokeMethod(
        bridge, [bridge, code] { bridge->HandleConnect(code); }, Qt::QueuedConnection);
}

void MqttBridge::OnDisconnect(mosquitto*, void* self, int code) {
    auto* bridge = static_cast<MqttBridge*>(self);
    QString reason;
    {
        std::lock_guard lock(bridge->logMutex);
        reason.swap(bridge->lastLoggedError);
    }
    // The system's reason ("Connection refused") says more than the library's "errno" code.
    if (code == MOSQ_ERR_ERRNO)
        reason = qt_error_string(errno);
    QMetaObject::invokeMethod(
        bridge, [bridge, code, reason] { bridge->HandleDisconnect(code, reason); },
        Qt::QueuedConnection);
}

void MqttBridge::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* bridge = static_cast<MqttBridge*>(self);
    const QString message = QString::fromUtf8(text);
    {
        std::lock_guard lock(bridge->logMutex);
        bridge->lastLoggedError = message;
    }
    // After a failed handshake the library's thread ends without a disconnect callback: this
    // line is the only news of it.
    if (message.startsWith(QStringLiteral("OpenSSL Error")))
        QMetaObject::invokeMethod(
            bridge, [bridge, message] { bridge->HandleDisconnect(MOSQ_ERR_TLS, message); },
            Qt::QueuedConnection);
}
