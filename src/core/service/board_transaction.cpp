#include "core/service/board_transaction.h"

#include "core/link/board_session.h"
#include "core/service/result_format.h"

#include <QDateTime>
#include <QTimer>

namespace {
// Counts errors in a row: any good record or status reply sets the count back to 0. Errors 1 and 2
// ask again, error 3 fails the request.
constexpr int ChecksumTries = 3;
// A request that goes on getting answers of the wrong kind still ends; the longest command
// (write and read-back) takes well under a second.
constexpr int DeadlineMs = 15000;

// Gives the record as spaced upper-case hex for error messages; bytes 0x01 0xA0 read "01 A0".
QString RecordBytes(const ParameterRecord& record) {
    return QString::fromLatin1(EncodeParameterRecord(record).toHex(' ').toUpper());
}
} // namespace

BoardTransaction::BoardTransaction(BoardSession* session, const ThermistorModel& model,
                                   const BoardRequest& request, bool sessionRunning,
                                   QObject* parent)
    : QObject(parent), session(session), model(model), request(request),
      sessionRunning(sessionRunning), deadline(new QTimer(this)) {
    result.id = request.id;
    deadline->setSingleShot(true);
    deadline->setInterval(DeadlineMs);
    connect(deadline, &QTimer::timeout, this, [this] {
        Fail(
            QStringLiteral("no usable answer from the board on %1").arg(this->session->PortName()));
    });
    // Each answer is taken up once the session has finished with its frame, as a click would.
    connect(session, &BoardSession::RecordReceived, this, [this](const ParameterRecord& r) {
        QMetaObject::invokeMethod(
            this, [this, r] { HandleRecord(r); }, Qt::QueuedConnection);
    });
    connect(session, &BoardSession::StatusReceived, this, [this](const StatusReply& reply) {
        QMetaObject::invokeMethod(
            this, [this, reply] { HandleStatus(reply); }, Qt::QueuedConnection);
    });
    connect(session, &BoardSession::ChecksumError, this, [this] {
        QMetaObject::invokeMethod(this, &BoardTransaction::HandleChecksum, Qt::QueuedConnection);
    });
    connect(session, &BoardSession::TimedOut, this, [this] {
        Fail(QStringLiteral("no answer from the board on %1 within %2 s")
                 .arg(this->session->PortName())
                 .arg(BoardSession::TimeoutMs / 1000));
    });
    connect(session, &BoardSession::WriteFailed, this,
            [this](const QString& message) { Fail(message); });
    connect(session, &BoardSession::PortLost, this,
            [this](const QString& message, bool) { Fail(message); });
    connect(session, &BoardSession::OpenFailed, this,
            [this](const QString& message) { Fail(message, ExitPort); });
    connect(session, &BoardSession::BytesSent, this, [this] {
        if (phase == Phase::Sending) {
            // The rest of a command already on the wire goes first.
            if (bytesAhead > 0) {
                --bytesAhead;
                return;
            }
            // Done once its last byte is out; what the board answers comes as the session's
            // next frame, for every client.
            if (++changeBytesSent == CommandLength(this->request.command))
                Finish(ExitDone);
            return;
        }
        if (ChangesTheBoard() && (phase == Phase::Confirm || phase == Phase::Status))
            ++changeBytesSent;
    });
}

void BoardTransaction::Interrupt(int signalNumber) {
    if (phase == Phase::Done || interrupted)
        return;
    // Must be set before the port closes: from here on Fail returns at once, and Finish lets
    // through only codes of 128 and above.
    interrupted = true;
    deadline->stop();
    // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
    const int exitCode = 128 + signalNumber;
    auto finish = [this, exitCode] {
        if (ChangesTheBoard())
            result.error = (changeBytesSent == 0
                                ? QStringLiteral("interrupted: nothing was sent to the board")
                                : QStringLiteral("interrupted: the command was sent but not "
                                                 "confirmed; run `zavo-cli read` (or `status`) to "
                                                 "check"));
        Finish(exitCode);
    };
    // Whatever comes now is not awaited; only the command on the wire is finished.
    phase = Phase::Idle;
    session->Close();
    // A close that has to wait reports through Closed, and the single-shot connection runs finish
    // once; otherwise the port is closed already and finish runs here.
    if (session->ClosePending())
        connect(session, &BoardSession::Closed, this, finish, Qt::SingleShotConnection);
    else
        finish();
}

