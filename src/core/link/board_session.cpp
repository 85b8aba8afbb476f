#include "core/link/board_session.h"

#include "core/platform/serial_port.h"
#include "core/platform/timers.h"

#include <QTimer>
#include <limits>

namespace {
constexpr char FrameEnd = ';';

QTimer* PreciseTimer(QObject* parent, const char* name, int intervalMs) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(intervalMs);
    // Coarse timers may fire up to 5 % early; the poll, the timeout and the pauses are counted
    // in milliseconds.
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}
} // namespace

BoardSession::BoardSession(QObject* parent)
    : QObject(parent), port(new SerialPort(this)),
      pollTimer(PreciseTimer(this, "Timer", PollIntervalMs)),
      timeoutTimer(PreciseTimer(this, "Timeout", TimeoutMs)),
      pacer(PreciseTimer(this, "Pacer", CommandPauseMs)),
      reconnectTimer(PreciseTimer(this, "Reconnect", ReconnectIntervalMs)) {
    port->setObjectName(QStringLiteral("Comm"));
    pacer->setSingleShot(true);

    connect(port, &SerialPort::AfterOpen, this, [this] {
        Q_EMIT Opened();
        StartTimer(pollTimer);
    });
    connect(port, &SerialPort::AfterClose, this, [this] {
        // Nothing of a command may reach a closed port, nor a port opened again later.
        DropQueue();
        StopTimer(pollTimer);
        StopTimer(timeoutTimer);
        pollHeld = timeoutHeld = rxHeld = false;
        Q_EMIT Closed();
    });
    connect(port, &SerialPort::RxChar, this, [this](int count) { HandleRxChar(count); });
    connect(port, &SerialPort::Lost, this, &BoardSession::HandleLost);
    connect(port, &SerialPort::WriteError, this, &BoardSession::HandleWriteError);
    connect(pollTimer, &QTimer::timeout, this, &BoardSession::HandlePoll);
    connect(timeoutTimer, &QTimer::timeout, this, &BoardSession::TimeoutElapsed);
    connect(pacer, &QTimer::timeout, this, [this] {
        pacing = false;
        RunQueue();
    });
    connect(reconnectTimer, &QTimer::timeout, this, &BoardSession::TryReconnect);

    // The poll runs from the start; it asks nothing while the port is closed.
    pollTimer->start();
}

BoardSession::~BoardSession() {
    // The port's own close would report through signals to clients already gone.
    disconnect(port, nullptr, this, nullptr);
}

QString BoardSession::PortName() const {
    return port->PortName();
}

void BoardSession::SetPortName(const QString& name) {
    port->SetPortName(name);
}

bool BoardSession::IsOpen() const {
    return port->Connected();
}

void BoardSession::SetAutoReconnect(bool on) {
    autoReconnect = on;
    if (!on && waiting) {
        waiting = false;
        reconnectTimer->stop();
        Q_EMIT Closed();
    }
}

// ---- Requests

bool BoardSession::Open() {
    if (port->Connected())
        return true;
    QString error;
    if (!port->Open(&error)) {
        Q_EMIT OpenFailed(error);
        return false;
    }
    return true;
}

bool BoardSession::Connect() {
    if (!Open())
        return false;
    awaitingStatus = false;
    ReadParameters();
    return true;
}

void BoardSession::Close() {
    DropQueue();
    const bool wasWaiting = waiting;
    waiting = false;
    reconnectTimer->stop();
    if (port->Connected())
        port->Close();
    else if (wasWaiting)
        Q_EMIT Closed();
}

void BoardSession::ReadParameters() {
    Command command;
    AppendParameterRead(command);
    Enqueue(std::move(command));
}

void BoardSession::RequestStatus() {
    Command command;
    AppendStatusRequest(command);
    Enqueue(std::move(command));
}

