// The history's older entries folded into time buckets, so that its memory stays bounded
// however long it runs.
#include "core/history/reading_history.h"

#include "core/link/readings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Takes the reading `s` into `b`, which holds readings before it (the last at `previousMs`).
void TakeIntoBucket(HistoryBucket& b, const HistorySample& s, int64_t previousMs) {
    const bool on = s.Has(HistorySample::RelayOn);
    if (b.readings == 0) {
        b.low = b.high = s;
        b.firstMs = s.timeMs;
    } else {
        // The time since the previous reading is credited to the relay state that reading
        // reported, so this must run before lastFlags is replaced below. A reading with the relay
        // on at 0 ms, followed by one at 10000 ms, adds 10000 to both sums whatever the second one
        // says.
        const int64_t step = s.timeMs - previousMs;
        if (b.lastFlags & HistorySample::RelayKnown) {
            b.relayKnownMs += step;
            if (b.lastFlags & HistorySample::RelayOn)
                b.relayOnMs += step;
        }
        if (s.celsius < b.low.celsius)
            b.low = s;
        if (s.celsius > b.high.celsius)
            b.high = s;
    }
    ++b.readings;
    b.sum += double(s.celsius);
    if (s.Has(HistorySample::RelayKnown)) {
        ++b.relayKnown;
        b.relayOn += on ? 1 : 0;
        // A cycle is a change from known off to on, so a bucket whose first known state is on has
        // not counted one yet; JoinBuckets looks at the seam.
        if (on && b.lastRelay == 0)
            ++b.cycles;
        if (b.firstRelay < 0)
            b.firstRelay = on ? 1 : 0;
        b.lastRelay = on ? 1 : 0;
    }
    if (on && !b.anyOn)
        b.firstOnMs = s.timeMs;
    // Only the first reading after an on stretch moves this time; further off readings find endsOn
    // already cleared.
    if (!on && b.endsOn)
        b.lastOffMs = s.timeMs;
    b.anyOn |= on;
    b.endsOn = on;
    b.lastMs = s.timeMs;
    b.lastFlags = s.flags;
}

// Appends `b` (later) to `a`.
void JoinBuckets(HistoryBucket& a, const HistoryBucket& b) {
    // The stretch between the two buckets is in neither one's sums. It becomes gap time if `b`
    // followed a gap; otherwise it goes to the relay state `a` ended with.
    if (b.gapBefore) {
        ++a.innerGaps;
        a.innerGapMs += b.firstMs - b.gapFromMs;
    } else if (a.lastFlags & HistorySample::RelayKnown) {
        const int64_t step = b.firstMs - a.lastMs;
        a.relayKnownMs += step;
        if (a.lastFlags & HistorySample::RelayOn)
            a.relayOnMs += step;
    }
    if (b.low.celsius < a.low.celsius)
        a.low = b.low;
    if (b.high.celsius > a.high.celsius)
        a.high = b.high;
    a.sum += b.sum;
    a.readings += b.readings;
    a.relayKnown += b.relayKnown;
    a.relayOn += b.relayOn;
    a.relayKnownMs += b.relayKnownMs;
    a.relayOnMs += b.relayOnMs;
    a.innerGaps += b.innerGaps;
    a.innerGapMs += b.innerGapMs;
    // A switch-on exactly at the seam was seen by neither bucket: 2 and 3 cycles, with `a` ending
    // off and `b` starting on, make 6. This needs the old a.lastRelay, which is overwritten just
    // below.
    a.cycles += b.cycles + (a.lastRelay == 0 && b.firstRelay == 1 ? 1 : 0);
    if (a.firstRelay < 0)
        a.firstRelay = b.firstRelay;
    if (b.lastRelay >= 0)
        a.lastRelay = b.lastRelay;
    if (!a.anyOn && b.anyOn)
        a.firstOnMs = b.firstOnMs;
    // If `b` was on at some time, its own switch-off is the later one. If it was not, an `a` that
    // ended on went off at b's first reading. Both tests need a.anyOn and a.endsOn as they were
    // before the join.
    if (b.anyOn)
        a.lastOffMs = b.lastOffMs;
    else if (a.endsOn)
        a.lastOffMs = b.firstMs;
    a.anyOn |= b.anyOn;
    a.endsOn = b.endsOn;
    a.lastMs = b.lastMs;
    a.lastFlags = b.lastFlags;
}

