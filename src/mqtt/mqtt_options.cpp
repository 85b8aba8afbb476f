/*
 * Turns the raw command-line values into one checked MqttOptions, or stops at the first unusable
 * value with a message for the user. MqttOptionsFromArguments takes the values in a fixed order:
 * URL, id, topic prefixes, device name, QoS, password file, CA file. The order matters because the
 * CA file check needs the tls setting that the URL decides. A value that was not given leaves the
 * default of MqttOptions or a computed one. Local files are read here, but no connection to the
 * broker is made.
 */
#include "mqtt/mqtt_options.h"

#include "mqtt/mqtt_topics.h"

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <tuple>

namespace {
constexpr int DefaultPort = 1883;
constexpr int DefaultTlsPort = 8883;
constexpr qint64 LongestPassword = 65535; // an MQTT string's limit

// A CA file must hold a certificate: anything else is a mistake in the command line, not a
// broker to wait for.
bool HoldsCertificate(const QString& path) {
    BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "r");
    if (!bio)
        return false;
    // Text and other PEM blocks before the first certificate are skipped, so a file holding only a
    // key gives null. Certificates after the first are not looked at.
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    const bool found = certificate != nullptr;
    // X509_free accepts null, so both outcomes share this cleanup.
    X509_free(certificate);
    BIO_free(bio);
    return found;
}

// The reason `topic` cannot lead this board's topics (`option` names it for the user), or an
// empty text when it can.
QString CheckTopicPrefix(const QString& topic, const QString& option) {
    if (topic.isEmpty())
        return QStringLiteral("--%1 must not be empty").arg(option);
    // '+' and '#' are wildcards in subscriptions; MQTT forbids them in a topic that is published
    // to.
    for (QChar c : topic)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c.category() == QChar::Other_Control)
            return QStringLiteral("--%1 must not contain '+', '#' or control characters")
                .arg(option);
    // BoardTopic joins the levels with '/', so a prefix of "home/" would give "home//" before the
    // id.
    if (topic.startsWith(QLatin1Char('/')) || topic.endsWith(QLatin1Char('/')) ||
        topic.contains(QStringLiteral("//")))
        return QStringLiteral("--%1 must not have an empty topic level").arg(option);
    return {};
}

// Gives the password as raw bytes, without decoding them. Sets `*error` whenever it returns
// nullopt, so `error` must not be null here.
std::optional<QByteArray> ReadPassword(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The 2 extra bytes leave room for a final "\r\n": a password of 65535 bytes with that ending
    // makes 65537 and still passes. The size is tested before readAll so that a huge file is not
    // loaded.
    if (file.size() > LongestPassword + 2) {
        *error = QStringLiteral("the password file %1 is too long for a password").arg(path);
        return std::nullopt;
    }
    // The first line is the password, so a file written with a final newline works.
    QByteArray password = file.readAll();
    const qsizetype end = password.indexOf('\n');
    if (end >= 0)
        password.truncate(end);
    // A file with Windows line ends leaves a '\r' after the cut: "abc\r\n" becomes "abc\r", then
    // "abc". Spaces are kept as part of the password.
    if (password.endsWith('\r'))
        password.chop(1);
    // A file whose first line is blank ends here too, even when later lines hold text.
    if (password.isEmpty()) {
        *error = QStringLiteral("the password file %1 holds no password").arg(path);
        return std::nullopt;
    }
    return password;
}
} // namespace

std::optional<MqttOptions> MqttOptionsFromArguments(const MqttArguments& arguments,
                                                    QString* error) {
    // Stands in for a null `error`, so the code below and ReadPassword can write a message without
    // testing the pointer.
    QString ignored;
    if (!error)
        error = &ignored;
    MqttOptions options;

    const QString usage = QStringLiteral("mqtt://host[:port] or mqtts://host[:port]");
    if (arguments.url.isEmpty()) {
        *error = QStringLiteral("--mqtt needs a broker URL: %1").arg(usage);
        return std::nullopt;
    }
    // An invalid URL can have an empty userInfo(), so the raw text is searched for '@' as well.
    // This test must stay ahead of the messages further down, which quote the URL.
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

    // An id given as empty text still counts as given: it does not fall back to DefaultId and is
    // refused by the check below.
    options.id = arguments.id.value_or(
        DefaultId(arguments.hostName, arguments.portName, arguments.byIdFolder));
    if (const QString reason = CheckTopicId(options.id); !reason.isEmpty()) {
        *error = reason;
        return std::nullopt;
    }
    // Each tuple pairs a given value with the option it sets and the name shown in the message.
    // The option is written only after its value has passed the check.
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
    if (arguments.deviceName) {
        // Trimming serves only the test for an empty name; the name is stored with its spaces as
        // given.
        const QString& name = *arguments.deviceName;
        if (name.trimmed().isEmpty()) {
            *error = QStringLiteral("--device-name must not be empty");
            return std::nullopt;
        }
        if (std::any_of(name.begin(), name.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; })) {
            *error = QStringLiteral("--device-name must not contain control characters");
            return std::nullopt;
        }
        options.deviceName = name;
    }
    options.discovery = arguments.discovery;
    options.commands = arguments.commands;

    // The text must match exactly, so "2" and "01" are both refused.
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
        // MQTT 3.1.1 does not allow a password without a user name. A user name alone is accepted.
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
        // Opened first to get the system's reason for the message, since HoldsCertificate only
        // answers yes or no.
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
        // Only the path is kept, not the certificate that was read.
        options.caFile = arguments.caFile;
    }
    return options;
}
