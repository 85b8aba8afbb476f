/*
 * Finds servers by connecting to their sockets and exchanges newline-ended lines with them. The
 * search functions open a channel only to learn who answers and drop it again; a BoardClient opens
 * its own and keeps it. Its Send and Watch write one line each, while Read gathers incoming bytes
 * in a buffer and emits a signal for each complete line it can decode. When the connection is
 * lost, channel and buffer are cleared before Disconnected is emitted.
 */
#include "core/server/board_client.h"

#include "core/platform/channel_folder.h"
#include "core/platform/local_channel.h"
#include "core/server/board_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <algorithm>

namespace {
// A result line is far shorter; a server that sends more without a line end is not one.
constexpr qsizetype LongestResultLine = 1 << 20;
// A request line fits a fresh connection's buffer; a server that takes none of it for this long
// is not serving.
constexpr int SendTimeoutMs = 5000;

QString RefusedAdvice(const QString& what, const QString& path) {
    return QStringLiteral("%1 at %2, but this user may not use it: join the socket's group "
                          "(zavo for the service), or run as the monitor's user")
        .arg(what, path);
}
} // namespace

// Tries the candidates in the order of folders and names and returns at the first that accepts or
// refuses this user. Any other failure, such as a socket nobody listens on, moves on to the next;
// with none left the state stays None.
FoundServer FindServer(const QString& port) {
    FoundServer found;
    for (const QString& folder : BoardSocketSearchFolders())
        for (const QString& name : BoardSocketNames(port, folder)) {
            const QString path = ChannelPath(folder, name);
            if (!IsLocalChannel(path))
                continue;
            ChannelFailure failure;
            const std::unique_ptr<LocalChannel> channel = ConnectLocalChannel(path, &failure);
            if (channel) {
                found.state = FoundServer::State::Found;
                found.path = path;
                found.process = channel->PeerProcess().value_or(0);
                return found;
            }
            if (failure.kind == ChannelFailure::Kind::NotAllowed) {
                found.state = FoundServer::State::Refused;
                found.path = path;
                found.error = RefusedAdvice(QStringLiteral("a monitor serves %1").arg(port), path);
                return found;
            }
        }
    return found;
}

FoundServer ServerAt(const QString& path) {
    FoundServer found;
    found.path = path;
    ChannelFailure failure;
    const std::unique_ptr<LocalChannel> channel = ConnectLocalChannel(path, &failure);
    if (!channel) {
        if (failure.kind == ChannelFailure::Kind::NotAllowed) {
            // Most often the socket's folder is another user's, which hides what is inside.
            found.state = FoundServer::State::Refused;
            found.error = QStringLiteral("cannot reach the server at %1: %2; the socket or its "
                                         "folder belongs to another user: run as that user, or "
                                         "have the monitor give the socket to a group of yours "
                                         "(--socket-group, in a service's runtime folder)")
                              .arg(path, failure.message);
        } else {
            // The state stays None here, so the filled error is what tells the caller why.
            found.error =
                QStringLiteral("cannot reach the server at %1: %2").arg(path, failure.message);
        }
        return found;
    }
    found.state = FoundServer::State::Found;
    found.process = channel->PeerProcess().value_or(0);
    return found;
}

namespace {
// The hello of the server on `channel`, within `timeoutMs`.
std::optional<WatchEvent> AskHello(LocalChannel& channel, int timeoutMs) {
    if (!channel.WriteAll(WatchRequestLine(), timeoutMs))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    QByteArray in;
    while (!in.contains('\n') && in.size() < 4096) {
        // The waits share one budget: of 500 ms with 120 gone, the next may take 380.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !channel.WaitReadable(int(left)))
            return std::nullopt;
        char buffer[1024];
        LocalChannel::ReadEnd end;
        const qint64 got = channel.Read(buffer, sizeof(buffer), &end);
        // Zero bytes with nothing to read yet is not the end: the loop waits again.
        if (got == 0 && end != LocalChannel::ReadEnd::Nothing)
            return std::nullopt;
        in.append(buffer, got);
    }
    const std::optional<WatchEvent> hello = DecodeWatchEvent(in.left(in.indexOf('\n')));
    if (!hello || hello->kind != WatchEvent::Kind::Hello)
        return std::nullopt;
    return hello;
}
} // namespace

