#pragma once

#include "cli/output.h"
#include "cli/parameter_checks.h"
#include "core/link/reading.h"

#include <QObject>
#include <QString>

class BoardSession;
class QTimer;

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
        int defaultsRow = 0;                      // defaults
    };

    // The session is the caller's, with its port set, and must outlive the command.
    BoardCommand(BoardSession* session, const Options& options, QObject* parent = nullptr);

    // Connects and sends the first request. Finished comes later, from the event loop, also
    // when the port cannot be opened (ExitPort).
    void Start();
    // A signal (SIGINT, SIGTERM, SIGHUP) asks to stop: nothing more is started, a command on
    // the wire is finished, the read-back is not awaited. Finished comes with 128 + the signal,
    // once the port has closed; a write, relay or defaults says what became of its command.
    void Interrupt(int signalNumber);

Q_SIGNALS:
    void Finished(int exitCode);

private:
    enum class Phase { Idle, ReadBefore, Confirm, Status, Done };

    bool ChangesTheBoard() const;
    void HandleRecord(const ParameterRecord& record);
    void HandleStatus(const StatusReply& reply);
    void HandleChecksum();
    void Fail(const QString& message, int exitCode = 1);
    void Finish(int exitCode);
    Reading MakeReading() const;
    void PrintReading(const Reading& reading);
    void PrintRecord(const ParameterRecord& record);
    // The fields in the chosen format; `text` stands for them in the text format.
    void PrintFields(const QJsonObject& object, const QString& text);

    BoardSession* session;
    Options options;
    Phase phase = Phase::Idle;
    QTimer* deadline;
    int checksumErrors = 0;
    // Bytes of the board-changing command (write, relay, defaults) written so far.
    int changeBytesSent = 0;
    bool interrupted = false;
    ParameterRecord expected;
    std::optional<ParameterRecord> record;
    std::optional<StatusReply> status;
};

// `ports`: the serial ports present, one a line.
int ListPorts();
