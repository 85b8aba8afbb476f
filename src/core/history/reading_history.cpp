/*
 * Keeps a time-sorted history of readings, with setpoint changes and write times in sorted lists
 * of their own. Everything that adds an entry goes through Insert, which keeps new entries whole
 * and hands the oldest ones to Fold, so that the buckets all lie before the samples. Decimate,
 * Columns and Statistics rely on that order: they walk the buckets first and then the samples,
 * carrying gap and relay state across the border. To skip over long runs they use per-block
 * summaries, which these const queries bring up to date themselves whenever blocksValid lags
 * behind the samples. Any change to the samples that is not a plain append must therefore lower
 * blocksValid.
 */
#include "core/history/reading_history.h"

#include "core/link/readings.h"
#include "core/link/record_fields.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"

#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {
// NaN marks an unknown setpoint. It compares unequal even to itself, so stored setpoints have to
// be compared with SameValue.
constexpr float Unknown = std::numeric_limits<float>::quiet_NaN();

// Two unknown values count as the same. With plain == a log without setpoints would add a new
// change for every line, because NaN == NaN is false.
bool SameValue(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Strictly less, so lower_bound finds the first entry at or after the time. This makes the ranges
// half-open: an entry at fromMs is in, one at toMs is out.
bool TimeBefore(const HistorySample& sample, int64_t timeMs) {
    return sample.timeMs < timeMs;
}

// Adds a span, joining it to the previous one when they are less than `join` apart.
void AddSpan(std::vector<TimeSpan>& spans, TimeSpan span, double join, const TimeSpan& clip) {
    // Clipping comes first, so the joining below compares only what is visible. A span wholly
    // outside the clip ends up reversed and is dropped; one of zero length is kept.
    span.fromMs = std::max(span.fromMs, clip.fromMs);
    span.toMs = std::min(span.toMs, clip.toMs);
    if (span.toMs < span.fromMs)
        return;
    // Spans must arrive in order of their start, since only the last one is looked at. With a join
    // of 1000, a span ending at 5000 takes in one starting at 5900 but not one starting at 6000.
    // An overlap gives a negative distance and so joins too.
    if (!spans.empty() && double(span.fromMs - spans.back().toMs) < join) {
        spans.back().toMs = std::max(spans.back().toMs, span.toMs);
        return;
    }
    spans.push_back(span);
}

double InUnit(double celsius, bool fahrenheit) {
    return double(CelsiusInUnit(celsius, fahrenheit));
}
} // namespace

float SetpointCelsius(const ThermistorModel& model, int adc) {
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return Unknown;
    // The model may have no temperature even for an ADC value within the limits; that also ends as
    // NaN.
    const std::optional<long double> celsius = model.AdcToTemperature(adc);
    return celsius ? float(*celsius) : Unknown;
}

size_t DecimatedHistory::PointCount() const {
    size_t count = 0;
    for (const auto& segment : segments)
        count += segment.size();
    return count;
}

void ReadingHistory::SetFineLimit(size_t entries) {
    // Insert folds a quarter of the limit, rounded down to whole blocks. The floor of 4 * 64 = 256
    // entries makes that quarter at least one full block, and leaves most entries whole after a
    // fold.
    fineLimit = std::max<size_t>(entries, 4 * BlockSize);
}

void ReadingHistory::SetBucketLimit(size_t count) {
    bucketLimit = std::max<size_t>(count, 4);
}

void ReadingHistory::Insert(HistorySample sample, LinkCondition link) {
    // The link condition goes into the upper four bits and replaces whatever was there, so its
    // values must fit in 0 to 15. Link() reads it back with the opposite shift.
    sample.flags = uint8_t((sample.flags & 0x0F) | (uint8_t(link) << 4));
    // An entry older than everything kept whole belongs among the buckets. Putting it into the
    // samples would break the rule that all buckets come before all samples, on which every query
    // builds. With no samples left, the end of the last bucket is the border.
    if (!buckets.empty() && (samples.empty() ? sample.timeMs < buckets.back().lastMs
                                             : sample.timeMs < samples.front().timeMs)) {
        AddLate(sample);
        return;
    }
    // The usual case, a plain append, leaves the finished blocks valid. Entries with equal times
    // stay in the order they were added, here and in the insertion below.
    if (samples.empty() || sample.timeMs >= samples.back().timeMs) {
        samples.push_back(sample);
    } else {
        const auto at = std::upper_bound(
            samples.begin(), samples.end(), sample.timeMs,
            [](int64_t timeMs, const HistorySample& other) { return timeMs < other.timeMs; });
        // Inserting shifts every later sample, so the block that holds the place and all after it
        // are stale. An insertion at index 130 gives 130 / 64 * 64 = 128: blocks 0 and 1 stay
        // valid. This has to be worked out before the insert, which invalidates `at`.
        blocksValid = std::min(blocksValid, size_t(at - samples.begin()) / BlockSize * BlockSize);
        samples.insert(at, sample);
    }
    // A quarter at a time, in whole blocks, so that folding costs little per entry.
    if (samples.size() > fineLimit)
        Fold(std::max(BlockSize, fineLimit / 4 / BlockSize * BlockSize));
}

