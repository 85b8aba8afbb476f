#pragma once

#include "core/history/reading_history.h"
#include "core/link/reading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// What one line of a temperature log says. Temperatures are as written, in the line's unit.
struct LogEntry {
    int64_t timeMs = 0;
    // Ok with a temperature; Timeout, Wiring ("Wiring Error") or NoReading ("N/A", or the empty
    // label a unit switch leaves) without one.
    LinkCondition link = LinkCondition::NoReading;
    std::optional<double> temperature;
    std::optional<bool> fahrenheit; // the unit the line names ("deg C" / "deg F"), if any
    bool hasSetpoints = false;
    std::optional<double> t1, t2; // "-" or empty: nullopt
    int mode = -1;                // board mode code of the caption
    std::optional<bool> relayOn;
};

// Reads log lines as the window writes them: date and time in the regional formats of the
// locale given (other common date orders are tried when that fails), "." or "," as decimal
// separator, with or without the setpoint fields.
class LogLineParser {
public:
    explicit LogLineParser(const QLocale& locale = QLocale());
    // One line without its line end; nullopt when it is no log line.
    std::optional<LogEntry> Parse(QByteArrayView line);

    // The order in which date formats are tried (the last that worked first): a parser given
    // another's order reads the lines after that one's as it would.
    const QStringList& DateOrder() const { return dateFormats; }
    void SetDateOrder(const QStringList& order) { dateFormats = order; }

private:
    std::optional<QDate> ParseDate(QByteArrayView text);
    std::optional<int> ParseTimeMs(QByteArrayView text) const;
    int64_t LocalToEpochMs(const QDate& date, int timeMs);

    QLocale locale;
    QStringList dateFormats; // the one that last worked first
    QByteArray amText, pmText;
    QByteArray lastDateText;
    std::optional<QDate> lastDate;
    int64_t offsetKey = -1; // day and hour whose offset from UTC is cached
    int64_t offsetMs = 0;
};

// Progress and cancelling of a load that runs on another thread.
struct LogLoadControl {
    std::atomic<int64_t> bytesDone{0};
    std::atomic<int64_t> bytesTotal{0};
    std::atomic<bool> cancel{false};
};

// Where a read of a log file stopped, so that lines added later are read on from there.
struct LogReadState {
    int64_t offset = 0;      // just after the last line end read
    int64_t lineNumber = 0;  // lines up to there, blank ones counted
    bool fahrenheit = false; // the unit of the last line that named one
    QStringList dateOrder;
    // The last line had no line end: read as it stood (it may still be being written).
    enum class Tail { None, Taken, Skipped } tail = Tail::None;
};

// Where a piece of a log file begins: its first line's time and offset, and what a parser
// needs to read on from there.
struct LogIndexEntry {
    int64_t timeMs = 0;
    int64_t offset = 0;
    bool fahrenheit = false; // the unit of the lines before
    QStringList dateOrder;
};

struct LogLoadResult {
    int64_t lines = 0;    // lines that were not blank
    int64_t readings = 0; // lines read into the history
    int64_t skipped = 0;  // lines that could not be read
    // The numbers (from 1, blank lines counted) of the first skipped lines.
    static constexpr size_t SkippedLinesKept = 5;
    std::vector<int64_t> skippedLines;
    int64_t celsiusLines = 0, fahrenheitLines = 0;
    bool cancelled = false;
    QString error; // the file could not be opened or read
    LogReadState end;
    // Pieces of the file by time, in file order (about one a megabyte), to read spans again.
    std::vector<LogIndexEntry> index;
    bool MostlyFahrenheit() const { return fahrenheitLines > celsiusLines; }
};

// Lines longer than this are no log lines; they are skipped without being held in memory.
constexpr int MaxLogLineLength = 4096;

struct LogLoadOptions {
    int threads = 0; // worker threads; 0: as many as the machine has, at most 8
    int64_t pieceBytes = 1 << 20;
};

// Reads a log file into `history` (cleared first; its limits kept): pieces of the file are
// parsed on worker threads and taken in file order, so that a file of any size and content
// neither blocks for long between progress reports nor takes memory for what it skips. Safe
// to run on a worker thread while `control` is watched from another.
LogLoadResult LoadLogFile(const QString& path, ReadingHistory& history,
                          LogLoadControl* control = nullptr, const QLocale& locale = QLocale(),
                          const LogLoadOptions& options = {});

// A quick look at a large log: the lines of `slices` small pieces spread evenly over the file,
// the last at its end, joined across the distance between them, into `history` (cleared
// first). Returns the entries read; 0 for a file too small to need one, or unreadable.
int64_t LoadLogPreview(const QString& path, ReadingHistory& history, int slices = 512,
                       const QLocale& locale = QLocale());

// Reads the lines of the pieces [first, end) of `loaded.index` into `history` (cleared first;
// its join distance kept). False when the file cannot be read.
bool LoadLogPieces(const QString& path, const LogLoadResult& loaded, size_t first, size_t end,
                   ReadingHistory& history, const QLocale& locale = QLocale());

// Reads the lines of the file `loaded` came from around [fromMs, toMs) into `history` (cleared
// first; its join distance kept), every one of them, from the pieces its index names. Returns
// the times whose lines it holds (unbounded at the file's ends); nullopt when that is more
// than `mostBytes` of the file, or it cannot be read.
std::optional<TimeSpan> LoadLogSpan(const QString& path, const LogLoadResult& loaded,
                                    int64_t fromMs, int64_t toMs, int64_t mostBytes,
                                    ReadingHistory& history, const QLocale& locale = QLocale());

// Reads the whole lines written to `path` since `result.end` into `history` (the one that
// load filled) and adds them to `result`'s counts. Returns the number of lines taken; -1 when
// the file is now shorter than what was read (replaced or cut: load it again) or cannot be read.
int64_t ReadLogLinesAdded(const QString& path, ReadingHistory& history, LogLoadResult& result,
                          const QLocale& locale = QLocale());