// Rounds down for negative times too, where plain division would round towards zero: with 1000 ms
// slots, -1 gives slot -1 rather than sharing slot 0.
int64_t SlotOf(int64_t timeMs, int64_t slotMs) {
    return timeMs >= 0 ? timeMs / slotMs : (timeMs - slotMs + 1) / slotMs;
}
} // namespace

// Moves the oldest `count` samples into buckets. The foldOpen, foldPreviousMs and foldGapFromMs
// members carry over between calls, so a later call can go on filling the last bucket or finish a
// gap begun here.
void ReadingHistory::Fold(size_t count) {
    count = std::min(count, samples.size());
    if (count == 0)
        return;
    if (foldedFromMs == NoTime) {
        foldedFromMs = samples.front().timeMs;
        // Made once: growing by doubling would hold two copies for a moment.
        buckets.reserve(bucketLimit + 1);
    }
    for (size_t i = 0; i < count; ++i) {
        const HistorySample& s = samples[i];
        if (!s.Has(HistorySample::HasTemperature)) {
            // In a run of entries without a temperature, the gap starts at the first; later ones
            // leave its start alone.
            if (foldGapFromMs == NoTime)
                foldGapFromMs = s.timeMs;
            foldOpen = false;
            continue;
        }
        const bool stepGap = foldPreviousMs != NoTime && s.timeMs - foldPreviousMs > maxJoinMs;
        const bool gap = foldGapFromMs != NoTime || stepGap;
        // A gap starts a new bucket even within the same slot, so that its length can be kept.
        // Testing foldOpen first keeps buckets.back() from being reached before a bucket has been
        // opened.
        if (gap || !foldOpen ||
            SlotOf(s.timeMs, bucketMs) != SlotOf(buckets.back().firstMs, bucketMs)) {
            HistoryBucket b;
            b.gapBefore = gap;
            b.gapFromMs = foldGapFromMs != NoTime ? foldGapFromMs : foldPreviousMs;
            buckets.push_back(b);
            foldOpen = true;
        }
        TakeIntoBucket(buckets.back(), s, foldPreviousMs);
        foldPreviousMs = s.timeMs;
        foldGapFromMs = NoTime;
    }
    foldedEntries += count;
    samples.erase(samples.begin(), samples.begin() + ptrdiff_t(count));
    // The blocks of what is left stay good when whole blocks went.
    if (count % BlockSize == 0 && blocksValid >= count) {
        const size_t gone = count / BlockSize;
        blocks.erase(blocks.begin(), blocks.begin() + ptrdiff_t(std::min(gone, blocks.size())));
        // low and high are indices into samples, so they shift down by the number of entries
        // erased in front.
        for (Block& b : blocks) {
            b.low -= uint32_t(count);
            b.high -= uint32_t(count);
        }
        blocksValid -= count;
    } else {
        blocks.clear();
        blocksValid = 0;
    }
    while (buckets.size() > bucketLimit)
        MergeBuckets();
}

// Doubles the slot width and joins neighbours that now share a slot, compacting in place. At a
// width going from 1000 to 2000, buckets starting at 0, 1000 and 2000 fall into slots 0, 0 and 1,
// leaving two. It needs at least one bucket, as the final resize keeps kept + 1.
void ReadingHistory::MergeBuckets() {
    bucketMs *= 2;
    size_t kept = 0;
    for (size_t i = 1; i < buckets.size(); ++i) {
        if (SlotOf(buckets[i].firstMs, bucketMs) == SlotOf(buckets[kept].firstMs, bucketMs))
            JoinBuckets(buckets[kept], buckets[i]);
        else
            buckets[++kept] = buckets[i];
    }
    buckets.resize(kept + 1);
}

