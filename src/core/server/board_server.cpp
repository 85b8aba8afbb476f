/*
 * Carries lines between local socket clients and the board service. An accepted channel gets an
 * id, its bytes are gathered into lines, each request takes a slot, and the service's result fills
 * that slot through a callback. Filled slots move from the front into the output buffer, which is
 * written as far as the channel takes it; watch events go straight into the same buffer. A step
 * that writes can end with the connection closed and erased, so callbacks hold ids instead of
 * references, and code that goes on after a write looks the id up again.
 */
#include "core/server/board_server.h"

#include "core/link/board_session.h"
#include "core/platform/channel_folder.h"
#include "core/platform/descriptor_limit.h"
#include "core/platform/local_channel.h"
#include "core/platform/socket_group.h"
#include "core/server/board_socket.h"
#include "core/service/local_board.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {
constexpr int AcceptRetryMs = 200;
constexpr int IdleCheckMs = 1000;
constexpr qsizetype ReadChunk = 64 * 1024;

// Milliseconds on the steady clock, so a change of the system's date neither drops connections as
// idle nor keeps them. Only differences between two values mean anything.
qint64 Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// For refusals made before a request was read: they carry ExitBoard, while faults in the request
// itself are answered with ExitUsage.
QByteArray RefusalLine(const QString& message, const QJsonValue& id = {}) {
    return EncodeBoardResult(RefusedResult(message, ExitBoard, id));
}
} // namespace

// An unknown descriptor limit gives MostConnections. Otherwise the spare ones are taken off and
// the rest is clamped: 256 gives 224, 4096 gives 4064 and so 1024, and 20 still gives 1, so that
// one client can be served.
int BoardServer::ConnectionLimit() {
    const std::optional<int> limit = DescriptorLimit();
    if (!limit)
        return MostConnections;
    return std::clamp(*limit > SpareDescriptors ? *limit - SpareDescriptors : 1, 1,
                      MostConnections);
}

BoardServer::BoardServer(BoardService* service, QObject* parent)
    : QObject(parent), service(service), idleCheck(new QTimer(this)),
      acceptRetry(new QTimer(this)) {
    // A service that ends first (siblings of one window) is no longer told of clients leaving.
    connect(service, &QObject::destroyed, this, [this] { this->service = nullptr; });
    idleCheck->setInterval(IdleCheckMs);
    connect(idleCheck, &QTimer::timeout, this, &BoardServer::CheckIdle);
    idleCheck->start();
    acceptRetry->setSingleShot(true);
    acceptRetry->setInterval(AcceptRetryMs);
    // Turns on again what Accept turned off after a failure. The list is read when the timer
    // fires, so listeners deleted by StopListening in the meantime are not touched.
    connect(acceptRetry, &QTimer::timeout, this, [this] {
        for (LocalChannelListener* listener : listeners)
            listener->NotifyPending(true);
    });
    // The watch stream is the owner's board put on the wire.
    connect(new LocalBoard(service, this), &Board::EventOccurred, this, &BoardServer::Broadcast);
}

// CloseConnection erases the entry it is given, so the loop takes the first one anew each time
// instead of walking the map.
BoardServer::~BoardServer() {
    StopListening();
    while (!connections.empty())
        CloseConnection(connections.begin()->first);
}

bool BoardServer::Listen(const QString& path, const QString& portName, const QString& group,
                         QString* error) {
    alreadyServed = false;
    auto* listener = new LocalChannelListener(this);
    qint64 servedBy = 0;
    QString reason;
    bool groupRefused = false;
    // Handed to the listener to run on the socket file. The flag tells a refusal by the group step
    // apart from other failures, because both come back as Failed.
    const auto prepare = [&](const QString& file, QString* failure) {
        if (group.isEmpty() || GiveChannelToGroup(file, group, failure))
            return true;
        groupRefused = true;
        return false;
    };
    switch (listener->Listen(path, &servedBy, &reason, prepare)) {
    case LocalChannelListener::Outcome::Listening:
        break;
    case LocalChannelListener::Outcome::Served:
        delete listener;
        alreadyServed = true;
        *error =
            QStringLiteral("%1 is already served by process %2")
                .arg(portName, servedBy ? QString::number(servedBy) : QStringLiteral("unknown"));
        return false;
    case LocalChannelListener::Outcome::Failed:
        delete listener;
        // A group's refusal says all; the system's reasons are told with the path.
        *error =
            groupRefused ? reason : QStringLiteral("cannot listen on %1: %2").arg(path, reason);
        return false;
    }
    connect(listener, &LocalChannelListener::Pending, this, [this, listener] { Accept(listener); });
    // Only a listener that succeeded is kept; the failing branches have deleted theirs, so a
    // failed call leaves the earlier listeners as they were.
    listeners.push_back(listener);
    return true;
}