void BoardTransaction::Start() {
    if (!sessionRunning)
        session->SetAutoReconnect(false);
    deadline->start();
    // A value that is no number, or out of its range, is refused before the board is asked.
    if (request.kind == RequestKind::Write) {
        QString error;
        if (!CheckChanges(ChangesOf(request), request.fahrenheit, request.names, &error)) {
            Fail(error, ExitUsage);
            return;
        }
    }
    if (request.kind == RequestKind::Send) {
        if (!sessionRunning && !session->Open())
            return;
        SendCommand();
        return;
    }
    if (request.kind == RequestKind::Defaults) {
        if (!sessionRunning && !session->Open())
            return; // OpenFailed has finished the command
        expected = FactoryDefaults[size_t(request.defaultsRow)];
        phase = Phase::Confirm;
        session->WriteFactoryDefaults(request.defaultsRow);
        return;
    }
    phase = Phase::ReadBefore;
    if (sessionRunning)
        session->ReadParameters();
    else
        session->Connect();
}

void BoardTransaction::HandleRecord(const ParameterRecord& received) {
    checksumErrors = 0;
    record = received;
    if (phase == Phase::Confirm) {
        if (!(received.Setpoint1 == expected.Setpoint1 &&
              received.Setpoint2 == expected.Setpoint2 &&
              received.ShortCycle == expected.ShortCycle && received.Mode == expected.Mode)) {
            Fail(QStringLiteral("the write was not confirmed: the board holds %1 instead of %2")
                     .arg(RecordBytes(received), RecordBytes(expected)));
            return;
        }
        ShowRecord(received);
        Finish(ExitDone);
        return;
    }
    if (phase != Phase::ReadBefore)
        return;
    switch (request.kind) {
    case RequestKind::Read:
        ShowRecord(received);
        Finish(ExitDone);
        return;
    case RequestKind::Status:
        phase = Phase::Status;
        session->RequestStatus();
        return;
    case RequestKind::Relay:
        if (ModeItemFromCode(received.Mode) != ManualItem) {
            Fail(QStringLiteral("Relay may only be controlled in MANUAL mode"));
            return;
        }
        if (request.relay == RelayAction::Toggle) {
            phase = Phase::Status;
            session->ToggleRelay();
        } else {
            // The state first: "o" only toggles, so it goes out only when it changes something.
            phase = Phase::RelayState;
            session->RequestStatus();
        }
        return;
    case RequestKind::Write: {
        QString error;
        const std::optional<ParameterRecord> changed = ApplyChanges(
            model, received, ChangesOf(request), request.fahrenheit, request.names, &error);
        if (!changed) {
            Fail(error, ExitUsage);
            return;
        }
        expected = *changed;
        phase = Phase::Confirm;
        session->WriteRecord(expected, true);
        return;
    }
    case RequestKind::Defaults:
    case RequestKind::Cancel:
    case RequestKind::Send:
        return;
    }
}

void BoardTransaction::SendCommand() {
    phase = Phase::Sending;
    bytesAhead = session->PendingWrites();
    switch (request.command) {
    case BoardCommand::ReadParameters:
        session->ReadParameters();
        return;
    case BoardCommand::RequestStatus:
        session->RequestStatus();
        return;
    case BoardCommand::ToggleRelay:
        session->ToggleRelay();
        return;
    case BoardCommand::WriteRecord:
        session->WriteRecord(request.record, true);
        return;
    case BoardCommand::WriteDefaults:
        session->WriteFactoryDefaults(request.defaultsRow);
        return;
    }
}