QList<ServedBoard> FindServedBoards(int timeoutMs) {
    QList<ServedBoard> boards;
    for (const QString& folder : BoardSocketSearchFolders()) {
        for (const QString& name : LocalChannelsIn(folder)) {
            const QString path = ChannelPath(folder, name);
            ChannelFailure failure;
            const std::unique_ptr<LocalChannel> channel = ConnectLocalChannel(path, &failure);
            if (!channel)
                continue;
            // This process's own server cannot answer while it waits here.
            if (channel->PeerProcess() == QCoreApplication::applicationPid())
                continue;
            const std::optional<WatchEvent> hello = AskHello(*channel, timeoutMs);
            if (!hello)
                continue;
            // A socket whose name is not among those its port would have in this folder cannot be
            // found by port, so its path becomes the name.
            const QString chosenBy =
                BoardSocketNames(hello->port, folder).contains(name) ? hello->port : path;
            const bool listed =
                std::any_of(boards.begin(), boards.end(),
                            [&](const ServedBoard& b) { return b.name == chosenBy; });
            if (!listed)
                boards.append({path, chosenBy, *hello});
        }
    }
    return boards;
}

BoardClient::BoardClient(QObject* parent) : QObject(parent) {}

BoardClient::~BoardClient() {
    Disconnect();
}

bool BoardClient::Connect(const QString& path, QString* error) {
    // The old connection goes first, so a failed attempt leaves the client unconnected.
    Disconnect();
    ChannelFailure failure;
    std::unique_ptr<LocalChannel> connected = ConnectLocalChannel(path, &failure);
    if (!connected) {
        *error = failure.message;
        return false;
    }
    // The parent owns the channel from here on, though Disconnect may delete it earlier.
    channel = connected.release();
    channel->setParent(this);
    connect(channel, &LocalChannel::Readable, this, &BoardClient::Read);
    channel->NotifyReadable(true);
    return true;
}

void BoardClient::Disconnect() {
    delete std::exchange(channel, nullptr);
    // Otherwise half a line from the old connection would be joined to the first line of the next.
    in.clear();
}

bool BoardClient::Send(const BoardRequest& request) {
    // Compact JSON holds no raw line break, so the one added marks the end of the request.
    return SendLine(QJsonDocument(BoardRequestObject(request)).toJson(QJsonDocument::Compact) +
                    '\n');
}

bool BoardClient::Watch() {
    return SendLine(WatchRequestLine());
}

bool BoardClient::SendLine(const QByteArray& line) {
    return channel && channel->WriteAll(line, SendTimeoutMs);
}

void BoardClient::Read() {
    char buffer[16384];
    LocalChannel::ReadEnd end = LocalChannel::ReadEnd::Nothing;
    const qint64 got = channel->Read(buffer, sizeof(buffer), &end);
    if (got == 0 && end == LocalChannel::ReadEnd::Nothing)
        return;
    if (got == 0) {
        // Disconnecting before the signal lets a slot see the client as unconnected and connect
        // anew.
        Disconnect();
        Q_EMIT Disconnected();
        return;
    }
    in.append(buffer, got);
    qsizetype lineEnd;
    while ((lineEnd = in.indexOf('\n')) >= 0) {
        const QByteArray line = in.left(lineEnd);
        // The line is taken out before any signal, since a slot may call Disconnect and clear the
        // buffer.
        in.remove(0, lineEnd + 1);
        // The text search spares most results the event decoder. A line with that text that is no
        // event is still tried as a result, and one that is neither is dropped.
        if (const std::optional<WatchEvent> event =
                line.contains("\"watch\"") ? DecodeWatchEvent(line) : std::nullopt)
            Q_EMIT WatchEventReceived(*event);
        else if (const std::optional<BoardResult> result = DecodeBoardResult(line))
            Q_EMIT ResultReceived(*result);
        if (!channel)
            return; // a slot disconnected
    }
    // Whole lines are gone by now, so only an unfinished one counts towards the 1,048,576 bytes.
    if (in.size() > LongestResultLine) {
        Disconnect();
        Q_EMIT Disconnected();
    }
}
