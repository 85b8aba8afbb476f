/*
 * Lets the rest of the program use one board, whether its port is opened here or served by another
 * process. BoardLink passes requests to a RemoteBoard once that has had the server's hello, and to
 * the LocalBoard otherwise; events from both go out through Deliver. Connect looks for a server
 * before it opens the port. After a loss that is to be waited out, the retry timer looks for a
 * server at each tick and may fall back to opening the port itself. quietOpen and waitingForServer
 * record that wait, and opening or attaching clears them.
 */
#include "core/server/board_link.h"

#include "core/link/board_session.h"
#include "core/platform/local_channel.h"
#include "core/platform/timers.h"
#include "core/server/board_client.h"
#include "core/server/board_watch.h"
#include "core/service/board_service.h"
#include "core/service/local_board.h"

#include <QFileInfo>
#include <QTimer>

namespace {
// A port name that is a socket names a server directly (a forwarded socket, say).
bool IsSocketPath(const QString& name) {
    return name.contains(QLatin1Char('/')) && IsLocalChannel(name);
}

// The device a port name stands for, when it is there to be opened.
bool DeviceThere(const QString& port) {
    // A bare name such as ttyUSB0 is looked for as /dev/ttyUSB0; a name with a slash is taken as a
    // path.
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    return QFileInfo::exists(path);
}

BoardEvent EventOf(BoardEvent::Kind kind) {
    BoardEvent event;
    event.kind = kind;
    return event;
}
} // namespace

// ---- RemoteBoard

RemoteBoard::RemoteBoard(QObject* parent) : Board(parent), client(new BoardClient(this)) {
    connect(client, &BoardClient::WatchEventReceived, this, &RemoteBoard::Take);
    connect(client, &BoardClient::ResultReceived, this, &RemoteBoard::Answer);
    connect(client, &BoardClient::Disconnected, this, &RemoteBoard::End);
}

RemoteBoard::~RemoteBoard() {
    // The client is a child and outlives this destructor's body, so its signals are cut off here.
    client->disconnect(this);
}

bool RemoteBoard::Connect(const QString& path, QString* error) {
    if (!client->Connect(path, error) || !client->Watch()) {
        // Connecting may succeed and the watch request still fail, which leaves no reason in
        // error; the caller must pass it in empty.
        if (error->isEmpty())
            *error = QStringLiteral("the server closed the connection");
        client->Disconnect();
        return false;
    }
    return true;
}

void RemoteBoard::Take(const BoardEvent& event) {
    switch (event.kind) {
    case BoardEvent::Kind::Hello:
        // The state is set before anything is delivered, so that receivers find it up to date.
        hello = event;
        open = event.open;
        ready = true;
        Deliver(event);
        Q_EMIT Ready();
        return;
    case BoardEvent::Kind::Opened:
        open = true;
        break;
    case BoardEvent::Kind::Closed:
        open = false;
        break;
    default:
        break;
    }
    if (ready)
        Deliver(event);
}

void RemoteBoard::Submit(const BoardRequest& request, Done done) {
    BoardRequest numbered = request;
    // Two callers may use the same id, so each request travels under a number of this board's own:
    // id 7 may go out as 12, and Answer turns 12 back into 7.
    const qint64 id = nextId++;
    numbered.id = id;
    if (!client->Send(numbered)) {
        done(RefusedResult(QStringLiteral("COM Port Not Connected"), ExitBoard, request.id));
        return;
    }
    asked[id] = Asked{request.id, std::move(done)};
}

void RemoteBoard::Answer(const BoardResult& result) {
    const auto found = asked.find(result.id.toInteger(-1));
    if (found == asked.end())
        return;
    // The entry is removed before the callback runs, which may submit again and change the map.
    const Asked was = std::move(found->second);
    asked.erase(found);
    BoardResult own = result;
    own.id = was.id;
    was.done(own);
}

