/*
 * Carries local channels over Unix stream sockets. A listener binds a socket file under a folder
 * lock and wraps each accepted connection in a LocalChannel; ConnectLocalChannel builds the same
 * object from the client's side. Readiness reaches both classes through socket notifiers, so their
 * signals need a running event loop. A channel owns its descriptor and closes it when destroyed; a
 * listener owns the socket file and a spare descriptor as well, and Close gives up all of them.
 */
#include "core/platform/local_channel.h"

#include "core/platform/local_channel_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
// Systems without it ignore SIGPIPE process-wide (standard_streams).
#define MSG_NOSIGNAL 0
#endif

namespace {
constexpr qint64 MostLockWaitMs = 5000;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Descriptors are never inherited by programs this one starts, and never block the loop.
bool SetFlags(int fd, bool nonBlocking) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and one
    // bit is changed.
    const int status = ::fcntl(fd, F_GETFL);
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && status >= 0 &&
           ::fcntl(fd, F_SETFL, nonBlocking ? status | O_NONBLOCK : status & ~O_NONBLOCK) == 0;
}

sockaddr_un Address(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed structure and the limit of one byte less than the array keep the path
    // null-terminated. A longer path would be cut to a different name, so callers compare it with
    // LongestChannelPath first.
    std::memcpy(address.sun_path, path.constData(),
                std::min<size_t>(size_t(path.size()), sizeof(address.sun_path) - 1));
    return address;
}