void ReadingHistory::AddFailure(int64_t timeMs, LinkCondition condition) {
    HistorySample sample;
    sample.timeMs = timeMs;
    // Without HasTemperature the entry is a gap to every query. FromBoard sends it down the live
    // route in CsvRow, where the link condition explains the missing values.
    sample.flags = HistorySample::FromBoard;
    Insert(sample, condition);
}

void ReadingHistory::AddLogGap(int64_t timeMs, LinkCondition condition) {
    HistorySample sample;
    // No flags are set: the entry is a gap, and CsvRow treats it as read from a log.
    sample.timeMs = timeMs;
    Insert(sample, condition);
}

void ReadingHistory::AddTemperature(int64_t timeMs, double celsius, std::optional<bool> relayOn) {
    HistorySample sample;
    sample.timeMs = timeMs;
    sample.celsius = float(celsius);
    sample.flags = HistorySample::HasTemperature;
    // RelayKnown is set for an off relay as well, which keeps "off" apart from "not said". On
    // gives both flags, off gives RelayKnown alone, and nullopt gives neither.
    if (relayOn)
        sample.flags |= HistorySample::RelayKnown | (*relayOn ? HistorySample::RelayOn : 0);
    Insert(sample, LinkCondition::Ok);
}

// Finds the last change at or before the time; of several at the same time, the one added last.
// The result is nullptr before the first change, and it points into the vector, so it must not be
// used after another insertion.
const SetpointChange* ReadingHistory::SetpointsAt(int64_t timeMs) const {
    const auto after =
        std::upper_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](int64_t t, const SetpointChange& change) { return t < change.timeMs; });
    return after == setpoints.begin() ? nullptr : &*(after - 1);
}

void ReadingHistory::AddRecord(const ThermistorModel& model, int64_t timeMs,
                               const ParameterRecord& record) {
    SetpointChange change;
    change.timeMs = timeMs;
    change.t1Celsius = SetpointCelsius(model, record.Setpoint1);
    change.t2Celsius = SetpointCelsius(model, record.Setpoint2);
    change.mode = int8_t(BoardModeFromCode(record.Mode));
    change.record = record;
    // Only a change that carries a record itself can make this one redundant. After setpoints from
    // a log the board's record is stored even if the temperatures agree, so that CsvRow finds the
    // raw values. The comparison uses the raw fields and so does not depend on the conversion.
    if (const SetpointChange* now = SetpointsAt(timeMs); now && now->record) {
        const ParameterRecord& r = *now->record;
        if (r.Setpoint1 == record.Setpoint1 && r.Setpoint2 == record.Setpoint2 &&
            r.ShortCycle == record.ShortCycle && r.Mode == record.Mode)
            return;
    }
    // The new change goes after any with the same time, which makes it the one SetpointsAt
    // returns.
    const auto at =
        std::upper_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](int64_t t, const SetpointChange& other) { return t < other.timeMs; });
    setpoints.insert(at, change);
}

void ReadingHistory::AddSetpoints(int64_t timeMs, float t1Celsius, float t2Celsius, int mode) {
    // The comparison is with the change in effect at that time, not with the newest one or the
    // next. With changes at 1000 and 5000, setpoints for 3000 are dropped if they equal those of
    // 1000, and inserted if they equal those of 5000 only.
    if (const SetpointChange* now = SetpointsAt(timeMs);
        now && SameValue(now->t1Celsius, t1Celsius) && SameValue(now->t2Celsius, t2Celsius) &&
        now->mode == mode)
        return;
    SetpointChange change;
    change.timeMs = timeMs;
    change.t1Celsius = t1Celsius;
    change.t2Celsius = t2Celsius;
    change.mode = int8_t(mode);
    const auto at =
        std::upper_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](int64_t t, const SetpointChange& other) { return t < other.timeMs; });
    setpoints.insert(at, change);
}

void ReadingHistory::MarkWrite(int64_t timeMs) {
    // Kept sorted even when marks arrive late, because WritesIn and Extent depend on the order.
    // Equal times are all kept.
    writes.insert(std::upper_bound(writes.begin(), writes.end(), timeMs), timeMs);
}

void ReadingHistory::Clear() {
    samples = {};
    blocks = {};
    // Has to go back to 0 together with the samples, or the next query would take old blocks for
    // current ones. The limits and the join distance are settings and survive a Clear.
    blocksValid = 0;
    setpoints = {};
    writes = {};
    buckets = {};
    bucketMs = FirstBucketMs;
    foldedEntries = 0;
    foldedFromMs = foldPreviousMs = foldGapFromMs = NoTime;
    foldOpen = false;
}

