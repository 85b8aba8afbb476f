/*
 * Runs a real mosquitto broker as a child process on loopback ports and watches its traffic
 * through a client of its own. Starting writes a config file from the settings, launches the
 * process and polls until its ports accept connections. The client's callbacks run on the
 * mosquitto library's thread and fill a message list and a subscription count under a mutex, which
 * the waiting methods poll while Qt events keep running. The helpers at the end call command-line
 * tools to make certificates and password files, which must exist before a broker that uses them
 * is started.
 */
#include "broker.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Limits each single wait: for the launch, for the ports to accept, and for the process to end.
constexpr int StartDeadlineMs = 10000;

// A port nobody listens on now; the broker binds it a moment later.
int FreeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return 0;
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then tells which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

// A completed TCP connection is enough; no MQTT is spoken and the socket is closed at once.
bool Accepts(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return ok;
}

// Blocks for up to a minute. Success needs a normal exit with code 0; otherwise error, which must
// not be null, receives the tool's output, with stderr merged in.
bool RunTool(const QString& program, const QStringList& arguments, const QString& folder,
             QString* error) {
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + tool.errorString() + QLatin1Char('\n') +
                 QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    return true;
}
} // namespace

Broker::Broker(const QString& folder, const Settings& settings)
    : folder(folder), settings(settings) {}

Broker::~Broker() {
    Stop();
}

// With a certificate this is the TLS listener, and the plain one is not reported. The numeric
// address matches the subjectAltName that MakeCertificates writes.
QString Broker::Url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(settings.certFile.isEmpty() ? QStringLiteral("mqtt") : QStringLiteral("mqtts"))
        .arg(port);
}

QString Broker::Log() const {
    QFile log(folder + QStringLiteral("/mosquitto.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

// A process that is still starting counts as running.
bool Broker::IsRunning() const {
    return process && process->state() != QProcess::NotRunning;
}

// Ports from an earlier start are kept, so a restart after Stop or Kill comes back at the same
// address and gets a single attempt.
bool Broker::Start(QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    // Must be read before the loop, because StartOnce fills in port itself.
    const bool fixedPort = port != 0;
    // Another program may take the free port before the broker binds it: pick another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce(error))
            return true;
        if (fixedPort)
            return false;
        // Zero makes the next StartOnce draw new ports.
        port = 0;
        plainPort = 0;
    }
    return false;
}

bool Broker::StartOnce(QString* error) {
    if (IsRunning()) {
        *error = QStringLiteral("already running");
        return false;
    }
    if (port == 0)
        port = FreeLoopbackPort();
    // With a certificate the main port speaks TLS, and this second one offers the same broker
    // without it.
    if (plainPort == 0 && !settings.certFile.isEmpty())
        plainPort = FreeLoopbackPort();

    QString config;
    // As root the broker would switch to its own user, who cannot read the test's folder.
    if (::geteuid() == 0)
        config += QStringLiteral("user root\n");
    config += QStringLiteral("persistence false\n"
                             "log_dest file %1/mosquitto.log\n"
                             "log_type all\n")
                  .arg(folder);
    config += QStringLiteral("listener %1 127.0.0.1\n").arg(port);
    // Certificate options belong to the listener line above them, so they must be written before
    // the plain listener is opened.
    if (!settings.certFile.isEmpty()) {
        config +=
            QStringLiteral("certfile %1\nkeyfile %2\n").arg(settings.certFile, settings.keyFile);
        config += QStringLiteral("listener %1 127.0.0.1\n").arg(plainPort);
    }
    if (settings.passwordFile.isEmpty())
        config += QStringLiteral("allow_anonymous true\n");
    else
        config +=
            QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(settings.passwordFile);

    // These lines follow the last listener, so an option that applies per listener would land on
    // the plain one when there is a certificate.
    for (const QString& line : settings.extraConfig)
        config += line + QLatin1Char('\n');

    const QString configPath = folder + QStringLiteral("/mosquitto.conf");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    // Flushes the buffered text to disk before the broker reads it.
    file.close();

    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), configPath});
    if (!process->waitForStarted(StartDeadlineMs)) {
        *error = QStringLiteral("mosquitto does not start: ") + process->errorString();
        return false;
    }
    // The wait also ends when the broker dies, for instance because a port was taken, so a failure
    // does not cost the full deadline. In that case accepting is true as well, hence the second
    // IsRunning check below.
    const bool accepting = QTest::qWaitFor(
        [this] {
            return !IsRunning() || (Accepts(port) && (plainPort == 0 || Accepts(plainPort)));
        },
        StartDeadlineMs);
    if (!accepting || !IsRunning()) {
        *error = QStringLiteral("mosquitto does not accept on port %1: %2 %3")
                     .arg(port)
                     .arg(QString::fromLocal8Bit(process->readAll()), Log());
        // Comes after the message is built, because it destroys the process object whose output
        // the message reads.
        Stop();
        return false;
    }
    return true;
}

// Asks with SIGTERM first and uses SIGKILL only if the broker has not ended by the deadline. The
// port numbers stay for the next Start.
void Broker::Stop() {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        ::kill(pid_t(process->processId()), SIGTERM);
        if (!process->waitForFinished(StartDeadlineMs)) {
            ::kill(pid_t(process->processId()), SIGKILL);
            process->waitForFinished(StartDeadlineMs);
        }
    }
    process.reset();
}

// Ends the broker as a crash would, with no chance to shut down in order. Waiting for the exit
// lets a following Start bind the same port.
void Broker::Kill() {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        ::kill(pid_t(process->processId()), SIGKILL);
        process->waitForFinished(StartDeadlineMs);
    }
    process.reset();
}

