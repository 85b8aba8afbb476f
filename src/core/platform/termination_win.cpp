#include "core/platform/termination.h"

#include <QMetaObject>
#include <atomic>
#include <mutex>
#include <windows.h>

namespace {

// The console's control handler runs on a thread of its own, made by the system.
std::mutex currentLock;
TerminationWatcher* current = nullptr;
std::atomic<bool> endOnSecond{false};
std::atomic<bool> requested{false};
std::atomic<bool> commandOnWire{false};
// The status a second request asked for, once the command on the wire is out.
std::atomic<int> exitStatus{0};

[[noreturn]] void EndProcess(int status) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

int RequestNumber(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TerminationWatcher::Interrupt;
    case CTRL_CLOSE_EVENT:
        return TerminationWatcher::HangUp;
    default:
        return TerminationWatcher::Terminate;
    }
}

BOOL WINAPI OnControl(DWORD event) {
    const int number = RequestNumber(event);
    if (endOnSecond && requested.exchange(true)) {
        if (!commandOnWire)
            EndProcess(128 + number);
        int none = 0;
        if (exitStatus.compare_exchange_strong(none, 128 + number)) {
            // The event loop ends it after the command's last byte; should it hang, this does.
            ::Sleep(1000);
            EndProcess(exitStatus);
        }
        return TRUE;
    }
    requested = true;
    {
        const std::lock_guard<std::mutex> lock(currentLock);
        if (!current)
            return FALSE;
        TerminationWatcher* watcher = current;
        QMetaObject::invokeMethod(
            watcher, [watcher, number] { Q_EMIT watcher->Received(number); }, Qt::QueuedConnection);
    }
    // Once this returns the system ends a process whose console closes or whose session ends:
    // it waits here, and the program ends itself when done (or the system does, after its
    // grace time).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    const std::lock_guard<std::mutex> lock(currentLock);
    if (current || !::SetConsoleCtrlHandler(OnControl, TRUE))
        return;
    current = this;
    watching = true;
}

TerminationWatcher::~TerminationWatcher() {
    if (!watching)
        return;
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    const std::lock_guard<std::mutex> lock(currentLock);
    current = nullptr;
    endOnSecond = false;
    requested = false;
    commandOnWire = false;
    exitStatus = 0;
}

void TerminationWatcher::EndOnSecondRequest() {
    endOnSecond = true;
}

void TerminationWatcher::SetCommandOnWire(bool onWire) {
    commandOnWire = onWire;
    if (!onWire && exitStatus != 0)
        EndProcess(exitStatus);
}

void TerminationWatcher::Deliver() {}