void BoardTransaction::HandleStatus(const StatusReply& reply) {
    checksumErrors = 0;
    // Means something only for on and off. A toggle also gives false here, but it never enters
    // RelayState nor sets relayConfirm, so the value is not used.
    const bool wantOn = request.relay == RelayAction::On;
    if (phase == Phase::RelayState) {
        status = reply;
        // Asked for on and already on: the request succeeds with no toggle, and the result says
        // confirmed but not sent.
        if (reply.RelayOn() == wantOn) {
            ShowReading(MakeReading());
            Finish(ExitDone);
            return;
        }
        // Asked for on while the relay is off: one toggle goes out, and the status that follows
        // must report on.
        relayConfirm = true;
        phase = Phase::Status;
        session->ToggleRelay();
        return;
    }
    if (phase != Phase::Status)
        return;
    status = reply;
    // Filled in before the check below, so a relay that did not switch still returns the reading
    // that shows it.
    ShowReading(MakeReading());
    if (relayConfirm && reply.RelayOn() != wantOn) {
        Fail(QStringLiteral("the relay did not switch %1: the board reports it %2 (a short-cycle "
                            "delay or lockout may hold it)")
                 .arg(wantOn ? QStringLiteral("on") : QStringLiteral("off"),
                      reply.RelayOn() ? QStringLiteral("on") : QStringLiteral("off")));
        return;
    }
    Finish(ExitDone);
}

void BoardTransaction::HandleChecksum() {
    if (phase == Phase::Done || phase == Phase::Idle || phase == Phase::Sending)
        return;
    if (++checksumErrors >= ChecksumTries) {
        Fail(QStringLiteral("checksum errors on %1 tries in a row from the board on %2")
                 .arg(ChecksumTries)
                 .arg(session->PortName()));
        return;
    }
    // Ask again for what was missed; a relay already switched is not switched again.
    if (phase == Phase::Status || phase == Phase::RelayState) {
        session->RetryStatus();
    } else {
        session->ReadParameters();
    }
}

void BoardTransaction::Fail(const QString& message, int exitCode) {
    // The first failure keeps its message; later ones, such as a port lost after a timeout, are
    // ignored.
    if (phase == Phase::Done || interrupted)
        return;
    result.error = message;
    Finish(exitCode);
}

void BoardTransaction::Finish(int exitCode) {
    if (phase == Phase::Done)
        return;
    // Failures after an interrupt (the port closing under a read) are not this command's.
    if (interrupted && exitCode < 128)
        return;
    phase = Phase::Done;
    deadline->stop();
    result.exitCode = exitCode;
    // A command that changes nothing reached the board as soon as it was answered.
    result.sent = ChangesTheBoard() ? changeBytesSent > 0 : exitCode == ExitDone;
    // Independent of sent: a write whose read-back differs is sent but not confirmed.
    result.confirmed = exitCode == ExitDone;
    // Finished is queued so that the session's own handling of the frame ends first.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { Q_EMIT Finished(exitCode); }, Qt::QueuedConnection);
}

Reading BoardTransaction::MakeReading() const {
    Reading reading;
    reading.time = QDateTime::currentDateTime();
    reading.port = session->PortName();
    reading.record = record;
    reading.status = status;
    // The link condition is derived from a status reply, so a reading made from a record alone
    // keeps the default.
    if (status)
        reading.link = LinkConditionOf(*status);
    return reading;
}

void BoardTransaction::ShowReading(const Reading& reading) {
    // A broken record read on the way is flagged in every format.
    const QJsonObject invalid = InvalidRecordFields(reading.record);
    QJsonObject object = ReadingToJson(model, reading, request.fahrenheit);
    for (auto it = invalid.begin(); it != invalid.end(); ++it)
        object.insert(it.key(), it.value());
    result.fields = object;
    result.text = StatusText(model, reading, request.fahrenheit) + RecordWarning(reading.record);
}

void BoardTransaction::ShowRecord(const ParameterRecord& shown) {
    result.fields = RecordObject(model, MakeReading(), request.fahrenheit);
    result.text = RecordText(model, shown, request.fahrenheit);
    // A write and a factory set both answer with the record the board now holds: a dashboard
    // that set the defaults learns the setpoints from the answer as from a write's.
    if (request.kind != RequestKind::Write && request.kind != RequestKind::Defaults)
        return;
    const QJsonObject asked =
        request.kind == RequestKind::Write ? BoardRequestObject(request) : QJsonObject();
    QStringList keys = FieldKeys(RecordFields());
    keys.prepend(FieldKey(Field::Unit));
    for (const QString& name : keys) {
        if (asked.contains(name))
            result.asked[name] = asked.value(name);
        if (result.fields.contains(name))
            result.stored[name] = result.fields.value(name);
    }
    if (request.kind == RequestKind::Write)
        result.note = StoredOtherwiseNote(model, result.asked, result.stored, request.fahrenheit,
                                          request.names);
}