// Every list is sorted, so its front and back are enough. The result is the smallest span that
// covers them all.
std::optional<TimeSpan> ReadingHistory::Extent() const {
    std::optional<TimeSpan> extent;
    auto take = [&extent](int64_t from, int64_t to) {
        if (!extent)
            extent = TimeSpan{from, to};
        extent->fromMs = std::min(extent->fromMs, from);
        extent->toMs = std::max(extent->toMs, to);
    };
    // The start is foldedFromMs and not the first bucket's first reading, so the extent reaches
    // back to the first entry summed up. The end comes from the samples, or from the last bucket
    // when no samples are held.
    if (foldedFromMs != NoTime)
        take(foldedFromMs,
             samples.empty()
                 ? std::max(foldedFromMs, buckets.empty() ? foldedFromMs : buckets.back().lastMs)
                 : samples.back().timeMs);
    if (!samples.empty())
        take(samples.front().timeMs, samples.back().timeMs);
    if (!setpoints.empty())
        take(setpoints.front().timeMs, setpoints.back().timeMs);
    if (!writes.empty())
        take(writes.front(), writes.back());
    return extent;
}

DecimatedHistory ReadingHistory::Decimate(int64_t fromMs, int64_t toMs, int columns,
                                          bool fahrenheit) const {
    DecimatedHistory out;
    if (columns < 1 || toMs <= fromMs || Empty())
        return out;
    // Milliseconds per column: an hour in 800 columns gives 4500. It is also the distance below
    // which spans are joined and gaps do not break the curve.
    const double width = double(toMs - fromMs) / columns;
    const TimeSpan clip{fromMs, toMs};

    // One reading beyond each end, so the curve runs on to the edges; the buckets come first.
    auto first = std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore);
    size_t bucket = buckets.size();
    // A sample before the view serves as the reading beyond the left edge, and then no bucket is
    // needed: `bucket` stays at the end and the bucket loop does not run.
    if (first != samples.begin()) {
        --first;
    } else {
        // The view starts at or before the first sample, so begin with the first bucket that
        // reaches into it, and one more before that for the left edge.
        bucket = size_t(
            std::lower_bound(buckets.begin(), buckets.end(), fromMs,
                             [](const HistoryBucket& b, int64_t t) { return b.lastMs < t; }) -
            buckets.begin());
        if (bucket > 0)
            --bucket;
    }
    auto last = std::lower_bound(first, samples.end(), toMs, TimeBefore);
    if (last != samples.end())
        ++last;

    // The lowest and highest reading of the current column within the current segment.
    const HistorySample* low = nullptr;
    const HistorySample* high = nullptr;
    bool bucketInView = false;
    // The column of the bucket runs up to `columnEnd`; a reading at or after it starts a new one.
    int64_t columnEnd = std::numeric_limits<int64_t>::min();
    bool segmentOpen = false;
    int64_t previousMs = NoTime; // the last reading
    // Where the open gap and the open relay-on span began; NoTime when none is open.
    int64_t gapStart = NoTime;
    int64_t relayStart = NoTime;
    // Reversed infinities mean "nothing drawn yet". The first reading in view replaces both, and
    // if none comes, the test lowest <= highest fails and the range stays nullopt.
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();

    auto flush = [&] {
        if (!low)
            return;
        if (!segmentOpen) {
            out.segments.emplace_back();
            segmentOpen = true;
        }
        auto& points = out.segments.back();
        // The two extremes are put out in time order, so the line never runs backwards. A reading
        // that is both lowest and highest gives a single point.
        const HistorySample* a = low->timeMs <= high->timeMs ? low : high;
        const HistorySample* b = a == low ? high : low;
        points.emplace_back(double(a->timeMs), InUnit(a->celsius, fahrenheit));
        if (b != a)
            points.emplace_back(double(b->timeMs), InUnit(b->celsius, fahrenheit));
        // The readings beyond the edges are drawn but must not widen the reported range.
        if (bucketInView) {
            lowest = std::min(lowest, low->celsius);
            highest = std::max(highest, high->celsius);
        }
        low = high = nullptr;
    };
    auto closeRelay = [&](int64_t at) {
        // Callers need not know whether a span is open; with none open this changes nothing.
        if (relayStart != NoTime)
            AddSpan(out.relayOn, {relayStart, at}, width, clip);
        relayStart = NoTime;
    };
    // A gap shows as a break in the curve only where it is at least a column wide; a
    // narrower one could not be seen, and breaking there would only cost pieces.
    auto gapEnds = [&](int64_t from, int64_t to) {
        AddSpan(out.gaps, {from, to}, width, clip);
        // The flush must come before the segment is closed, so that the column's readings from
        // before the gap stay in the old piece. Readings after the gap then start a new piece,
        // even within the same column.
        if (double(to - from) >= width) {
            flush();
            segmentOpen = false;
        }
    };
    // A reading at `timeMs` starts a new column when it lies past the current one.
    auto column = [&](int64_t timeMs) {
        // The second condition splits off the reading beyond the right edge. Rounding up can put
        // columnEnd past toMs, and that reading would otherwise be mixed into the last visible
        // column.
        if (timeMs >= columnEnd || (bucketInView && timeMs >= toMs)) {
            flush();
            // For a view from 0 to 1000 in 3 columns the width is 333.3. A reading at 500 gives
            // floor(1.5) = 1, so its column ends at ceil(666.7) = 667. A reading before the view
            // gives a negative number and a column that ends at or before fromMs.
            const double at = std::floor(double(timeMs - fromMs) / width);
            columnEnd = fromMs + int64_t(std::ceil((at + 1) * width));
            bucketInView = timeMs >= fromMs && timeMs < toMs;
        }
    };

    // The summed-up readings: each bucket whole in the column of its first reading.
    bool pastEnd = false;
    for (; bucket < buckets.size() && !pastEnd; ++bucket) {
        const HistoryBucket& b = buckets[bucket];
        if (b.gapBefore) {
            closeRelay(b.gapFromMs);
            if (gapStart == NoTime)
                gapStart = b.gapFromMs;
        }
        // A recorded gap is measured from its first gap entry. Failing that, a step longer than
        // the join limit is a gap too, measured from the last reading, and the relay span ends
        // there because nothing is known after it.
        if (gapStart != NoTime) {
            gapEnds(gapStart, b.firstMs);
            gapStart = NoTime;
        } else if (previousMs != NoTime && b.firstMs - previousMs > maxJoinMs) {
            closeRelay(previousMs);
            gapEnds(previousMs, b.firstMs);
        }
        column(b.firstMs);
        // Strictly lower or higher, so the first of equal readings is kept. The pointers go
        // straight into the buckets or samples, which this method does not change.
        if (!low || b.low.celsius < low->celsius)
            low = &b.low;
        if (!high || b.high.celsius > high->celsius)
            high = &b.high;
        // Switching inside a bucket is drawn as one span. Readings off at 0, on at 1000, off at
        // 2000, on at 3000 and off at 4000 give 1000 to 4000. A bucket without any on reading ends
        // an open span at its first reading.
        if (b.anyOn && relayStart == NoTime)
            relayStart = b.firstOnMs;
        if (!b.endsOn)
            closeRelay(b.anyOn ? b.lastOffMs : b.firstMs);
        previousMs = b.lastMs;
        // Tested only after the bucket has been taken, so exactly one bucket at or past the end is
        // drawn, as the reading beyond the right edge.
        pastEnd = b.firstMs >= toMs;
    }
    // The samples all come after the buckets, so once a bucket has passed the end none of them is
    // wanted.
    if (pastEnd) {
        last = first;
    } else if (first == samples.begin() && foldGapFromMs != NoTime) {
        // Gap entries summed up after the last bucket: a gap up to the first reading kept.
        closeRelay(foldGapFromMs);
        gapStart = foldGapFromMs;
    }

    // Must be done before the loop, which reads the blocks without checking whether they are
    // current.
    if (blocksValid < samples.size())
        UpdateBlocks();
    for (auto it = first; it != last; ++it) {
        // A whole block within the current column, without gaps or long steps, in one step.
        const size_t index = size_t(it - samples.begin());
        // Only an aligned, complete block can be skipped. `low` must be set, meaning a column is
        // already open, because a skipped block never starts a column or a segment itself.
        if (index % BlockSize == 0 && low && index + BlockSize <= size_t(last - samples.begin())) {
            const Block& b = blocks[index / BlockSize];
            // The block must fit in the open column and join on to the last reading, so that
            // skipping it cannot hide a gap or a column change. The longest step is compared here,
            // not when the block is made, because the join limit can be changed at any time.
            if (!b.anyGap && b.lastMs < columnEnd && b.maxStepMs <= maxJoinMs &&
                (!bucketInView || b.lastMs < toMs) && gapStart == NoTime && previousMs != NoTime &&
                b.firstMs - previousMs <= maxJoinMs) {
                if (samples[b.low].celsius < low->celsius)
                    low = &samples[b.low];
                if (samples[b.high].celsius > high->celsius)
                    high = &samples[b.high];
                if (b.anyOn && relayStart == NoTime)
                    relayStart = b.firstOnMs;
                if (!b.endsOn)
                    closeRelay(b.anyOn ? b.lastOffMs : b.firstMs);
                previousMs = b.lastMs;
                // One less than the block, since the loop adds the last step.
                it += BlockSize - 1;
                continue;
            }
        }
        const HistorySample& s = *it;
        // Only the first of several gap entries in a row sets the start. Nothing is flushed yet:
        // whether the curve breaks depends on how long the gap turns out to be.
        if (!s.Has(HistorySample::HasTemperature)) {
            closeRelay(s.timeMs);
            if (gapStart == NoTime)
                gapStart = s.timeMs;
            continue;
        }
        if (gapStart != NoTime) {
            gapEnds(gapStart, s.timeMs);
            gapStart = NoTime;
        } else if (previousMs != NoTime && s.timeMs - previousMs > maxJoinMs) {
            closeRelay(previousMs);
            gapEnds(previousMs, s.timeMs);
        }
        column(s.timeMs);
        if (!low || s.celsius < low->celsius)
            low = &s;
        if (!high || s.celsius > high->celsius)
            high = &s;
        // A reading that does not say its relay state has no RelayOn flag, and so ends the span
        // just as an off reading does.
        const bool on = s.Has(HistorySample::RelayOn);
        if (on && relayStart == NoTime)
            relayStart = s.timeMs;
        else if (!on)
            closeRelay(s.timeMs);
        previousMs = s.timeMs;
    }
    flush();
    if (lowest <= highest) {
        out.low = InUnit(lowest, fahrenheit);
        out.high = InUnit(highest, fahrenheit);
    }
    // A gap still open at the end lasts to the end of the view; the relay is taken as on
    // until the last reading.
    if (gapStart != NoTime)
        AddSpan(out.gaps, {gapStart, std::max(toMs, gapStart)}, width, clip);
    if (relayStart != NoTime)
        closeRelay(previousMs);
    return out;
}

