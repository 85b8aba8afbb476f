/*
 * Turns termination signals into an ordinary window close. The handler of the first signal writes
 * a byte into a pipe, and a notifier on the other end closes the window from the event loop. A
 * second signal ends the process, at once or, with a command on the wire, as soon as the session
 * reports that its bytes are out, with an alarm as the last resort. The handlers share their state
 * through the sig_atomic_t flags, and StopCloseOnSignals clears it for the next use.
 */
#include "app/signals.h"

#include "core/link/board_session.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: a handler may only write a byte; the event loop does the rest.
int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t closing = 0;
// Kept by the event loop: some of a command's bytes are out and the rest are to follow.
volatile std::sig_atomic_t commandOnWire = 0;
// The status a second signal asked for, once the command on the wire is out.
volatile std::sig_atomic_t exitStatus = 0;
// Entry i holds the former handling of kSignals[i].
std::array<struct sigaction, kSignals.size()> previous{};
struct sigaction previousAlarm {};
std::unique_ptr<QSocketNotifier> notifier;
std::vector<QMetaObject::Connection> sessionWatch;

// The fallback status serves an alarm that no second signal started.
void OnAlarm(int) {
    ::_exit(exitStatus != 0 ? exitStatus : 128 + SIGALRM);
}

void OnSignal(int signal) {
    // From the second signal on: SIGTERM (15) ends the process with status 143. A third one while
    // the exit is pending changes neither the status nor the alarm.
    if (closing) {
        if (!commandOnWire)
            ::_exit(128 + signal);
        if (exitStatus != 0)
            return;
        // The event loop ends it after the command's last byte; should it hang, the alarm
        // does, a second later.
        exitStatus = 128 + signal;
        ::alarm(1);
    }
    closing = 1;
    // The write may change errno under the code that was interrupted, so it is put back.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void ExitIfAsked() {
    if (exitStatus != 0 && !commandOnWire)
        ::_exit(exitStatus);
}

void WatchSession(BoardSession* session) {
    // Closed and WriteFailed are watched too, because no further BytesSent need follow them and a
    // pending exit would be left to the alarm.
    const auto update = [session] {
        commandOnWire = session->InWireCommand() ? 1 : 0;
        ExitIfAsked();
    };
    sessionWatch = {
        QObject::connect(session, &BoardSession::BytesSent, session, update),
        QObject::connect(session, &BoardSession::Closed, session, update),
        QObject::connect(session, &BoardSession::WriteFailed, session, update),
    };
}

void ClosePipe() {
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

} // namespace

bool CloseOnSignals(QWidget* window, BoardSession* session) {
    // Without this a repeated call would store OnSignal itself as the handling to restore.
    StopCloseOnSignals();
    // Non-blocking, so the handler cannot hang in its write and the draining loop below ends once
    // the pipe is empty.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [target = QPointer<QWidget>(window)] {
                         char bytes[16];
                         while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
                         }
                         ExitIfAsked();
                         if (target)
                             target->close();
                     });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // A failure part way undoes the signals already taken: at i = 2 entries 0 and 1 are
        // restored.
        if (::sigaction(kSignals[i], &action, &previous[i]) != 0) {
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &previous[j], nullptr);
            notifier.reset();
            ClosePipe();
            return false;
        }
    }
    struct sigaction alarmAction {};
    alarmAction.sa_handler = OnAlarm;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, &previousAlarm);
    if (session)
        WatchSession(session);
    return true;
}

void StopCloseOnSignals() {
    // The notifier doubles as the mark that the signals are taken over; without it there is
    // nothing to restore.
    if (!notifier)
        return;
    // The handlers go before the pipe, so that none writes to a closed descriptor; the notifier
    // likewise goes before the descriptor it watches.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    ::alarm(0);
    ::sigaction(SIGALRM, &previousAlarm, nullptr);
    for (const QMetaObject::Connection& connection : sessionWatch)
        QObject::disconnect(connection);
    sessionWatch.clear();
    notifier.reset();
    ClosePipe();
    closing = 0;
    commandOnWire = 0;
    exitStatus = 0;
}
