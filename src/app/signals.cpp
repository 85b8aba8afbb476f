#include "app/signals.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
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
volatile std::sig_atomic_t closing = 0;
std::array<struct sigaction, kSignals.size()> previous{};
std::unique_ptr<QSocketNotifier> notifier;

void OnSignal(int signal) {
    if (closing)
        ::_exit(128 + signal);
    closing = 1;
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void ClosePipe() {
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

} // namespace

bool CloseOnSignals(QWidget* window) {
    StopCloseOnSignals();
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [target = QPointer<QWidget>(window)] {
                         char bytes[16];
                         while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
                         }
                         if (target)
                             target->close();
                     });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &previous[i]) != 0) {
            for (std::size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &previous[j], nullptr);
            notifier.reset();
            ClosePipe();
            return false;
        }
    }
    return true;
}

void StopCloseOnSignals() {
    if (!notifier)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    notifier.reset();
    ClosePipe();
    closing = 0;
}
