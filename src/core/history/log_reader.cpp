#include "core/history/log_reader.h"

#include "core/link/readings.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {
double ToCelsius(double value, bool fahrenheit) {
    return fahrenheit ? double(FahrenheitToCelsius(value)) : value;
}

float SetpointToCelsius(double value, bool fahrenheit) {
    return std::isnan(value) ? std::numeric_limits<float>::quiet_NaN()
                             : float(ToCelsius(value, fahrenheit));
}

// Joins readings up to three usual intervals apart, so logging paused for a while shows
// as a gap whatever interval the log was written at.
int64_t JoinDistance(const std::vector<HistorySample>& samples) {
    std::vector<int64_t> steps;
    const size_t stride = std::max<size_t>(1, samples.size() / 10000);
    for (size_t i = stride; i < samples.size(); i += stride)
        if (samples[i].timeMs - samples[i - 1].timeMs > 0)
            steps.push_back(samples[i].timeMs - samples[i - 1].timeMs);
    if (steps.empty())
        return 10000;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return std::max<int64_t>(10000, 3 * steps[steps.size() / 2]);
}

// A log line as the history takes it, 16 bytes.
struct ParsedLine {
    int64_t timeMs = 0;
    float celsius = 0;
    uint8_t link = 0;  // LinkCondition
    int8_t relay = -1; // -1 not said, 0 off, 1 on
    bool hasTemperature = false;
};

// The setpoints of a line, in °C when `resolved`; otherwise as written, in the unit of the
// lines before the piece (not known while it is parsed). NaN: not given.
struct ParsedSetpoints {
    uint32_t line = 0; // index into the piece's lines
    int8_t mode = -1;
    bool resolved = false;
    double t1 = 0, t2 = 0;
};

// What one piece of a file holds, parsed on its own.
struct Piece {
    std::vector<ParsedLine> lines;
    std::vector<ParsedSetpoints> setpoints;
    int64_t lineCount = 0; // line numbers used, blank lines counted
    int64_t nonBlank = 0, skipped = 0, celsiusLines = 0, fahrenheitLines = 0;
    std::vector<int64_t> skippedLines; // numbers within the piece, from 1
    std::optional<bool> lastUnit;      // of the last line naming one
    QStringList seedOrder, endOrder;   // the parser's date order before and after
    LogReadState::Tail tail = LogReadState::Tail::None;
    int64_t tailBytes = 0;   // the last line without a line end, when there is one
    int64_t startOffset = 0; // in the file, of the first line
    int64_t endOffset = -1;  // in the file, after the last line; -1 when no line begins here
    bool cancelled = false;
};

