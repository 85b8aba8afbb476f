#include "core/server/board_client.h"

#include "core/server/board_socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A result line is far shorter; a server that sends more without a line end is not one.
constexpr qsizetype LongestResultLine = 1 << 20;

// Connects a blocking Unix socket to `path`; the descriptor, or -1 with errno set.
int ConnectTo(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (name.size() > LongestSocketPath()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un address = SocketAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
} // namespace

FoundServer FindServer(const QString& port) {
    FoundServer found;
    for (const QString& folder : BoardSocketSearchFolders())
        for (const QString& name : BoardSocketNames(port, folder)) {
            const QString path = folder + QLatin1Char('/') + name;
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
                continue;
            const int fd = ConnectTo(path);
            if (fd >= 0) {
                found.state = FoundServer::State::Found;
                found.path = path;
                found.process = SocketPeerProcess(fd).value_or(0);
                ::close(fd);
                return found;
            }
            if (errno == EACCES || errno == EPERM) {
                found.state = FoundServer::State::Refused;
                found.path = path;
                found.error =
                    QStringLiteral("a monitor serves %1 at %2, but this user may not use it: join "
                                   "the socket's group (zavo for the service), or run as the "
                                   "monitor's user")
                        .arg(port, path);
                return found;
            }
        }
    return found;
}

FoundServer ServerAt(const QString& path) {
    FoundServer found;
    found.path = path;
    const int fd = ConnectTo(path);
    if (fd < 0) {
        found.error = QStringLiteral("cannot reach the server at %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return found;
    }
    found.state = FoundServer::State::Found;
    found.process = SocketPeerProcess(fd).value_or(0);
    ::close(fd);
    return found;
}

namespace {
// The hello of the server at `fd`, within `timeoutMs`.
std::optional<WatchEvent> AskHello(int fd, int timeoutMs) {
    const QByteArray request = WatchRequestLine();
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    QByteArray in;
    while (!in.contains('\n') && in.size() < 4096) {
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0)
            return std::nullopt;
        char buffer[1024];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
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
        const QStringList names = QDir(folder).entryList(QDir::System | QDir::Files, QDir::Name);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
                continue;
            const int fd = ConnectTo(path);
            if (fd < 0)
                continue;
            // This process's own server cannot answer while it waits here.
            if (SocketPeerProcess(fd) == qint64(::getpid())) {
                ::close(fd);
                continue;
            }
            const std::optional<WatchEvent> hello = AskHello(fd, timeoutMs);
            ::close(fd);
            if (!hello)
                continue;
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
    Disconnect();
    fd = ConnectTo(path);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(reader, &QSocketNotifier::activated, this, &BoardClient::Read);
    return true;
}

void BoardClient::Disconnect() {
    if (fd < 0)
        return;
    delete std::exchange(reader, nullptr);
    ::close(std::exchange(fd, -1));
    in.clear();
}

bool BoardClient::Send(const BoardRequest& request) {
    return SendLine(QJsonDocument(BoardRequestObject(request)).toJson(QJsonDocument::Compact) +
                    '\n');
}

bool BoardClient::Watch() {
    return SendLine(WatchRequestLine());
}

bool BoardClient::SendLine(const QByteArray& line) {
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t sent =
            ::send(fd, line.constData() + done, size_t(line.size() - done), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += sent;
    }
    return true;
}

void BoardClient::Read() {
    char buffer[16384];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        Disconnect();
        Q_EMIT Disconnected();
        return;
    }
    in.append(buffer, got);
    qsizetype end;
    while ((end = in.indexOf('\n')) >= 0) {
        const QByteArray line = in.left(end);
        in.remove(0, end + 1);
        if (const std::optional<WatchEvent> event =
                line.contains("\"watch\"") ? DecodeWatchEvent(line) : std::nullopt)
            Q_EMIT WatchEventReceived(*event);
        else if (const std::optional<BoardResult> result = DecodeBoardResult(line))
            Q_EMIT ResultReceived(*result);
        if (fd < 0)
            return; // a slot disconnected
    }
    if (in.size() > LongestResultLine) {
        Disconnect();
        Q_EMIT Disconnected();
    }
}
