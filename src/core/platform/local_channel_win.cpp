// The local channel as a named pipe: made by this file so that it turns clients from other
// machines away and admits this user alone, then read and written through Qt's local socket.
#include "core/platform/local_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QWinEventNotifier>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

namespace {
const QString PipePrefix = QStringLiteral("//./pipe/");
// What a connection buffers before it says it takes no more: a client that does not read is
// then held to the server's own bound.
constexpr qint64 MostBuffered = 64 * 1024;
// What the pipe holds of a client's bytes the server has not read yet.
constexpr DWORD InBufferBytes = 64 * 1024;

// The pipe's own name from a channel path ("//./pipe/NAME" or "\\.\pipe\NAME"); any other path
// names a pipe too, its separators made '_'.
QString PipeName(const QString& path) {
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(PipePrefix, Qt::CaseInsensitive))
        return name.mid(PipePrefix.size());
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
    return name;
}

HANDLE PipeHandle(const QLocalSocket* socket) {
    return reinterpret_cast<HANDLE>(socket->socketDescriptor());
}

std::wstring FullPipeName(const QString& path) {
    return L"\\\\.\\pipe\\" + PipeName(path).toStdWString();
}

QString SystemError(DWORD error) {
    return qt_error_string(int(error));
}

// This user's security identifier as text; empty when it cannot be read.
std::wstring UserIdentifier() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const auto buffer = std::make_unique<char[]>(size);
    std::wstring identifier;
    wchar_t* text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        identifier = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return identifier;
}

// One instance of the pipe: remote clients rejected, network logons denied, this user alone
// admitted. The first instance is made only where there is none yet.
HANDLE CreateInstance(const std::wstring& name, bool first) {
    const std::wstring user = UserIdentifier();
    if (user.empty()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring rules = L"D:P(D;;GA;;;NU)(A;;GA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // A client's request is taken before the server reads it (a client may write at once); the
    // server's answers wait in no buffer, so that one written just before the server closes is
    // read, not thrown away with the buffer.
    const HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 0, InBufferBytes, 0, &security);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(error);
    return pipe;
}
// Held while a server checks and takes a name: one lock for all of this user's servers,
// listening is rare.
class ListenLock {
public:
    ListenLock() : mutex(::CreateMutexW(nullptr, FALSE, L"Local\\zavo-listen")) {
        if (mutex)
            held = ::WaitForSingleObject(mutex, 10000) != WAIT_TIMEOUT;
    }
    ~ListenLock() {
        if (held)
            ::ReleaseMutex(mutex);
        if (mutex)
            ::CloseHandle(mutex);
    }
    ListenLock(const ListenLock&) = delete;
    ListenLock& operator=(const ListenLock&) = delete;

private:
    HANDLE mutex;
    bool held = false;
};
} // namespace

struct LocalChannel::Private {
    QLocalSocket* socket = nullptr;
    bool serverSide = false;
    bool readable = false;
    bool writable = false;
};

LocalChannel::LocalChannel(std::unique_ptr<Private> channel, QObject* parent)
    : QObject(parent), d(std::move(channel)) {
    d->socket->setParent(this);
    // A side that does not read holds its peer back, as a socket's full buffer does, instead of
    // taking in all it is sent.
    d->socket->setReadBufferSize(MostBuffered);
    const auto readable = [this] {
        if (d->readable)
            Q_EMIT Readable();
    };
    connect(d->socket, &QLocalSocket::readyRead, this, readable);
    // A pipe has no half-close: its end is the peer gone, to be read as such.
    connect(d->socket, &QLocalSocket::disconnected, this, readable);
    connect(d->socket, &QLocalSocket::bytesWritten, this, [this] {
        if (d->writable && d->socket->bytesToWrite() < MostBuffered)
            Q_EMIT Writable();
    });
}

LocalChannel::~LocalChannel() {
    // The socket may be the one whose signal is being handled now: it ends after that, and
    // only once what was written to it (a refusal, say) has gone out.
    QLocalSocket* socket = d->socket;
    socket->disconnect(this);
    socket->setParent(nullptr);
    if (socket->state() == QLocalSocket::ConnectedState && socket->bytesToWrite() > 0) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
    } else {
        socket->deleteLater();
    }
}

qint64 LocalChannel::Read(char* buffer, qint64 size, ReadEnd* end) {
    const qint64 got = d->socket->read(buffer, size);
    if (got > 0) {
        // Told again while bytes are left, as a descriptor would be.
        if (d->socket->bytesAvailable() > 0 && d->readable)
            QMetaObject::invokeMethod(this, &LocalChannel::Readable, Qt::QueuedConnection);
        return got;
    }
    // A closed socket reads as a failure; its peer left.
    *end = d->socket->state() != QLocalSocket::ConnectedState ? ReadEnd::Gone
           : got < 0                                          ? ReadEnd::Failed
                                                              : ReadEnd::Nothing;
    return 0;
}