// Parses the lines of `data`, which begins at a line's start. A last piece without a line end
// is read as a line at the end of the file (`atEnd`); otherwise it is a line too long to be one.
void ParsePiece(QByteArrayView data, bool atEnd, LogLineParser& parser, Piece& out,
                const std::atomic<bool>* cancel) {
    out.seedOrder = parser.DateOrder();
    std::optional<bool> unit;
    ParsedSetpoints previous;
    bool havePrevious = false;
    auto skip = [&out] {
        ++out.skipped;
        if (out.skippedLines.size() < LogLoadResult::SkippedLinesKept)
            out.skippedLines.push_back(out.lineCount);
    };
    // True when the line was read.
    auto take = [&](QByteArrayView line) {
        ++out.lineCount;
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }))
            return false;
        ++out.nonBlank;
        const std::optional<LogEntry> entry = parser.Parse(line);
        if (!entry) {
            skip();
            return false;
        }
        if (entry->fahrenheit) {
            unit = *entry->fahrenheit;
            ++(*unit ? out.fahrenheitLines : out.celsiusLines);
        }
        ParsedLine parsed;
        parsed.timeMs = entry->timeMs;
        parsed.link = uint8_t(entry->link);
        if (entry->relayOn)
            parsed.relay = *entry->relayOn ? 1 : 0;
        if (entry->temperature) {
            // A line with a temperature names its unit.
            parsed.celsius = float(ToCelsius(*entry->temperature, *unit));
            parsed.hasTemperature = true;
        }
        if (entry->hasSetpoints) {
            ParsedSetpoints sp;
            sp.line = uint32_t(out.lines.size());
            sp.mode = int8_t(entry->mode);
            const double nan = std::numeric_limits<double>::quiet_NaN();
            sp.t1 = entry->t1.value_or(nan);
            sp.t2 = entry->t2.value_or(nan);
            if (unit) {
                sp.resolved = true;
                sp.t1 = SetpointToCelsius(sp.t1, *unit);
                sp.t2 = SetpointToCelsius(sp.t2, *unit);
            }
            // The same as the line before, in time order: nothing for the history to change.
            auto same = [](double a, double b) {
                return (std::isnan(a) && std::isnan(b)) || a == b;
            };
            const bool repeat = havePrevious && previous.resolved == sp.resolved &&
                                previous.mode == sp.mode && same(previous.t1, sp.t1) &&
                                same(previous.t2, sp.t2) &&
                                out.lines[previous.line].timeMs <= parsed.timeMs;
            if (!repeat)
                out.setpoints.push_back(sp);
            previous = sp;
            havePrevious = true;
        }
        out.lines.push_back(parsed);
        return true;
    };

    qsizetype start = 0;
    int sinceCheck = 0;
    while (start < data.size()) {
        if (++sinceCheck == 4096) {
            sinceCheck = 0;
            if (cancel && *cancel) {
                out.cancelled = true;
                break;
            }
        }
        const qsizetype end = data.indexOf('\n', start);
        if (end < 0) {
            const QByteArrayView rest = data.sliced(start);
            if (atEnd) {
                const bool taken = take(rest);
                out.tail = taken ? LogReadState::Tail::Taken : LogReadState::Tail::Skipped;
                out.tailBytes = rest.size();
            } else {
                ++out.lineCount;
                ++out.nonBlank;
                skip();
            }
            break;
        }
        take(data.sliced(start, end - start));
        start = end + 1;
    }
    out.lastUnit = unit;
    out.endOrder = parser.DateOrder();
}

// Takes a parsed piece into the history in file order.
class PieceTaker {
public:
    PieceTaker(ReadingHistory& history, LogLoadResult& result) : history(history), result(result) {}

    void Take(const Piece& piece) {
        size_t next = 0;
        for (size_t i = 0; i < piece.lines.size(); ++i) {
            const ParsedLine& line = piece.lines[i];
            if (next < piece.setpoints.size() && piece.setpoints[next].line == i) {
                const ParsedSetpoints& sp = piece.setpoints[next++];
                const bool f = result.end.fahrenheit;
                history.AddSetpoints(
                    line.timeMs, sp.resolved ? float(sp.t1) : SetpointToCelsius(sp.t1, f),
                    sp.resolved ? float(sp.t2) : SetpointToCelsius(sp.t2, f), sp.mode);
            }
            // The curve's join follows the log's interval; buckets are made with the one
            // known when the first is.
            if (history.Buckets().empty() && history.Size() == history.FineLimit())
                history.SetMaxJoinMs(JoinDistance(history.Samples()));
            if (line.hasTemperature)
                history.AddTemperature(line.timeMs, double(line.celsius),
                                       line.relay < 0 ? std::nullopt
                                                      : std::optional<bool>(line.relay == 1));
            else
                history.AddLogGap(line.timeMs, LinkCondition(line.link));
        }
        result.lines += piece.nonBlank;
        result.readings += int64_t(piece.lines.size());
        result.skipped += piece.skipped;
        for (int64_t number : piece.skippedLines)
            if (result.skippedLines.size() < LogLoadResult::SkippedLinesKept)
                result.skippedLines.push_back(result.end.lineNumber + number);
        result.celsiusLines += piece.celsiusLines;
        result.fahrenheitLines += piece.fahrenheitLines;
        result.end.lineNumber += piece.lineCount;
        if (piece.lastUnit)
            result.end.fahrenheit = *piece.lastUnit;
        result.end.dateOrder = piece.endOrder;
    }

    void Finish() {
        if (history.Buckets().empty())
            history.SetMaxJoinMs(JoinDistance(history.Samples()));
    }

private:
    ReadingHistory& history;
    LogLoadResult& result;
};

