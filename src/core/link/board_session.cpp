#include "core/link/board_session.h"

#include "core/platform/serial_port.h"
#include "core/platform/timers.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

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
      reconnectTimer(PreciseTimer(this, "Reconnect", ReconnectIntervalMs)),
      settleTimer(PreciseTimer(this, "Settle", 0)) {
    port->setObjectName(QStringLiteral("Comm"));
    pacer->setSingleShot(true);
    settleTimer->setSingleShot(true);

    connect(port, &SerialPort::AfterOpen, this, &BoardSession::HandleAfterOpen);
    connect(port, &SerialPort::AfterClose, this, &BoardSession::HandleAfterClose);
    connect(port, &SerialPort::RxChar, this, [this](int count) { HandleRxChar(count); });
    connect(port, &SerialPort::Lost, this, &BoardSession::HandleLost);
    connect(port, &SerialPort::WriteError, this, &BoardSession::HandleWriteError);
    connect(pollTimer, &QTimer::timeout, this, &BoardSession::HandlePoll);
    connect(timeoutTimer, &QTimer::timeout, this, &BoardSession::TimeoutElapsed);
    connect(pacer, &QTimer::timeout, this, &BoardSession::RunQueue);
    connect(reconnectTimer, &QTimer::timeout, this, &BoardSession::TryReconnect);
    connect(settleTimer, &QTimer::timeout, this, &BoardSession::SettleElapsed);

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
    if (!on && state == State::WaitingForPort) {
        state = State::Closed;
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
    // A slot of Opened may have closed it again.
    if (!Open() || !IsOpen())
        return false;
    awaitingStatus = false;
    ReadParameters();
    return true;
}

void BoardSession::Close() {
    switch (state) {
    case State::WaitingForPort:
        state = State::Closed;
        reconnectTimer->stop();
        Q_EMIT Closed();
        return;
    case State::Sending:
        if (InWireCommand()) {
            // Only the rest of the command on the wire goes out; nothing after it.
            auto rest = queue.begin();
            while (rest != queue.end() && rest->kind == Step::Kind::Write && !rest->first)
                ++rest;
            queue.erase(rest, queue.end());
            deferred |= DeferClose;
            return;
        }
        break;
    case State::Closed:
    case State::Idle:
        break;
    }
    queue.clear();
    if (port->Connected())
        port->Close();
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

void BoardSession::RetryStatus() {
    Command command;
    AppendStatusRequest(command, true);
    Enqueue(std::move(command));
}

void BoardSession::WriteRecord(const ParameterRecord& record, bool restartPoll) {
    Command command;
    AppendBytes(command, QByteArrayLiteral(":w") + EncodeParameterRecord(record));
    AppendPause(command);
    AppendParameterRead(command);
    if (restartPoll)
        command.push_back({Step::Kind::Action, 0, false, [this] {
                               RestartTimer(pollTimer);
                               deferred &= ~DeferPoll;
                               pollWaiting = false;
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
    for (qsizetype i = 0; i < bytes.size(); ++i)
        command.push_back({Step::Kind::Write, bytes[i], i == 0, {}});
}

void BoardSession::AppendPause(Command& command) {
    command.push_back({Step::Kind::Pause, 0, false, {}});
}

void BoardSession::AppendParameterRead(Command& command) {
    AppendBytes(command, QByteArrayLiteral(":d"));
    command.push_back({Step::Kind::Action, 0, false, [this] {
                           awaitingStatus = false;
                           replyAwaited = true;
                           StartTimer(timeoutTimer);
                       }});
}

void BoardSession::AppendStatusRequest(Command& command, bool awaitStatus) {
    command.push_back({Step::Kind::Action, 0, false, [this, awaitStatus] {
                           if (awaitStatus)
                               awaitingStatus = true;
                           replyAwaited = true;
                           StartTimer(timeoutTimer);
                       }});
    AppendBytes(command, QByteArrayLiteral(":a"));
}

void BoardSession::Enqueue(Command command) {
    if (ClosePending())
        return; // asked for after the close: never started, so dropped
    if (state == State::Closed || state == State::WaitingForPort) {
        Q_EMIT WriteFailed(
            QStringLiteral("Cannot write to %1: the port is not open").arg(PortName()));
        return;
    }
    command.push_back({Step::Kind::End, 0, false, {}});
    for (Step& step : command)
        queue.push_back(std::move(step));
    RunQueue();
}

void BoardSession::RunQueue() {
    // Steps may issue requests of their own (a reply handled at a command's end asks for the
    // next); those are queued behind and run by the loop already going. A client that runs an
    // event loop of its own inside one of our signals holds that loop up, though: from a deeper
    // loop the queue runs here, so the wire keeps its pace (a command left half sent for a
    // second is dropped by the board) and polls go out on time instead of piling up. The outer
    // loop looks at the queue afresh once it resumes.
    const int level = QThread::currentThread()->loopLevel();
    if (running && level <= runningLevel)
        return;
    const bool outerRunning = std::exchange(running, true);
    const int outerLevel = std::exchange(runningLevel, level);
    while (!queue.empty() && !pacer->isActive() && !settleTimer->isActive() &&
           (state == State::Idle || state == State::Sending)) {
        state = State::Sending;
        Step& step = queue.front();
        switch (step.kind) {
        case Step::Kind::Write: {
            const QByteArray byte(1, step.byte);
            QString error;
            // Taken off the queue only once written, so that a failure still sees whether the
            // command was half on the wire.
            if (!port->WriteStr(byte, &error)) {
                // A device that went away was closed and reported by the port (Lost) already.
                if (state == State::Sending)
                    LeaveSending(Exit::WriteError, error);
                break;
            }
            queue.pop_front();
            pacer->start();
            Q_EMIT BytesSent(byte);
            if (ClosePending() && state == State::Sending && !InWireCommand())
                LeaveSending(Exit::Finished);
            break;
        }
        case Step::Kind::Pause:
            queue.pop_front();
            pacer->start();
            break;
        case Step::Kind::Action: {
            const std::function<void()> action = std::move(step.action);
            queue.pop_front();
            action();
            break;
        }
        case Step::Kind::End:
            queue.pop_front();
            LeaveSending(Exit::Finished);
            break;
        }
    }
    running = outerRunning;
    runningLevel = outerLevel;
}

void BoardSession::LeaveSending(Exit how, const QString& message) {
    if (state != State::Sending)
        return;
    unsigned held = std::exchange(deferred, DeferNone);
    if (how != Exit::Finished || (held & DeferClose)) {
        // The rest of a cut command, and every command not yet started, is dropped.
        queue.clear();
        pacer->stop();
    }
    state = port->Connected() ? State::Idle : State::Closed;
    if (how == Exit::WriteError)
        Q_EMIT WriteFailed(message);
    if (held & DeferClose) {
        Close();
        return;
    }
    // What waited for the command comes now, as it would after a command written in one go;
    // commands queued behind this one wait for it. Each replay may change the state again.
    // A frame restarts the poll and the timeout, so one read here cancels those held.
    const quint64 framesBefore = framesChecked;
    if ((held & DeferBytes) && state == State::Idle)
        HandleRxChar(0);
    if (framesChecked != framesBefore)
        held &= ~unsigned(DeferPoll | DeferTimeout);
    if ((held & DeferPoll) && state == State::Idle)
        HandlePoll();
    if ((held & DeferTimeout) && state == State::Idle)
        TimeoutElapsed();
    SignalIfQuiet();
}

bool BoardSession::Busy() const {
    return state == State::Sending || !queue.empty();
}

int BoardSession::PendingWrites() const {
    return int(std::count_if(queue.begin(), queue.end(),
                             [](const Step& step) { return step.kind == Step::Kind::Write; }));
}

bool BoardSession::InWireCommand() const {
    return state == State::Sending && !queue.empty() && queue.front().kind == Step::Kind::Write &&
           !queue.front().first;
}

// ---- The port's events

bool BoardSession::Settling() const {
    return settleTimer->isActive();
}

void BoardSession::SettleElapsed() {
    // What was asked meanwhile goes first; a poll that fell due asks after it, or now.
    if (queue.empty()) {
        if (std::exchange(deferred, deferred & ~unsigned(DeferPoll)) & DeferPoll)
            HandlePoll();
    } else {
        RunQueue();
    }
}

void BoardSession::HandleAfterOpen() {
    const SerialPort::Device device = port->OpenDevice();
    // Only a loss asks whether the name still leads to the same device.
    sameDevice = state != State::WaitingForPort || SerialPort::SameDevice(lastDevice, device);
    previousDevice = std::exchange(lastDevice, device);
    state = State::Idle;
    deferred = DeferNone;
    reconnectTimer->stop();
    if (settleMs > 0)
        settleTimer->start(settleMs);
    StartTimer(pollTimer);
    Q_EMIT Opened();
    SignalIfQuiet();
}

void BoardSession::HandleAfterClose() {
    cutByClose = InWireCommand();
    LeaveSending(Exit::PortClosed);
    // Nothing of a command may reach a closed port, nor a port opened again later.
    queue.clear();
    pacer->stop();
    settleTimer->stop();
    deferred = DeferNone;
    state = State::Closed;
    StopTimer(pollTimer);
    StopTimer(timeoutTimer);
    replyAwaited = false;
    // A lost port is waited for from here, so that a slot of Closed already sees the wait.
    if (port->ClosingForLoss() && autoReconnect) {
        state = State::WaitingForPort;
        reconnectTimer->start();
    }
    Q_EMIT Closed();
}

// ---- Receiving and the frame check

void BoardSession::HandleRxChar(int count) {
    if (state == State::Sending) {
        deferred |= DeferBytes;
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
    rxBuffer.append(chunk);
    if (rxBuffer.size() > RxBufferLimit)
        rxBuffer.remove(0, rxBuffer.size() - RxBufferLimit);
    // Only the end of the buffer counts: a ';' inside a chunk is data.
    if (rxBuffer.back() != FrameEnd) {
        Q_EMIT BytesReceived(chunk);
        return;
    }
    const QByteArray frame = std::exchange(rxBuffer, QByteArray());
    const CheckedFrame checked = CheckFrame(frame);
    // Every complete frame, good or bad, leaves the timeout counting afresh. Set before any
    // client hears of the frame, so that one that closes the session from its slot stays
    // closed.
    RestartTimer(timeoutTimer);
    deferred &= ~DeferTimeout;
    Q_EMIT BytesReceived(chunk);
    ReportFrame(checked);
}

CheckedFrame BoardSession::CheckFrame(const QByteArray& frame) {
    ++framesChecked;
    RestartTimer(pollTimer);
    deferred &= ~DeferPoll;
    CheckedFrame checked;
    checked.bytes = frame;
    if (frame.size() <= 1)
        return checked;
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
    StopTimer(timeoutTimer);
    replyAwaited = false;
    // A frame too short for its record is as unusable as a corrupted one.
    if (!good) {
        awaitingStatus = false;
        checked.kind = CheckedFrame::Kind::BadChecksum;
        return checked;
    }
    awaitingStatus = true;
    if (status) {
        checked.kind = CheckedFrame::Kind::Status;
        checked.status = *status;
    } else if (record) {
        checked.kind = CheckedFrame::Kind::Record;
        checked.record = *record;
    } else {
        checked.kind = CheckedFrame::Kind::Accepted;
    }
    return checked;
}

void BoardSession::ReportFrame(const CheckedFrame& frame) {
    Q_EMIT FrameChecked(frame);
    switch (frame.kind) {
    case CheckedFrame::Kind::BadChecksum:
        Q_EMIT ChecksumError();
        break;
    case CheckedFrame::Kind::Status:
        Q_EMIT StatusReceived(frame.status);
        break;
    case CheckedFrame::Kind::Record:
        Q_EMIT RecordReceived(frame.record);
        break;
    case CheckedFrame::Kind::TooShort:
    case CheckedFrame::Kind::Accepted:
        break;
    }
    SignalIfQuiet();
}

// ---- The poll, the timeout, a lost port

void BoardSession::HoldPoll(bool on) {
    pollHeld = on;
    if (!on && std::exchange(pollWaiting, false))
        HandlePoll();
}

bool BoardSession::Quiet() const {
    return state == State::Idle && queue.empty() && !replyAwaited;
}

void BoardSession::HandlePoll() {
    if (state == State::Sending || Settling()) {
        deferred |= DeferPoll;
        return;
    }
    if (pollHeld) {
        pollWaiting = true;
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
    if (state == State::Sending) {
        deferred |= DeferTimeout;
        return;
    }
    StopTimer(timeoutTimer);
    replyAwaited = false;
    awaitingStatus = false;
    rxBuffer.clear();
    Q_EMIT TimedOut();
    SignalIfQuiet();
}

void BoardSession::SignalIfQuiet() {
    if (Quiet())
        Q_EMIT BecameQuiet();
}

void BoardSession::HandleLost(const QString& message) {
    // The port has closed already (Closed came); its close dropped any command.
    const bool cut = std::exchange(cutByClose, false);
    Q_EMIT PortLost(message, state == State::WaitingForPort);
    if (cut)
        Q_EMIT CommandCut();
}

void BoardSession::HandleWriteError(const QString& message) {
    if (state == State::Sending) {
        LeaveSending(Exit::WriteError, message);
        return;
    }
    queue.clear();
    Q_EMIT WriteFailed(message);
}

void BoardSession::TryReconnect() {
    if (state != State::WaitingForPort) {
        reconnectTimer->stop();
        return;
    }
    if (!port->Open())
        return; // still gone: the loss was reported once, the next try comes in a second
    // Opened has come; a slot of it may have closed the port again.
    if (!IsOpen())
        return;
    awaitingStatus = false;
    ReadParameters();
    Q_EMIT Reconnected();
    if (!sameDevice) {
        auto name = [](const SerialPort::Device& d) {
            return d.stableName.isEmpty() ? d.path : d.stableName;
        };
        Q_EMIT DeviceChanged(
            QStringLiteral("%1 came back as another device: %2, where it was %3 before the loss.")
                .arg(PortName(), name(lastDevice), name(previousDevice)));
    }
}
