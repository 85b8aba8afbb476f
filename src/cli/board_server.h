#pragma once

#include "cli/board_commands.h"
#include "core/link/board_request.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

class BoardSession;
class QLocalServer;
class QLocalSocket;
class QTimer;

// The board's server while a monitor runs: requests from local clients (one JSON object a
// line on a Unix socket) and from MQTT commands are queued and run one at a time as board
// commands on the monitor's session. While one runs the poll is held, so a write's read, write
// and read-back have nothing between them on the wire. A client that goes away never cancels
// a command once started; its answer is dropped.
class BoardServer : public QObject {
    Q_OBJECT
public:
    // Requests waiting behind the one running, from sockets and from MQTT together; one more
    // is refused with a message. MQTT commands have a smaller share.
    static constexpr int MostWaiting = 16;
    static constexpr int MostWaitingCommands = 4;
    // How long a request waits for a port that is away before it fails.
    static constexpr int PortWaitMs = 3000;

    // The session is the monitor's and must outlive the server.
    explicit BoardServer(BoardSession* session, QObject* parent = nullptr);
    ~BoardServer() override;

    // Listens on `path`, besides any paths it listens on already. A live server already there:
    // false, with "PORT is already served by process N" in *error. A stale socket file is
    // replaced. With a group, the socket is made readable and writable by it; otherwise by this
    // user alone.
    bool Listen(const QString& path, const QString& group, QString* error);

    // A request from elsewhere (an MQTT command): `done` gets the reply (the result's fields,
    // "ok", "message", "exit") once it has run, or at once when it is refused.
    void Submit(const BoardRequest& request, std::function<void(const QJsonObject&)> done,
                bool fromMqtt);

Q_SIGNALS:
    // A request from the queue has run (for tests and traces).
    void RequestDone(const QJsonObject& reply);

private:
    struct Job {
        BoardRequest request;
        std::function<void(const QJsonObject&)> done;
        bool command = false; // an MQTT command, with its smaller share of the queue
    };

    void Accept(QLocalServer* server);
    void ReadLines(QLocalSocket* socket);
    void RunNext();
    void WaitForQuiet();
    void StartJob();
    void FinishJob(const CommandResult& result);

    BoardSession* session;
    QList<QLocalServer*> servers;
    std::deque<Job> waiting;
    std::optional<Job> running;
    BoardCommand* command = nullptr;
    QTimer* readyCheck;    // the session going quiet, or the port coming back
    qint64 jobStarted = 0; // when the running job began to wait for the board (ms)
};

// The reply for a result: its fields, and "ok", "message", "exit"; with the text output as
// "output".
QJsonObject ReplyObject(const CommandResult& result);
// The board command's options for a request.
BoardCommand::Options CommandOptionsFor(const BoardRequest& request);
