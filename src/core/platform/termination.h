#pragma once

#include "core/platform/library_api.h"

#include <QObject>

// The system's requests to end the program, delivered on the event loop so that what is under
// way (a line being written, a command on the wire, the settings) is finished first: SIGTERM,
// SIGINT and SIGHUP on POSIX; on Windows the console's control events (Ctrl+C and Ctrl+Break
// as an interrupt, the console closed as a hang-up, logoff and shutdown as a termination).
// One watcher at a time.
class ZAVO_PLATFORM_API TerminationWatcher : public QObject {
    Q_OBJECT
public:
    // The numbers a request carries, the same on every system; an exit status is 128 + it.
    static constexpr int HangUp = 1;
    static constexpr int Interrupt = 2;
    static constexpr int Terminate = 15;

    explicit TerminationWatcher(QObject* parent = nullptr);
    // Puts back the handling that was in force before.
    ~TerminationWatcher() override;

    // False when the requests could not be taken over: the system's default handling stays.
    bool IsWatching() const { return watching; }
    // From now on a second request, once a first has come, ends the process with status 128 +
    // its number: at once, or while a command is on the wire (SetCommandOnWire) right after
    // its last byte, and a second later should that never come.
    void EndOnSecondRequest();
    // Kept by the event loop: some of a command's bytes are out and the rest are to follow.
    void SetCommandOnWire(bool onWire);

Q_SIGNALS:
    // A request, with its number (HangUp, Interrupt, Terminate).
    void Received(int number);

private:
    void Deliver();
    bool watching = false;
};