// One piece of the file: the lines that begin in [from, to). Reads a little before and past
// the range to find where its lines begin and end.
bool ReadPiece(QFile& file, int64_t from, int64_t to, int64_t total, QByteArray& buffer,
               LogLineParser& parser, Piece& out, const std::atomic<bool>* cancel) {
    const int64_t readFrom = std::max<int64_t>(0, from - 1);
    const int64_t readTo = std::min(total, to + MaxLogLineLength + 2);
    buffer.resize(qsizetype(readTo - readFrom));
    if (!file.seek(readFrom) || file.read(buffer.data(), buffer.size()) != buffer.size())
        return false;
    const QByteArrayView data(buffer);
    qsizetype first = 0;
    if (from > 0) {
        const qsizetype newline = data.indexOf('\n');
        if (newline < 0 || readFrom + newline + 1 >= to) {
            out.seedOrder = out.endOrder = parser.DateOrder();
            return true; // inside a line begun before
        }
        first = newline + 1;
    }
    // The last line begun before `to` ends at the first line end from to - 1 on.
    qsizetype last = data.size();
    bool atEnd = readTo == total;
    const qsizetype lastStart = qsizetype(to - 1 - readFrom);
    if (lastStart < data.size()) {
        const qsizetype newline = data.indexOf('\n', std::max(first, lastStart));
        if (newline >= 0) {
            last = newline + 1;
            atEnd = false;
        }
    }
    ParsePiece(data.sliced(first, last - first), atEnd, parser, out, cancel);
    out.startOffset = readFrom + first;
    out.endOffset = readFrom + last;
    return true;
}
} // namespace