// A connected socket at `path`, blocking; -1 with errno set.
int ConnectTo(const QByteArray& path) {
    if (path.size() > LongestChannelPath()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_un address = Address(path);
    if (!SetFlags(fd, false) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close may overwrite errno, which the caller reads as the reason.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// poll reports a hang-up or an error unasked, so true can also mean that the peer is gone; the
// next read or write tells. A negative timeout becomes 0, because poll would take it as waiting
// without end.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd wait{fd, events, 0};
    int got;
    do
        got = ::poll(&wait, 1, std::max(0, timeoutMs));
    while (got < 0 && errno == EINTR);
    return got > 0;
}

// Held while a listener checks, replaces and binds its path, so that two servers starting at
// once never both pass the check. One lock for the whole folder: listening is rare.
class FolderLock {
public:
    explicit FolderLock(const QString& path) {
        const QByteArray file =
            QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.lock"));
        fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        // The zeroed l_start and l_len mean from the first byte to the end of the file, however
        // long it is.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // A holder takes milliseconds; one that was stopped while holding it is waited for a
        // while only, then the check goes ahead without it.
        QElapsedTimer clock;
        clock.start();
        // F_SETLKW would wait without a time limit, so the non-waiting request is repeated every 5
        // ms, about 1000 times at most.
        while (::fcntl(fd, F_SETLK, &whole) != 0 && clock.elapsed() < MostLockWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closing the descriptor releases the lock. The lock file itself stays: if it were removed,
    // one program could lock the old file while another locks a new one of the same name.
    ~FolderLock() {
        if (fd >= 0)
            ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd = -1;
};

int OpenSpare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
} // namespace

struct LocalChannel::Private {
    int fd = -1;
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
};

LocalChannel::LocalChannel(std::unique_ptr<Private> channel, QObject* parent)
    : QObject(parent), d(std::move(channel)) {
    // A new notifier is enabled, so each is switched off at once, and no signal comes before
    // NotifyReadable or NotifyWritable asks for it. For writing this matters most: a socket is
    // writable nearly all the time, and an enabled notifier would fire on each pass of the loop.
    d->reader = new QSocketNotifier(d->fd, QSocketNotifier::Read, this);
    d->reader->setEnabled(false);
    connect(d->reader, &QSocketNotifier::activated, this, &LocalChannel::Readable);
    d->writer = new QSocketNotifier(d->fd, QSocketNotifier::Write, this);
    d->writer->setEnabled(false);
    connect(d->writer, &QSocketNotifier::activated, this, &LocalChannel::Writable);
}

LocalChannel::~LocalChannel() {
    // A notifier must never outlive its descriptor.
    delete d->reader;
    delete d->writer;
    ::close(d->fd);
}

qint64 LocalChannel::Read(char* buffer, qint64 size, ReadEnd* end) {
    for (;;) {
        const ssize_t got = ::recv(d->fd, buffer, size_t(size), MSG_DONTWAIT);
        if (got > 0)
            return got;
        // Zero is the end of the stream; bytes sent before it were returned by earlier calls. It
        // looks the same for a shut sending side and a full close, so PeerGone decides between
        // them.
        if (got == 0) {
            *end = PeerGone() ? ReadEnd::Gone : ReadEnd::HalfClosed;
        } else if (errno == EINTR) {
            continue;
        } else {
            *end = errno == EAGAIN || errno == EWOULDBLOCK ? ReadEnd::Nothing : ReadEnd::Failed;
        }
        return 0;
    }
}

qint64 LocalChannel::Write(const char* data, qint64 size) {
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE and -1 is returned.
        const ssize_t sent = ::send(d->fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool LocalChannel::PeerGone() const {
    // A Unix socket whose peer closed completely hangs up; a half-closed one does not.
    pollfd state{d->fd, POLLIN, 0};
    // A zero timeout makes this a look at the present state. POLLIN in the answer is disregarded,
    // so waiting bytes do not count as a departure.
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

void LocalChannel::NotifyReadable(bool on) {
    d->reader->setEnabled(on);
}

void LocalChannel::NotifyWritable(bool on) {
    d->writer->setEnabled(on);
}

std::optional<qint64> LocalChannel::PeerProcess() const {
    return SocketPeerProcess(d->fd);
}

// The timeout covers the whole call: of 1000 ms with 300 gone, the next wait lasts up to 700, and
// after 1200 the subtraction gives 0, not a negative number. After a failure, part of the data may
// already have been sent.
bool LocalChannel::WriteAll(QByteArrayView data, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!data.isEmpty()) {
        const qint64 sent = Write(data.data(), data.size());
        if (sent < 0)
            return false;
        data = data.sliced(sent);
        if (!data.isEmpty() &&
            !WaitFor(d->fd, POLLOUT, int(timeoutMs - std::min<qint64>(clock.elapsed(), timeoutMs))))
            return false;
    }
    return true;
}

bool LocalChannel::WaitReadable(int timeoutMs) {
    return WaitFor(d->fd, POLLIN, timeoutMs);
}

std::unique_ptr<LocalChannel> ConnectLocalChannel(const QString& path, ChannelFailure* failure) {
    const int fd = ConnectTo(QFile::encodeName(path));
    if (fd < 0) {
        // Saved before the text is made, since building it may change errno.
        const int error = errno;
        failure->message = ErrorText(error);
        // ENOENT is a missing path, ECONNREFUSED a socket file that no server listens on any more.
        failure->kind = error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK
                            ? ChannelFailure::Kind::NotThere
                        : error == EACCES || error == EPERM ? ChannelFailure::Kind::NotAllowed
                                                            : ChannelFailure::Kind::Other;
        return nullptr;
    }
    // The connect itself was made blocking; from here on the descriptor belongs to the event loop.
    SetFlags(fd, true);
    auto channel = std::make_unique<LocalChannel::Private>();
    channel->fd = fd;
    *failure = {};
    return std::make_unique<LocalChannel>(std::move(channel));
}

struct LocalChannelListener::Private {
    // -1 means not listening; Close and Accept both test for it.
    int fd = -1;
    QString path;
    QSocketNotifier* notifier = nullptr;
    int spare = -1; // kept to refuse a client politely when no descriptor is left
};

LocalChannelListener::LocalChannelListener(QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {}

LocalChannelListener::~LocalChannelListener() {
    Close();
}

LocalChannelListener::Outcome
LocalChannelListener::Listen(const QString& path, qint64* servedBy, QString* error,
                             const std::function<bool(const QString&, QString*)>& prepare) {
    // An earlier listen must end before the check below, which would otherwise connect to this
    // object's own socket and report Served.
    Close();
    const QByteArray file = QFile::encodeName(path);
    if (file.size() > LongestChannelPath()) {
        *error = QStringLiteral("the path is too long");
        return Outcome::Failed;
    }
    // Held until the function returns, so the check, the removal, the bind and prepare form one
    // step for other servers.
    const FolderLock lock(path);
    struct stat info {};
    // lstat sees the name itself, even a dangling link. A socket file is no proof of a server, so
    // a connection is tried. An unanswered socket is removed; a regular file or a link stays, and
    // the bind below then fails because the name is taken.
    if (::lstat(file.constData(), &info) == 0) {
        if (const int live = ConnectTo(file); live >= 0) {
            *servedBy = SocketPeerProcess(live).value_or(0);
            ::close(live);
            return Outcome::Served;
        }
        // Nobody answers: a server that ended without removing it.
        if (S_ISSOCK(info.st_mode))
            ::unlink(file.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || !SetFlags(fd, true)) {
        *error = ErrorText(errno);
        if (fd >= 0)
            ::close(fd);
        return Outcome::Failed;
    }
    const sockaddr_un address = Address(file);
    // Created owner-only: no moment in which another user could connect.
    const mode_t mask = ::umask(0177);
    // Under the umask 0177 the socket file gets mode 0600 (0777 without 0177). The umask applies
    // to the whole process, so it is put back straight after the bind, whose errno is kept for the
    // message.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(mask);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = ErrorText(bound != 0 ? bindError : errno);
        ::close(fd);
        return Outcome::Failed;
    }
    // The socket already listens, so a client of this user may be queued by now, but it is not
    // accepted before Listen has returned.
    if (prepare && !prepare(path, error)) {
        ::close(fd);
        ::unlink(file.constData());
        return Outcome::Failed;
    }
    // The members are set after the last step that can fail, so a failed Listen leaves the object
    // closed.
    d->fd = fd;
    d->path = path;
    d->spare = OpenSpare();
    // Unlike a channel's notifiers this one stays enabled, so Pending can fire without a call to
    // NotifyPending.
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &LocalChannelListener::Pending);
    return Outcome::Listening;
}

void LocalChannelListener::Close() {
    // A second Close, or one after a failed Listen, ends here and cannot unlink a socket file that
    // another server has made at the path since.
    if (d->fd < 0)
        return;
    delete std::exchange(d->notifier, nullptr);
    ::close(std::exchange(d->fd, -1));
    ::unlink(QFile::encodeName(d->path).constData());
    if (d->spare >= 0)
        ::close(std::exchange(d->spare, -1));
}

// Still the last path after Close; empty until a Listen has succeeded.
QString LocalChannelListener::Path() const {
    return d->path;
}

std::unique_ptr<LocalChannel> LocalChannelListener::Accept(AcceptFailure* failure, QString* error) {
    *failure = AcceptFailure::None;
    if (d->fd < 0) {
        *failure = AcceptFailure::NothingWaiting;
        return nullptr;
    }
    const auto wrap = [](int fd) {
        auto channel = std::make_unique<LocalChannel::Private>();
        channel->fd = fd;
        return std::make_unique<LocalChannel>(std::move(channel));
    };
    int fd;
    do
        fd = ::accept(d->fd, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // Makes up for a spare that could not be reopened earlier, when descriptors had run out.
        if (d->spare < 0)
            d->spare = OpenSpare();
        SetFlags(fd, true);
        return wrap(fd);
    }
    const int reason = errno;
    *error = ErrorText(reason);
    // ECONNABORTED means that the client gave up while it was queued, which is no fault of the
    // listener.
    if (reason == EAGAIN || reason == EWOULDBLOCK || reason == ECONNABORTED) {
        *failure = AcceptFailure::NothingWaiting;
        return nullptr;
    }
    // EMFILE is the limit of this process, ENFILE that of the whole system.
    if (reason != EMFILE && reason != ENFILE) {
        *failure = AcceptFailure::Failed;
        return nullptr;
    }
    *failure = AcceptFailure::NoDescriptors;
    if (d->spare < 0)
        return nullptr;
    // The spare descriptor lets the waiting client hear why, instead of waiting.
    ::close(std::exchange(d->spare, -1));
    // With a limit of 1024 all in use, closing the spare leaves 1023 and this accept takes the
    // last one. Reopening the spare then fails while the late client is held, leaving -1 until a
    // later accept succeeds. The failure stays NoDescriptors, so the caller knows that this
    // channel is to be refused.
    const int late = ::accept(d->fd, nullptr, nullptr);
    d->spare = OpenSpare();
    if (late < 0)
        return nullptr;
    SetFlags(late, true);
    return wrap(late);
}

void LocalChannelListener::NotifyPending(bool on) {
    // There is no notifier while the object is not listening.
    if (d->notifier)
        d->notifier->setEnabled(on);
}

bool IsLocalChannel(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

QStringList LocalChannelsIn(const QString& folder) {
    QStringList channels;
    const QDir dir(folder);
    // Qt counts sockets as system entries, so QDir::Files alone would miss them; lstat then sorts
    // out the other entries and the links.
    for (const QString& name : dir.entryList(QDir::System | QDir::Files, QDir::Name)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &info) == 0 &&
            S_ISSOCK(info.st_mode))
            channels << name;
    }
    return channels;
}

int LongestChannelPath() {
    // One byte is kept for the terminating null: on Linux the array has 108, which gives 107.
    return int(sizeof(sockaddr_un::sun_path)) - 1;
}

bool AliasLocalChannel(const QString& target, const QString& alias) {
    const QByteArray file = QFile::encodeName(alias);
    struct stat info {};
    // lstat also finds a link whose target is gone; stat would report nothing there, and the
    // symlink call would then fail on the taken name.
    if (::lstat(file.constData(), &info) == 0) {
        // An alias left by a server that ended, or a stale socket, is replaced; what still
        // reaches a live server is not.
        if (const int live = ConnectTo(file); live >= 0) {
            ::close(live);
            return false;
        }
        if (!S_ISSOCK(info.st_mode) && !S_ISLNK(info.st_mode))
            return false;
        ::unlink(file.constData());
    }
    // Relative, so that the folder may be reached by any path.
    const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
    // The link holds the bare file name: for the target /run/x/main it is "main", which resolves
    // in the alias's own folder. That is why both must lie in one folder.
    return ::symlink(name.constData(), file.constData()) == 0;
}

void RemoveChannelAlias(const QString& alias) {
    const QByteArray file = QFile::encodeName(alias);
    struct stat info {};
    // If a real socket has taken the name meanwhile, it is left alone.
    if (::lstat(file.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(file.constData());
}