void BoardSession::WriteRecord(const ParameterRecord& record, bool restartPoll) {
    Command command;
    AppendBytes(command, QByteArrayLiteral(":w") + EncodeParameterRecord(record));
    AppendPause(command);
    AppendParameterRead(command);
    if (restartPoll)
        command.push_back({Step::Kind::Action, 0, [this] {
                               RestartTimer(pollTimer);
                               pollHeld = false;
                           }});
    Enqueue(std::move(command));
}

void BoardSession::WriteFactoryDefaults(int row) {
    if (row < 0 || row >= int(FactoryDefaults.size()))
        return;
    WriteRecord(FactoryDefaults[size_t(row)], false);
}

void BoardSession::ToggleRelay() {
    Command command;
    AppendBytes(command, QByteArrayLiteral(":o"));
    AppendStatusRequest(command);
    Enqueue(std::move(command));
}

// ---- The paced queue

void BoardSession::AppendBytes(Command& command, const QByteArray& bytes) {
    for (char byte : bytes)
        command.push_back({Step::Kind::Write, byte, {}});
}

void BoardSession::AppendPause(Command& command) {
    command.push_back({Step::Kind::Pause, 0, {}});
}

void BoardSession::AppendParameterRead(Command& command) {
    AppendBytes(command, QByteArrayLiteral(":d"));
    command.push_back({Step::Kind::Action, 0, [this] {
                           awaitingStatus = false;
                           StartTimer(timeoutTimer);
                       }});
}

void BoardSession::AppendStatusRequest(Command& command) {
    command.push_back({Step::Kind::Action, 0, [this] {
                           StartTimer(timeoutTimer);
                       }});
    AppendBytes(command, QByteArrayLiteral(":a"));
}

void BoardSession::Enqueue(Command command) {
    command.push_back({Step::Kind::End, 0, {}});
    for (Step& step : command)
        queue.push_back(std::move(step));
    RunQueue();
}

void BoardSession::RunQueue() {
    // Steps may issue requests of their own (a reply handled at a command's end asks for the
    // next); those are queued behind and run by the loop already going.
    if (running)
        return;
    running = true;
    while (!queue.empty() && !pacing) {
        Step step = std::move(queue.front());
        queue.pop_front();
        switch (step.kind) {
        case Step::Kind::Write: {
            inCommand = true;
            QString error;
            lostJustNow = false;
            if (!port->WriteStr(QByteArray(1, step.byte), &error)) {
                // A device that went away was reported by the port (Lost) already.
                const bool lost = lostJustNow;
                lostJustNow = false;
                DropQueue();
                if (!lost)
                    Q_EMIT WriteFailed(error);
                break;
            }
            Q_EMIT BytesSent(QByteArray(1, step.byte));
            pacing = true;
            pacer->start();
            break;
        }
        case Step::Kind::Pause:
            inCommand = true;
            pacing = true;
            pacer->start();
            break;
        case Step::Kind::Action:
            inCommand = true;
            step.action();
            break;
        case Step::Kind::End:
            inCommand = false;
            FinishCommand();
            break;
        }
    }
    running = false;
}

void BoardSession::FinishCommand() {
    // What waited for the command comes now, as it would after a command written in one go;
    // commands queued behind this one wait for it.
    releasing = true;
    if (rxHeld) {
        rxHeld = false;
        HandleRxChar(0);
    }
    if (pollHeld) {
        pollHeld = false;
        HandlePoll();
    }
    if (timeoutHeld) {
        timeoutHeld = false;
        TimeoutElapsed();
    }
    releasing = false;
}

void BoardSession::DropQueue() {
    queue.clear();
    pacer->stop();
    pacing = false;
    inCommand = false;
}

bool BoardSession::Busy() const {
    return inCommand || pacing || !queue.empty();
}

bool BoardSession::Holding() const {
    return Busy() && !releasing;
}

// ---- Receiving and the frame check

