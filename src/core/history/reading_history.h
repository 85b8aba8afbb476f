#pragma once

#include "core/link/protocol.h"
#include "core/link/reading.h"

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

class ThermistorModel;

// One entry of the history, 16 bytes: a week of readings at one a second stays near 10 MB.
struct HistorySample {
    enum Flag : uint8_t {
        HasTemperature = 1, // `celsius` holds the reading; otherwise the entry is a gap
        RelayKnown = 2,
        RelayOn = 4,
        FromBoard = 8, // `adc` and `status` are the board's (live); else read from a log
    };
    int64_t timeMs = 0; // since the epoch
    float celsius = 0;
    uint16_t adc = 0;
    uint8_t status = 0;
    uint8_t flags = 0; // Flag bits 0-3, the LinkCondition in bits 4-7
    bool Has(Flag flag) const { return (flags & flag) != 0; }
    LinkCondition Link() const { return LinkCondition(flags >> 4); }
};

// The setpoints and mode in effect from `timeMs` until the next change.
struct SetpointChange {
    int64_t timeMs = 0;
    float t1Celsius = 0; // NaN when unknown
    float t2Celsius = 0;
    int8_t mode = -1;                      // board mode code; -1 unknown
    std::optional<ParameterRecord> record; // the board's record, when it came from the board
};

// A time span [fromMs, toMs).
struct TimeSpan {
    int64_t fromMs = 0;
    int64_t toMs = 0;
    bool operator==(const TimeSpan&) const = default;
};

// What the chart draws for one time range at one column count.
struct DecimatedHistory {
    // The temperature curve, broken at every gap at least a column wide; x in ms since the
    // epoch, y in the unit asked.
    std::vector<std::vector<QPointF>> segments;
    // Spans with the relay on, and spans without readings (link failures, disconnected time,
    // time jumps), each joined with its neighbour when less than a column apart.
    std::vector<TimeSpan> relayOn;
    std::vector<TimeSpan> gaps;
    // Lowest and highest temperature drawn; nullopt when nothing is.
    std::optional<double> low, high;
    // Number of points over all segments.
    size_t PointCount() const;
};

// What one pixel column of the chart holds: its readings' range and mean, and how many of the
// readings with a known relay had it on. Temperatures in °C.
struct ColumnSummary {
    uint32_t readings = 0;
    float low = 0, high = 0;
    double sum = 0;
    uint32_t relayKnown = 0, relayOn = 0;
    double Mean() const { return readings ? sum / readings : 0; }
    // The fraction of readings with the relay on, 0 to 1; 0 when none said.
    double Duty() const { return relayKnown ? double(relayOn) / relayKnown : 0; }
};

// Figures of a time range, for the statistics line. Temperatures in °C.
struct SpanStatistics {
    size_t readings = 0;
    double low = 0, high = 0, mean = 0; // valid when readings > 0
    // Time between neighbouring readings (not further apart than the join limit) with the
    // relay known, and of that with it on; the duty cycle is their ratio.
    int64_t relayKnownMs = 0, relayOnMs = 0;
    int cycles = 0; // switchings from off to on
    int gaps = 0;   // stretches without readings
    int64_t gapMs = 0;
    double Duty() const { return relayKnownMs ? double(relayOnMs) / double(relayKnownMs) : 0; }
};

// Readings that left the fine store, summed up: a run of consecutive readings in one time slot
// without a gap between them (once slots are merged, gaps inside are only counted), with what
// the chart and the statistics need of them. Temperatures in °C.
struct HistoryBucket {
    HistorySample low, high;         // the lowest and the highest reading (the first of equals)
    int64_t firstMs = 0, lastMs = 0; // the first and the last reading
    int64_t gapFromMs = 0;           // where the gap before the first reading began (gapBefore)
    int64_t firstOnMs = 0;           // the first reading with the relay on (anyOn)
    int64_t lastOffMs = 0;           // the first off reading after the last on one (anyOn, !endsOn)
    // Between neighbouring readings inside: time with the relay known, and with it on.
    int64_t relayKnownMs = 0, relayOnMs = 0;
    int64_t innerGapMs = 0;
    double sum = 0;
    uint32_t readings = 0, relayKnown = 0, relayOn = 0;
    int32_t cycles = 0, innerGaps = 0;
    int8_t firstRelay = -1, lastRelay = -1; // the first and last relay state said: -1 none, 0, 1
    uint8_t lastFlags = 0;                  // the last reading's HistorySample flags
    bool gapBefore = false, anyOn = false, endsOn = false;
    double Mean() const { return readings ? sum / readings : 0; }
};

