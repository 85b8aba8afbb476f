#include "core/server/board_server.h"

#include "core/link/board_session.h"
#include "core/server/board_socket.h"
#include "core/service/local_board.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr int AcceptRetryMs = 200;
constexpr int IdleCheckMs = 1000;
constexpr qsizetype ReadChunk = 64 * 1024;

qint64 Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A live server at `path`: its process (0 when the system does not say); nullopt when nobody
// answers there.
std::optional<qint64> LiveServer(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    const sockaddr_un address = SocketAddress(path);
    std::optional<qint64> pid;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        pid = SocketPeerProcess(fd).value_or(0);
    ::close(fd);
    return pid;
}

// Only the server's user, or its group as well, may reach the board through the socket.
bool GiveToGroup(const QString& path, const QString& group, QString* error) {
    const QByteArray name = group.toLocal8Bit();
    const struct group* entry = ::getgrnam(name.constData());
    if (!entry) {
        *error = QStringLiteral("--socket-group: there is no group %1").arg(group);
        return false;
    }
    const QByteArray file = QFile::encodeName(path);
    if (::chown(file.constData(), uid_t(-1), entry->gr_gid) != 0 ||
        ::chmod(file.constData(), 0660) != 0) {
        *error =
            QStringLiteral("cannot give %1 to the group %2: %3").arg(path, group, ErrorText(errno));
        return false;
    }
    return true;
}

QByteArray RefusalLine(const QString& message, const QJsonValue& id = {}) {
    return EncodeBoardResult(RefusedResult(message, ExitBoard, id));
}
} // namespace

int BoardServer::ConnectionLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MostConnections;
    return int(std::clamp<rlim_t>(
        limit.rlim_cur > SpareDescriptors ? limit.rlim_cur - SpareDescriptors : 1, 1,
        MostConnections));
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
    connect(acceptRetry, &QTimer::timeout, this, [this] {
        for (auto& listener : listeners)
            if (listener->notifier)
                listener->notifier->setEnabled(true);
    });
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The watch stream is the owner's board put on the wire.
    connect(new LocalBoard(service, this), &Board::EventOccurred, this, &BoardServer::Broadcast);
}

BoardServer::~BoardServer() {
    StopListening();
    while (!connections.empty())
        CloseConnection(connections.begin()->first);
    if (spare >= 0)
        ::close(spare);
}

bool BoardServer::Listen(const QString& path, const QString& portName, const QString& group,
                         QString* error) {
    const QByteArray file = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(file.constData(), &info) == 0) {
        if (const std::optional<qint64> pid = LiveServer(path)) {
            *error = QStringLiteral("%1 is already served by process %2")
                         .arg(portName, *pid ? QString::number(*pid) : QStringLiteral("unknown"));
            return false;
        }
        // Nobody answers: a server that ended without removing it.
        if (S_ISSOCK(info.st_mode))
            ::unlink(file.constData());
    }
    if (file.size() > LongestSocketPath()) {
        *error = QStringLiteral("cannot listen on %1: the path is too long").arg(path);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, ErrorText(errno));
        return false;
    }
    const sockaddr_un address = SocketAddress(path);
    // Created owner-only: no moment in which another user could connect.
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(mask);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(path, ErrorText(bound != 0 ? bindError : errno));
        ::close(fd);
        return false;
    }
    if (!group.isEmpty() && !GiveToGroup(path, group, error)) {
        ::close(fd);
        ::unlink(file.constData());
        return false;
    }
    auto listener = std::make_unique<Listener>();
    listener->fd = fd;
    listener->path = path;
    listener->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    Listener* raw = listener.get();
    connect(listener->notifier, &QSocketNotifier::activated, this, [this, raw] { Accept(raw); });
    listeners.push_back(std::move(listener));
    return true;
}

void BoardServer::StopListening() {
    for (auto& listener : listeners) {
        delete listener->notifier;
        ::close(listener->fd);
        ::unlink(QFile::encodeName(listener->path).constData());
    }
    listeners.clear();
}