std::vector<SetpointChange> ReadingHistory::SetpointsIn(int64_t fromMs, int64_t toMs) const {
    std::vector<SetpointChange> out;
    // This change usually began before fromMs and keeps its own time. One exactly at fromMs is
    // found here and is not repeated, as the search below starts after it. Changes at 100, 500 and
    // 900 give only that of 500 for the range 500 to 900.
    if (const SetpointChange* atStart = SetpointsAt(fromMs))
        out.push_back(*atStart);
    auto it =
        std::upper_bound(setpoints.begin(), setpoints.end(), fromMs,
                         [](int64_t t, const SetpointChange& change) { return t < change.timeMs; });
    for (; it != setpoints.end() && it->timeMs < toMs; ++it)
        out.push_back(*it);
    return out;
}

std::vector<int64_t> ReadingHistory::WritesIn(int64_t fromMs, int64_t toMs) const {
    // The two searches form the range directly, so fromMs must not be greater than toMs.
    return {std::lower_bound(writes.begin(), writes.end(), fromMs),
            std::lower_bound(writes.begin(), writes.end(), toMs)};
}

std::vector<ColumnSummary> ReadingHistory::Columns(int64_t fromMs, int64_t toMs,
                                                   int columns) const {
    // The result has one entry per column even when there is nothing to sum up, so a caller can
    // index it without a check; ValuesAt relies on this.
    std::vector<ColumnSummary> out(size_t(std::max(columns, 0)));
    if (columns < 1 || toMs <= fromMs || Empty())
        return out;
    if (blocksValid < samples.size())
        UpdateBlocks();
    const double width = double(toMs - fromMs) / columns;
    auto column = [&](int64_t timeMs) {
        // The clamp keeps the index valid should the division round up to `columns` for a time
        // just before toMs.
        return std::clamp(int(double(timeMs - fromMs) / width), 0, columns - 1);
    };
    auto take = [](ColumnSummary& c, float low, float high, double sum, uint32_t readings,
                   uint32_t known, uint32_t on) {
        if (readings == 0)
            return;
        // The first contribution sets the range outright. Taking the minimum with the initial 0
        // would give every column above freezing a low of 0.
        c.low = c.readings ? std::min(c.low, low) : low;
        c.high = c.readings ? std::max(c.high, high) : high;
        c.readings += readings;
        c.sum += sum;
        c.relayKnown += known;
        c.relayOn += on;
    };
    // A bucket goes whole to the column of its first reading.
    for (auto b = std::lower_bound(
             buckets.begin(), buckets.end(), fromMs,
             [](const HistoryBucket&bucket, int64_t t) { return bucket.firstMs < t; });
         b != buckets.end() && b->firstMs < toMs; ++b)
        take(out[size_t(column(b->firstMs))], b->low.celsius, b->high.celsius, b->sum, b->readings,
             b->relayKnown, b->relayOn);
    const size_t begin = size_t(
        std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore) - samples.begin());
    const size_t end = size_t(
        std::lower_bound(samples.begin() + ptrdiff_t(begin), samples.end(), toMs, TimeBefore) -
        samples.begin());
    for (size_t i = begin; i < end;) {
        // A block within one column in one step.
        if (i % BlockSize == 0 && i + BlockSize <= end) {
            // Gaps and long steps inside do not matter here, unlike in Decimate, because only sums
            // and extremes are taken. Times are sorted, so if the first and last fall in one
            // column, all between do.
            const Block& b = blocks[i / BlockSize];
            const int c = column(b.firstMs);
            if (c == column(b.lastMs)) {
                take(out[size_t(c)], samples[b.low].celsius, samples[b.high].celsius, b.sum,
                     b.readings, b.relayKnown, b.relayOn);
                i += BlockSize;
                continue;
            }
        }
        // Advanced here and not at the end of the loop, so that skipping a gap entry still moves
        // on.
        const HistorySample& s = samples[i++];
        if (!s.Has(HistorySample::HasTemperature))
            continue;
        const bool known = s.Has(HistorySample::RelayKnown);
        take(out[size_t(column(s.timeMs))], s.celsius, s.celsius, double(s.celsius), 1,
             known ? 1 : 0, known && s.Has(HistorySample::RelayOn) ? 1 : 0);
    }
    return out;
}

