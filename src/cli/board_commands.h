#pragma once

#include "cli/output.h"
#include "core/link/board_request.h"
#include "core/link/parameter_edit.h"
#include "core/link/reading.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class BoardSession;
class QTimer;

// What a board command came to: its output (the fields in JSON and as text) when it has one,
// the error to report when it failed, and the exit code. A command run by the monitor for a
// client carries the same result back over the socket.
struct CommandResult {
    int exitCode = 0;
    QString error;      // empty on success
    QJsonObject fields; // empty: nothing to print
    QString text;       // the fields in the text format
};

// Prints a result as the command line shows it: the output in the chosen format, then the
// error.
void PrintCommandResult(const CommandResult& result, OutputFormat format);

// One request to the board, from connecting to the answer: status, read, write, relay or
// defaults. Runs on the event loop; Finished carries the exit code.
class BoardCommand : public QObject {
    Q_OBJECT
public:
    enum class Kind { Status, Read, Write, Relay, Defaults };
    struct Options {
        Kind kind = Kind::Status;
        bool fahrenheit = false;
        OutputFormat format = OutputFormat::Text; // Text, Json or Csv
        ParameterChanges changes;                 // write
        RelayAction relay = RelayAction::Toggle;  // relay
        int defaultsRow = 0;                      // defaults
        // The session is a running monitor's: open already, polled, and reconnecting by
        // itself. The command neither opens nor closes it.
        bool sessionRunning = false;
    };

    // The session is the caller's, with its port set, and must outlive the command.
    BoardCommand(BoardSession* session, const Options& options, QObject* parent = nullptr);

    // Connects (or, on a running session, asks) and sends the first request. Finished comes
    // later, from the event loop, also when the port cannot be opened (ExitPort).
    void Start();
    const CommandResult& Result() const { return result; }
    // A signal (SIGINT, SIGTERM, SIGHUP) asks to stop: nothing more is started, a command on
    // the wire is finished, the read-back is not awaited. Finished comes with 128 + the signal,
    // once the port has closed; a write, relay or defaults says what became of its command.
    void Interrupt(int signalNumber);

Q_SIGNALS:
    void Finished(int exitCode);

private:
    enum class Phase { Idle, ReadBefore, Confirm, RelayState, Status, Done };

    bool ChangesTheBoard() const;
    void HandleRecord(const ParameterRecord& record);
    void HandleStatus(const StatusReply& reply);
    void HandleChecksum();
    void Fail(const QString& message, int exitCode = 1);
    void Finish(int exitCode);
    Reading MakeReading() const;
    void ShowReading(const Reading& reading);
    void ShowRecord(const ParameterRecord& record);

    BoardSession* session;
    Options options;
    Phase phase = Phase::Idle;
    QTimer* deadline;
    int checksumErrors = 0;
    // Bytes of the board-changing command (write, relay, defaults) written so far.
    int changeBytesSent = 0;
    bool interrupted = false;
    bool relayConfirm = false; // relay on/off: the status after "o" must show the state
    CommandResult result;
    ParameterRecord expected;
    std::optional<ParameterRecord> record;
    std::optional<StatusReply> status;
};

// `ports`: the serial ports present, one a line.
int ListPorts();