void BoardServer::SetTrouble(const QString& message) {
    if (message.isEmpty()) {
        if (std::exchange(troubled, false))
            Q_EMIT TroubleOver();
        return;
    }
    if (!std::exchange(troubled, true))
        Q_EMIT Trouble(message);
}

void BoardServer::Accept(Listener* listener) {
    for (;;) {
        const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                return;
            if ((error == EMFILE || error == ENFILE) && spare >= 0) {
                // The spare descriptor lets the waiting client hear why, instead of waiting.
                ::close(spare);
                spare = -1;
                const int late = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (late >= 0)
                    Refuse(late, QStringLiteral("the server has no descriptors left: too many "
                                                "connections; try again later"));
                spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            SetTrouble(QStringLiteral("cannot accept a connection on %1: %2")
                           .arg(listener->path, ErrorText(error)));
            // Listening goes on: the next try comes shortly, not in a busy loop.
            listener->notifier->setEnabled(false);
            acceptRetry->start();
            return;
        }
        if (spare < 0)
            spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        SetTrouble({});
        if (int(connections.size()) >= ConnectionLimit()) {
            Refuse(fd, QStringLiteral("too many connections (%1); try again later")
                           .arg(ConnectionLimit()));
            continue;
        }
        Connection& connection = connections[fd];
        connection.fd = fd;
        if (!service) {
            Refuse(fd, QStringLiteral("the server is stopping"));
            continue;
        }
        connection.client = service->AddClient(Transport::Local);
        connection.lastActive = Now();
        connection.reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(connection.reader, &QSocketNotifier::activated, this, [this, fd] { ReadFrom(fd); });
        connection.writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connection.writer->setEnabled(false);
        connect(connection.writer, &QSocketNotifier::activated, this, [this, fd] { WriteOut(fd); });
        slotBase[fd] = 0;
    }
}

