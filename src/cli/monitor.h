#pragma once

#include "cli/arguments.h"
#include "cli/output.h"
#include "core/link/reading.h"
#include "core/log/log_writer.h"
#include "core/view/board_view.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class BoardSession;
class LocalBoard;
class ThermistorModel;
class QTimer;

struct MonitorOptions {
    int intervalSeconds = 1;
    std::optional<qint64> count;
    OutputFormat format = OutputFormat::Text;
    QString logFile; // empty: no log
    bool setpoints = false;
};

// The monitor: polls the board through the session as the window does (the parameter record,
// then a status reply each second) and takes the latest reading every interval, beginning
// with the first answer (or its failure). Each reading is printed in the chosen format, the
// board view's log line appended to the log file by the window's log writer (a failure said
// once on standard error, and once more when the file can be written again), and ReadingTaken
// emitted. It keeps going through a
// silent board, checksum errors and a port that goes away and comes back (the session
// reconnects by itself).
class Monitor : public QObject {
    Q_OBJECT
public:
    // The options monitor takes; a client plugged into the monitor adds its own beside them.
    static QList<OptionSpec> Options();
    // The options given; false with the reason for a value that cannot be used.
    static bool ReadOptions(const Arguments& arguments, MonitorOptions* options, QString* error);

    // The board on the caller's session, and the thermistor model that converts its values, are
    // the caller's and must outlive the monitor.
    Monitor(LocalBoard* board, const ThermistorModel& model, bool fahrenheit,
            const MonitorOptions& options, QObject* parent = nullptr);

    // Opens the port and starts polling. A port that is not there yet or is held by another
    // program is waited for as for one unplugged: tried every second, the readings going on
    // meanwhile. False when the port cannot be opened otherwise, as when the user may not (the
    // session's OpenFailed has come with the reason).
    bool Start();
    // Ends the monitor after the line being written: Finished(0).
    void Stop();

    // The reading as it stands now (the one the next interval takes).
    Reading Current() const;
    bool Fahrenheit() const { return fahrenheit; }

Q_SIGNALS:
    // Once per interval, after it was printed and logged.
    void ReadingTaken(const Reading& reading);
    // The count of readings was reached, or Stop: the exit code.
    void Finished(int exitCode);

private:
    void TakeReading();
    void StartReadings();
    void RetryPort();

    BoardSession* session;
    const ThermistorModel& model;
    bool fahrenheit;
    MonitorOptions options;
    QTimer* tick;
    QTimer* portRetry; // the port not there at the start, tried again
    QString openError; // why the port last failed to open
    std::optional<LogWriter> log;
    qint64 taken = 0;
    bool finished = false;
    BoardView view; // what the window would show, for the output and the log line
};