// What the chart tells under the pointer at one time.
struct PointValues {
    // The entry nearest in time (a reading, or a gap), when one is within reach.
    std::optional<HistorySample> nearest;
    // The readings of the pointer's column: their range and mean in °C.
    ColumnSummary column;
    // The setpoints and mode in effect.
    std::optional<SetpointChange> setpoints;
};

// Every reading of a session or a log file, in time order, with the setpoint changes and the
// parameter writes. No widgets: the chart asks it for what one view shows, at most a few points
// per pixel column, so a redraw costs the same however long the history is.
// Memory is bounded: the newest FineLimit() entries are kept whole; older ones are summed up in
// buckets of a time slot (a minute at first), the slots doubling whenever there would be more
// than BucketLimit() buckets. Over buckets a pixel column takes each bucket whole, by its first
// reading, and the statistics take the buckets that begin in the span.
class ReadingHistory {
public:
    static constexpr size_t DefaultFineLimit = 3'000'000; // a month at one a second, ~50 MB
    static constexpr size_t DefaultBucketLimit = 1 << 17; // ~17 MB
    static constexpr int64_t FirstBucketMs = 60'000;
    // Set before anything is added (tests make them small).
    void SetFineLimit(size_t entries);
    void SetBucketLimit(size_t buckets);
    size_t FineLimit() const { return fineLimit; }
    size_t BucketLimit() const { return bucketLimit; }

    // Readings further apart than this are not joined by the curve (default 10 s). Buckets are
    // made with the limit of their time.
    void SetMaxJoinMs(int64_t ms) { maxJoinMs = ms; }
    int64_t MaxJoinMs() const { return maxJoinMs; }

    // ---- Feeding (entries may come slightly out of order; they are kept sorted)
    // A status reply, converted by `model`; a wiring fault (0 to 4) or a reading without
    // temperature is a gap.
    void AddStatus(const ThermistorModel& model, int64_t timeMs, const StatusReply& reply);
    // A timeout, checksum error or lost link: a gap until the next reading.
    void AddFailure(int64_t timeMs, LinkCondition condition);
    // A log line without a temperature ("Timeout", "Wiring Error", "N/A"): a gap.
    void AddLogGap(int64_t timeMs, LinkCondition condition);
    // A temperature read from a log line; relay nullopt when the line does not say.
    void AddTemperature(int64_t timeMs, double celsius, std::optional<bool> relayOn);
    // The board's record in effect from `timeMs`, its setpoints converted by `model`.
    void AddRecord(const ThermistorModel& model, int64_t timeMs, const ParameterRecord& record);
    // Setpoints and mode read from a log line (NaN / -1 unknown); kept only when they differ
    // from those in effect.
    void AddSetpoints(int64_t timeMs, float t1Celsius, float t2Celsius, int mode);
    void MarkWrite(int64_t timeMs);
    void Clear();
    // Room for `readings` entries kept whole (at most the limit, and the one that sets folding
    // off), so that the store does not grow by doubling.
    void Reserve(size_t readings) { samples.reserve(std::min(readings, fineLimit + 1)); }

    // ---- Reading
    // The entries kept whole (the newest).
    size_t Size() const { return samples.size(); }
    bool Empty() const { return samples.empty() && buckets.empty(); }
    const std::vector<HistorySample>& Samples() const { return samples; }
    // The older readings, summed up, all before Samples(); and the slot they are summed in.
    const std::vector<HistoryBucket>& Buckets() const { return buckets; }
    int64_t BucketMs() const { return bucketMs; }
    // Every entry added, those summed up included.
    size_t EntryCount() const { return foldedEntries + samples.size(); }
    const std::vector<SetpointChange>& SetpointChanges() const { return setpoints; }
    const std::vector<int64_t>& Writes() const { return writes; }
    // First and last time held (setpoint changes and writes included); nullopt when empty.
    std::optional<TimeSpan> Extent() const;

