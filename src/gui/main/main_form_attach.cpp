// The window on a board that another program serves (a monitor, another window, a socket
// forwarded from another machine): instead of failing on the busy port it watches the owner's
// session and replays each event into the handlers its own session reaches, so the display,
// the log, the chart and the trace follow with no second code path. Its commands go to the
// server as requests.
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/platform/local_channel.h"
#include "core/platform/serial_device.h"
#include "core/platform/serial_port.h"
#include "core/platform/timers.h"
#include "core/server/board_client.h"
#include "core/server/board_watch.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"
#include "core/service/board_service.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
// After a server ends the window looks only for a server this long before it opens the port
// itself: a monitor that is restarted (by its service manager, say) gets its port back.
constexpr qint64 ServerGraceMs = 5000;

// A port name that is a socket names a server directly (zavo --server SOCKET, a forwarded
// socket chosen in the COM chooser).
bool IsSocketPath(const QString& name) {
    return IsPortPath(name) && IsLocalChannel(name);
}

void ShowErrorLater(QObject* context, const QString& message) {
    QMetaObject::invokeMethod(
        context, [message] { ShowErrorBox(message); }, Qt::QueuedConnection);
}
} // namespace

void TForm1::ConnectAttachHandlers() {
    attachRetry = new QTimer(this);
    attachRetry->setObjectName(QStringLiteral("AttachRetry"));
    attachRetry->setInterval(BoardSession::ReconnectIntervalMs);
    connect(attachRetry, &QTimer::timeout, this, [this] { Guarded([this] { RetryAttach(); }); });
    // A port waited for after a loss may come back served by a monitor: the window attaches.
    connect(Session, &BoardSession::PortLost, this, [this](const QString&, bool waiting) {
        if (waiting)
            StartTimer(attachRetry);
    });
    connect(Session, &BoardSession::Opened, this, [this] {
        attachRetry->stop();
        quietOpen = false;
        waitingForServer = false;
    });
    // The wait for the port ended by a click, or the port closed with nothing waited for.
    connect(Session, &BoardSession::Closed, this, [this] {
        // What waited for another program's transaction has no port to go to now.
        ownCommands.clear();
        if (!Session->IsWaitingForPort() && !waitingForServer)
            attachRetry->stop();
    });
    // Direct: the window's own commands go to the session before the service can lease it for
    // the next transaction (that waits for the session's quiet signal, from the event loop).
    connect(Service, &BoardService::TransactionFinished, this, [this] {
        while (!ownCommands.empty() && !Service->Running()) {
            const std::function<void()> command = std::move(ownCommands.front());
            ownCommands.pop_front();
            Guarded([&] { command(); });
        }
    });
}

bool TForm1::Attached() const {
    return served && helloSeen;
}

QString TForm1::ConnectedText() const {
    return Attached() ? servedText : Comm->PortName() + QStringLiteral(": Connected");
}

void TForm1::RunOwnCommand(std::function<void()> command) {
    if (!Service->Running() && ownCommands.empty()) {
        command();
        return;
    }
    ownCommands.push_back(std::move(command));
}

void TForm1::AddServedBoards() {
    QStringList names;
    QStringList hints;
    for (const ServedBoard& board : FindServedBoards()) {
        names << board.name;
        hints << ServedPortText(board.hello);
    }
    COMPort->AddServedBoards(names, hints);
}

bool TForm1::AttachIfServed() {
    const QString port = Comm->PortName();
    const bool socket = IsSocketPath(port);
    const FoundServer found = socket ? ServerAt(port) : FindServer(port);
    switch (found.state) {
    case FoundServer::State::None:
        if (!socket)
            return false;
        ShowErrorLater(this, found.error);
        return true;
    case FoundServer::State::Refused:
        ShowErrorLater(this, found.error);
        return true;
    case FoundServer::State::Found:
        break;
    }
    QString error;
    if (!AttachTo(found.path, &error))
        ShowErrorLater(
            this,
            QStringLiteral("cannot reach the server of %1 at %2: %3").arg(port, found.path, error));
    return true;
}

bool TForm1::AttachTo(const QString& path, QString* error) {
    auto* client = new BoardClient(this);
    if (!client->Connect(path, error) || !client->Watch()) {
        if (error->isEmpty())
            *error = QStringLiteral("the server closed the connection");
        delete client;
        return false;
    }
    served = client;
    helloSeen = false;
    servedTransaction = false;
    ownRequests.clear();
    connect(client, &BoardClient::WatchEventReceived, this,
            [this](const WatchEvent& event) { Guarded([&] { HandleWatchEvent(event); }); });
    connect(client, &BoardClient::ResultReceived, this,
            [this](const BoardResult& result) { Guarded([&] { HandleServedResult(result); }); });
    connect(client, &BoardClient::Disconnected, this,
            [this] { Guarded([this] { AttachEnded(); }); });
    attachRetry->stop();
    quietOpen = false;
    waitingForServer = false;
    return true;
}

void TForm1::Detach() {
    attachRetry->stop();
    quietOpen = false;
    waitingForServer = false;
    const bool wasAttached = Attached();
    DropServed();
    if (wasAttached)
        Readings->AddDisconnected(QDateTime::currentDateTime());
    servedText.clear();
    CommAfterClose();
}

void TForm1::DropServed() {
    if (served) {
        served->disconnect(this);
        std::exchange(served, nullptr)->deleteLater();
    }
    helloSeen = false;
    ownRequests.clear();
    servedTransaction = false;
}

