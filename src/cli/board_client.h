#pragma once

#include "cli/output.h"

#include <QJsonObject>
#include <QString>

// A monitor that serves a port, as a client finds it.
struct FoundMonitor {
    enum class State {
        None,    // no monitor answers for the port: the port is opened directly
        Found,   // one answers at `path`
        Refused, // a socket is there but this user may not use it: `error` says what to do
    };
    State state = State::None;
    QString path;
    qint64 process = 0; // the monitor's process id, 0 when unknown
    QString error;
};

// Looks for a live monitor of `port` in this user's socket folder, then in the services'.
// Stale sockets (nobody listening) are passed over.
FoundMonitor FindMonitor(const QString& port);

// Sends one request to the monitor at `path`, prints its answer as the command itself would
// (output in the chosen format, then the error) and returns the command's exit code.
int RunThroughMonitor(const QString& path, const QString& port, const QJsonObject& request,
                      OutputFormat format);
