#pragma once

#include "core/server/board_watch.h"
#include "core/service/board_service.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <optional>

class LocalChannel;
class LocalChannelListener;
class QTimer;

// The board service on a local socket: one JSON request a line in, one result a line out, in
// the order of the requests (refusals included), each echoing its request's id. Any program of
// the socket's user (or group) is a client: zavo-cli, the window, a script.
//
// Bounded for a careless or hostile client: connections (refused with a message past the
// limit, kept below the process's descriptor limit), line length (a longer line is refused and
// skipped to its end, the connection still usable), each client's unread results (a client that
// does not read is dropped), and an idle timeout for a connection that has nothing pending and
// sends no whole line. A client that half-closes still gets its answers; one that closed
// completely wants none, and nothing it asked for that has not reached the wire runs. The
// listener never closes for good: when accepting fails it says so and goes on.
//
// A watch request ({"request": "watch"}) takes no place in the queue: from then on the
// connection also gets the owner's session events as lines (board_watch.h), bounded like the
// results (a watcher that does not read is dropped), and is never idle.
class BoardServer : public QObject {
    Q_OBJECT
public:
    static constexpr int MostConnections = 1024;
    // Descriptors kept free of connections, for the port, files and the process itself.
    static constexpr int SpareDescriptors = 32;
    static constexpr int IdleTimeoutMs = 15000;
    static constexpr qsizetype MostUnreadBytes = 256 * 1024;

    // The service must outlive the server.
    explicit BoardServer(BoardService* service, QObject* parent = nullptr);
    ~BoardServer() override;

    // Listens on `path`, besides any paths it listens on already. A live server already there
    // (even one starting at this moment): false, with "PORT is already served by process N" in
    // *error (PORT is `portName`) and AlreadyServed() true. A stale socket file is replaced.
    // With a group, the socket is made readable and writable by it; otherwise by this user
    // alone.
    bool Listen(const QString& path, const QString& portName, const QString& group, QString* error);
    // Serves `port` in `folder`: one socket, found by every name of the port (BoardSocketNames:
    // the others are aliases of it). False as for Listen.
    bool ServePort(const QString& folder, const QString& port, const QString& group,
                   QString* error);
    // True when the last Listen failed because another server has the path.
    bool AlreadyServed() const { return alreadyServed; }
    // Stops listening and removes the socket files; connections stay until they are answered.
    void StopListening();
    int Connections() const { return int(connections.size()); }
    // What serves the port, as watchers are told: "zavo-cli monitor" unless set.
    void SetDescription(const QString& text) { description = text; }
    // The most connections served at once: MostConnections, or fewer when the process may not
    // open that many descriptors.
    static int ConnectionLimit();

Q_SIGNALS:
    // Something keeps the server from serving for now (accepting failed), and it is fine again:
    // each said once while it lasts.
    void Trouble(const QString& message);
    void TroubleOver();

private:
    using ConnectionId = quint64;
    struct Connection {
        ConnectionId id = 0;
        LocalChannel* channel = nullptr;
        BoardService::ClientId client = 0;
        QByteArray in;
        QByteArray out;
        // One slot a request, in order; filled by its result.
        std::deque<std::optional<QByteArray>> slots;
        bool skipping = false;   // a line too long: its bytes are dropped up to its end
        bool readClosed = false; // the client half-closed
        bool watching = false;   // gets the session's events as they happen
        qint64 lastActive = 0;
    };

    void Accept(LocalChannelListener* listener);
    void Refuse(LocalChannel* channel, const QString& message);
    void ReadFrom(ConnectionId id);
    void HandleLine(Connection& connection, const QByteArray& line);
    void Answer(ConnectionId id, size_t slot, const QByteArray& line);
    void Flush(Connection& connection);
    void WriteOut(ConnectionId id);
    void CloseConnection(ConnectionId id);
    void CloseIfDone(Connection& connection);
    void CheckIdle();
    void SetTrouble(const QString& message);
    void StartWatch(Connection& connection);
    void Broadcast(const WatchEvent& event);

    BoardService* service;
    std::vector<LocalChannelListener*> listeners;
    QStringList aliases;
    std::map<ConnectionId, Connection> connections;
    ConnectionId nextId = 1;
    // Slot numbers are counted per connection from its first request.
    std::map<ConnectionId, size_t> slotBase;
    QTimer* idleCheck;
    QTimer* acceptRetry;
    bool troubled = false;
    bool alreadyServed = false;
    QString description = QStringLiteral("zavo-cli monitor");
    int watchers = 0;
};