SpanStatistics ReadingHistory::Statistics(int64_t fromMs, int64_t toMs) const {
    SpanStatistics out;
    if (toMs <= fromMs)
        return out;
    double sum = 0;
    // The entry before: its time, whether it was a reading, and its flags.
    int64_t previousMs = NoTime;
    // False after a gap entry, so no relay time is counted across it.
    bool previousReading = false;
    uint8_t previousFlags = 0;
    bool inGap = false;
    int64_t gapFrom = 0;
    // Kept across gaps and readings with an unknown relay: off, a gap, then on counts as one
    // cycle. While it is empty the comparison with false fails, so a range that begins with the
    // relay on does not count a switching.
    std::optional<bool> lastRelay;
    auto openGap = [&](int64_t at) {
        if (!inGap) {
            inGap = true;
            gapFrom = at;
        }
    };
    auto closeGap = [&](int64_t at) {
        if (inGap) {
            ++out.gaps;
            out.gapMs += at - gapFrom;
            inGap = false;
        }
    };
    auto takeRange = [&](double low, double high, double add, size_t readings) {
        out.low = out.readings ? std::min(out.low, low) : low;
        out.high = out.readings ? std::max(out.high, high) : high;
        sum += add;
        out.readings += readings;
    };
    // The step from the reading before to one at `timeMs`, when they are joined.
    auto step = [&](int64_t timeMs) {
        // The time up to a reading is credited to the state of the reading before it. On at 1000
        // and off at 3000 adds 2000 ms both to the known and to the on time.
        if (previousMs != NoTime && previousReading &&
            (previousFlags & HistorySample::RelayKnown) && timeMs - previousMs <= maxJoinMs) {
            out.relayKnownMs += timeMs - previousMs;
            if (previousFlags & HistorySample::RelayOn)
                out.relayOnMs += timeMs - previousMs;
        }
    };

    for (auto b = std::lower_bound(
             buckets.begin(), buckets.end(), fromMs,
             [](const HistoryBucket&bucket, int64_t t) { return bucket.firstMs < t; });
         b != buckets.end() && b->firstMs < toMs; ++b) {
        // For the first bucket of the range, a gap that began before fromMs is left out. With
        // fromMs at 5000 and the first reading at 8000, a gap from 3000 is not counted, while one
        // from 6000 counts with 2000 ms.
        if (b->gapBefore && (previousMs != NoTime || b->gapFromMs >= fromMs))
            openGap(std::max(b->gapFromMs, fromMs));
        closeGap(b->firstMs);
        if (!b->gapBefore)
            step(b->firstMs);
        out.relayKnownMs += b->relayKnownMs;
        out.relayOnMs += b->relayOnMs;
        out.gaps += b->innerGaps;
        out.gapMs += b->innerGapMs;
        // The bucket counts only the switchings inside it. One that falls on the border, off at
        // the end of the last and on at the start of this, is added here.
        out.cycles += b->cycles + (lastRelay == false && b->firstRelay == 1 ? 1 : 0);
        if (b->lastRelay >= 0)
            lastRelay = b->lastRelay == 1;
        takeRange(double(b->low.celsius), double(b->high.celsius), b->sum, b->readings);
        previousMs = b->lastMs;
        previousReading = true;
        previousFlags = b->lastFlags;
    }

    // A gap begun among the buckets and still open at the end of the range.
    auto openAtEnd = [&](int64_t gapFromMs) {
        // Follows the same rule as a gap before a bucket. Clearing previousReading keeps the first
        // sample from being joined to the last bucket across the gap.
        if (gapFromMs < toMs && (previousMs != NoTime || gapFromMs >= fromMs)) {
            openGap(std::max(gapFromMs, fromMs));
            previousReading = false;
        }
    };
    // The first bucket past the range adds no readings, but the gap before it may have begun
    // inside the range.
    const auto after =
        std::lower_bound(buckets.begin(), buckets.end(), toMs,
                         [](const HistoryBucket& bucket, int64_t t) { return bucket.firstMs < t; });
    if (after != buckets.end()) {
        if (after->gapBefore)
            openAtEnd(after->gapFromMs);
    }
    auto it = std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore);
    const auto end = std::lower_bound(it, samples.end(), toMs, TimeBefore);
    if (after != buckets.end()) {
        it = end; // the range ends among the buckets
    } else if (it == samples.begin() && foldGapFromMs != NoTime) {
        openAtEnd(foldGapFromMs);
    }
    if (blocksValid < samples.size())
        UpdateBlocks();
    for (; it != end; ++it) {
        // A whole block without gaps or long steps in one step.
        const size_t index = size_t(it - samples.begin());
        if (index % BlockSize == 0 && index + BlockSize <= size_t(end - samples.begin())) {
            const Block& b = blocks[index / BlockSize];
            if (!b.anyGap && b.maxStepMs <= maxJoinMs) {
                // A long step between two readings is a gap from the earlier one, opened here and
                // closed on the next line. If a gap entry lies between them, the gap is already
                // open from that entry and this does not apply.
                if (previousReading && b.firstMs - previousMs > maxJoinMs)
                    openGap(previousMs);
                closeGap(b.firstMs);
                // Needs the time and flags of the reading before, so it must run before they are
                // overwritten below.
                step(b.firstMs);
                out.relayKnownMs += b.relayKnownMs;
                out.relayOnMs += b.relayOnMs;
                out.cycles += b.cycles + (lastRelay == false && b.firstRelay == 1 ? 1 : 0);
                if (b.lastRelay >= 0)
                    lastRelay = b.lastRelay == 1;
                takeRange(double(samples[b.low].celsius), double(samples[b.high].celsius), b.sum,
                          b.readings);
                previousMs = b.lastMs;
                previousReading = true;
                previousFlags = b.lastFlags;
                it += BlockSize - 1;
                continue;
            }
        }
        const HistorySample& s = *it;
        if (!s.Has(HistorySample::HasTemperature)) {
            openGap(s.timeMs);
            previousMs = s.timeMs;
            previousReading = false;
            continue;
        }
        if (previousReading && s.timeMs - previousMs > maxJoinMs)
            openGap(previousMs);
        closeGap(s.timeMs);
        step(s.timeMs);
        // A reading that does not say its relay state leaves lastRelay alone, so off, unknown, on
        // is still one cycle.
        if (s.Has(HistorySample::RelayKnown)) {
            const bool on = s.Has(HistorySample::RelayOn);
            if (on && lastRelay == false)
                ++out.cycles;
            lastRelay = on;
        }
        const double c = double(s.celsius);
        takeRange(c, c, c, 1);
        previousMs = s.timeMs;
        previousReading = true;
        previousFlags = s.flags;
    }
    // For a range that ends at 10000 with a gap open from 4000, a last entry at 7000 gives 3000
    // ms, and entries beyond the end give 6000 ms.
    if (inGap) {
        // A gap still open lasts to the end of the range or the last entry held.
        const int64_t lastHeld = samples.empty() ? previousMs : samples.back().timeMs;
        ++out.gaps;
        out.gapMs += std::min(toMs, lastHeld) - gapFrom;
    }
    if (out.readings)
        out.mean = sum / double(out.readings);
    return out;
}