    // The view of [fromMs, toMs) in `columns` pixel columns: per column and segment the lowest
    // and the highest reading (in their order), plus the reading just outside each end so the
    // curve runs to the edges. Temperatures in °F when `fahrenheit`. Not thread-safe: it
    // updates a summary of the readings added since the last call.
    DecimatedHistory Decimate(int64_t fromMs, int64_t toMs, int columns, bool fahrenheit) const;
    // The setpoint changes that matter in [fromMs, toMs): the one in effect at fromMs first.
    std::vector<SetpointChange> SetpointsIn(int64_t fromMs, int64_t toMs) const;
    std::vector<int64_t> WritesIn(int64_t fromMs, int64_t toMs) const;
    // [fromMs, toMs) in `columns` equal columns, each summed up. Not thread-safe (as Decimate).
    std::vector<ColumnSummary> Columns(int64_t fromMs, int64_t toMs, int columns) const;
    // The figures of the readings in [fromMs, toMs).
    SpanStatistics Statistics(int64_t fromMs, int64_t toMs) const;
    // The values at `timeMs` for a column [timeMs - halfWidthMs, timeMs + halfWidthMs).
    PointValues ValuesAt(int64_t timeMs, int64_t halfWidthMs) const;
    // The setpoints and mode in effect at `timeMs`.
    std::optional<SetpointChange> SetpointsAtTime(int64_t timeMs) const;
    // The first setpoint change at or after `timeMs` (what a write led to).
    std::optional<SetpointChange> SetpointsFrom(int64_t timeMs) const;

    // The entry as zavo-cli's CSV row (CsvColumns()); the port column holds `port`. A reading
    // from the board is converted by `model`, as it was when added.
    QString CsvRow(const ThermistorModel& model, size_t index, const QString& port,
                   bool fahrenheit) const;

    // Bytes held by the history's storage (capacity, not only size).
    size_t MemoryBytes() const;

private:
    // What Decimate needs of a run of BlockSize consecutive samples, so that a block that lies
    // within one column is taken in one step: a view of a week reads a few thousand blocks
    // instead of 600,000 samples.
    static constexpr size_t BlockSize = 64;
    struct Block {
        int64_t firstMs = 0, lastMs = 0;
        int64_t maxStepMs = 0;      // longest time between two neighbours inside the block
        int64_t firstOnMs = 0;      // first sample with the relay on (when anyOn)
        int64_t lastOffMs = 0;      // first off sample after the last on one (when anyOn, !endsOn)
        uint32_t low = 0, high = 0; // indexes of the lowest and highest reading
        uint32_t readings = 0, relayKnown = 0, relayOn = 0;
        double sum = 0; // of the readings' °C
        // For the statistics of a block without gaps: the time between neighbours with the
        // relay known and on, its switchings on, its first and last state said (-1 none).
        int64_t relayKnownMs = 0, relayOnMs = 0;
        int32_t cycles = 0;
        int8_t firstRelay = -1, lastRelay = -1;
        uint8_t lastFlags = 0;
        bool anyGap = false, anyOn = false, endsOn = false;
    };
    void Insert(HistorySample sample, LinkCondition link);
    void UpdateBlocks() const;
    const SetpointChange* SetpointsAt(int64_t timeMs) const;
    // Sums up the oldest `count` entries into buckets.
    void Fold(size_t count);
    // A reading older than the entries kept whole: taken into its bucket's figures.
    void AddLate(const HistorySample& sample);
    void MergeBuckets();

    static constexpr int64_t NoTime = std::numeric_limits<int64_t>::min();
    std::vector<HistoryBucket> buckets;
    int64_t bucketMs = FirstBucketMs;
    size_t fineLimit = DefaultFineLimit;
    size_t bucketLimit = DefaultBucketLimit;
    size_t foldedEntries = 0;
    int64_t foldedFromMs = NoTime; // the first entry summed up
    // Where folding stands: the last bucket may take more readings while `foldOpen`.
    bool foldOpen = false;
    int64_t foldPreviousMs = NoTime; // the last reading summed up
    int64_t foldGapFromMs = NoTime;  // gap entries summed up since that reading began here

    mutable std::vector<Block> blocks;
    mutable size_t blocksValid = 0; // samples summed up in `blocks`; later ones are not
    std::vector<HistorySample> samples;
    std::vector<SetpointChange> setpoints;
    std::vector<int64_t> writes;
    int64_t maxJoinMs = 10000;
};

// A setpoint's temperature in °C for a record's ADC value; NaN outside 72..961.
float SetpointCelsius(const ThermistorModel& model, int adc);
