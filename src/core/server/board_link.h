#pragma once

#include "core/service/board.h"

#include <QElapsedTimer>
#include <map>

class BoardClient;
class BoardService;
class LocalBoard;
class QTimer;

// The board another program serves, reached through its socket: the watch stream decoded into
// the board's events, and requests sent as lines, each result matched to its request.
class RemoteBoard : public Board {
    Q_OBJECT
public:
    explicit RemoteBoard(QObject* parent = nullptr);
    ~RemoteBoard() override;

    // Connects to the server at `path` and asks for the watch stream; false with the reason.
    // Ready comes with the server's hello.
    bool Connect(const QString& path, QString* error);
    // The hello has come: the events follow.
    bool IsReady() const { return ready; }
    // The hello: where the board is served.
    const BoardEvent& Hello() const { return hello; }

    QString PortName() const override { return hello.port; }
    bool IsOpen() const override { return ready && open; }
    // Refused at once when the connection is gone.
    void Submit(const BoardRequest& request, Done done) override;

Q_SIGNALS:
    void Ready();
    // The server closed the connection (it ended), or it failed. Requests awaiting results were
    // answered with that.
    void Ended();

private:
    void Take(const BoardEvent& event);
    void Answer(const BoardResult& result);
    void End();

    BoardClient* client;
    BoardEvent hello;
    bool ready = false;
    bool open = false;
    qint64 nextId = 1;
    struct Asked {
        QJsonValue id; // the caller's own
        Done done;
    };
    std::map<qint64, Asked> asked;
};

// The board a program reaches by its port name, as the Connect button does: its own session on
// the port, or, when another program serves the port (by any of its names) or the name is a
// served socket, that program's board, attached to instead of failing on the busy port. A
// server that ends is waited for as an unplugged port is: with automatic reconnect the next
// server of the port is attached to, or the port opened once nobody has served it for a while.
class BoardLink : public Board {
    Q_OBJECT
public:
    // After a server ends only a server is looked for this long before the port is opened here:
    // a monitor that is restarted (by its service manager, say) gets its port back.
    static constexpr qint64 ServerGraceMs = 5000;

    // The service and its session are the owner's and must outlive the link.
    explicit BoardLink(BoardService* service, QObject* parent = nullptr);

    LocalBoard* Local() const { return local; }
    // Attached to a served board (its hello has come).
    bool Attached() const;
    // Where the served board is: "PORT (served by ..., process N)"; empty while not attached.
    QString ServedText() const { return servedText; }
    // Where the board answers, as a status bar says it: "PORT: Connected", or the served text.
    QString ConnectedText() const;

    QString PortName() const override;
    bool IsOpen() const override;
    void Submit(const BoardRequest& request, Done done) override;
    // Open, attached, or waiting for the port or its server: the Connect button disconnects.
    bool Active() const;

    // The Connect button's steps: attaches when the port is served, else opens the port and
    // reads the parameters. Failures come as Failed or the session's OpenFailed.
    void Connect();
    // Closes the port, stops waiting for it, or leaves the served board (its server goes on).
    void Disconnect();
    // Another port chosen: a served board is left and the new name connected to; an open port
    // is closed and opened again under the new name, without a read (the link state carries
    // over). A command on the wire is finished first.
    void ChangePort(const QString& name);

Q_SIGNALS:
    // What to tell the user in a box: the port could not be opened (not for an open the wait
    // tries by itself), or a served board could not be reached.
    void Failed(const QString& message);

private:
    bool AttachIfServed();
    bool AttachTo(const QString& path, QString* error);
    void Leave();
    void ServerEnded();
    void Retry();
    void Take(const BoardEvent& event);

    BoardService* service;
    LocalBoard* local;
    RemoteBoard* remote = nullptr;
    QString servedText;
    QTimer* retry;             // tries the served board (or the freed port) again
    bool quietOpen = false;    // an open tried by the retry fails without a box
    QElapsedTimer serverEnded; // since the served board's server ended
    bool waitingForServer = false;
};