qint64 LocalChannel::Write(const char* data, qint64 size) {
    if (d->socket->state() != QLocalSocket::ConnectedState)
        return -1;
    const qint64 room = MostBuffered - d->socket->bytesToWrite();
    if (room <= 0)
        return 0;
    return d->socket->write(data, std::min(size, room));
}

bool LocalChannel::PeerGone() const {
    return d->socket->state() != QLocalSocket::ConnectedState;
}

void LocalChannel::NotifyReadable(bool on) {
    d->readable = on;
    if (on && (d->socket->bytesAvailable() > 0 || PeerGone()))
        QMetaObject::invokeMethod(this, &LocalChannel::Readable, Qt::QueuedConnection);
}

void LocalChannel::NotifyWritable(bool on) {
    d->writable = on;
}

std::optional<qint64> LocalChannel::PeerProcess() const {
    ULONG process = 0;
    const HANDLE pipe = PipeHandle(d->socket);
    const BOOL known = d->serverSide ? ::GetNamedPipeClientProcessId(pipe, &process)
                                     : ::GetNamedPipeServerProcessId(pipe, &process);
    if (!known || process == 0)
        return std::nullopt;
    return qint64(process);
}

bool LocalChannel::WriteAll(QByteArrayView data, int timeoutMs) {
    if (d->socket->state() != QLocalSocket::ConnectedState ||
        d->socket->write(data.data(), data.size()) != data.size())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (d->socket->bytesToWrite() > 0)
        if (!d->socket->waitForBytesWritten(int(deadline.remainingTime())) || deadline.hasExpired())
            return d->socket->bytesToWrite() == 0;
    return true;
}

bool LocalChannel::WaitReadable(int timeoutMs) {
    return d->socket->bytesAvailable() > 0 || PeerGone() ||
           d->socket->waitForReadyRead(timeoutMs) || PeerGone();
}

std::unique_ptr<LocalChannel> ConnectLocalChannel(const QString& path, ChannelFailure* failure) {
    auto channel = std::make_unique<LocalChannel::Private>();
    channel->socket = new QLocalSocket;
    channel->socket->connectToServer(PipeName(path));
    if (!channel->socket->waitForConnected(5000)) {
        const QLocalSocket::LocalSocketError error = channel->socket->error();
        failure->kind = error == QLocalSocket::ServerNotFoundError ||
                                error == QLocalSocket::ConnectionRefusedError
                            ? ChannelFailure::Kind::NotThere
                        : error == QLocalSocket::SocketAccessError
                            ? ChannelFailure::Kind::NotAllowed
                            : ChannelFailure::Kind::Other;
        failure->message = channel->socket->errorString();
        delete channel->socket;
        return nullptr;
    }
    *failure = {};
    return std::make_unique<LocalChannel>(std::move(channel));
}

struct LocalChannelListener::Private {
    QString path;
    std::wstring name;
    // The instance a client connects to next.
    HANDLE waiting = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    QWinEventNotifier* notifier = nullptr;
    bool connected = false;

    // A new instance to wait on; false when the system refuses.
    bool Renew() {
        waiting = CreateInstance(name, false);
        return waiting != INVALID_HANDLE_VALUE && Wait();
    }
    // Waits for the next client on `waiting`; false when the system refuses.
    bool Wait() {
        ::ResetEvent(overlapped.hEvent);
        connected = false;
        if (::ConnectNamedPipe(waiting, &overlapped))
            return true;
        switch (::GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED:
            // Came before the wait began: told at once.
            connected = true;
            ::SetEvent(overlapped.hEvent);
            return true;
        default:
            return false;
        }
    }
};