bool BoardServer::ServePort(const QString& folder, const QString& port, const QString& group,
                            QString* error) {
    // The first name is the socket itself and decides success. An alias that cannot be made is
    // skipped without an error, and only those made are remembered for removal.
    const QStringList names = BoardSocketNames(port, folder);
    const QString path = ChannelPath(folder, names.front());
    if (!Listen(path, port, group, error))
        return false;
    // The port's other names lead to the one socket. Where the system has no aliases the
    // socket itself is still found by the resolved name.
    for (const QString& name : names.mid(1)) {
        const QString alias = ChannelPath(folder, name);
        if (AliasLocalChannel(path, alias))
            aliases << alias;
    }
    return true;
}

void BoardServer::StopListening() {
    // Both lists are emptied as they are taken, so a second call, such as the destructor's after
    // an explicit stop, finds nothing to do.
    for (const QString& alias : std::exchange(aliases, {}))
        RemoveChannelAlias(alias);
    for (LocalChannelListener* listener : std::exchange(listeners, {}))
        delete listener;
}

// Signals only on a change of state: three failed accepts in a row emit Trouble once, and the next
// success emits TroubleOver once. The flag is shared by the listeners.
void BoardServer::SetTrouble(const QString& message) {
    if (message.isEmpty()) {
        if (std::exchange(troubled, false))
            Q_EMIT TroubleOver();
        return;
    }
    if (!std::exchange(troubled, true))
        Q_EMIT Trouble(message);
}

// Takes connections until none is waiting, since one signal may stand for several. A refused
// client does not end the loop; a failure to accept does, until the retry timer fires.
void BoardServer::Accept(LocalChannelListener* listener) {
    for (;;) {
        LocalChannelListener::AcceptFailure failure;
        QString reason;
        std::unique_ptr<LocalChannel> accepted = listener->Accept(&failure, &reason);
        if (failure == LocalChannelListener::AcceptFailure::NothingWaiting)
            return;
        if (failure != LocalChannelListener::AcceptFailure::None) {
            // A failure may still hand over a channel, which is used to tell the client why before
            // it is closed.
            if (accepted)
                Refuse(accepted.release(), QStringLiteral("the server has no descriptors left: "
                                                          "too many connections; try again later"));
            SetTrouble(QStringLiteral("cannot accept a connection on %1: %2")
                           .arg(listener->Path(), reason));
            // Listening goes on: the next try comes shortly, not in a busy loop.
            listener->NotifyPending(false);
            acceptRetry->start();
            return;
        }
        SetTrouble({});
        LocalChannel* channel = accepted.release();
        channel->setParent(this);
        // Counted before the new connection is added: at a limit of 224, the 225th is the first
        // one refused.
        if (int(connections.size()) >= ConnectionLimit()) {
            Refuse(channel, QStringLiteral("too many connections (%1); try again later")
                                .arg(ConnectionLimit()));
            continue;
        }
        if (!service) {
            Refuse(channel, QStringLiteral("the server is stopping"));
            continue;
        }
        // Ids count up and are not given out again, so a late result or signal for a closed
        // connection cannot reach a newer one.
        const ConnectionId id = nextId++;
        Connection& connection = connections[id];
        connection.id = id;
        connection.channel = channel;
        connection.client = service->AddClient(Transport::Local);
        connection.lastActive = Now();
        connect(channel, &LocalChannel::Readable, this, [this, id] { ReadFrom(id); });
        connect(channel, &LocalChannel::Writable, this, [this, id] { WriteOut(id); });
        channel->NotifyReadable(true);
        slotBase[id] = 0;
    }
}

// Takes ownership of the channel and deletes it. It never enters the connection map, so no client
// is added to the service for it.
void BoardServer::Refuse(LocalChannel* channel, const QString& message) {
    const QByteArray line = RefusalLine(message);
    // Best effort: a fresh connection's buffer takes one short line.
    [[maybe_unused]] const qint64 written = channel->Write(line.constData(), line.size());
    delete channel;
}

