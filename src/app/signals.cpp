/*
 * Turns a termination signal, or on Windows the end of the session, into an ordinary close of one
 * window. The watcher and the list of connections are shared by the whole process, so a new call
 * first undoes the one before. Signals from the session keep the watcher told whether a command is
 * partly sent.
 */
#include "app/signals.h"

#include "core/link/board_session.h"
#include "core/platform/termination.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<TerminationWatcher> watcher;
std::vector<QMetaObject::Connection> connections;

// Asks the session again after each of these events rather than tracking bytes here. The lambda
// uses the watcher unchecked, so the connections must not outlast it.
void WatchSession(BoardSession* session) {
    const auto update = [session] {
        watcher->SetCommandOnWire(session->InWireCommand());
    };
    connections.push_back(QObject::connect(session, &BoardSession::BytesSent, session, update));
    connections.push_back(QObject::connect(session, &BoardSession::Closed, session, update));
    connections.push_back(QObject::connect(session, &BoardSession::WriteFailed, session, update));
}

#ifdef Q_OS_WIN
// The end of the Windows session: the system ends the program once this returns, so the window
// closes now (its settings written) and a command on the wire is let out whole first.
void CloseOnSessionEnd(QWidget* window, BoardSession* session) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    connections.push_back(QObject::connect(
        application, &QGuiApplication::commitDataRequest, window,
        [target = QPointer<QWidget>(window), session = QPointer<BoardSession>(session)] {
            if (target)
                target->close();
            // Events run in slices of up to 20 ms, for a second at most, so the rest of the
            // command can go out. The pointer is tested each round because an event may delete the
            // session.
            const QDeadlineTimer deadline(1000);
            while (session && session->InWireCommand() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        },
        Qt::DirectConnection));
}
#endif

} // namespace

bool CloseOnSignals(QWidget* window, BoardSession* session) {
    StopCloseOnSignals();
    watcher = std::make_unique<TerminationWatcher>();
    if (!watcher->IsWatching()) {
        watcher.reset();
        return false;
    }
    watcher->EndOnSecondRequest();
    connections.push_back(QObject::connect(watcher.get(), &TerminationWatcher::Received, window,
                                           [target = QPointer<QWidget>(window)] {
                                               if (target)
                                                   target->close();
                                           }));
    if (session)
        WatchSession(session);
#ifdef Q_OS_WIN
    CloseOnSessionEnd(window, session);
#endif
    return true;
}

void StopCloseOnSignals() {
    // Disconnect before the watcher goes: the session may live on, and its next signal would reach
    // a null watcher.
    for (const QMetaObject::Connection& connection : connections)
        QObject::disconnect(connection);
    connections.clear();
    watcher.reset();
}