PointValues ReadingHistory::ValuesAt(int64_t timeMs, int64_t halfWidthMs) const {
    PointValues out;
    out.setpoints = SetpointsAtTime(timeMs);
    if (Empty())
        return out;
    // At least 1 ms to the right, because with a half width of 0 the range would be empty and a
    // reading exactly at timeMs would be missed.
    const std::vector<ColumnSummary> one =
        Columns(timeMs - halfWidthMs, timeMs + std::max<int64_t>(halfWidthMs, 1), 1);
    out.column = one.front();
    // The nearest entry, if it is within reach of the pointer: half a column, or the join limit.
    const auto after = std::lower_bound(samples.begin(), samples.end(), timeMs, TimeBefore);
    const HistorySample* best = nullptr;
    if (after != samples.end())
        best = &*after;
    // The entry before wins a tie: between entries at 1000 and 3000, a pointer at 2000 gets the
    // one at 1000.
    if (after != samples.begin() &&
        (!best || timeMs - (after - 1)->timeMs <= best->timeMs - timeMs))
        best = &*(after - 1);
    if (best && std::abs(best->timeMs - timeMs) <= std::max(halfWidthMs, maxJoinMs))
        out.nearest = *best;
    // Buckets matter only to the left of the first whole entry. An entry found so far then lies
    // after the pointer, which is why the distance below is taken as its time less timeMs.
    if (!buckets.empty() && (samples.empty() || timeMs < samples.front().timeMs) &&
        (!out.nearest || out.nearest->timeMs > timeMs)) {
        // Among the summed-up readings: the bucket's mean, at the time asked within it.
        auto at = std::upper_bound(buckets.begin(), buckets.end(), timeMs,
                                   [](int64_t t, const HistoryBucket& b) { return t < b.firstMs; });
        // The last bucket that begins at or before the time, or the first bucket when the time is
        // earlier than all.
        const HistoryBucket& b = at == buckets.begin() ? *at : *(at - 1);
        // Inside the bucket this is the time itself, at distance 0, which beats any whole entry;
        // outside it is the nearer end.
        const int64_t nearMs = std::clamp(timeMs, b.firstMs, b.lastMs);
        if (std::abs(nearMs - timeMs) <= std::max(halfWidthMs, maxJoinMs) &&
            (!out.nearest || std::abs(nearMs - timeMs) <= out.nearest->timeMs - timeMs)) {
            HistorySample mean;
            mean.timeMs = nearMs;
            mean.celsius = float(b.Mean());
            mean.flags = HistorySample::HasTemperature;
            // The relay is shown as on when at least half of the readings that told it had it on:
            // 3 of 6 is on, 2 of 6 is off.
            if (b.relayKnown > 0)
                mean.flags |= HistorySample::RelayKnown |
                              (2 * b.relayOn >= b.relayKnown ? HistorySample::RelayOn : 0);
            out.nearest = mean;
        }
    }
    return out;
}