void BoardServer::ReadFrom(ConnectionId id) {
    auto found = connections.find(id);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    // A client that closed completely wants no answer: what it sent last is dropped with it,
    // never run (a half-closed one still reads and is answered).
    if (connection.channel->PeerGone()) {
        CloseConnection(id);
        return;
    }
    // One read of at most 64 KiB a call, which may hold part of a line, several lines, or the end
    // of one and the start of another.
    char buffer[ReadChunk];
    LocalChannel::ReadEnd end = LocalChannel::ReadEnd::Nothing;
    const qint64 got = connection.channel->Read(buffer, sizeof(buffer), &end);
    if (got == 0) {
        switch (end) {
        case LocalChannel::ReadEnd::Nothing:
            return;
        case LocalChannel::ReadEnd::HalfClosed:
            // What was asked is still answered.
            connection.readClosed = true;
            connection.channel->NotifyReadable(false);
            // Closes now if nothing is owed. Otherwise WriteOut makes the same check once the last
            // answer has been sent.
            CloseIfDone(connection);
            return;
        case LocalChannel::ReadEnd::Gone:
        case LocalChannel::ReadEnd::Failed:
            CloseConnection(id);
            return;
        }
    }
    // Marks the first byte not yet used. With "ab" kept from before and "c\nde" read, the line is
    // "abc", start becomes 2, and "de" is kept for the next read.
    qsizetype start = 0;
    for (qsizetype i = 0; i < got; ++i) {
        if (buffer[i] != '\n')
            continue;
        // This newline ends the overlong line, which was refused already, so it gets no second
        // answer. Reading goes on normally after it.
        if (connection.skipping) {
            connection.skipping = false;
        } else {
            connection.in.append(buffer + start, i - start);
            // The buffer is emptied before the line is handled, so the next line starts clean and
            // the line outlives a connection closed while it is answered.
            const QByteArray line = std::exchange(connection.in, QByteArray());
            HandleLine(connection, line);
            // The connection may have been dropped while it was answered.
            if (connections.find(id) == connections.end())
                return;
        }
        start = i + 1;
    }
    if (!connection.skipping)
        connection.in.append(buffer + start, got - start);
    // What is left here is an unfinished line, so its size can be judged without waiting for a
    // newline that may not come.
    if (connection.in.size() > LongestBoardRequest) {
        // Refused now, in its place among the answers; the rest of the line is dropped.
        connection.in.clear();
        connection.skipping = true;
        const size_t slot = slotBase[id] + connection.slots.size();
        connection.slots.emplace_back();
        Answer(id, slot,
               EncodeBoardResult(RefusedResult(
                   QStringLiteral("the request is longer than %1 bytes").arg(LongestBoardRequest),
                   ExitUsage)));
    }
}

// Answers one line or passes it to the service. Answering can close the connection, so the
// reference must not be used after Answer, StartWatch or Submit.
void BoardServer::HandleLine(Connection& connection, const QByteArray& raw) {
    QByteArray line = raw;
    while (line.endsWith('\r'))
        line.chop(1);
    // Set for whole lines only: a client sending single bytes without a newline does not put off
    // the idle timeout.
    connection.lastActive = Now();
    const ConnectionId id = connection.id;
    // The plain search comes first so that ordinary requests are not parsed as JSON twice.
    if (line.contains("watch") && IsWatchRequest(line)) {
        StartWatch(connection);
        return;
    }
    // The place is taken before the line is parsed, so a refusal waits its turn too. With a base
    // of 5 and two requests unanswered, this one is slot 7.
    const size_t slot = slotBase[id] + connection.slots.size();
    connection.slots.emplace_back();
    if (line.trimmed().isEmpty()) {
        Answer(id, slot,
               EncodeBoardResult(RefusedResult(QStringLiteral("the request is empty"), ExitUsage)));
        return;
    }
    QString error;
    QJsonValue requestId;
    const std::optional<BoardRequest> request =
        ParseBoardRequest(line, RequestSource::Socket, &error, &requestId);
    if (request && !service)
        error = QStringLiteral("the server is stopping");
    // Refuses both a line that did not parse and a good one that came after the service ended. The
    // request's id goes back with either, as far as the parser found one.
    if (!request || !service) {
        Answer(id, slot, EncodeBoardResult(RefusedResult(error, ExitUsage, requestId)));
        return;
    }
    // The result may come when the connection is gone, so the callback keeps the id and slot
    // number, which Answer checks.
    service->Submit(connection.client, *request, [this, id, slot](const BoardResult& result) {
        Answer(id, slot, EncodeBoardResult(result));
    });
}

void BoardServer::Answer(ConnectionId id, size_t slot, const QByteArray& line) {
    auto found = connections.find(id);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    // Slot 7 with a base of 5 is index 2. A slot already sent lies below the base; the unsigned
    // difference wraps to a huge number and the range check drops it.
    const size_t index = slot - slotBase[id];
    if (index >= connection.slots.size())
        return;
    connection.slots[index] = line;
    Flush(connection);
}

