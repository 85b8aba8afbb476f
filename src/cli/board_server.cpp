/*
 * Runs requests from local sockets and from MQTT one after another on a single board session.
 * Accept and ReadLines turn socket lines into requests, and Submit queues them with a callback for
 * the reply. RunNext takes the first one and holds the poll, WaitForQuiet waits until the session
 * can be used, StartJob runs a BoardCommand, and FinishJob answers, releases the poll and starts
 * the next. `running` marks the server as busy from the moment a job leaves the queue, while
 * `command` is set only once its BoardCommand exists.
 */
#include "cli/board_server.h"

#include "cli/arguments.h"
#include "cli/board_socket.h"
#include "cli/output.h"
#include "core/link/board_session.h"

#include <QDateTime>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int QuietCheckMs = 10;
constexpr int ProbeMs = 1000;

// QJsonObject keeps its keys sorted by name, so the order wanted on the wire is handed to
// CompactJson separately.
QStringList ReplyOrder() {
    return QStringList{QStringLiteral("ok"), QStringLiteral("message"), QStringLiteral("exit")} +
           FieldOrder() + QStringList{QStringLiteral("output")};
}

QJsonObject Refusal(const QString& message, int exitCode) {
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("message"), message},
            {QStringLiteral("exit"), exitCode}};
}

// Only the monitor's user, or its group as well, may reach the board through the socket.
bool GiveToGroup(const QString& path, const QString& group, QString* error) {
    const QByteArray name = group.toLocal8Bit();
    const struct group* entry = ::getgrnam(name.constData());
    if (!entry) {
        *error = QStringLiteral("--socket-group: there is no group %1").arg(group);
        return false;
    }
    const QByteArray file = QFile::encodeName(path);
    // uid_t(-1) leaves the owner as it is. The group is changed before the mode is widened, so the
    // socket's former group never gets access.
    if (::chown(file.constData(), uid_t(-1), entry->gr_gid) != 0 ||
        ::chmod(file.constData(), 0660) != 0) {
        *error = QStringLiteral("cannot give %1 to the group %2: %3")
                     .arg(path, group, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}
} // namespace

QJsonObject ReplyObject(const CommandResult& result) {
    QJsonObject reply = result.fields;
    // Set after the fields are copied, so a field of the same name cannot replace the outcome.
    reply[QStringLiteral("ok")] = result.exitCode == ExitDone;
    reply[QStringLiteral("message")] = result.error;
    reply[QStringLiteral("exit")] = result.exitCode;
    if (!result.fields.isEmpty())
        reply[QStringLiteral("output")] = result.text;
    return reply;
}

BoardCommand::Options CommandOptionsFor(const BoardRequest& request) {
    BoardCommand::Options options;
    switch (request.kind) {
    case RequestKind::Status:
        options.kind = BoardCommand::Kind::Status;
        break;
    case RequestKind::Read:
        options.kind = BoardCommand::Kind::Read;
        break;
    case RequestKind::Write:
        options.kind = BoardCommand::Kind::Write;
        break;
    case RequestKind::Relay:
        options.kind = BoardCommand::Kind::Relay;
        break;
    case RequestKind::Defaults:
        options.kind = BoardCommand::Kind::Defaults;
        break;
    }
    options.fahrenheit = request.fahrenheit;
    options.changes.t1 = request.t1;
    options.changes.t2 = request.t2;
    options.changes.time = request.shortCycleSeconds;
    options.changes.lockout = request.lockout;
    options.changes.mode = request.mode;
    options.relay = request.relay;
    options.defaultsRow = request.defaultsRow;
    options.sessionRunning = true;
    return options;
}

BoardServer::BoardServer(BoardSession* session, QObject* parent)
    : QObject(parent), session(session), readyCheck(new QTimer(this)) {
    // One shot at a time: WaitForQuiet starts the timer again itself when it has to look once
    // more.
    readyCheck->setSingleShot(true);
    readyCheck->setInterval(QuietCheckMs);
    connect(readyCheck, &QTimer::timeout, this, &BoardServer::WaitForQuiet);
}

BoardServer::~BoardServer() {
    // Those still waiting hear why they get no answer; the one on the wire is finished by the
    // session's close.
    const QJsonObject stopping =
        Refusal(QStringLiteral("the monitor stopped before the request was done"), ExitBoard);
    if (running) {
        // The command goes before the reply is given, so its Finished can no longer lead into
        // FinishJob.
        delete std::exchange(command, nullptr);
        running->done(stopping);
        session->HoldPoll(false);
    }
    for (Job& job : waiting)
        job.done(stopping);
    for (QLocalServer* server : servers)
        server->close();
}

bool BoardServer::Listen(const QString& path, const QString& group, QString* error) {
    struct stat info {};
    // A path that exists does not prove a live server; only a connection that succeeds does.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(ProbeMs)) {
            const std::optional<qint64> pid = SocketPeerProcess(probe.socketDescriptor());
            *error = QStringLiteral("%1 is already served by process %2")
                         .arg(session->PortName(),
                              pid ? QString::number(*pid) : QStringLiteral("unknown"));
            return false;
        }
        // Nobody answers: a monitor that ended without removing it.
        QLocalServer::removeServer(path);
    }
    auto* server = new QLocalServer(this);
    servers.append(server);
    // The socket begins with access for this user alone, and GiveToGroup widens it when a group
    // was named.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, server->errorString());
        return false;
    }
    if (!group.isEmpty() && !GiveToGroup(path, group, error)) {
        server->close();
        return false;
    }
    // New connections are announced from the event loop, so a client that connects between
    // listen() and this line is not missed.
    connect(server, &QLocalServer::newConnection, this, [this, server] { Accept(server); });
    return true;
}