void BoardServer::Refuse(int fd, const QString& message) {
    const QByteArray line = RefusalLine(message);
    // Best effort: a fresh socket's buffer takes one short line.
    [[maybe_unused]] const ssize_t written =
        ::send(fd, line.constData(), size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

void BoardServer::ReadFrom(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    char buffer[ReadChunk];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        CloseConnection(fd);
        return;
    }
    if (got == 0) {
        // Half-closed or gone: what was asked is still answered.
        connection.readClosed = true;
        connection.reader->setEnabled(false);
        CloseIfDone(connection);
        return;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < got; ++i) {
        if (buffer[i] != '\n')
            continue;
        if (connection.skipping) {
            connection.skipping = false;
        } else {
            connection.in.append(buffer + start, i - start);
            const QByteArray line = std::exchange(connection.in, QByteArray());
            HandleLine(connection, line);
            // The connection may have been dropped while it was answered.
            if (connections.find(fd) == connections.end())
                return;
        }
        start = i + 1;
    }
    if (!connection.skipping)
        connection.in.append(buffer + start, got - start);
    if (connection.in.size() > LongestBoardRequest) {
        // Refused now, in its place among the answers; the rest of the line is dropped.
        connection.in.clear();
        connection.skipping = true;
        const size_t slot = slotBase[fd] + connection.slots.size();
        connection.slots.emplace_back();
        Answer(fd, slot,
               EncodeBoardResult(RefusedResult(
                   QStringLiteral("the request is longer than %1 bytes").arg(LongestBoardRequest),
                   ExitUsage)));
    }
}

void BoardServer::HandleLine(Connection& connection, const QByteArray& raw) {
    QByteArray line = raw;
    while (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return;
    connection.lastActive = Now();
    const int fd = connection.fd;
    if (line.contains("watch") && IsWatchRequest(line)) {
        StartWatch(connection);
        return;
    }
    const size_t slot = slotBase[fd] + connection.slots.size();
    connection.slots.emplace_back();
    QString error;
    QJsonValue id;
    const std::optional<BoardRequest> request =
        ParseBoardRequest(line, RequestSource::Socket, &error, &id);
    if (request && !service)
        error = QStringLiteral("the server is stopping");
    if (!request || !service) {
        Answer(fd, slot, EncodeBoardResult(RefusedResult(error, ExitUsage, id)));
        return;
    }
    service->Submit(connection.client, *request, [this, fd, slot](const BoardResult& result) {
        Answer(fd, slot, EncodeBoardResult(result));
    });
}

void BoardServer::Answer(int fd, size_t slot, const QByteArray& line) {
    auto found = connections.find(fd);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    const size_t index = slot - slotBase[fd];
    if (index >= connection.slots.size())
        return;
    connection.slots[index] = line;
    Flush(connection);
}

void BoardServer::Flush(Connection& connection) {
    const int fd = connection.fd;
    // Answers go out in the order their requests came.
    while (!connection.slots.empty() && connection.slots.front()) {
        connection.out += *connection.slots.front();
        connection.slots.pop_front();
        ++slotBase[fd];
    }
    if (connection.out.size() > MostUnreadBytes) {
        // A client that does not read its answers costs the server nothing more.
        CloseConnection(fd);
        return;
    }
    WriteOut(fd);
}

void BoardServer::WriteOut(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end())
        return;
    Connection& connection = found->second;
    while (!connection.out.isEmpty()) {
        const ssize_t sent = ::send(fd, connection.out.constData(), size_t(connection.out.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                connection.writer->setEnabled(true);
                return;
            }
            if (errno == EINTR)
                continue;
            CloseConnection(fd);
            return;
        }
        connection.out.remove(0, sent);
        connection.lastActive = Now();
    }
    connection.writer->setEnabled(false);
    CloseIfDone(connection);
}

void BoardServer::CloseIfDone(Connection& connection) {
    // A watcher may half-close and go on reading; one that is gone fails the next write.
    if (connection.watching)
        return;
    if (connection.readClosed && connection.slots.empty() && connection.out.isEmpty())
        CloseConnection(connection.fd);
}

void BoardServer::CloseConnection(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end())
        return;
    Connection connection = std::move(found->second);
    connections.erase(found);
    slotBase.erase(fd);
    if (connection.watching)
        --watchers;
    delete connection.reader;
    delete connection.writer;
    ::close(fd);
    if (service)
        service->RemoveClient(connection.client);
}

void BoardServer::CheckIdle() {
    const qint64 now = Now();
    std::vector<int> idle;
    for (const auto& [fd, connection] : connections)
        if (!connection.watching && connection.slots.empty() && connection.out.isEmpty() &&
            now - connection.lastActive >= IdleTimeoutMs)
            idle.push_back(fd);
    for (int fd : idle)
        CloseConnection(fd);
}

void BoardServer::StartWatch(Connection& connection) {
    if (connection.watching)
        return;
    connection.watching = true;
    ++watchers;
    WatchEvent hello;
    hello.kind = WatchEvent::Kind::Hello;
    hello.server = description;
    hello.process = qint64(::getpid());
    if (service) {
        const BoardSession* session = service->Session();
        hello.port = session->PortName();
        hello.open = session->IsOpen();
        hello.waiting = session->IsWaitingForPort();
    }
    connection.out += EncodeWatchEvent(hello);
    Flush(connection);
}

void BoardServer::Broadcast(const WatchEvent& event) {
    if (watchers == 0)
        return;
    const QByteArray line = EncodeWatchEvent(event);
    std::vector<int> watching;
    for (const auto& [fd, connection] : connections)
        if (connection.watching)
            watching.push_back(fd);
    for (int fd : watching) {
        auto found = connections.find(fd);
        if (found == connections.end())
            continue;
        found->second.out += line;
        Flush(found->second);
    }
}