// Stops at the first empty slot. If the second of two requests is answered first, nothing moves;
// when the first is answered, both go out and the base rises by 2. The base must rise with each
// slot removed, or later results land in the wrong place.
void BoardServer::Flush(Connection& connection) {
    const ConnectionId id = connection.id;
    // Answers go out in the order their requests came.
    while (!connection.slots.empty() && connection.slots.front()) {
        connection.out += *connection.slots.front();
        connection.slots.pop_front();
        ++slotBase[id];
    }
    // Measured before writing, with the newly added lines included. The reference is dead after
    // the close.
    if (connection.out.size() > MostUnreadBytes) {
        // A client that does not read its answers costs the server nothing more.
        CloseConnection(id);
        return;
    }
    WriteOut(id);
}

void BoardServer::WriteOut(ConnectionId id) {
    auto found = connections.find(id);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    while (!connection.out.isEmpty()) {
        const qint64 sent =
            connection.channel->Write(connection.out.constData(), connection.out.size());
        if (sent < 0) {
            CloseConnection(id);
            return;
        }
        if (sent == 0) {
            // The channel takes no more for now. The rest stays in the buffer, and the Writable
            // signal calls this method again.
            connection.channel->NotifyWritable(true);
            return;
        }
        connection.out.remove(0, sent);
        // Progress in sending counts as activity, so a client that has just taken a long answer
        // gets the full idle time afterwards.
        connection.lastActive = Now();
    }
    // With nothing left to send, a channel that can take bytes would otherwise keep signalling.
    connection.channel->NotifyWritable(false);
    CloseIfDone(connection);
}

void BoardServer::CloseIfDone(Connection& connection) {
    // A watcher may half-close and go on reading; one that is gone fails the next write.
    if (connection.watching)
        return;
    if (connection.readClosed && connection.slots.empty() && connection.out.isEmpty())
        CloseConnection(connection.id);
}

void BoardServer::CloseConnection(ConnectionId id) {
    auto found = connections.find(id);
    if (found == connections.end())
        return;
    // The entry leaves the maps before the channel is deleted and the service told, so a result
    // arriving during either finds no connection and is ignored.
    Connection connection = std::move(found->second);
    connections.erase(found);
    slotBase.erase(id);
    if (connection.watching)
        --watchers;
    delete connection.channel;
    if (service)
        service->RemoveClient(connection.client);
}

void BoardServer::CheckIdle() {
    const qint64 now = Now();
    // Ids are gathered first because closing erases from the map being walked. With a check each
    // second, an idle connection goes about 15 to 16 seconds after its last activity.
    std::vector<ConnectionId> idle;
    for (const auto& [id, connection] : connections)
        if ((!connection.watching && connection.slots.empty() && connection.out.isEmpty() &&
             now - connection.lastActive >= IdleTimeoutMs) ||
            // A half-closed client that has since closed completely no longer waits.
            (connection.readClosed && connection.channel->PeerGone()))
            idle.push_back(id);
    for (ConnectionId id : idle)
        CloseConnection(id);
}

void BoardServer::StartWatch(Connection& connection) {
    // A second watch is answered with the hello again: the stream itself goes on once.
    if (!std::exchange(connection.watching, true))
        ++watchers;
    WatchEvent hello;
    hello.kind = WatchEvent::Kind::Hello;
    hello.server = description;
    hello.process = QCoreApplication::applicationPid();
    if (service) {
        const BoardSession* session = service->Session();
        hello.port = session->PortName();
        hello.open = session->IsOpen();
        hello.waiting = session->IsWaitingForPort();
    }
    // The hello takes no slot, so it can go out ahead of results still awaited from earlier
    // requests.
    connection.out += EncodeWatchEvent(hello);
    Flush(connection);
}

void BoardServer::Broadcast(const WatchEvent& event) {
    if (watchers == 0)
        return;
    const QByteArray line = EncodeWatchEvent(event);
    // Flush can close a watcher that has too much unread and erase it from the map, so the ids are
    // copied and each is looked up again before use.
    std::vector<ConnectionId> watching;
    for (const auto& [id, connection] : connections)
        if (connection.watching)
            watching.push_back(id);
    for (ConnectionId id : watching) {
        auto found = connections.find(id);
        if (found == connections.end())
            continue;
        found->second.out += line;
        Flush(found->second);
    }
}
