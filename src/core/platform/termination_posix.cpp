/*
 * Turns termination signals into Received signals on the event loop. OnSignal writes the request's
 * number into a pipe, whose notifier wakes Deliver to read it and emit. The state is global
 * because a signal handler is given no object to work on, so one watcher holds it at a time and
 * its destructor resets it. A second request may end the process from the handler, from
 * ExitIfAsked once the command is out, or from the alarm.
 */
#include "core/platform/termination.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: a handler may only write a byte; the event loop does the rest.
int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t endOnSecond = 0;
volatile std::sig_atomic_t requested = 0;
volatile std::sig_atomic_t commandOnWire = 0;
// The status a second request asked for, once the command on the wire is out.
volatile std::sig_atomic_t exitStatus = 0;
std::array<struct sigaction, kSignals.size()> previous{};
struct sigaction previousAlarm {};
std::unique_ptr<QSocketNotifier> notifier;

int RequestNumber(int signal) {
    switch (signal) {
    case SIGHUP:
        return TerminationWatcher::HangUp;
    case SIGINT:
        return TerminationWatcher::Interrupt;
    default:
        return TerminationWatcher::Terminate;
    }
}

void OnAlarm(int) {
    ::_exit(exitStatus != 0 ? exitStatus : 128 + SIGALRM);
}

void OnSignal(int signal) {
    const int number = RequestNumber(signal);
    if (endOnSecond && requested) {
        // With no command under way, a second request that is SIGINT ends here with 128 + 2 = 130.
        if (!commandOnWire)
            ::_exit(128 + number);
        if (exitStatus != 0)
            return;
        // The event loop ends it after the command's last byte; should it hang, the alarm
        // does, a second later.
        exitStatus = 128 + number;
        ::alarm(1);
    }
    // A second request that waits for the command also comes through here to the write, which
    // wakes Deliver and so gives ExitIfAsked a chance to run.
    requested = 1;
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void ExitIfAsked() {
    if (exitStatus != 0 && !commandOnWire)
        ::_exit(exitStatus);
}

bool MakePipe() {
    if (::pipe(pipeEnds) != 0)
        return false;
    for (const int end : pipeEnds) {
        // Non-blocking ends keep the handler from hanging on a full pipe and let Deliver's read
        // loop stop once the pipe is empty.
        if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0)
            return false;
    }
    return true;
}

void ClosePipe() {
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

} // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    if (notifier || !MakePipe()) {
        if (!notifier)
            ClosePipe();
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &previous[i]) != 0) {
            // If the third signal fails, i is 2 and handlers 0 and 1 are put back before the pipe
            // they write to is closed.
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &previous[j], nullptr);
            ClosePipe();
            return;
        }
    }
    struct sigaction alarmAction {};
    alarmAction.sa_handler = OnAlarm;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, &previousAlarm);
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &TerminationWatcher::Deliver);
    watching = true;
}

TerminationWatcher::~TerminationWatcher() {
    if (!watching)
        return;
    // The handlers go first, so that none writes to a pipe already closed; the notifier goes
    // before the descriptor it watches.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    ::alarm(0);
    ::sigaction(SIGALRM, &previousAlarm, nullptr);
    notifier.reset();
    ClosePipe();
    endOnSecond = 0;
    requested = 0;
    commandOnWire = 0;
    exitStatus = 0;
}

void TerminationWatcher::EndOnSecondRequest() {
    endOnSecond = 1;
}

void TerminationWatcher::SetCommandOnWire(bool onWire) {
    commandOnWire = onWire ? 1 : 0;
    ExitIfAsked();
}

void TerminationWatcher::Deliver() {
    char bytes[16];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        ExitIfAsked();
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT Received(bytes[i]);
    }
}
