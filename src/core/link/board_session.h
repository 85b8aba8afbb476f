#pragma once

#include "core/link/protocol.h"
#include "core/platform/library_api.h"
#include "core/platform/serial_port.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class QTimer;

// What became of one complete frame (the bytes gathered up to a ';' at a chunk's end).
struct CheckedFrame {
    enum class Kind {
        TooShort,    // one byte or none: only the poll was restarted
        BadChecksum, // failed the check, or too short for the record it was read as
        Status,      // a status reply, decoded into `status`
        Record,      // a parameter record, decoded into `record`
        Accepted,    // passed the check while awaiting parameters, too short for a record
    };
    Kind kind = Kind::TooShort;
    QByteArray bytes;
    StatusReply status;
    ParameterRecord record;
};

// One board on one serial port: the port, the paced command queue, the poll and its timeout,
// gathering chunks into frames, the frame check and the decoding. Needs no window; every
// client (the main window, zavo-cli, the chart, the MQTT bridge) talks to the board through it.
//
// Everything runs on the thread that owns it, from its event loop, and nothing blocks: each
// command byte is written alone and the next one follows at least 20 ms later from a timer.
// A command's bytes are never interleaved with another's. While a command is being paced,
// received bytes and the poll and timeout timers wait until the command has finished, so
// replies and timers see the link state exactly as they would after a command written in one
// go with a pause after each byte.
//
// A command is all or nothing on the wire: the board cannot discard half of one, so once its
// first byte is out a close waits for its last (about 200 ms at most). Only a lost port or a
// failed write cuts one short.
class ZAVO_LINK_API BoardSession : public QObject {
    Q_OBJECT
public:
    static constexpr int CommandPauseMs = 20;
    static constexpr int PollIntervalMs = 1000;
    static constexpr int TimeoutMs = 3000;
    static constexpr int ReconnectIntervalMs = 1000;
    // The most RxBuffer keeps: the last bytes of a stream that never ends a frame (a noisy or
    // runaway line), far more than any frame holds.
    static constexpr qsizetype RxBufferLimit = 4096;

    explicit BoardSession(QObject* parent = nullptr);
    ~BoardSession() override;

    // The serial component. Its name is the port's name.
    SerialPort* Port() const { return port; }
    QString PortName() const;
    void SetPortName(const QString& name);
    bool IsOpen() const;
    // The port went away and is tried again every second (automatic reconnect).
    bool IsWaitingForPort() const { return state == State::WaitingForPort; }
    // After an open that followed a loss (the reconnect's, or one asked for while waiting):
    // the port's name leads to the device that was lost, told by its /dev/serial/by-id/ link,
    // or else by its device number (a pseudo-terminal by its node as well, since a number is
    // used again by later terminals). True after any other open.
    bool SameDeviceAsBefore() const { return sameDevice; }
    // A command is being written, or waits to be.
    bool Busy() const;
    // Some of a command's bytes are on the wire and the rest are still to follow.
    bool InWireCommand() const;
    // Bytes of the commands asked for that are still to be written.
    int PendingWrites() const;
    // A close was asked for while a command was on the wire; it comes after its last byte.
    bool ClosePending() const { return (deferred & DeferClose) != 0; }

    // The link state: true when the next frame is read as a status reply and the poll asks for
    // status; false when it is read as the parameter record and the poll asks for that.
    bool AwaitingStatus() const { return awaitingStatus; }
    // The bytes received since the last complete frame (the last RxBufferLimit of them); kept
    // across a close and reopen.
    const QByteArray& RxBuffer() const { return rxBuffer; }

    // The poll (1000 ms, runs from creation, stopped while closed) and the silent-board
    // timeout (3000 ms). Exposed for the window's tests and the poll's clients; drive them
    // through the requests below.
    QTimer* PollClock() const { return pollTimer; }
    QTimer* TimeoutClock() const { return timeoutTimer; }