void BoardServer::Accept(QLocalServer* server) {
    // Takes all the connections pending, since several may have queued up by the time the signal
    // is handled.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadLines(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void BoardServer::ReadLines(QLocalSocket* socket) {
    // The reply may come long after the client has gone and its socket was deleted. The QPointer
    // then reads as null and the answer is dropped.
    const QPointer<QLocalSocket> peer(socket);
    const auto answer = [peer](const QJsonObject& reply) {
        if (!peer || peer->state() != QLocalSocket::ConnectedState)
            return;
        peer->write(CompactJson(reply, ReplyOrder()).toUtf8() + '\n');
        peer->flush();
    };
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QString error;
        const std::optional<BoardRequest> request =
            ParseBoardRequest(line, RequestSource::Socket, &error);
        if (!request) {
            answer(Refusal(error, ExitUsage));
            // A line that cannot be parsed costs the client that one request; the lines after it
            // are still read.
            continue;
        }
        Submit(*request, answer, false);
    }
    // A line that never ends is not kept growing.
    if (socket->bytesAvailable() > LongestBoardRequest + 2) {
        // The two bytes above the limit leave room for a closing "\r\n". Without a line end there
        // is no place to resume reading, so the connection ends after the refusal.
        answer(
            Refusal(QStringLiteral("the request is longer than %1 bytes").arg(LongestBoardRequest),
                    ExitUsage));
        socket->disconnectFromServer();
    }
}

void BoardServer::Submit(const BoardRequest& request, std::function<void(const QJsonObject&)> done,
                         bool fromMqtt) {
    const auto commands =
        std::count_if(waiting.begin(), waiting.end(), [](const Job& job) { return job.command; });
    // `commands` counts waiting MQTT jobs, not the one running. With 4 of them waiting a fifth is
    // refused although 12 places are still free for sockets. A refusal calls `done` before Submit
    // returns.
    if (int(waiting.size()) >= MostWaiting || (fromMqtt && commands >= MostWaitingCommands)) {
        done(Refusal(QStringLiteral("the board is busy: too many requests are waiting; try again "
                                    "later"),
                     ExitBoard));
        return;
    }
    waiting.push_back(Job{request, std::move(done), fromMqtt});
    if (!running)
        RunNext();
}

void BoardServer::RunNext() {
    if (running || waiting.empty())
        return;
    running = std::move(waiting.front());
    waiting.pop_front();
    jobStarted = QDateTime::currentMSecsSinceEpoch();
    // Held before the wait begins, so that no new poll keeps the session from going quiet.
    session->HoldPoll(true);
    WaitForQuiet();
}

void BoardServer::WaitForQuiet() {
    // The second test keeps a job from being started twice.
    if (!running || command)
        return;
    if (session->IsOpen() && session->Quiet()) {
        StartJob();
        return;
    }
    // The time limit concerns a closed port. If it comes back after 2000 ms the job still runs; if
    // it is still closed at 3000 ms the job fails. An open but busy session is looked at again
    // every 10 ms.
    if (!session->IsOpen() && QDateTime::currentMSecsSinceEpoch() - jobStarted >= PortWaitMs) {
        CommandResult result;
        result.exitCode = ExitBoard;
        result.error =
            QStringLiteral("the board is not reachable: waiting for %1").arg(session->PortName());
        FinishJob(result);
        return;
    }
    readyCheck->start();
}

void BoardServer::StartJob() {
    command = new BoardCommand(session, CommandOptionsFor(running->request), this);
    connect(command, &BoardCommand::Finished, this,
            [this] { FinishJob(command ? command->Result() : CommandResult{}); });
    command->Start();
}

void BoardServer::FinishJob(const CommandResult& result) {
    if (!running)
        return;
    // FinishJob may be running inside this command's own Finished signal, so deletion is left to
    // the event loop.
    if (command)
        std::exchange(command, nullptr)->deleteLater();
    // The job is moved out and `running` cleared before the callback is called. A callback that
    // submits another request then finds the server idle and can start it, and the RunNext at the
    // end returns without effect.
    Job job = std::move(*running);
    running.reset();
    session->HoldPoll(false);
    const QJsonObject reply = ReplyObject(result);
    job.done(reply);
    Q_EMIT RequestDone(reply);
    RunNext();
}