void TForm1::AttachEnded() {
    // The server is gone (the monitor ended): shown as a lost port.
    const bool wasAttached = Attached();
    DropServed();
    const QString port = servedText.isEmpty() ? Comm->PortName() : servedText;
    servedText.clear();
    if (wasAttached)
        Readings->AddDisconnected(QDateTime::currentDateTime());
    CommAfterClose();
    const QString message =
        QStringLiteral("The connection to %1 was lost: the program serving it has ended").arg(port);
    if (Session->AutoReconnect()) {
        serverEnded.start();
        waitingForServer = true;
        CommLost(message, true);
        StartTimer(attachRetry);
    } else {
        CommLost(message, false);
    }
}

void TForm1::RetryAttach() {
    const QString port = Comm->PortName();
    const bool socket = IsSocketPath(port);
    const FoundServer found = socket ? ServerAt(port) : FindServer(port);
    if (found.state == FoundServer::State::Found) {
        // The window's own wait for the port ends: the board is reached through its server.
        if (Session->IsOpen() || Session->IsWaitingForPort())
            Session->Close();
        QString error;
        if (AttachTo(found.path, &error))
            return;
    }
    // The session waits for its own port by itself; a socket is only ever attached to.
    if (Session->IsOpen() || Session->IsWaitingForPort() || socket)
        return;
    // Nobody serves it any more: the port itself, once it is there (and free).
    if ((serverEnded.isValid() && serverEnded.elapsed() < ServerGraceMs) || !PortDeviceExists(port))
        return;
    quietOpen = true;
    Session->Connect();
}

bool TForm1::AttachKeepsEdits() const {
    if (!Attached() || !servedTransaction)
        return false;
    // The window's own read, factory set and write read-back show the board's values.
    if (!ownRequests.empty()) {
        const auto kind = RequestKind(ownRequests.front().kind);
        if (kind == RequestKind::Read || kind == RequestKind::Defaults ||
            (kind == RequestKind::Write && servedWriteSent))
            return false;
    }
    return true;
}

void TForm1::SendToServer(const BoardRequest& request, bool quiet) {
    if (!served || !served->Send(request)) {
        ShowNotConnectedWarning();
        return;
    }
    if (ownRequests.empty() && request.kind == RequestKind::Write)
        servedWriteSent = false;
    ownRequests.push_back({int(request.kind), quiet});
}

void TForm1::HandleServedResult(const BoardResult& result) {
    bool quiet = false;
    if (!ownRequests.empty()) {
        quiet = ownRequests.front().quiet;
        ownRequests.pop_front();
    }
    if (!ownRequests.empty() && RequestKind(ownRequests.front().kind) == RequestKind::Write)
        servedWriteSent = false;
    // A refusal, or what became of a command, as the window's own error box.
    if (!result.Ok() && !quiet)
        ShowErrorLater(this, result.error);
}

void TForm1::HandleWatchEvent(const WatchEvent& event) {
    const QDateTime now = QDateTime::currentDateTime();
    using Kind = WatchEvent::Kind;
    switch (event.kind) {
    case Kind::Hello:
        helloSeen = true;
        servedText = ServedPortText(event);
        Connect->setIcon(ImageDisconnect);
        Connect->setText(QStringLiteral("Disconnect"));
        Status->SetPanelText(0, servedText);
        Readings->SetPortName(Comm->PortName());
        serverEnded.invalidate();
        if (!event.open) {
            CommLost({}, true);
            return;
        }
        // As the Connect button's own steps read the parameters after opening; a board that
        // does not answer shows as the timeout, with no box.
        SendToServer(ServedRequest(RequestKind::Read), true);
        return;
    case Kind::Opened:
        return;
    case Kind::Reconnected:
        CommStatus->setValue(0);
        Status->SetPanelText(0, servedText);
        return;
    case Kind::Closed:
        // As the window's own port closing: the loss that follows says it is waited for.
        Readings->AddDisconnected(now);
        CommAfterClose();
        return;
    case Kind::Lost:
        CommLost(event.message, true);
        return;
    case Kind::CommandCut:
        commandCut = true;
        return;
    case Kind::Received:
        CommRxChar(event.bytes);
        return;
    case Kind::Sent:
        if (lastSentByte == ':' && event.bytes == "w" && !ownRequests.empty() &&
            RequestKind(ownRequests.front().kind) == RequestKind::Write)
            servedWriteSent = true;
        if (!event.bytes.isEmpty())
            lastSentByte = event.bytes.back();
        return;
    case Kind::Poll:
        // The window's own poll clock runs while its port is closed: it clears the trace.
        if (!Timer->isActive())
            TimerTimer();
        return;
    case Kind::Timeout:
        Readings->AddFailure(now, LinkCondition::Timeout);
        TimeoutTimer();
        return;
    case Kind::Transaction:
        // The stream has the read-back's frame before the transaction's end: it is shown as
        // part of the transaction.
        servedTransaction = event.running;
        return;
    case Kind::Frame:
        break;
    }
    const CheckedFrame frame = WatchedFrame(event);
    ParseOutput(frame);
    switch (frame.kind) {
    case CheckedFrame::Kind::BadChecksum:
        Readings->AddFailure(now, LinkCondition::Checksum);
        break;
    case CheckedFrame::Kind::Status:
        Readings->AddStatus(now, frame.status);
        break;
    case CheckedFrame::Kind::Record:
        Readings->AddRecord(now, frame.record);
        WarnIfCommandCut();
        break;
    case CheckedFrame::Kind::TooShort:
    case CheckedFrame::Kind::Accepted:
        break;
    }
}