    // After each open (a reconnect's too) nothing is written for this long; commands asked
    // meanwhile wait and go out after it, and a poll that falls due asks after them. A board
    // drops a command left half sent only after a second of silence: a program that opens the
    // port after another died in the middle of a command waits that out rather than complete
    // the half command with its own bytes. 0 (the default): the first command goes out at once.
    void SetSettleAfterOpenMs(int ms) { settleMs = ms; }
    int SettleAfterOpenMs() const { return settleMs; }
    // The port is open and the settle after its open is not over.
    bool Settling() const;

    // When on, a port that goes away while open is tried again every second, and once it opens
    // the link runs Connect's steps again. Off: the loss is reported once and the link stays
    // closed. On by default.
    void SetAutoReconnect(bool on);
    bool AutoReconnect() const { return autoReconnect; }

    // While held the poll asks nothing: a tick that comes meanwhile waits and asks when the
    // hold ends. A client's transaction (read, write, read-back) holds it so that no poll byte
    // falls between its commands.
    void HoldPoll(bool on);
    bool PollHeld() const { return pollHeld; }
    // A request was answered or given up on: no reply is awaited, no command is being sent.
    bool Quiet() const;

    // ---- Requests
    // Opens the port: Opened comes before it returns true. On failure OpenFailed comes with the
    // port's reason and advice, and it returns false. No request is issued.
    bool Open();
    // The Connect button's steps: opens, then reads the parameters. False when the open fails,
    // or when a slot of Opened closed the port again (then nothing is asked).
    bool Connect();
    // Drops the commands not yet started, stops waiting for a lost port and closes the port
    // (Closed comes when it was open or waiting). A command whose first byte is out is finished
    // first: the close then comes right after its last byte (ClosePending until then), and
    // commands asked for meanwhile are dropped.
    void Close();
    // The parameter read: ":" "d", then awaiting parameters and the timeout started.
    void ReadParameters();
    // The status request: the timeout started, then ":" "a".
    void RequestStatus();
    // The status request once more after its reply failed the check (which left the link
    // awaiting parameters): as RequestStatus, with the link set to await status as its
    // command starts, so that the reply is read as one.
    void RetryStatus();
    // The parameter write: ":" "w" and the record, a further pause, the parameter read, and
    // with restartPoll the poll restarted (the window's Write; factory sets do not).
    void WriteRecord(const ParameterRecord& record, bool restartPoll = true);
    // A factory parameter set by row (0 "Normal", 1 "Septic"), written as the window's
    // Defaults menu writes it. Rows outside the table are ignored.
    void WriteFactoryDefaults(int row);
    // The relay command: ":" "o", then the status request.
    void ToggleRelay();

