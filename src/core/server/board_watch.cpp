/*
 * Translates watch events to and from JSON, one compact object a line. The server encodes its
 * session's events and recognises the request that starts the stream; a client sends that request
 * and decodes what follows. Both directions read the same name tables, so a name written by one
 * side is understood by the other. What cannot be recognised decodes to nullopt instead of a
 * guessed event.
 */
#include "core/server/board_watch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <array>
#include <utility>

namespace {
// These names are what goes on the wire: changing one breaks peers that use the old name. A new
// kind needs its entry here, or it is encoded with an empty name that decoding rejects.
constexpr std::array<std::pair<WatchEvent::Kind, const char*>, 12> KindNames{{
    {WatchEvent::Kind::Hello, "hello"},
    {WatchEvent::Kind::Opened, "opened"},
    {WatchEvent::Kind::Closed, "closed"},
    {WatchEvent::Kind::Received, "received"},
    {WatchEvent::Kind::Sent, "sent"},
    {WatchEvent::Kind::Frame, "frame"},
    {WatchEvent::Kind::Timeout, "timeout"},
    {WatchEvent::Kind::Poll, "poll"},
    {WatchEvent::Kind::Lost, "lost"},
    {WatchEvent::Kind::Reconnected, "reconnected"},
    {WatchEvent::Kind::CommandCut, "command_cut"},
    {WatchEvent::Kind::Transaction, "transaction"},
}};

// Sent under "kind" in frame events only, beside the event's own name under "watch".
constexpr std::array<std::pair<CheckedFrame::Kind, const char*>, 5> FrameNames{{
    {CheckedFrame::Kind::TooShort, "too_short"},
    {CheckedFrame::Kind::BadChecksum, "bad_checksum"},
    {CheckedFrame::Kind::Status, "status"},
    {CheckedFrame::Kind::Record, "record"},
    {CheckedFrame::Kind::Accepted, "accepted"},
}};

template <typename Kind, size_t N>
QString NameOf(const std::array<std::pair<Kind, const char*>, N>& names, Kind kind) {
    for (const auto& [k, name] : names)
        if (k == kind)
            return QString::fromLatin1(name);
    return {};
}

// The match is exact, including case. A missing JSON field arrives as an empty string, matches no
// entry and gives nullopt.
template <typename Kind, size_t N>
std::optional<Kind> KindOf(const std::array<std::pair<Kind, const char*>, N>& names,
                           const QString& text) {
    for (const auto& [k, name] : names)
        if (text == QLatin1String(name))
            return k;
    return std::nullopt;
}

// Asked by both the encoder and the decoder, so they agree on which events have a "bytes" field.
bool CarriesBytes(WatchEvent::Kind kind) {
    return kind == WatchEvent::Kind::Received || kind == WatchEvent::Kind::Sent ||
           kind == WatchEvent::Kind::Frame;
}
} // namespace

QByteArray EncodeWatchEvent(const WatchEvent& event) {
    QJsonObject object{{QStringLiteral("watch"), NameOf(KindNames, event.kind)}};
    // Raw bytes are not valid JSON text, so they travel as hex: the bytes 01 AF become "01af",
    // twice the length.
    if (CarriesBytes(event.kind))
        object.insert(QStringLiteral("bytes"), QString::fromLatin1(event.bytes.toHex()));
    switch (event.kind) {
    case WatchEvent::Kind::Hello:
        object.insert(QStringLiteral("port"), event.port);
        object.insert(QStringLiteral("server"), event.server);
        object.insert(QStringLiteral("process"), event.process);
        object.insert(QStringLiteral("open"), event.open);
        object.insert(QStringLiteral("waiting"), event.waiting);
        object.insert(QStringLiteral("protocol"), event.protocol);
        break;
    case WatchEvent::Kind::Frame:
        object.insert(QStringLiteral("kind"), NameOf(FrameNames, event.frameKind));
        break;
    case WatchEvent::Kind::Lost:
        object.insert(QStringLiteral("message"), event.message);
        object.insert(QStringLiteral("waiting"), event.waiting);
        break;
    case WatchEvent::Kind::Transaction:
        object.insert(QStringLiteral("running"), event.running);
        break;
    default:
        break;
    }
    // Compact JSON has no line breaks of its own, and those inside strings are escaped, so the
    // newline added here is the only one and marks the end of the event.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Strict about the event's name, lenient about the rest: an absent field, or one of the wrong
// type, becomes an empty string, false or 0.
std::optional<WatchEvent> DecodeWatchEvent(QByteArrayView line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<WatchEvent::Kind> kind =
        KindOf(KindNames, object.value(QStringLiteral("watch")).toString());
    if (!kind)
        return std::nullopt;
    WatchEvent event;
    event.kind = *kind;
    if (CarriesBytes(*kind))
        event.bytes =
            QByteArray::fromHex(object.value(QStringLiteral("bytes")).toString().toLatin1());
    // Read for every kind, without asking which ones carry them; fields the encoder left out
    // simply take those defaults.
    event.port = object.value(QStringLiteral("port")).toString();
    event.server = object.value(QStringLiteral("server")).toString();
    event.process = object.value(QStringLiteral("process")).toInteger();
    event.open = object.value(QStringLiteral("open")).toBool();
    event.waiting = object.value(QStringLiteral("waiting")).toBool();
    event.message = object.value(QStringLiteral("message")).toString();
    event.running = object.value(QStringLiteral("running")).toBool();
    event.protocol = object.value(QStringLiteral("protocol")).toInt();
    // A frame whose kind is unknown is rejected whole, since its bytes could not be classed.
    if (*kind == WatchEvent::Kind::Frame) {
        const std::optional<CheckedFrame::Kind> frame =
            KindOf(FrameNames, object.value(QStringLiteral("kind")).toString());
        if (!frame)
            return std::nullopt;
        event.frameKind = *frame;
    }
    return event;
}

// Taken from the table in its order, so the list cannot differ from what the encoder writes.
QStringList WatchEventNames() {
    QStringList names;
    for (const auto& [kind, name] : KindNames)
        names << QString::fromLatin1(name);
    return names;
}

QStringList WatchFrameKindNames() {
    QStringList names;
    for (const auto& [kind, name] : FrameNames)
        names << QString::fromLatin1(name);
    return names;
}

// Looks only at "request", so other fields beside it do no harm. Broken JSON, an array or a
// request that is not a string gives false.
bool IsWatchRequest(QByteArrayView line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    return document.isObject() &&
           document.object().value(QStringLiteral("request")).toString() == QLatin1String("watch");
}

QByteArray WatchRequestLine() {
    return QByteArrayLiteral("{\"request\":\"watch\"}\n");
}

// An empty server name falls back to the default description, and process 0 is shown as unknown:
// port "ttyUSB0" with neither gives "ttyUSB0 (served by zavo-cli monitor, process unknown)".
QString ServedPortText(const WatchEvent& hello) {
    return QStringLiteral("%1 (served by %2, process %3)")
        .arg(hello.port, hello.server.isEmpty() ? QStringLiteral("zavo-cli monitor") : hello.server,
             hello.process ? QString::number(hello.process) : QStringLiteral("unknown"));
}