LocalChannelListener::LocalChannelListener(QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {}

LocalChannelListener::~LocalChannelListener() {
    Close();
}

LocalChannelListener::Outcome
LocalChannelListener::Listen(const QString& path, qint64* servedBy, QString* error,
                             const std::function<bool(const QString&, QString*)>& prepare) {
    Close();
    if (PipeName(path).size() > LongestChannelPath()) {
        *error = QStringLiteral("the path is too long");
        return Outcome::Failed;
    }
    const std::wstring name = FullPipeName(path);
    // Of two servers starting at once exactly one listens: the check and the first instance
    // under one lock (Wine does not refuse a second first instance by itself).
    const ListenLock lock;
    ChannelFailure failure;
    if (const std::unique_ptr<LocalChannel> live = ConnectLocalChannel(path, &failure)) {
        *servedBy = live->PeerProcess().value_or(0);
        return Outcome::Served;
    }
    const HANDLE first = CreateInstance(name, true);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD reason = ::GetLastError();
        if (reason == ERROR_ACCESS_DENIED || reason == ERROR_PIPE_BUSY) {
            *servedBy = 0;
            return Outcome::Served;
        }
        *error = SystemError(reason);
        return Outcome::Failed;
    }
    d->overlapped = {};
    d->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->waiting = first;
    d->path = path;
    d->name = name;
    if (!d->overlapped.hEvent || !d->Wait() || (prepare && !prepare(path, error))) {
        if (error->isEmpty())
            *error = SystemError(::GetLastError());
        Close();
        return Outcome::Failed;
    }
    d->notifier = new QWinEventNotifier(d->overlapped.hEvent, this);
    connect(d->notifier, &QWinEventNotifier::activated, this, &LocalChannelListener::Pending);
    return Outcome::Listening;
}

void LocalChannelListener::Close() {
    delete std::exchange(d->notifier, nullptr);
    if (d->waiting != INVALID_HANDLE_VALUE) {
        ::CancelIo(d->waiting);
        ::CloseHandle(std::exchange(d->waiting, INVALID_HANDLE_VALUE));
    }
    if (d->overlapped.hEvent)
        ::CloseHandle(std::exchange(d->overlapped.hEvent, nullptr));
    d->name.clear();
}

QString LocalChannelListener::Path() const {
    return d->path;
}

std::unique_ptr<LocalChannel> LocalChannelListener::Accept(AcceptFailure* failure, QString* error) {
    *failure = AcceptFailure::NothingWaiting;
    if (d->name.empty())
        return nullptr;
    if (d->waiting == INVALID_HANDLE_VALUE && !d->Renew()) {
        *failure = AcceptFailure::Failed;
        *error = SystemError(::GetLastError());
        return nullptr;
    }
    DWORD ignored = 0;
    if (!d->connected && !::GetOverlappedResult(d->waiting, &d->overlapped, &ignored, FALSE)) {
        const DWORD reason = ::GetLastError();
        if (reason == ERROR_IO_INCOMPLETE)
            return nullptr;
        // A client that left before it was taken: the instance waits for the next one.
        ::DisconnectNamedPipe(d->waiting);
        if ((reason == ERROR_NO_DATA || reason == ERROR_BROKEN_PIPE) && d->Wait())
            return nullptr;
        *failure = AcceptFailure::Failed;
        *error = SystemError(reason);
        return nullptr;
    }
    const HANDLE pipe = std::exchange(d->waiting, INVALID_HANDLE_VALUE);
    // A next instance that cannot be made now is tried again at the next accept.
    d->Renew();
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(qintptr(pipe))) {
        delete socket;
        ::CloseHandle(pipe);
        return nullptr;
    }
    auto channel = std::make_unique<LocalChannel::Private>();
    channel->socket = socket;
    channel->serverSide = true;
    *failure = AcceptFailure::None;
    return std::make_unique<LocalChannel>(std::move(channel));
}

void LocalChannelListener::NotifyPending(bool on) {
    if (d->notifier)
        d->notifier->setEnabled(on);
}

bool IsLocalChannel(const QString& path) {
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!name.startsWith(PipePrefix, Qt::CaseInsensitive))
        return false;
    const std::wstring full = L"\\\\.\\pipe\\" + PipeName(path).toStdWString();
    // A pipe whose every instance is busy is there all the same.
    return ::WaitNamedPipeW(full.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT;
}

QStringList LocalChannelsIn(const QString& folder) {
    // The pipes of this user's folder are those named after it.
    const QString prefix = PipeName(folder) + QLatin1Char('-');
    QStringList channels;
    WIN32_FIND_DATAW entry;
    const HANDLE found = ::FindFirstFileW(L"\\\\.\\pipe\\*", &entry);
    if (found == INVALID_HANDLE_VALUE)
        return channels;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            channels << name.mid(prefix.size());
    } while (::FindNextFileW(found, &entry));
    ::FindClose(found);
    channels.sort();
    return channels;
}

int LongestChannelPath() {
    // A pipe's name is at most 256 characters, "\\.\pipe\" included.
    return 256 - 9;
}

bool AliasLocalChannel(const QString&, const QString&) {
    // A port has one name here: nothing to alias.
    return false;
}

void RemoveChannelAlias(const QString&) {}