// Returns a copy, which unlike the pointer from SetpointsAt stays valid when more changes are
// added.
std::optional<SetpointChange> ReadingHistory::SetpointsAtTime(int64_t timeMs) const {
    const SetpointChange* change = SetpointsAt(timeMs);
    return change ? std::optional<SetpointChange>(*change) : std::nullopt;
}

std::optional<SetpointChange> ReadingHistory::SetpointsFrom(int64_t timeMs) const {
    // A change exactly at the time counts. Of several at that time this gives the first added,
    // where SetpointsAt gives the last.
    const auto at =
        std::lower_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](const SetpointChange& change, int64_t t) { return change.timeMs < t; });
    return at == setpoints.end() ? std::nullopt : std::optional<SetpointChange>(*at);
}

QString ReadingHistory::CsvRow(const ThermistorModel& model, size_t index, const QString& port,
                               bool fahrenheit) const {
    // The index counts the entries kept whole, not the buckets, and at() throws when it is out of
    // range.
    const HistorySample& s = samples.at(index);
    const SetpointChange* change = SetpointsAt(s.timeMs);
    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(s.timeMs);
    reading.port = port;
    reading.link = s.Link();
    if (s.Has(HistorySample::FromBoard)) {
        // AddFailure leaves adc and status at 0, so they are passed on as a reply only for the two
        // conditions under which the board did answer. For the others the status stays empty and
        // the row does not show zeros as measured values.
        if (s.Link() == LinkCondition::Ok || s.Link() == LinkCondition::Wiring)
            reading.status = StatusReply{s.adc, s.status};
        if (change)
            reading.record = change->record;
        return ReadingToCsvRow(model, reading, fahrenheit);
    }

    // Read from a log: the temperature, relay and setpoints as the log gave them; the raw
    // values (ADC, hardware, short-cycle time) are not in a log and stay empty.
    QJsonObject json = ReadingToJson(model, reading, fahrenheit);
    // The object was made from a reading without status or record. The fields a log can supply are
    // now written over it, and those it did not supply keep what the conversion gave.
    if (s.Has(HistorySample::HasTemperature)) {
        // The number and the text are both made from this one value, so they cannot differ in
        // unit.
        const double value = InUnit(s.celsius, fahrenheit);
        json[FieldKey(Field::Temperature)] = OneDecimalNumber(std::optional<long double>(value));
        json[FieldKey(Field::Text)] = QString::fromStdString(OneDecimalAscii(value, '.')) +
                                      (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
    } else if (s.Link() == LinkCondition::Wiring) {
        json[FieldKey(Field::Text)] = QString::fromLatin1(WiringErrorText);
    }
    // Written only when the log told the state; otherwise the row would claim that the relay was
    // off.
    if (s.Has(HistorySample::RelayKnown))
        json[FieldKey(Field::Relay)] = s.Has(HistorySample::RelayOn);
    if (change) {
        json[FieldKey(Field::T1)] =
            OneDecimalNumber(std::optional<long double>(InUnit(change->t1Celsius, fahrenheit)));
        json[FieldKey(Field::T2)] =
            OneDecimalNumber(std::optional<long double>(InUnit(change->t2Celsius, fahrenheit)));
        if (change->mode >= 0)
            json[FieldKey(Field::Mode)] = ModeName(change->mode);
    }
    return JsonToCsvRow(json);
}

size_t ReadingHistory::MemoryBytes() const {
    // The object's own size covers the vector headers and plain members; the products add the heap
    // storage, reserved but unused room included.
    return sizeof(*this) + samples.capacity() * sizeof(HistorySample) +
           setpoints.capacity() * sizeof(SetpointChange) + writes.capacity() * sizeof(int64_t) +
           blocks.capacity() * sizeof(Block) + buckets.capacity() * sizeof(HistoryBucket);
}