    // The receive handling of one chunk: traced, gathered, and at a ';' checked as a frame.
    // Called for every chunk read from the port (held back while a command is being paced);
    // public so that the receive path can be driven without a port.
    void GatherReceived(const QByteArray& chunk);
    // What the timeout does when it expires (held back while a command is being paced);
    // public for the same reason.
    void TimeoutElapsed();

Q_SIGNALS:
    // The port opened (also when it came back by itself) / closed (also when it went away;
    // with automatic reconnect IsWaitingForPort() holds already when Closed comes).
    void Opened();
    void Closed();
    // The port could not be opened: the port's reason, then what to do about it.
    void OpenFailed(const QString& message);
    // A command could not be written (the port closed meanwhile, or the write failed); the rest
    // of the command and the commands queued after it were dropped. A request while the port
    // is closed says so, with the port's name, and writes nothing.
    void WriteFailed(const QString& message);
    // The port went away while open; Closed has come already. With waiting, the link tries it
    // again every second (WaitingForPort); otherwise it stays closed.
    void PortLost(const QString& message, bool waiting);
    // Comes right after PortLost when the loss cut a command after its first byte: the board
    // may hold part of it.
    void CommandCut();
    // The lost port opened again; Opened has come and the parameter read was issued. Not when
    // a slot of Opened closed it again.
    void Reconnected();
    // Comes right after Reconnected when the name now leads to another device than the one that
    // was lost (SameDeviceAsBefore() is false): what to say about it.
    void DeviceChanged(const QString& message);
    // Every chunk as it was read, before it is gathered; and every byte as it was written.
    void BytesReceived(const QByteArray& chunk);
    void BytesSent(const QByteArray& bytes);
    // A complete frame was checked. The specific signals below follow for the same frame.
    void FrameChecked(const CheckedFrame& frame);
    void StatusReceived(const StatusReply& reply);
    void RecordReceived(const ParameterRecord& record);
    void ChecksumError();
    // No complete frame for 3000 ms after a request: the link awaits parameters again and the
    // partial frame was dropped.
    void TimedOut();
    // The poll timer fired (whether or not the port is open; a request was issued if it is).
    void PollTick();
    // The link went quiet (Quiet() holds): a reply or the timeout ended the last request, a
    // command finished with nothing awaited, or the port opened. What leases the session for a
    // transaction starts here, never from a timer of its own. May come more than once.
    void BecameQuiet();

private:
    enum class State {
        Closed,         // the port is closed
        WaitingForPort, // the port went away and is tried again every second
        Idle,           // open, nothing on the wire
        Sending,        // open, a command's steps are running
    };
    // What came while a command was being sent, replayed or discarded when it ends.
    enum Deferred : unsigned {
        DeferNone = 0,
        DeferBytes = 1,   // bytes were received
        DeferPoll = 2,    // the poll fired
        DeferTimeout = 4, // the timeout fired
        DeferClose = 8,   // a close was asked for
    };
    // How a command stopped being sent.
    enum class Exit { Finished, WriteError, PortClosed };

    struct Step {
        enum class Kind { Write, Pause, Action, End } kind;
        char byte = 0;
        bool first = false; // a Write that starts a command on the wire
        std::function<void()> action;
    };
    using Command = std::vector<Step>;

    void Enqueue(Command command);
    void RunQueue();
    // Every way out of Sending: the state is set, then what was deferred is replayed (the port
    // still open) or discarded (closed), and a deferred close is carried out.
    void LeaveSending(Exit how, const QString& message = {});
    void AppendParameterRead(Command& command);
    void AppendStatusRequest(Command& command, bool awaitStatus = false);
    static void AppendBytes(Command& command, const QByteArray& bytes);
    void AppendPause(Command& command);

    void HandleAfterOpen();
    void HandleAfterClose();
    void HandleRxChar(int count);
    // Checks one frame and sets the link state and the timers for it; the caller reports it.
    CheckedFrame CheckFrame(const QByteArray& frame);
    void ReportFrame(const CheckedFrame& frame);
    void HandlePoll();
    void HandleLost(const QString& message);
    void HandleWriteError(const QString& message);
    void TryReconnect();
    void SettleElapsed();
    void SignalIfQuiet();

    SerialPort* port;
    QTimer* pollTimer;
    QTimer* timeoutTimer;
    QTimer* pacer;
    QTimer* reconnectTimer;
    QTimer* settleTimer;
    int settleMs = 0;
    SerialPort::Device lastDevice;     // the device of the last open
    SerialPort::Device previousDevice; // and of the one before it
    bool sameDevice = true;

    QByteArray rxBuffer;
    bool awaitingStatus = false;
    bool autoReconnect = true;
    bool pollHeld = false;
    bool pollWaiting = false; // the poll fired while held
    // A request is out and neither its frame nor the timeout has come. Not the timeout's clock:
    // that goes on counting after every frame, as the watch for a silent board.
    bool replyAwaited = false;

    State state = State::Closed;
    unsigned deferred = DeferNone;
    std::deque<Step> queue;
    bool running = false;      // RunQueue is on the stack: requests made by steps queue behind
    int runningLevel = 0;      // the event loop level RunQueue runs from
    bool cutByClose = false;   // the last close came with a command half on the wire
    quint64 framesChecked = 0; // counts complete frames, to see whether a replay read one
};
