#pragma once

#include "core/server/board_watch.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class LocalChannel;

// A server that serves a port, as a client finds it.
struct FoundServer {
    enum class State {
        None,    // nobody answers for the port: the port is opened directly
        Found,   // one answers at `path`
        Refused, // a socket is there but this user may not use it: `error` says what to do
    };
    State state = State::None;
    QString path;
    qint64 process = 0; // the server's process id, 0 when unknown
    QString error;
};

// Looks for a live server of `port` in this user's socket folder, then in the services'.
// Stale sockets (nobody listening) are passed over.
FoundServer FindServer(const QString& port);
// The server at an explicit socket path (a forwarded socket, say): Found, or None or Refused
// with the reason (and, for Refused, what to do) in `error`.
FoundServer ServerAt(const QString& path);

// A board served in one of the folders a client looks in, as its server says in its hello.
struct ServedBoard {
    QString path; // the socket
    // The name that reaches it as a port name: the port's own when the socket is one of its
    // names (FindServer finds it by that), else the socket's path (a forwarded socket).
    QString name;
    WatchEvent hello;
};
// The boards served in BoardSocketSearchFolders(), each name once (a server listening under
// several names of its port is listed once). Each socket is given at most `timeoutMs` to say hello;
// stale sockets, those that do not answer and this process's own server are passed over.
QList<ServedBoard> FindServedBoards(int timeoutMs = 500);

// One connection to a board server, on the event loop: requests go out as lines, results come
// back as signals, matched to their requests by id.
class BoardClient : public QObject {
    Q_OBJECT
public:
    explicit BoardClient(QObject* parent = nullptr);
    ~BoardClient() override;

    // Connects to the socket at `path`; false with the reason.
    bool Connect(const QString& path, QString* error);
    bool Connected() const { return channel != nullptr; }
    // Sends a request; false when the connection is gone.
    bool Send(const BoardRequest& request);
    // Asks for the watch stream: WatchEventReceived follows for each event, from the hello on.
    bool Watch();
    void Disconnect();

Q_SIGNALS:
    void ResultReceived(const BoardResult& result);
    void WatchEventReceived(const WatchEvent& event);
    // The server closed the connection, or it failed.
    void Disconnected();

private:
    void Read();
    bool SendLine(const QByteArray& line);

    LocalChannel* channel = nullptr;
    QByteArray in;
};
