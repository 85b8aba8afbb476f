/*
 * Checks the monitor's options and turns a stream of board events into one reading per interval.
 * The first answer or failure from the board starts a timer, and each tick takes what the board
 * view holds at that moment, prints it, appends it to the log and emits ReadingTaken; the tick
 * itself asks the board nothing. A second timer retries a port that could not be opened at the
 * start. The finished flag is set on each way out and holds off further readings and retries.
 * Options are read first, then the monitor is built and started, and an event loop must run for
 * the timers.
 */
#include "cli/monitor.h"

#include "core/link/board_session.h"
#include "core/log/log_line.h"
#include "core/platform/number_format.h"
#include "core/platform/serial_port.h"
#include "core/service/local_board.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>

QList<OptionSpec> Monitor::Options() {
    return {{QStringLiteral("interval"), QStringLiteral("S")},
            {QStringLiteral("count"), QStringLiteral("N")},
            {QStringLiteral("format"), QStringLiteral("text|csv|jsonl")},
            {QStringLiteral("log"), QStringLiteral("FILE")},
            {QStringLiteral("setpoints"), QString()}};
}

bool Monitor::ReadOptions(const Arguments& arguments, MonitorOptions* options, QString* error) {
    if (arguments.IsSet(QStringLiteral("interval"))) {
        const std::optional<int> seconds =
            ParseWholeNumber(arguments.Value(QStringLiteral("interval")));
        // A value outside the limits is refused, not moved to the nearest one.
        if (!seconds || *seconds < LowestLogIntervalSeconds ||
            *seconds > HighestLogIntervalSeconds) {
            *error = QStringLiteral("--interval takes whole seconds, %1 to %2, not \"%3\"")
                         .arg(LowestLogIntervalSeconds)
                         .arg(HighestLogIntervalSeconds)
                         .arg(arguments.Value(QStringLiteral("interval")));
            return false;
        }
        options->intervalSeconds = *seconds;
    }
    if (arguments.IsSet(QStringLiteral("count"))) {
        const std::optional<int> count = ParseWholeNumber(arguments.Value(QStringLiteral("count")));
        // Leaving --count out keeps the count unset, and the monitor then runs until it is
        // stopped; 0 is refused and does not mean "no limit".
        if (!count || *count < 1) {
            *error = QStringLiteral("--count takes a whole number of readings, 1 or more");
            return false;
        }
        options->count = *count;
    }
    if (arguments.IsSet(QStringLiteral("format"))) {
        const QString format = arguments.Value(QStringLiteral("format"));
        if (format == QStringLiteral("text"))
            options->format = OutputFormat::Text;
        else if (format == QStringLiteral("csv"))
            options->format = OutputFormat::Csv;
        else if (format == QStringLiteral("jsonl"))
            options->format = OutputFormat::JsonLines;
        else {
            *error = QStringLiteral("--format takes text, csv or jsonl");
            return false;
        }
    }
    if (arguments.IsSet(QStringLiteral("log"))) {
        options->logFile = arguments.Value(QStringLiteral("log"));
        if (options->logFile.isEmpty()) {
            *error = QStringLiteral("--log needs a file name");
            return false;
        }
    }
    options->setpoints = arguments.IsSet(QStringLiteral("setpoints"));
    // Has to follow the reading of --log, since it depends on the file name.
    if (options->setpoints && options->logFile.isEmpty()) {
        *error = QStringLiteral("--setpoints is a setting of the log: give --log FILE too");
        return false;
    }
    return true;
}

Monitor::Monitor(LocalBoard* board, const ThermistorModel& model, bool fahrenheit,
                 const MonitorOptions& options, QObject* parent)
    : QObject(parent), session(board->Session()), model(model), fahrenheit(fahrenheit),
      options(options), tick(new QTimer(this)), portRetry(new QTimer(this)), view(model) {
    portRetry->setInterval(BoardSession::ReconnectIntervalMs);
    connect(portRetry, &QTimer::timeout, this, &Monitor::RetryPort);
    // Start and RetryPort get only true or false from Connect. This keeps the reason, and the
    // latest one replaces those before it.
    connect(session, &BoardSession::OpenFailed, this,
            [this](const QString& message) { openError = message; });
    tick->setInterval(options.intervalSeconds * 1000);
    // Qt's default coarse timer may be off by up to 5 percent, which is 3 seconds at an interval
    // of 60.
    tick->setTimerType(Qt::PreciseTimer);
    connect(tick, &QTimer::timeout, this, &Monitor::TakeReading);
    if (!options.logFile.isEmpty()) {
        log.emplace();
        log->SetFileName(options.logFile);
    }

    view.SetFahrenheit(fahrenheit);
    // Attached before the connections below: Qt calls slots in the order they were connected, so
    // what the view hooks up here runs before StartReadings takes the first reading.
    view.Attach(board);
    // The first answer, or its failure, starts the readings.
    connect(board, &Board::StatusReceived, this, &Monitor::StartReadings);
    connect(board, &Board::TimedOut, this, &Monitor::StartReadings);
    connect(board, &Board::ChecksumError, this, &Monitor::StartReadings);
    // While the session is waiting for the port the readings go on. Otherwise the monitor ends
    // with ExitBoard, after StartReadings has given a first reading if there was none yet.
    connect(board, &Board::PortLost, this, [this](const QString& message, bool waiting) {
        PrintError(message +
                   (waiting ? QStringLiteral(" Trying it again every second.") : QString()));
        StartReadings();
        if (!waiting) {
            finished = true;
            tick->stop();
            Q_EMIT Finished(ExitBoard);
        }
    });
    connect(board, &Board::CommandCut, this, [] {
        PrintError(QStringLiteral("The connection was lost while a command was being sent. The "
                                  "board may have taken part of it: check the values read back."));
    });
    connect(board, &Board::Reconnected, this, [this] {
        PrintError(QStringLiteral("%1 is back; monitoring goes on").arg(this->session->PortName()));
    });
}

