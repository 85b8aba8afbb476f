#pragma once

#include "core/link/parameter_edit.h"
#include "core/link/reading.h"
#include "core/platform/library_api.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class BoardSession;
class ThermistorModel;
class QTimer;

// One request to the board as one transaction, from connecting to the answer: status, read,
// write (read, merge, checks, write, read-back), relay or defaults. Runs on the event loop;
// Finished carries the exit code. The board service runs each request it serves as one of
// these on its session; zavo-cli runs one on a session of its own.
class ZAVO_SERVICE_API BoardTransaction : public QObject {
    Q_OBJECT
public:
    // The session is the caller's, with its port set, and must outlive the transaction. With
    // sessionRunning the session is a server's: open already, polled, reconnecting by itself;
    // the transaction neither opens nor closes it. The model converts the board's values and
    // must outlive the transaction too.
    BoardTransaction(BoardSession* session, const ThermistorModel& model,
                     const BoardRequest& request, bool sessionRunning, QObject* parent = nullptr);

    // Connects (or, on a running session, asks) and sends the first request. Finished comes
    // later, from the event loop, also when the port cannot be opened (ExitPort).
    void Start();
    const BoardResult& Result() const { return result; }
    // Some byte of a command that changes the board was written.
    bool Sent() const { return changeBytesSent > 0; }
    // A signal (SIGINT, SIGTERM, SIGHUP) asks to stop: nothing more is started, a command on
    // the wire is finished, the read-back is not awaited. Finished comes with 128 + the signal,
    // once the port has closed; a write, relay or defaults says what became of its command.
    void Interrupt(int signalNumber);

Q_SIGNALS:
    void Finished(int exitCode);

private:
    enum class Phase { Idle, ReadBefore, Confirm, RelayState, Status, Sending, Done };

    bool ChangesTheBoard() const { return ::ChangesTheBoard(request.kind); }
    void HandleRecord(const ParameterRecord& record);
    void HandleStatus(const StatusReply& reply);
    void HandleChecksum();
    void Fail(const QString& message, int exitCode = 1);
    void Finish(int exitCode);
    void SendCommand();
    Reading MakeReading() const;
    void ShowReading(const Reading& reading);
    void ShowRecord(const ParameterRecord& record);

    BoardSession* session;
    const ThermistorModel& model;
    BoardRequest request;
    bool sessionRunning;
    Phase phase = Phase::Idle;
    QTimer* deadline;
    int checksumErrors = 0;
    // Bytes of the board-changing command (write, relay, defaults) written so far.
    int changeBytesSent = 0;
    int bytesAhead = 0; // a Send's: bytes of commands queued before it, still to be written
    bool interrupted = false;
    bool relayConfirm = false; // relay on/off: the status after "o" must show the state
    BoardResult result;
    ParameterRecord expected;
    std::optional<ParameterRecord> record;
    std::optional<StatusReply> status;
};