void BoardSession::HandleRxChar(int count) {
    if (Holding()) {
        rxHeld = true;
        return;
    }
    const qint64 waitingBytes = port->BytesAvailable();
    const int n =
        int(qMin<qint64>(qMax<qint64>(count, waitingBytes), std::numeric_limits<int>::max()));
    if (n <= 0)
        return;
    GatherReceived(port->ReadStr(n));
}

void BoardSession::GatherReceived(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    Q_EMIT BytesReceived(chunk);
    rxBuffer.append(chunk);
    // Only the end of the buffer counts: a ';' inside a chunk is data.
    if (rxBuffer.back() != FrameEnd)
        return;
    const QByteArray frame = rxBuffer;
    // Emptied first: whatever the frame's clients do, the next reply starts a fresh frame.
    rxBuffer.clear();
    ParseOutput(frame);
    RestartTimer(timeoutTimer);
    timeoutHeld = false;
}

void BoardSession::ParseOutput(const QByteArray& frame) {
    RestartTimer(pollTimer);
    pollHeld = false;
    CheckedFrame checked;
    checked.bytes = frame;
    if (frame.size() <= 1) {
        Q_EMIT FrameChecked(checked);
        return;
    }
    std::optional<StatusReply> status;
    std::optional<ParameterRecord> record;
    bool good = FrameChecksumOk(frame);
    if (good && awaitingStatus) {
        status = DecodeStatusReply(frame);
        good = status.has_value();
    } else if (good && frame.size() > StatusReplyLength + 2) {
        record = DecodeParameterRecord(frame);
        good = record.has_value();
    }
    // A frame too short for its record is as unusable as a corrupted one.
    if (!good) {
        StopTimer(timeoutTimer);
        timeoutHeld = false;
        awaitingStatus = false;
        checked.kind = CheckedFrame::Kind::BadChecksum;
        Q_EMIT FrameChecked(checked);
        Q_EMIT ChecksumError();
        return;
    }
    if (status) {
        checked.kind = CheckedFrame::Kind::Status;
        checked.status = *status;
    } else if (record) {
        checked.kind = CheckedFrame::Kind::Record;
        checked.record = *record;
    } else {
        checked.kind = CheckedFrame::Kind::Accepted;
    }
    Q_EMIT FrameChecked(checked);
    if (status)
        Q_EMIT StatusReceived(*status);
    else if (record)
        Q_EMIT RecordReceived(*record);
    StopTimer(timeoutTimer);
    timeoutHeld = false;
    awaitingStatus = true;
}

// ---- The poll, the timeout, a lost port

void BoardSession::HandlePoll() {
    if (Holding()) {
        pollHeld = true;
        return;
    }
    if (port->Connected()) {
        if (awaitingStatus)
            RequestStatus();
        else
            ReadParameters();
    }
    Q_EMIT PollTick();
}

void BoardSession::TimeoutElapsed() {
    if (Holding()) {
        timeoutHeld = true;
        return;
    }
    StopTimer(timeoutTimer);
    awaitingStatus = false;
    rxBuffer.clear();
    Q_EMIT TimedOut();
}

void BoardSession::HandleLost(const QString& message) {
    // The port has closed already (Closed came); its close dropped any command.
    lostJustNow = true;
    if (!autoReconnect) {
        Q_EMIT PortLost(message, false);
        return;
    }
    waiting = true;
    reconnectTimer->start();
    Q_EMIT PortLost(message, true);
}

void BoardSession::HandleWriteError(const QString& message) {
    DropQueue();
    Q_EMIT WriteFailed(message);
}

void BoardSession::TryReconnect() {
    if (!waiting) {
        reconnectTimer->stop();
        return;
    }
    if (!port->Open())
        return; // still gone: the loss was reported once, the next try comes in a second
    waiting = false;
    reconnectTimer->stop();
    awaitingStatus = false;
    ReadParameters();
    Q_EMIT Reconnected();
}
