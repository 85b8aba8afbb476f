#include "mqtt/mqtt_bridge.h"

#include "core/link/parameter_edit.h"
#include "core/link/reading.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mosquitto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>

namespace {
constexpr int DefaultPort = 1883;
constexpr int DefaultTlsPort = 8883;
constexpr int KeepAliveSeconds = 30;
constexpr int FirstDelayMs = 1000;
constexpr int LongestDelayFactor = 60;
constexpr int LoopTimeoutMs = 500;
constexpr int ConnectDeadlineMs = 30000; // from the lookup to the broker's answer
constexpr int StopFlushMs = 2000;
// A connection dropped this soon after it was made counts as dropped "right after".
constexpr int ShortConnectionMs = 10000;
constexpr int DropsBeforeWarning = 3;
constexpr qint64 LongestPassword = 65535; // an MQTT string's limit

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
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
        return error;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const bool connected = ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    *made = *made || connected;
    pollfd events{socket, POLLOUT, 0};
    // The error itself went to the handshake's first write.
    if (!connected && ::poll(&events, 1, 0) == 1 && (events.revents & (POLLERR | POLLHUP)))
        return *made ? ECONNRESET : ECONNREFUSED;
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

// A CA file must hold a certificate: anything else is a mistake in the command line, not a
// broker to wait for.
bool HoldsCertificate(const QString& path) {
    BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "r");
    if (!bio)
        return false;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    const bool found = certificate != nullptr;
    X509_free(certificate);
    BIO_free(bio);
    return found;
}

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

// The reason `topic` cannot lead this board's topics (`option` names it for the user), or an
// empty text when it can.
QString CheckTopicPrefix(const QString& topic, const QString& option) {
    if (topic.isEmpty())
        return QStringLiteral("--%1 must not be empty").arg(option);
    for (QChar c : topic)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || IsControl(c))
            return QStringLiteral("--%1 must not contain '+', '#' or control characters")
                .arg(option);
    if (topic.startsWith(QLatin1Char('/')) || topic.endsWith(QLatin1Char('/')) ||
        topic.contains(QStringLiteral("//")))
        return QStringLiteral("--%1 must not have an empty topic level").arg(option);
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

QString DefaultId(const QString& hostName, const QString& portName) {
    const QString host = SafeCharacters(hostName.section(QLatin1Char('.'), 0, 0));
    const QString port = TopicSafeId(portName);
    return host.isEmpty() ? port : host + QLatin1Char('-') + port;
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

    if (arguments.id && arguments.id->isEmpty()) {
        *error = QStringLiteral("--id must not be empty");
        return std::nullopt;
    }
    options.id = arguments.id.value_or(DefaultId(arguments.hostName, arguments.portName));
    if (const QString reason = CheckTopicId(options.id); !reason.isEmpty()) {
        *error = reason;
        return std::nullopt;
    }
    for (auto [given, option, name] :
         {std::tuple{&arguments.discoveryPrefix, &options.discoveryPrefix, "discovery-prefix"},
          std::tuple{&arguments.baseTopic, &options.baseTopic, "base-topic"}}) {
        if (!*given)
            continue;
        if (const QString reason = CheckTopicPrefix(**given, QLatin1String(name));
            !reason.isEmpty()) {
            *error = reason;
            return std::nullopt;
        }
        *option = **given;
    }
    options.discovery = arguments.discovery;
    options.commands = arguments.commands;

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
        if (!HoldsCertificate(arguments.caFile)) {
            *error =
                QStringLiteral("the CA file %1 holds no PEM certificate").arg(arguments.caFile);
            return std::nullopt;
        }
        options.caFile = arguments.caFile;
    }
    return options;
}

MqttBridge::MqttBridge(const MqttOptions& options, QObject* parent)
    : QObject(parent), options(options), setTopic(SetTopic().toUtf8()) {}

MqttBridge::~MqttBridge() {
    Stop();
    if (client)
        mosquitto_destroy(client);
}

QString MqttBridge::Topic(const QString& leaf) const {
    return QStringLiteral("%1/%2/%3").arg(options.baseTopic, options.id, leaf);
}

QString MqttBridge::StateTopic() const {
    return Topic(QStringLiteral("state"));
}

QString MqttBridge::AvailabilityTopic() const {
    return Topic(QStringLiteral("availability"));
}

QString MqttBridge::SetTopic() const {
    return Topic(QStringLiteral("set"));
}

QString MqttBridge::ResultTopic() const {
    return Topic(QStringLiteral("result"));
}

QList<std::pair<QString, QByteArray>> MqttBridge::DiscoveryConfigs(const QString& hardware) const {
    return Configs(hardware, options.commands);
}