void RemoteBoard::End() {
    ready = false;
    open = false;
    // The map is emptied first: a callback that submits again must not alter the one being walked.
    const std::map<qint64, Asked> unanswered = std::exchange(asked, {});
    for (const auto& [id, was] : unanswered)
        was.done(RefusedResult(QStringLiteral("the program serving the board has ended"), ExitBoard,
                               was.id));
    Q_EMIT Ended();
}

// ---- BoardLink

BoardLink::BoardLink(BoardService* service, QObject* parent)
    : Board(parent), service(service), local(new LocalBoard(service, this)),
      retry(new QTimer(this)) {
    BoardSession* session = service->Session();
    retry->setObjectName(QStringLiteral("AttachRetry"));
    retry->setInterval(BoardSession::ReconnectIntervalMs);
    connect(retry, &QTimer::timeout, this, &BoardLink::Retry);
    connect(local, &Board::EventOccurred, this, &BoardLink::Deliver);
    connect(session, &BoardSession::OpenFailed, this, [this](const QString& message) {
        if (!quietOpen)
            Q_EMIT Failed(message);
    });
    // A port waited for after a loss may come back served by a monitor: it is attached to.
    connect(session, &BoardSession::PortLost, this, [this](const QString&, bool waiting) {
        if (waiting)
            StartTimer(retry);
    });
    connect(session, &BoardSession::Opened, this, [this] {
        retry->stop();
        quietOpen = false;
        waitingForServer = false;
    });
    // The wait for the port ended by a click, or the port closed with nothing waited for.
    connect(session, &BoardSession::Closed, this, [this] {
        // While a server is awaited the timer must go on, though the session has closed.
        if (!this->service->Session()->IsWaitingForPort() && !waitingForServer)
            retry->stop();
    });
}

bool BoardLink::Attached() const {
    // Between connecting and the hello there is a remote that is not ready; requests still go to
    // the local board then.
    return remote && remote->IsReady();
}

QString BoardLink::ConnectedText() const {
    return Attached() ? servedText : PortName() + QStringLiteral(": Connected");
}

QString BoardLink::PortName() const {
    return service->Session()->PortName();
}

bool BoardLink::IsOpen() const {
    return Attached() ? remote->IsOpen() : local->IsOpen();
}

void BoardLink::Submit(const BoardRequest& request, Done done) {
    if (Attached())
        remote->Submit(request, std::move(done));
    else
        local->Submit(request, std::move(done));
}

bool BoardLink::Active() const {
    const BoardSession* session = service->Session();
    return session->IsOpen() || session->IsWaitingForPort() || Attached() || waitingForServer;
}

void BoardLink::Connect() {
    if (!AttachIfServed())
        service->Session()->Connect();
}

void BoardLink::Disconnect() {
    BoardSession* session = service->Session();
    // Closing the session is enough here. Below, only the attachment or the wait for a server is
    // left to end, and Closed is delivered by hand.
    if (session->IsOpen() || session->IsWaitingForPort()) {
        session->Close();
        return;
    }
    retry->stop();
    quietOpen = false;
    waitingForServer = false;
    Leave();
    Deliver(EventOf(BoardEvent::Kind::Closed));
}

