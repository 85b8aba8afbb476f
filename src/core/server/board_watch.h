#pragma once

#include "core/link/board_session.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// The watch stream: a client that sends {"request": "watch"} is told, line by line, everything
// the owner's session reports as it happens, so that it shows the board exactly as the owner
// does without sending a poll of its own. Each line is a JSON object whose "watch" field names
// the event; result lines never carry that field.
// The protocol's version, told in hello: a client may rely on what docs/protocol.md describes
// for it; a field or event added keeps it, a change a client could trip on raises it.
constexpr int BoardProtocolVersion = 1;

struct WatchEvent {
    enum class Kind {
        Hello,       // first line: the port, the server and its process, whether the port is open
        Opened,      // the owner's port opened (also when it came back)
        Closed,      // and closed (also when it went away)
        Received,    // `bytes`: a chunk as the session read it
        Sent,        // `bytes`: bytes as the session wrote them
        Frame,       // `frameKind`, `bytes`: a complete frame as the session checked it
        Timeout,     // no complete frame for the timeout after a request
        Poll,        // the owner's poll fired
        Lost,        // `message`, `waiting`: the owner's port went away
        Reconnected, // it opened again
        CommandCut,  // the loss cut a command after its first byte
        Transaction, // `running`: another client's transaction started or ended
    };
    Kind kind = Kind::Hello;
    QByteArray bytes;
    CheckedFrame::Kind frameKind = CheckedFrame::Kind::TooShort;
    QString message;
    bool waiting = false;
    bool running = false;
    // Hello.
    QString port;
    QString server; // what serves it: "zavo-cli monitor", "zavo"
    qint64 process = 0;
    bool open = false;
    int protocol = BoardProtocolVersion; // the server's; 0 from a server that told none
};

// The event as one line of JSON ending in '\n'.
QByteArray EncodeWatchEvent(const WatchEvent& event);
// Reads such a line back; nullopt when it is none (a result line, say).
std::optional<WatchEvent> DecodeWatchEvent(QByteArrayView line);
// The frame event as the session checked it, its status or record decoded from its bytes as
// the session decodes them.
CheckedFrame WatchedFrame(const WatchEvent& event);
// Every event name the stream may carry ("hello", "opened", ...), and every frame kind.
QStringList WatchEventNames();
QStringList WatchFrameKindNames();
// True for a request line asking for the watch stream.
bool IsWatchRequest(QByteArrayView line);
// The request line that asks for it.
QByteArray WatchRequestLine();
// Where a board is served, as the window's status bar says it:
// "PORT (served by zavo-cli monitor, process N)".
QString ServedPortText(const WatchEvent& hello);