QStringList MqttBridge::AllDiscoveryTopics() const {
    QStringList topics;
    for (const bool commands : {false, true})
        for (const auto& config : Configs(QString(), commands))
            if (!topics.contains(config.first))
                topics << config.first;
    return topics;
}

QList<std::pair<QString, QByteArray>> MqttBridge::Configs(const QString& hardware,
                                                          bool commands) const {
    const QString node = SafeCharacters(options.id);
    const QString celsius = QStringLiteral("°C");
    const QString relayState = QStringLiteral(
        "{% if value_json.relay is none %}None{% elif value_json.relay %}ON{% else %}OFF"
        "{% endif %}");
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("zavo_") + node}},
                       {QStringLiteral("name"), options.id},
                       {QStringLiteral("model"), QStringLiteral("ZAVO temperature relay")},
                       {QStringLiteral("manufacturer"), QStringLiteral("ZAVO")}};
    if (!options.softwareVersion.isEmpty())
        device[QStringLiteral("sw_version")] = options.softwareVersion;
    if (!hardware.isEmpty())
        device[QStringLiteral("hw_version")] = hardware;
    QJsonObject origin{{QStringLiteral("name"), QStringLiteral("zavo-cli")}};
    if (!options.softwareVersion.isEmpty())
        origin[QStringLiteral("sw_version")] = options.softwareVersion;

    // Every entity but the link's shows as unavailable while the board does not answer; the
    // link's tells why, so it stays available.
    const QJsonObject available{
        {QStringLiteral("availability_topic"), AvailabilityTopic()},
        {QStringLiteral("payload_available"), QString::fromLatin1(Online)},
        {QStringLiteral("payload_not_available"), QString::fromLatin1(Offline)},
    };
    const QJsonObject temperature{{QStringLiteral("device_class"), QStringLiteral("temperature")},
                                  {QStringLiteral("unit_of_measurement"), celsius}};
    const QJsonObject onOff{{QStringLiteral("payload_on"), QStringLiteral("ON")},
                            {QStringLiteral("payload_off"), QStringLiteral("OFF")}};
    const QJsonArray modes{QStringLiteral("range-on"), QStringLiteral("range-off"),
                           QStringLiteral("heating"), QStringLiteral("cooling"),
                           QStringLiteral("manual")};

    struct Entity {
        QString component;
        QString object; // the discovery topic's object id and the unique_id's end
        QString name;
        QString value;      // value_template over the state
        QJsonObject fields; // what the entity adds
        bool followsBoard = true;
    };
    // A null field renders as "None", which Home Assistant takes as an unknown value.
    QList<Entity> entities{
        {QStringLiteral("sensor"), QStringLiteral("temperature"), QStringLiteral("Temperature"),
         QStringLiteral("{{ value_json.temperature }}"),
         QJsonObject{
             {QStringLiteral("device_class"), QStringLiteral("temperature")},
             {QStringLiteral("unit_of_measurement"), celsius},
             {QStringLiteral("state_class"), QStringLiteral("measurement")},
             // The raw reading beside the temperature, for when the number looks wrong.
             {QStringLiteral("json_attributes_topic"), StateTopic()},
             {QStringLiteral("json_attributes_template"),
              QStringLiteral("{{ {'adc': value_json.adc, 'link': value_json.link, 'text': "
                             "value_json.text} | tojson }}")},
         }},
        {QStringLiteral("binary_sensor"), QStringLiteral("relay"), QStringLiteral("Relay"),
         relayState, onOff},
        {QStringLiteral("binary_sensor"), QStringLiteral("link"), QStringLiteral("Link"),
         QStringLiteral("{% if value_json.link == 'ok' %}OFF{% else %}ON{% endif %}"),
         QJsonObject{{QStringLiteral("device_class"), QStringLiteral("problem")},
                     {QStringLiteral("entity_category"), QStringLiteral("diagnostic")}},
         false},
        {QStringLiteral("sensor"), QStringLiteral("mode"), QStringLiteral("Mode"),
         QStringLiteral("{{ value_json.mode }}"),
         QJsonObject{{QStringLiteral("device_class"), QStringLiteral("enum")},
                     {QStringLiteral("options"), modes}}},
    };
    // Home Assistant keeps an entity's unique_id to one component: the settable setpoints are
    // new entities that take the read-only ones' place.
    if (!commands) {
        entities.append({QStringLiteral("sensor"), QStringLiteral("setpoint_1"),
                         QStringLiteral("Setpoint 1"), QStringLiteral("{{ value_json.t1 }}"),
                         temperature});
        entities.append({QStringLiteral("sensor"), QStringLiteral("setpoint_2"),
                         QStringLiteral("Setpoint 2"), QStringLiteral("{{ value_json.t2 }}"),
                         temperature});
    } else {
        const QString set = SetTopic();
        const auto command = [&](QJsonObject fields, const QString& key, const QString& value) {
            fields[QStringLiteral("command_topic")] = set;
            fields[QStringLiteral("entity_category")] = QStringLiteral("config");
            if (!key.isEmpty())
                fields[key] = value;
            return fields;
        };
        for (const auto& [number, field] :
             {std::pair{1, QStringLiteral("t1")}, std::pair{2, QStringLiteral("t2")}}) {
            QJsonObject fields = temperature;
            fields[QStringLiteral("min")] = options.setpointMin;
            fields[QStringLiteral("max")] = options.setpointMax;
            fields[QStringLiteral("step")] = 0.1;
            fields[QStringLiteral("mode")] = QStringLiteral("box");
            entities.append({QStringLiteral("number"),
                             QStringLiteral("setpoint_%1_number").arg(number),
                             QStringLiteral("Setpoint %1").arg(number),
                             QStringLiteral("{{ value_json.%1 }}").arg(field),
                             command(fields, QStringLiteral("command_template"),
                                     QStringLiteral("{\"%1\": {{ value }}}").arg(field))});
        }
        entities.append(
            {QStringLiteral("number"), QStringLiteral("short_cycle"),
             QStringLiteral("Short-cycle time"), QStringLiteral("{{ value_json.short_cycle_s }}"),
             command(QJsonObject{{QStringLiteral("min"), ShortCycleMinSeconds},
                                 {QStringLiteral("max"), ShortCycleMaxSeconds},
                                 {QStringLiteral("step"), 1},
                                 {QStringLiteral("mode"), QStringLiteral("box")},
                                 {QStringLiteral("unit_of_measurement"), QStringLiteral("s")}},
                     QStringLiteral("command_template"),
                     QStringLiteral("{\"short_cycle_s\": {{ value }}}"))});
        entities.append({QStringLiteral("select"), QStringLiteral("mode_select"),
                         QStringLiteral("Mode"), QStringLiteral("{{ value_json.mode }}"),
                         command(QJsonObject{{QStringLiteral("options"), modes}},
                                 QStringLiteral("command_template"),
                                 QStringLiteral("{\"mode\": \"{{ value }}\"}"))});
        QJsonObject relay = onOff;
        relay[QStringLiteral("payload_on")] = QStringLiteral("{\"relay\":\"on\"}");
        relay[QStringLiteral("payload_off")] = QStringLiteral("{\"relay\":\"off\"}");
        relay[QStringLiteral("state_on")] = QStringLiteral("ON");
        relay[QStringLiteral("state_off")] = QStringLiteral("OFF");
        entities.append({QStringLiteral("switch"), QStringLiteral("relay_switch"),
                         QStringLiteral("Relay"), relayState, command(relay, {}, {})});
    }

    QList<std::pair<QString, QByteArray>> configs;
    for (const Entity& entity : entities) {
        QJsonObject config = entity.fields;
        config[QStringLiteral("name")] = entity.name;
        config[QStringLiteral("unique_id")] = QStringLiteral("zavo_%1_%2").arg(node, entity.object);
        config[QStringLiteral("state_topic")] = StateTopic();
        config[QStringLiteral("value_template")] = entity.value;
        config[QStringLiteral("device")] = device;
        config[QStringLiteral("origin")] = origin;
        if (entity.followsBoard)
            for (auto it = available.begin(); it != available.end(); ++it)
                config[it.key()] = it.value();
        const QString topic =
            QStringLiteral("%1/%2/%3/%4/config")
                .arg(options.discoveryPrefix, entity.component, node, entity.object);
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
    // The network runs on our own thread, not the library's: publishing from the owning thread
    // then only queues, and the retry policy is ours.
    int rc = mosquitto_threaded_set(client, true);
    mosquitto_connect_callback_set(client, &MqttBridge::OnConnect);
    if (options.commands)
        mosquitto_message_callback_set(client, &MqttBridge::OnMessage);
    mosquitto_log_callback_set(client, &MqttBridge::OnLog);

    const QByteArray availability = AvailabilityTopic().toUtf8();
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(client, availability.constData(), int(Offline.size()),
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
    running = true;
    worker = std::thread([this] { Run(); });
    return true;
}

void MqttBridge::Stop() {
    if (!running)
        return;
    running = false;
    if (connected && !forgotten)
        Publish(AvailabilityTopic(), Offline, true);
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

void MqttBridge::PublishReading(const Reading& reading) {
    state = QJsonDocument(ReadingToJson(reading, false)).toJson(QJsonDocument::Compact);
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

void MqttBridge::PublishResult(const QByteArray& json) {
    // An answer that comes late would be taken for one to a newer command: better none.
    Publish(ResultTopic(), json, false);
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
    discoveryPublishedFor = hardware;
    if (!options.discovery)
        return;
    const QList<std::pair<QString, QByteArray>> configs = DiscoveryConfigs(hardware);
    QStringList left = AllDiscoveryTopics();
    for (const auto& [topic, payload] : configs) {
        Publish(topic, payload, true);
        left.removeAll(topic);
    }
    // What a run with commands on (or off) published and this one does not: Home Assistant
    // drops an entity whose config is emptied.
    for (const QString& topic : left)
        Publish(topic, QByteArray(), true);
}

void MqttBridge::PublishForget() {
    forgetPending = false;
    for (const QString& topic : AllDiscoveryTopics())
        Publish(topic, QByteArray(), true);
    Publish(StateTopic(), QByteArray(), true);
    Publish(AvailabilityTopic(), QByteArray(), true);
    forgotten = true;
    Q_EMIT Forgotten();
}

void MqttBridge::HandleConnect() {
    if (!running)
        return;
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

void MqttBridge::HandleDisconnect(const QString& reason) {
    if (!running)
        return;
    connected = false;
    Q_EMIT Disconnected(reason);
}

void MqttBridge::HandleFailure(MqttBridge::Failure failure, const QString& message) {
    if (!running)
        return;
    Stop();
    Q_EMIT Failed(failure, message);
}

bool MqttBridge::StopRequested() {
    std::lock_guard lock(workerMutex);
    return stopRequested;
}

void MqttBridge::Run() {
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
            const bool loginRefused =
                rc == MOSQ_ERR_CONN_REFUSED && (connackCode == 4 || connackCode == 5);
            if (rc == MOSQ_ERR_EAI) {
                cause = Cause::HostUnknown;
                reason = QStringLiteral("cannot find the host %1").arg(options.host);
            } else if (loginRefused) {
                cause = Cause::LoginRefused;
                reason = QStringLiteral("the broker refused the user name or password (%1)")
                             .arg(QString::fromUtf8(mosquitto_connack_string(connackCode)));
                if (!everConnected) {
                    const QString message =
                        QStringLiteral("the MQTT broker %1 refused the user name or password "
                                       "(%2)")
                            .arg(broker, QString::fromUtf8(mosquitto_connack_string(connackCode)));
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
            } else if (rc == MOSQ_ERR_CONN_REFUSED) {
                reason = QStringLiteral("the broker refused the connection (%1)")
                             .arg(QString::fromUtf8(mosquitto_connack_string(connackCode)));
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

void MqttBridge::OnConnect(mosquitto* client, void* self, int code) {
    // Called inside mosquitto_loop on the network thread; Run picks it up.
    auto* bridge = static_cast<MqttBridge*>(self);
    bridge->connackCode = code;
    // On every connection: a clean session forgets the subscription with the connection.
    if (code == 0 && bridge->options.commands)
        mosquitto_subscribe(client, nullptr, bridge->setTopic.constData(), bridge->options.qos);
}

void MqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* bridge = static_cast<MqttBridge*>(self);
    // A retained command was sent for an earlier run, perhaps long ago: never replay it.
    if (message->retain || bridge->setTopic != message->topic)
        return;
    // Whole, however long: the owner answers what it refuses.
    QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(
        bridge,
        [bridge, payload] {
            if (bridge->running)
                Q_EMIT bridge->CommandReceived(payload);
        },
        Qt::QueuedConnection);
}

void MqttBridge::OnLog(mosquitto* client, void* self, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR))
        return;
    auto* bridge = static_cast<MqttBridge*>(self);
    const QString message = QString::fromUtf8(text);
    {
        std::lock_guard lock(bridge->logMutex);
        bridge->lastLoggedError = message;
    }
    // The same "OpenSSL Error" comes for a refused certificate and for a connection cut in the
    // middle of a record: ask the handshake itself, while it still exists (on the network
    // thread, inside the failed call).
    if (!onNetworkThread || !message.startsWith(QStringLiteral("OpenSSL")))
        return;
    if (message.contains(QStringLiteral("certificate verify failed")))
        bridge->verifyFailed = true;
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(client))) {
        const long result = SSL_get_verify_result(ssl);
        if (result != X509_V_OK) {
            bridge->verifyFailed = true;
            bridge->verifyError = QString::fromUtf8(X509_verify_cert_error_string(result));
        }
    }
}
