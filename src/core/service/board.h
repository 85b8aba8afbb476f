#pragma once

#include "core/link/board_session.h"
#include "core/platform/library_api.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// The protocol's version, told in hello: a client may rely on what docs/protocol.md describes
// for it; a field or event added keeps it, a change a client could trip on raises it.
constexpr int BoardProtocolVersion = 1;

// One event of a board, wherever its session runs: what the owner's session reported, or, on
// the wire, one line of the watch stream. Result lines never carry an event.
struct BoardEvent {
    enum class Kind {
        Hello,       // the watch stream's first line: the port, the server and its process
        Opened,      // the port opened (also when it came back)
        Closed,      // and closed (also when it went away)
        Received,    // `bytes`: a chunk as the session read it
        Sent,        // `bytes`: bytes as the session wrote them
        Frame,       // `frameKind`, `bytes`: a complete frame as the session checked it
        Timeout,     // no complete frame for the timeout after a request
        Poll,        // the poll fired
        Lost,        // `message`, `waiting`: the port went away
        Reconnected, // it opened again
        CommandCut,  // the loss cut a command after its first byte
        Transaction, // `running`: a client's transaction (read, merge, write, read-back)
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

// The frame of a Frame event, its status or record decoded from its bytes as the session
// decodes them.
CheckedFrame FrameOf(const BoardEvent& event);

// The board as its clients see it, whether its session runs in this process (LocalBoard) or in
// another program reached over a socket: the session's events as signals, and requests run on
// it. A client connects to these once and never asks which kind it has.
class ZAVO_SERVICE_API Board : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const BoardResult&)>;

    using QObject::QObject;

    virtual QString PortName() const = 0;
    // The board can be asked: the port is open here, or a server that has it answers.
    virtual bool IsOpen() const = 0;
    // Runs a request; `done` gets its result once (at once for a refusal).
    virtual void Submit(const BoardRequest& request, Done done) = 0;

Q_SIGNALS:
    // Every event, as it is put on the wire; the signals below follow for the same event.
    void EventOccurred(const BoardEvent& event);
    void Opened();
    void Closed();
    void BytesReceived(const QByteArray& chunk);
    void BytesSent(const QByteArray& bytes);
    void FrameChecked(const CheckedFrame& frame);
    void StatusReceived(const StatusReply& reply);
    void RecordReceived(const ParameterRecord& record);
    void ChecksumError();
    void TimedOut();
    void PollTick();
    void PortLost(const QString& message, bool waiting);
    void Reconnected();
    void CommandCut();
    void TransactionRunning(bool running);

protected:
    // Emits the event and the signal that names it.
    void Deliver(const BoardEvent& event);
};
