#pragma once

#include "core/platform/library_api.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

// The local channel between a board server and its clients: a Unix socket on POSIX, a named
// pipe of this user on Windows. Only this machine's programs reach it, and only those of the
// user (or the group) it is given to.

// One end of a connection, on the event loop. Reads and writes never wait, except the two
// calls for short-lived clients that say so.
class ZAVO_PLATFORM_API LocalChannel : public QObject {
    Q_OBJECT
public:
    struct Private;
    explicit LocalChannel(std::unique_ptr<Private> channel, QObject* parent = nullptr);
    ~LocalChannel() override;

    // What Read found when it returned no bytes.
    enum class ReadEnd {
        Nothing,    // nothing there for now
        HalfClosed, // the peer sends no more but may still read (it shut its sending side)
        Gone,       // the peer closed completely: nothing it asked for is wanted any more
        Failed,     // the connection failed
    };
    // Up to `size` bytes that are there; 0 with *end saying why there were none.
    qint64 Read(char* buffer, qint64 size, ReadEnd* end);
    // The bytes the channel takes now (maybe fewer than `size`, maybe none); -1 when the
    // connection failed.
    qint64 Write(const char* data, qint64 size);
    // True when the peer has closed completely, though bytes it sent before may still be there.
    bool PeerGone() const;
    // Whether Readable and Writable are emitted when the channel becomes so.
    void NotifyReadable(bool on);
    void NotifyWritable(bool on);
    // The process at the other end; nullopt when the system does not say.
    std::optional<qint64> PeerProcess() const;

    // For short-lived clients: sends all of `data` within `timeoutMs`; false on failure.
    bool WriteAll(QByteArrayView data, int timeoutMs);
    // Waits up to `timeoutMs` for something to read (or the end); false when nothing came.
    bool WaitReadable(int timeoutMs);

Q_SIGNALS:
    void Readable();
    void Writable();

private:
    std::unique_ptr<Private> d;
};

// Why a connection could not be made.
struct ChannelFailure {
    enum class Kind {
        None,
        NotThere,   // nobody listens there (or nothing is there)
        NotAllowed, // something is there, but this user may not reach it
        Other,
    };
    Kind kind = Kind::None;
    QString message; // the system's reason
};

// Connects to the channel at `path`; nullptr with the failure.
std::unique_ptr<LocalChannel> ConnectLocalChannel(const QString& path, ChannelFailure* failure);

// A listening channel. Listening is race-free among programs of one user: of two that listen
// on one path at once exactly one does, and the other learns who.
class ZAVO_PLATFORM_API LocalChannelListener : public QObject {
    Q_OBJECT
public:
    struct Private;
    explicit LocalChannelListener(QObject* parent = nullptr);
    ~LocalChannelListener() override;

    enum class Outcome {
        Listening,
        Served, // a live server is there already: *servedBy is its process (0 when unknown)
        Failed, // *error says why
    };
    // Listens on `path`, reachable by this user alone; a channel left by a server that ended
    // is replaced. `prepare` runs on the new channel's path before anyone can use it (to give
    // it to a group, say); false from it fails the listen with its *error.
    Outcome Listen(const QString& path, qint64* servedBy, QString* error,
                   const std::function<bool(const QString&, QString*)>& prepare = {});
    // Stops listening and removes what Listen made.
    void Close();
    QString Path() const;

    enum class AcceptFailure {
        None,
        NothingWaiting,
        NoDescriptors, // the process may open no more: the channel returned, if any, is to be
                       // refused and closed (so that its client hears why)
        Failed,
    };
    // The next waiting connection; nullptr (or a channel to refuse) with the failure, and the
    // system's reason in *error.
    std::unique_ptr<LocalChannel> Accept(AcceptFailure* failure, QString* error);
    // Whether Pending is emitted while connections wait.
    void NotifyPending(bool on);

Q_SIGNALS:
    void Pending();

private:
    std::unique_ptr<Private> d;
};

// True when `path` names a live or stale channel (following links).
bool IsLocalChannel(const QString& path);
// The names of the channels in `folder`, links to channels left out.
QStringList LocalChannelsIn(const QString& folder);
// The longest path a channel may have.
int LongestChannelPath();
// Makes `alias` another name of the channel at `target` (both in one folder); false where the
// system has no such names, or when it fails.
bool AliasLocalChannel(const QString& target, const QString& alias);
// Removes an alias made by AliasLocalChannel (and nothing else).
void RemoveChannelAlias(const QString& alias);