void BoardLink::ChangePort(const QString& name) {
    BoardSession* session = service->Session();
    // The name changes first because Connect below looks it up.
    session->SetPortName(name);
    if (Attached() || waitingForServer) {
        Disconnect();
        Connect();
        return;
    }
    if (!session->IsOpen())
        return;
    session->Close();
    // An open failure is reported by the session; the new name stays chosen.
    if (session->ClosePending())
        connect(
            session, &BoardSession::Closed, this, [session] { session->Open(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    else
        session->Open();
}

// True means the matter is settled, even by a failure that was reported; false tells Connect to
// open the port itself.
bool BoardLink::AttachIfServed() {
    const QString port = PortName();
    const bool socket = IsSocketPath(port);
    const FoundServer found = socket ? ServerAt(port) : FindServer(port);
    switch (found.state) {
    case FoundServer::State::None:
        // A socket path has no device behind it to open, so nobody answering is a failure.
        if (!socket)
            return false;
        Q_EMIT Failed(found.error);
        return true;
    case FoundServer::State::Refused:
        Q_EMIT Failed(found.error);
        return true;
    case FoundServer::State::Found:
        break;
    }
    QString error;
    if (!AttachTo(found.path, &error))
        Q_EMIT Failed(
            QStringLiteral("cannot reach the server of %1 at %2: %3").arg(port, found.path, error));
    return true;
}

bool BoardLink::AttachTo(const QString& path, QString* error) {
    auto* board = new RemoteBoard(this);
    if (!board->Connect(path, error)) {
        delete board;
        return false;
    }
    // The old attachment is left only now, so a failed attempt keeps it.
    Leave();
    remote = board;
    connect(board, &Board::EventOccurred, this, &BoardLink::Take);
    connect(board, &RemoteBoard::Ended, this, &BoardLink::ServerEnded);
    retry->stop();
    quietOpen = false;
    waitingForServer = false;
    return true;
}

void BoardLink::Take(const BoardEvent& event) {
    if (event.kind != BoardEvent::Kind::Hello) {
        Deliver(event);
        return;
    }
    servedText = ServedPortText(event);
    serverEnded.invalidate();
    // A server can be up while its port is not open; that is shown as a port lost and waited for.
    if (!event.open) {
        BoardEvent lost = EventOf(BoardEvent::Kind::Lost);
        lost.waiting = true;
        Deliver(lost);
        return;
    }
    Deliver(EventOf(BoardEvent::Kind::Opened));
    // As the Connect button's own steps read the parameters after opening; a board that does
    // not answer shows as the timeout.
    remote->Submit(CommandRequest(BoardCommand::ReadParameters), [](const BoardResult&) {});
}

void BoardLink::Leave() {
    if (remote) {
        // Disconnected first, so the old board's Ended no longer reaches this link; deleted later,
        // because ServerEnded gets here from within that board's own signal.
        remote->disconnect(this);
        std::exchange(remote, nullptr)->deleteLater();
    }
    servedText.clear();
}

void BoardLink::ServerEnded() {
    // Shown as a lost port.
    const bool wasAttached = servedText.size() > 0;
    // Attached() is already false here, as End clears ready before it emits Ended, so the text
    // kept since the hello is tested instead. It must be copied before Leave clears it.
    const QString where = wasAttached ? servedText : PortName();
    Leave();
    if (wasAttached)
        Deliver(EventOf(BoardEvent::Kind::Closed));
    BoardEvent lost = EventOf(BoardEvent::Kind::Lost);
    lost.message = QStringLiteral("The connection to %1 was lost: the program serving it has ended")
                       .arg(where);
    lost.waiting = service->Session()->AutoReconnect();
    if (lost.waiting) {
        // From here Retry looks only for a server until ServerGraceMs has passed, which leaves a
        // restarting one time to come back before the port is opened directly.
        serverEnded.start();
        waitingForServer = true;
        StartTimer(retry);
    }
    Deliver(lost);
}

void BoardLink::Retry() {
    BoardSession* session = service->Session();
    const QString port = PortName();
    const bool socket = IsSocketPath(port);
    const FoundServer found = socket ? ServerAt(port) : FindServer(port);
    if (found.state == FoundServer::State::Found) {
        // The wait for the port ends: the board is reached through its server.
        if (session->IsOpen() || session->IsWaitingForPort())
            session->Close();
        QString error;
        if (AttachTo(found.path, &error))
            return;
    }
    // The session waits for its own port by itself; a socket is only ever attached to.
    if (session->IsOpen() || session->IsWaitingForPort() || socket)
        return;
    // Nobody serves it any more: the port itself, once it is there (and free).
    if ((serverEnded.isValid() && serverEnded.elapsed() < ServerGraceMs) || !DeviceThere(port))
        return;
    // Failures of these repeated attempts are kept from Failed, or each tick could report the same
    // thing again; Opened clears the flag.
    quietOpen = true;
    session->Connect();
}
