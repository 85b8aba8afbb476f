/*
 * Builds the MQTT topics of one board and the names that go into them. The board's own topics all
 * come from BoardTopic, so their layout is set in one place. A default id is made in steps: the
 * port name is traced to a stable name, reduced to characters allowed in a topic, then joined to
 * the host name. The topic builders check nothing themselves and rely on options that were checked
 * before.
 */
#include "mqtt/mqtt_topics.h"

#include "core/platform/serial_device.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Compares with the ASCII ranges because QChar's own letter test would also accept letters such as
// 'é'.
bool IsLetterOrDigit(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool IsTopicSafe(QChar c) {
    return IsLetterOrDigit(c) || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// Home Assistant takes only letters, digits, '_' and '-' in a discovery topic's levels.
QString SafeCharacters(const QString& text) {
    // Different texts can end up the same: "a.b" and "a_b" both give "a_b". CheckTopicId therefore
    // refuses a bad character in a given id instead of replacing it.
    QString safe;
    for (QChar c : text)
        safe.append(IsTopicSafe(c) ? c : QLatin1Char('_'));
    return safe;
}

} // namespace

QString BoardTopic(const MqttOptions& options, const QString& leaf) {
    // The three values go into one arg() call, so a "%2" inside the base topic stays as it is.
    return QStringLiteral("%1/%2/%3").arg(options.baseTopic, options.id, leaf);
}

QString StateTopic(const MqttOptions& options) {
    return BoardTopic(options, QStringLiteral("state"));
}

QString AvailabilityTopic(const MqttOptions& options) {
    return BoardTopic(options, QStringLiteral("availability"));
}

QString BoardAvailabilityTopic(const MqttOptions& options) {
    return BoardTopic(options, QStringLiteral("board"));
}

QString SetTopic(const MqttOptions& options) {
    return BoardTopic(options, QStringLiteral("set"));
}

QString ResultTopic(const MqttOptions& options) {
    return BoardTopic(options, QStringLiteral("result"));
}

QString HomeAssistantStatusTopic(const MqttOptions& options) {
    return options.discoveryPrefix + QStringLiteral("/status");
}

QString DiscoveryNode(const MqttOptions& options) {
    // Written so that no two base topics give the same text and '-' ends it, whatever the id.
    QString node;
    // Works on UTF-8 bytes, each written with exactly two digits: 'é' becomes "_C3_A9". '_' itself
    // becomes "_5F", so a literal underscore cannot be taken for the start of a code.
    for (const char byte : options.baseTopic.toUtf8()) {
        if (IsLetterOrDigit(QLatin1Char(byte)))
            node.append(QLatin1Char(byte));
        else
            node.append(
                QStringLiteral("_%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper());
    }
    return node + QLatin1Char('-') + options.id;
}

QString StablePortName(const QString& portName, const QString& byIdFolder) {
    // absolutePath() follows no link, so a link whose target is missing still counts as inside
    // this folder.
    const QDir links(byIdFolder);
    const QString given = IsPortPath(portName) ? PortDevice(portName) : portName;
    // A name in the folder is already the stable one, even when its device is away.
    if (QFileInfo(given).absolutePath() == links.absolutePath())
        return QFileInfo(given).fileName();
    const QString device = ResolvedPortDevice(portName);
    const QString link = StableLinkName(device, byIdFolder);
    return link.isEmpty() ? device : link;
}

QString TopicSafeId(const QString& portName) {
    QString name = portName;
    if (name.startsWith(QStringLiteral("/dev/")))
        name = name.mid(5);
    // A path outside /dev loses its leading slash here: "/tmp/port" gives "tmp_port", not
    // "_tmp_port".
    while (name.startsWith(QLatin1Char('/')))
        name = name.mid(1);
    const QString safe = SafeCharacters(name);
    return safe.isEmpty() ? QStringLiteral("zavo") : safe;
}

QString DefaultId(const QString& hostName, const QString& portName, const QString& byIdFolder) {
    // A host name such as ".local" has nothing before its first dot and leaves this empty. The id
    // is then the port's part alone, which TopicSafeId never returns empty.
    const QString host = SafeCharacters(hostName.section(QLatin1Char('.'), 0, 0));
    const QString port = TopicSafeId(StablePortName(portName, byIdFolder));
    return host.isEmpty() ? port : host + QLatin1Char('-') + port;
}

QString CheckTopicId(const QString& id) {
    if (id.isEmpty())
        return QStringLiteral("--id must not be empty");
    // Stops at the first bad character. A control character is shown by its code, a tab as \x09,
    // since it would not be visible in the message.
    for (QChar c : id)
        if (!IsTopicSafe(c))
            return QStringLiteral("--id takes letters A to Z and a to z, digits, '_' and '-' "
                                  "only, so that two ids never meet in one topic or unique_id: "
                                  "\"%1\" holds '%2'")
                .arg(id, c.category() == QChar::Other_Control
                             ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                             : QString(c));
    return {};
}