namespace {
// Reads the lines that begin in [begin, end) of the file into `history`, from the state of
// `result.end` on, adding to `result` (and its index).
void LoadRange(QFile& file, const QString& path, int64_t begin, int64_t end,
               ReadingHistory& history, LogLoadResult& result, LogLoadControl* control,
               const QLocale& locale, const LogLoadOptions& options) {
    const int64_t total = file.size();
    const std::atomic<bool>* cancel = control ? &control->cancel : nullptr;
    PieceTaker taker(history, result);

    const int64_t pieceBytes = std::max<int64_t>(1, options.pieceBytes);
    const int64_t span = std::max<int64_t>(0, end - begin);
    const int64_t pieces = std::max<int64_t>(1, (span + pieceBytes - 1) / pieceBytes);
    auto pieceFrom = [&](int64_t index) {
        return begin + index * pieceBytes;
    };
    auto pieceTo = [&](int64_t index) {
        return std::min(end, begin + (index + 1) * pieceBytes);
    };
    int threads = options.threads;
    if (threads <= 0)
        threads = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
    threads = int(std::min<int64_t>(threads, pieces));

    // Each worker parses the next piece not yet taken, at most `ahead` pieces before the one
    // the history takes next, seeded with the date order the pieces before it ended with (as
    // far as known); a piece whose seed turns out wrong is parsed again in order.
    const int64_t ahead = threads + 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Piece>> parsed(static_cast<size_t>(pieces));
    int64_t nextPiece = 0, taking = 0;
    QStringList latestOrder = result.end.dateOrder;
    bool readError = false;
    auto work = [&] {
        QFile own(path);
        if (!own.open(QIODevice::ReadOnly)) {
            std::lock_guard lock(mutex);
            readError = true;
            changed.notify_all();
            return;
        }
        QByteArray buffer;
        LogLineParser parser(locale);
        while (true) {
            int64_t index = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return nextPiece >= pieces || nextPiece < taking + ahead || readError ||
                           (cancel && *cancel);
                });
                if (nextPiece >= pieces || readError || (cancel && *cancel))
                    return;
                index = nextPiece++;
                parser.SetDateOrder(latestOrder);
            }
            auto piece = std::make_unique<Piece>();
            const bool ok = ReadPiece(own, pieceFrom(index), pieceTo(index), total, buffer, parser,
                                      *piece, cancel);
            std::lock_guard lock(mutex);
            if (!ok) {
                readError = true;
            } else {
                latestOrder = piece->endOrder;
                parsed[size_t(index)] = std::move(piece);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    if (pieces > 1)
        for (int i = 0; i < threads; ++i)
            workers.emplace_back(work);

    QByteArray buffer;
    LogLineParser ownParser(locale);
    for (; taking < pieces;) {
        std::unique_ptr<Piece> piece;
        if (!workers.empty()) {
            std::unique_lock lock(mutex);
            changed.wait(
                lock, [&] { return parsed[size_t(taking)] || readError || (cancel && *cancel); });
            piece = std::move(parsed[size_t(taking)]);
            if (!piece && readError) {
                result.error = QStringLiteral("The file could not be read to its end");
                break;
            }
        }
        if (cancel && *cancel) {
            result.cancelled = true;
            break;
        }
        if (!piece || piece->seedOrder != result.end.dateOrder) {
            piece = std::make_unique<Piece>();
            ownParser.SetDateOrder(result.end.dateOrder);
            if (!ReadPiece(file, pieceFrom(taking), pieceTo(taking), total, buffer, ownParser,
                           *piece, cancel)) {
                result.error = file.errorString();
                break;
            }
        }
        if (piece->cancelled) {
            result.cancelled = true;
            break;
        }
        if (taking == 0 && piece->endOffset > piece->startOffset) {
            // Room for the range's lines at the rate of the first piece's, made at once: growing
            // by doubling would hold the old and the new storage together for a moment.
            const double perByte =
                double(piece->lines.size()) / double(piece->endOffset - piece->startOffset);
            history.Reserve(size_t(perByte * double(span) * 1.02) + 16);
        }
        if (!piece->lines.empty())
            result.index.push_back({piece->lines.front().timeMs, piece->startOffset,
                                    result.end.fahrenheit, result.end.dateOrder});
        taker.Take(*piece);
        if (piece->endOffset >= 0) {
            result.end.tail = piece->tail;
            result.end.offset = piece->endOffset - piece->tailBytes;
        }
        {
            std::lock_guard lock(mutex);
            ++taking;
            changed.notify_all();
        }
        if (control)
            control->bytesDone = pieceTo(taking - 1) - begin;
    }
    {
        std::lock_guard lock(mutex);
        readError = readError || taking < pieces; // stops the workers
        changed.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();
}
} // namespace

LogLoadResult LoadLogFile(const QString& path, ReadingHistory& history, LogLoadControl* control,
                          const QLocale& locale, const LogLoadOptions& options) {
    LogLoadResult result;
    history.Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    if (control)
        control->bytesTotal = file.size();
    result.end.dateOrder = LogLineParser(locale).DateOrder();
    LoadRange(file, path, 0, file.size(), history, result, control, locale, options);
    PieceTaker(history, result).Finish();
    return result;
}

bool LoadLogPieces(const QString& path, const LogLoadResult& loaded, size_t first, size_t end,
                   ReadingHistory& history, const QLocale& locale) {
    const std::vector<LogIndexEntry>& index = loaded.index;
    if (first >= end || end > index.size())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // To the end read, and the last line without its end when that was read too.
    const bool tail = end == index.size() && loaded.end.tail == LogReadState::Tail::Taken;
    const int64_t endOffset = end < index.size() ? index[end].offset
                              : tail             ? file.size()
                                                 : loaded.end.offset;
    if (file.size() < endOffset)
        return false;
    LogLoadResult result;
    result.end.fahrenheit = index[first].fahrenheit;
    result.end.dateOrder = index[first].dateOrder;
    history.Clear();
    const int64_t joinMs = history.MaxJoinMs();
    LoadRange(file, path, index[first].offset, endOffset, history, result, nullptr, locale, {});
    history.SetMaxJoinMs(joinMs);
    return result.error.isEmpty();
}

std::optional<TimeSpan> LoadLogSpan(const QString& path, const LogLoadResult& loaded,
                                    int64_t fromMs, int64_t toMs, int64_t mostBytes,
                                    ReadingHistory& history, const QLocale& locale) {
    const std::vector<LogIndexEntry>& index = loaded.index;
    if (index.empty() || toMs <= fromMs)
        return std::nullopt;
    // From the last piece that begins at or before the span to the first that begins after it.
    auto byTime = [](int64_t t, const LogIndexEntry& e) {
        return t < e.timeMs;
    };
    const size_t after =
        size_t(std::upper_bound(index.begin(), index.end(), fromMs, byTime) - index.begin());
    const size_t first = after == 0 ? 0 : after - 1;
    const size_t end =
        size_t(std::upper_bound(index.begin(), index.end(), toMs, byTime) - index.begin());
    const int64_t endOffset = end < index.size() ? index[end].offset : loaded.end.offset;
    if (endOffset - index[first].offset > mostBytes ||
        !LoadLogPieces(path, loaded, first, end, history, locale) || history.Empty())
        return std::nullopt;
    return TimeSpan{first == 0 ? std::numeric_limits<int64_t>::min() : index[first].timeMs,
                    end == index.size() ? std::numeric_limits<int64_t>::max() : index[end].timeMs};
}

int64_t LoadLogPreview(const QString& path, ReadingHistory& history, int slices,
                       const QLocale& locale) {
    history.Clear();
    QFile file(path);
    constexpr int64_t SliceBytes = 8 << 10;
    if (slices < 2 || !file.open(QIODevice::ReadOnly) || file.size() < 4 * slices * SliceBytes)
        return 0;
    const int64_t total = file.size();
    LogLoadResult result;
    LogLineParser parser(locale);
    result.end.dateOrder = parser.DateOrder();
    PieceTaker taker(history, result);
    QByteArray buffer(SliceBytes, Qt::Uninitialized);
    for (int k = 0; k < slices; ++k) {
        // The last slice ends the file: the newest lines are in the preview too.
        const int64_t at = k + 1 == slices ? total - SliceBytes : total / slices * k;
        if (!file.seek(at))
            return 0;
        const qint64 got = file.read(buffer.data(), SliceBytes);
        if (got <= 0)
            return 0;
        QByteArrayView data(buffer.constData(), got);
        const qsizetype first = at == 0 ? 0 : data.indexOf('\n') + 1;
        const qsizetype last = data.lastIndexOf('\n') + 1;
        if (first <= 0 && at != 0)
            continue;
        if (last <= first)
            continue;
        Piece piece;
        ParsePiece(data.sliced(first, last - first), false, parser, piece, nullptr);
        taker.Take(piece);
    }
    // The slices are far apart: joined, they draw the whole span's shape.
    if (const std::optional<TimeSpan> span = history.Extent())
        history.SetMaxJoinMs(std::max<int64_t>(10000, 2 * (span->toMs - span->fromMs) / slices));
    return int64_t(history.EntryCount());
}

int64_t ReadLogLinesAdded(const QString& path, ReadingHistory& history, LogLoadResult& result,
                          const QLocale& locale) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const int64_t size = file.size();
    LogReadState& end = result.end;
    const int64_t tailEnd =
        end.offset +
        (end.tail == LogReadState::Tail::None ? 0 : 1); // the tail took a byte at least
    if (size < tailEnd)
        return -1;
    if (size == end.offset || !file.seek(end.offset))
        return 0;
    // Whole lines only: the last may still be being written.
    const QByteArray added = file.read(size - end.offset);
    const qsizetype last = added.lastIndexOf('\n');
    if (last < 0)
        return 0;
    QByteArrayView data(added.constData(), last + 1);
    if (end.tail != LogReadState::Tail::None) {
        // The line read without its end at the load, now ended: taken then, or read now.
        const qsizetype first = data.indexOf('\n');
        if (end.tail == LogReadState::Tail::Taken) {
            data = data.sliced(first + 1);
            end.offset += first + 1;
        } else {
            // Counted then as a line skipped: counted again below.
            --result.lines;
            --result.skipped;
            --end.lineNumber;
            if (!result.skippedLines.empty() && result.skippedLines.back() == end.lineNumber + 1)
                result.skippedLines.pop_back();
        }
        end.tail = LogReadState::Tail::None;
    }
    LogLineParser parser(locale);
    parser.SetDateOrder(end.dateOrder);
    Piece piece;
    ParsePiece(data, false, parser, piece, nullptr);
    // Lines added over months are found again by the index as those of the load are.
    if (!piece.lines.empty() &&
        (result.index.empty() || end.offset - result.index.back().offset >= (1 << 20)))
        result.index.push_back(
            {piece.lines.front().timeMs, end.offset, end.fahrenheit, end.dateOrder});
    PieceTaker(history, result).Take(piece);
    end.offset += data.size();
    return int64_t(piece.lines.size());
}