// Adds a sample that belongs to the time already folded. Only extremes, sums and counts are
// updated; relay times and cycles depend on the order of readings, which a bucket no longer holds.
void ReadingHistory::AddLate(const HistorySample& sample) {
    ++foldedEntries;
    if (!sample.Has(HistorySample::HasTemperature))
        return; // its gap cannot be placed among what is summed up
    auto at =
        std::upper_bound(buckets.begin(), buckets.end(), sample.timeMs,
                         [](int64_t timeMs, const HistoryBucket& b) { return timeMs < b.firstMs; });
    // The bucket is the last one starting at or before the sample; a sample older than them all
    // goes into the first, whose start then moves back.
    HistoryBucket& b = at == buckets.begin() ? buckets.front() : *(at - 1);
    if (sample.celsius < b.low.celsius)
        b.low = sample;
    if (sample.celsius > b.high.celsius)
        b.high = sample;
    ++b.readings;
    b.sum += double(sample.celsius);
    if (sample.Has(HistorySample::RelayKnown)) {
        ++b.relayKnown;
        b.relayOn += sample.Has(HistorySample::RelayOn) ? 1 : 0;
    }
    b.firstMs = std::min(b.firstMs, sample.timeMs);
}

void ReadingHistory::UpdateBlocks() const {
    // The last block may be partial; it is summed up again once it has grown.
    size_t start = blocksValid / BlockSize * BlockSize;
    // Drops a partial last block so that it is rebuilt whole. If BlockSize were 100 and
    // blocksValid 250, start would be 200 and two blocks would stay.
    blocks.resize(start / BlockSize);
    for (; start < samples.size(); start += BlockSize) {
        const size_t end = std::min(samples.size(), start + BlockSize);
        Block b;
        b.firstMs = samples[start].timeMs;
        b.lastMs = samples[end - 1].timeMs;
        bool haveReading = false;
        for (size_t i = start; i < end; ++i) {
            const HistorySample& s = samples[i];
            // Steps are measured within the block only; the one leading in from the previous block
            // is not included.
            if (i > start)
                b.maxStepMs = std::max(b.maxStepMs, s.timeMs - samples[i - 1].timeMs);
            if (!s.Has(HistorySample::HasTemperature)) {
                b.anyGap = true;
                continue;
            }
            // haveReading is needed because low and high index a real reading only once one has
            // been found.
            if (!haveReading || s.celsius < samples[b.low].celsius)
                b.low = uint32_t(i);
            if (!haveReading || s.celsius > samples[b.high].celsius)
                b.high = uint32_t(i);
            haveReading = true;
            ++b.readings;
            b.sum += double(s.celsius);
            const bool on = s.Has(HistorySample::RelayOn);
            if (s.Has(HistorySample::RelayKnown)) {
                ++b.relayKnown;
                b.relayOn += on ? 1 : 0;
                if (on && b.lastRelay == 0)
                    ++b.cycles;
                if (b.firstRelay < 0)
                    b.firstRelay = on ? 1 : 0;
                b.lastRelay = on ? 1 : 0;
            }
            if (i > start && (b.lastFlags & HistorySample::RelayKnown)) {
                const int64_t step = s.timeMs - samples[i - 1].timeMs;
                b.relayKnownMs += step;
                if (b.lastFlags & HistorySample::RelayOn)
                    b.relayOnMs += step;
            }
            b.lastFlags = s.flags;
            if (on && !b.anyOn)
                b.firstOnMs = s.timeMs;
            if (!on && b.endsOn)
                b.lastOffMs = s.timeMs;
            b.anyOn |= on;
            b.endsOn = on;
        }
        blocks.push_back(b);
        blocksValid = end;
    }
}

// Turns a board reply into a history entry. If the reading gives no temperature, the entry is
// still inserted, without HasTemperature, and so counts as a gap when folded or summed into
// blocks.
void ReadingHistory::AddStatus(const ThermistorModel& model, int64_t timeMs,
                               const StatusReply& reply) {
    HistorySample sample;
    sample.timeMs = timeMs;
    sample.adc = reply.Reading;
    sample.status = reply.Status;
    sample.flags = HistorySample::FromBoard | HistorySample::RelayKnown;
    if (reply.RelayOn())
        sample.flags |= HistorySample::RelayOn;
    const std::optional<long double> celsius = ReadingCelsius(model, reply.Reading);
    if (celsius) {
        sample.celsius = float(*celsius);
        sample.flags |= HistorySample::HasTemperature;
    }
    Insert(sample, LinkConditionOf(reply));
}