Subscriber::Subscriber() {
    mosquitto_lib_init();
    // No client id together with a clean session lets the library make one up, so several
    // subscribers do not clash. The object itself is handed to the callbacks as self.
    client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client, &Subscriber::OnMessage);
    mosquitto_subscribe_callback_set(client, &Subscriber::OnSubscribe);
}

// The order matters: the disconnect lets the library's thread finish, loop_stop waits for it, and
// only then may the client and the members used by the callbacks go away.
Subscriber::~Subscriber() {
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

bool Subscriber::Connect(int port, const QString& username, const QByteArray& password,
                         const QStringList& filters) {
    if (!username.isEmpty())
        mosquitto_username_pw_set(client, username.toUtf8().constData(), password.constData());
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS)
        return false;
    for (const QString& filter : filters)
        if (mosquitto_subscribe(client, nullptr, filter.toUtf8().constData(), 1) !=
            MOSQ_ERR_SUCCESS)
            return false;
    // Returning after the broker has answered each filter means that later messages are not
    // missed. The count runs from construction, so it matches for an object's first Connect, and a
    // refused filter counts as answered too.
    return QTest::qWaitFor([&] {
        std::lock_guard lock(mutex);
        return subscribed == filters.size();
    });
}

// True means the library took the message, not that the broker has it yet.
bool Subscriber::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    return mosquitto_publish(client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), 1, retain) == MOSQ_ERR_SUCCESS;
}

std::vector<ReceivedMessage> Subscriber::Messages() const {
    std::lock_guard lock(mutex);
    return messages;
}

// Searches from the newest message backwards.
std::optional<ReceivedMessage> Subscriber::Last(const QString& topic) const {
    std::lock_guard lock(mutex);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->topic == topic)
            return *it;
    return std::nullopt;
}

// Looks at the latest message on the topic only: if "a" is followed by "b" before the next poll,
// waiting for "a" fails. A message that came before the call counts too, unless Clear was called.
bool Subscriber::WaitForPayload(const QString& topic, const QByteArray& payload, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            const auto last = Last(topic);
            return last && last->payload == payload;
        },
        timeoutMs);
}

bool Subscriber::WaitForTopic(const QString& topic, int timeoutMs) {
    return QTest::qWaitFor([&] { return Last(topic).has_value(); }, timeoutMs);
}

void Subscriber::Clear() {
    std::lock_guard lock(mutex);
    messages.clear();
}

// Runs on the library's thread. The message is freed after the callback, so topic and payload are
// copied, the payload by its length because it need not end in a zero.
void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<Subscriber*>(self);
    std::lock_guard lock(subscriber->mutex);
    subscriber->messages.push_back(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
         message->retain});
}

// Called once per acknowledged request, and Connect sends one request for each filter.
void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<Subscriber*>(self);
    std::lock_guard lock(subscriber->mutex);
    ++subscriber->subscribed;
}

bool MakeCertificates(const QString& folder, QString* error) {
    const QString key = QStringLiteral("ec:") + folder + QStringLiteral("/params.pem");
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\n") < 0) {
        *error = QStringLiteral("cannot write server.ext");
        return false;
    }
    extensions.close();
    const QString openssl = QStringLiteral("openssl");
    // The order matters: the curve parameters feed each new key, and the CA must exist before it
    // signs the server's request. The other CA signs nothing here, so a client that trusts only
    // that one must reject the server. Relative names resolve because RunTool works in the folder.
    const QList<QStringList> steps = {
        {"ecparam", "-name", "prime256v1", "-out", "params.pem"},
        {"req", "-x509", "-newkey", key, "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days",
         "2", "-subj", "/CN=zavo test CA"},
        {"req", "-x509", "-newkey", key, "-nodes", "-keyout", "other-ca.key", "-out",
         "other-ca.crt", "-days", "2", "-subj", "/CN=zavo other CA"},
        {"req", "-newkey", key, "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
         "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"},
    };
    for (const QStringList& step : steps)
        if (!RunTool(openssl, step, folder, error))
            return false;
    return true;
}

std::optional<Broker::Settings> AccessListBroker(const QString& folder, QString* error) {
    const QString passwords = folder + QStringLiteral("/passwords");
    const QString acl = folder + QStringLiteral("/zavo.acl");
    // The first call creates the file anew; the other two pass false to add their users to it.
    if (!MakePasswordFile(passwords, "zavo", "monitor pass", error) ||
        !MakePasswordFile(passwords, "homeassistant", "ha pass", error, false) ||
        !MakePasswordFile(passwords, "guest", "guest pass", error, false))
        return std::nullopt;
    // QFile::copy refuses to overwrite, so a copy from an earlier call has to go first.
    QFile::remove(acl);
    if (!QFile::copy(QStringLiteral(CONTRIB_DIR "/mosquitto-zavo.acl"), acl)) {
        *error = QStringLiteral("cannot copy the access list to ") + acl;
        return std::nullopt;
    }
    // The copy takes over the permissions of its source; this sets them to the owner alone.
    QFile::setPermissions(acl, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return Broker::Settings{passwords, {}, {}, {QStringLiteral("acl_file ") + acl}};
}

bool MakePasswordFile(const QString& path, const QString& user, const QString& password,
                      QString* error, bool create) {
    QStringList arguments{QStringLiteral("-b")};
    // This option replaces an existing file, dropping the users already in it.
    if (create)
        arguments << QStringLiteral("-c");
    // The tool runs in the temporary folder, so a relative path would be resolved there.
    return RunTool(QStringLiteral("mosquitto_passwd"), arguments << path << user << password,
                   QDir::tempPath(), error);
}