bool Monitor::Start() {
    // Covers a port lost after it was open; portRetry covers one that did not open at the start.
    session->SetAutoReconnect(true);
    if (!session->Connect()) {
        // An adapter not plugged in yet, or a port another program still holds, is waited for;
        // only one the user may not open (or no serial port at all) is a mistake to report.
        const SerialPort::OpenFailure failure = session->Port()->LastOpenFailure();
        if (failure != SerialPort::OpenFailure::NotFound &&
            failure != SerialPort::OpenFailure::Busy)
            return false;
        PrintError(openError + QStringLiteral(" Trying it again every second."));
        portRetry->start();
    }
    // Must come before StartReadings, which prints the first line at once.
    if (options.format == OutputFormat::Csv)
        PrintOut(CsvHeader() + QLatin1Char('\n'));
    // With no port there is no answer to set the readings off, so they begin here. With an open
    // port the first answer or failure does it.
    if (portRetry->isActive())
        StartReadings();
    return true;
}

void Monitor::RetryPort() {
    // A failed attempt prints nothing, since Start has already said that the port is being tried.
    if (finished || !session->Connect())
        return;
    portRetry->stop();
    PrintError(QStringLiteral("%1 is open; monitoring goes on").arg(session->PortName()));
}

void Monitor::Stop() {
    if (finished)
        return;
    finished = true;
    tick->stop();
    portRetry->stop();
    Q_EMIT Finished(ExitDone);
}

Reading Monitor::Current() const {
    return view.Current(session->PortName());
}

void Monitor::StartReadings() {
    // The signals connected here come again with later answers; the running timer makes those
    // calls do nothing.
    if (finished || tick->isActive())
        return;
    // Started before the first reading so that the reading can stop it: with --count 1 the other
    // order would leave the timer running after Finished.
    tick->start();
    TakeReading();
}

void Monitor::TakeReading() {
    if (finished)
        return;
    // A status reply older than this interval and one poll of slack is not this interval's
    // reading: never shown as ok.
    view.ForgetStatusOlderThan(options.intervalSeconds * 1000 + BoardSession::PollIntervalMs);
    const Reading reading = Current();
    PrintOut(ReadingLine(model, reading, fahrenheit, options.format) + QLatin1Char('\n'));
    // Checked after each line, so a failed output ends the monitor before the reading is logged,
    // emitted or counted.
    if (const int error = StandardOutputError()) {
        // A reader that went away ends the monitor as asked; any other failure is one.
        finished = true;
        tick->stop();
        Q_EMIT Finished(error == EPIPE ? ExitDone : ExitOutput);
        return;
    }
    if (log) {
        // The log line takes the time of the printed reading, so the two agree.
        const LogWriter::Outcome outcome =
            log->Append(LogLineOf(view, reading.time, options.setpoints, LogValues::CurrentOnly));
        const QString file = QDir::toNativeSeparators(log->FileName());
        // The outcome is reported only when it changes, so a log that stays unwritable does not
        // repeat its message at every interval.
        if (outcome.changed && outcome.written)
            PrintError(QStringLiteral("the log %1 is written again").arg(file));
        else if (outcome.changed)
            PrintError(QStringLiteral("cannot write the log %1: %2; monitoring goes on, and the "
                                      "log resumes when it can be written")
                           .arg(file, outcome.reason));
    }
    Q_EMIT ReadingTaken(reading);
    ++taken;
    // With --count 3 the third reading is printed, logged and emitted before the monitor finishes.
    if (options.count && taken >= *options.count) {
        finished = true;
        tick->stop();
        Q_EMIT Finished(ExitDone);
    }
}
