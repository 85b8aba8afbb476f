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
constexpr float Unknown = std::numeric_limits<float>::quiet_NaN();

bool SameValue(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool TimeBefore(const HistorySample& sample, int64_t timeMs) {
    return sample.timeMs < timeMs;
}

// Adds a span, joining it to the previous one when they are less than `join` apart.
void AddSpan(std::vector<TimeSpan>& spans, TimeSpan span, double join, const TimeSpan& clip) {
    span.fromMs = std::max(span.fromMs, clip.fromMs);
    span.toMs = std::min(span.toMs, clip.toMs);
    if (span.toMs < span.fromMs)
        return;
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
    const std::optional<long double> celsius = model.AdcToTemperature(adc);
    return celsius ? float(*celsius) : Unknown;
}

size_t DecimatedHistory::PointCount() const {
    size_t count = 0;
    for (const auto& segment : segments)
        count += segment.size();
    return count;
}

void ReadingHistory::Insert(HistorySample sample, LinkCondition link) {
    sample.flags = uint8_t((sample.flags & 0x0F) | (uint8_t(link) << 4));
    if (samples.empty() || sample.timeMs >= samples.back().timeMs) {
        samples.push_back(sample);
        return;
    }
    const auto at = std::upper_bound(
        samples.begin(), samples.end(), sample.timeMs,
        [](int64_t timeMs, const HistorySample& other) { return timeMs < other.timeMs; });
    blocksValid = std::min(blocksValid, size_t(at - samples.begin()) / BlockSize * BlockSize);
    samples.insert(at, sample);
}

void ReadingHistory::UpdateBlocks() const {
    // The last block may be partial; it is summed up again once it has grown.
    size_t start = blocksValid / BlockSize * BlockSize;
    blocks.resize(start / BlockSize);
    for (; start < samples.size(); start += BlockSize) {
        const size_t end = std::min(samples.size(), start + BlockSize);
        Block b;
        b.firstMs = samples[start].timeMs;
        b.lastMs = samples[end - 1].timeMs;
        bool haveReading = false;
        for (size_t i = start; i < end; ++i) {
            const HistorySample& s = samples[i];
            if (i > start)
                b.maxStepMs = std::max(b.maxStepMs, s.timeMs - samples[i - 1].timeMs);
            if (!s.Has(HistorySample::HasTemperature)) {
                b.anyGap = true;
                continue;
            }
            if (!haveReading || s.celsius < samples[b.low].celsius)
                b.low = uint32_t(i);
            if (!haveReading || s.celsius > samples[b.high].celsius)
                b.high = uint32_t(i);
            haveReading = true;
            ++b.readings;
            b.sum += double(s.celsius);
            if (s.Has(HistorySample::RelayKnown)) {
                ++b.relayKnown;
                b.relayOn += s.Has(HistorySample::RelayOn) ? 1 : 0;
            }
            const bool on = s.Has(HistorySample::RelayOn);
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

void ReadingHistory::AddFailure(int64_t timeMs, LinkCondition condition) {
    HistorySample sample;
    sample.timeMs = timeMs;
    sample.flags = HistorySample::FromBoard;
    Insert(sample, condition);
}

void ReadingHistory::AddLogGap(int64_t timeMs, LinkCondition condition) {
    HistorySample sample;
    sample.timeMs = timeMs;
    Insert(sample, condition);
}

void ReadingHistory::AddTemperature(int64_t timeMs, double celsius, std::optional<bool> relayOn) {
    HistorySample sample;
    sample.timeMs = timeMs;
    sample.celsius = float(celsius);
    sample.flags = HistorySample::HasTemperature;
    if (relayOn)
        sample.flags |= HistorySample::RelayKnown | (*relayOn ? HistorySample::RelayOn : 0);
    Insert(sample, LinkCondition::Ok);
}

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
    if (const SetpointChange* now = SetpointsAt(timeMs); now && now->record) {
        const ParameterRecord& r = *now->record;
        if (r.Setpoint1 == record.Setpoint1 && r.Setpoint2 == record.Setpoint2 &&
            r.ShortCycle == record.ShortCycle && r.Mode == record.Mode)
            return;
    }
    const auto at =
        std::upper_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](int64_t t, const SetpointChange& other) { return t < other.timeMs; });
    setpoints.insert(at, change);
}

void ReadingHistory::AddSetpoints(int64_t timeMs, float t1Celsius, float t2Celsius, int mode) {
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
    writes.insert(std::upper_bound(writes.begin(), writes.end(), timeMs), timeMs);
}

void ReadingHistory::Clear() {
    samples = {};
    blocks = {};
    blocksValid = 0;
    setpoints = {};
    writes = {};
}

std::optional<TimeSpan> ReadingHistory::Extent() const {
    std::optional<TimeSpan> extent;
    auto take = [&extent](int64_t from, int64_t to) {
        if (!extent)
            extent = TimeSpan{from, to};
        extent->fromMs = std::min(extent->fromMs, from);
        extent->toMs = std::max(extent->toMs, to);
    };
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
    if (columns < 1 || toMs <= fromMs || samples.empty())
        return out;
    const double width = double(toMs - fromMs) / columns;
    const TimeSpan clip{fromMs, toMs};

    // One reading beyond each end, so the curve runs on to the edges.
    auto first = std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore);
    if (first != samples.begin())
        --first;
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
    const HistorySample* previous = nullptr; // the last reading
    // Where the open gap and the open relay-on span began; NoTime when none is open.
    constexpr int64_t NoTime = std::numeric_limits<int64_t>::min();
    int64_t gapStart = NoTime;
    int64_t relayStart = NoTime;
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
        const HistorySample* a = low->timeMs <= high->timeMs ? low : high;
        const HistorySample* b = a == low ? high : low;
        points.emplace_back(double(a->timeMs), InUnit(a->celsius, fahrenheit));
        if (b != a)
            points.emplace_back(double(b->timeMs), InUnit(b->celsius, fahrenheit));
        if (bucketInView) {
            lowest = std::min(lowest, low->celsius);
            highest = std::max(highest, high->celsius);
        }
        low = high = nullptr;
    };
    auto closeRelay = [&](int64_t at) {
        if (relayStart != NoTime)
            AddSpan(out.relayOn, {relayStart, at}, width, clip);
        relayStart = NoTime;
    };
    // A gap shows as a break in the curve only where it is at least a column wide; a
    // narrower one could not be seen, and breaking there would only cost pieces.
    auto gapEnds = [&](int64_t from, int64_t to) {
        AddSpan(out.gaps, {from, to}, width, clip);
        if (double(to - from) >= width) {
            flush();
            segmentOpen = false;
        }
    };

    if (blocksValid < samples.size())
        UpdateBlocks();
    for (auto it = first; it != last; ++it) {
        // A whole block within the current column, without gaps or long steps, in one step.
        const size_t index = size_t(it - samples.begin());
        if (index % BlockSize == 0 && low && index + BlockSize <= size_t(last - samples.begin())) {
            const Block& b = blocks[index / BlockSize];
            if (!b.anyGap && b.lastMs < columnEnd && b.maxStepMs <= maxJoinMs &&
                (!bucketInView || b.lastMs < toMs) && gapStart == NoTime && previous &&
                b.firstMs - previous->timeMs <= maxJoinMs) {
                if (samples[b.low].celsius < low->celsius)
                    low = &samples[b.low];
                if (samples[b.high].celsius > high->celsius)
                    high = &samples[b.high];
                if (b.anyOn && relayStart == NoTime)
                    relayStart = b.firstOnMs;
                if (!b.endsOn)
                    closeRelay(b.anyOn ? b.lastOffMs : b.firstMs);
                previous = &samples[index + BlockSize - 1];
                it += BlockSize - 1;
                continue;
            }
        }
        const HistorySample& s = *it;
        if (!s.Has(HistorySample::HasTemperature)) {
            closeRelay(s.timeMs);
            if (gapStart == NoTime)
                gapStart = s.timeMs;
            continue;
        }
        if (gapStart != NoTime) {
            gapEnds(gapStart, s.timeMs);
            gapStart = NoTime;
        } else if (previous && s.timeMs - previous->timeMs > maxJoinMs) {
            closeRelay(previous->timeMs);
            gapEnds(previous->timeMs, s.timeMs);
        }
        if (s.timeMs >= columnEnd || (bucketInView && s.timeMs >= toMs)) {
            flush();
            const double column = std::floor(double(s.timeMs - fromMs) / width);
            columnEnd = fromMs + int64_t(std::ceil((column + 1) * width));
            bucketInView = s.timeMs >= fromMs && s.timeMs < toMs;
        }
        if (!low || s.celsius < low->celsius)
            low = &s;
        if (!high || s.celsius > high->celsius)
            high = &s;
        const bool on = s.Has(HistorySample::RelayOn);
        if (on && relayStart == NoTime)
            relayStart = s.timeMs;
        else if (!on)
            closeRelay(s.timeMs);
        previous = &s;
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
        closeRelay((last - 1)->timeMs);
    return out;
}

std::vector<SetpointChange> ReadingHistory::SetpointsIn(int64_t fromMs, int64_t toMs) const {
    std::vector<SetpointChange> out;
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
    return {std::lower_bound(writes.begin(), writes.end(), fromMs),
            std::lower_bound(writes.begin(), writes.end(), toMs)};
}

std::vector<ColumnSummary> ReadingHistory::Columns(int64_t fromMs, int64_t toMs,
                                                   int columns) const {
    std::vector<ColumnSummary> out(size_t(std::max(columns, 0)));
    if (columns < 1 || toMs <= fromMs || samples.empty())
        return out;
    if (blocksValid < samples.size())
        UpdateBlocks();
    const double width = double(toMs - fromMs) / columns;
    auto column = [&](int64_t timeMs) {
        return std::clamp(int(double(timeMs - fromMs) / width), 0, columns - 1);
    };
    auto take = [](ColumnSummary& c, float low, float high, double sum, uint32_t readings,
                   uint32_t known, uint32_t on) {
        if (readings == 0)
            return;
        c.low = c.readings ? std::min(c.low, low) : low;
        c.high = c.readings ? std::max(c.high, high) : high;
        c.readings += readings;
        c.sum += sum;
        c.relayKnown += known;
        c.relayOn += on;
    };
    const size_t begin = size_t(
        std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore) - samples.begin());
    const size_t end = size_t(
        std::lower_bound(samples.begin() + ptrdiff_t(begin), samples.end(), toMs, TimeBefore) -
        samples.begin());
    for (size_t i = begin; i < end;) {
        // A block within one column in one step.
        if (i % BlockSize == 0 && i + BlockSize <= end) {
            const Block& b = blocks[i / BlockSize];
            const int c = column(b.firstMs);
            if (c == column(b.lastMs)) {
                take(out[size_t(c)], samples[b.low].celsius, samples[b.high].celsius, b.sum,
                     b.readings, b.relayKnown, b.relayOn);
                i += BlockSize;
                continue;
            }
        }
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
    auto it = std::lower_bound(samples.begin(), samples.end(), fromMs, TimeBefore);
    const auto end = std::lower_bound(it, samples.end(), toMs, TimeBefore);
    double sum = 0;
    const HistorySample* previous = nullptr; // the entry before, reading or gap
    bool inGap = false;
    int64_t gapFrom = 0;
    std::optional<bool> lastRelay;
    auto openGap = [&](int64_t at) {
        if (!inGap) {
            inGap = true;
            gapFrom = at;
        }
    };
    for (; it != end; ++it) {
        const HistorySample& s = *it;
        if (!s.Has(HistorySample::HasTemperature)) {
            openGap(s.timeMs);
            previous = &s;
            continue;
        }
        if (previous && previous->Has(HistorySample::HasTemperature) &&
            s.timeMs - previous->timeMs > maxJoinMs)
            openGap(previous->timeMs);
        if (inGap) {
            ++out.gaps;
            out.gapMs += s.timeMs - gapFrom;
            inGap = false;
        }
        if (previous && previous->Has(HistorySample::HasTemperature) &&
            previous->Has(HistorySample::RelayKnown) && s.timeMs - previous->timeMs <= maxJoinMs) {
            const int64_t step = s.timeMs - previous->timeMs;
            out.relayKnownMs += step;
            if (previous->Has(HistorySample::RelayOn))
                out.relayOnMs += step;
        }
        if (s.Has(HistorySample::RelayKnown)) {
            const bool on = s.Has(HistorySample::RelayOn);
            if (on && lastRelay == false)
                ++out.cycles;
            lastRelay = on;
        }
        const double c = double(s.celsius);
        out.low = out.readings ? std::min(out.low, c) : c;
        out.high = out.readings ? std::max(out.high, c) : c;
        sum += c;
        ++out.readings;
        previous = &s;
    }
    if (inGap) {
        // A gap still open lasts to the end of the range or the last entry held.
        ++out.gaps;
        out.gapMs += std::min(toMs, samples.back().timeMs) - gapFrom;
    }
    if (out.readings)
        out.mean = sum / double(out.readings);
    return out;
}

PointValues ReadingHistory::ValuesAt(int64_t timeMs, int64_t halfWidthMs) const {
    PointValues out;
    out.setpoints = SetpointsAtTime(timeMs);
    if (samples.empty())
        return out;
    const std::vector<ColumnSummary> one =
        Columns(timeMs - halfWidthMs, timeMs + std::max<int64_t>(halfWidthMs, 1), 1);
    out.column = one.front();
    // The nearest entry, if it is within reach of the pointer: half a column, or the join limit.
    const auto after = std::lower_bound(samples.begin(), samples.end(), timeMs, TimeBefore);
    const HistorySample* best = nullptr;
    if (after != samples.end())
        best = &*after;
    if (after != samples.begin() &&
        (!best || timeMs - (after - 1)->timeMs <= best->timeMs - timeMs))
        best = &*(after - 1);
    if (best && std::abs(best->timeMs - timeMs) <= std::max(halfWidthMs, maxJoinMs))
        out.nearest = *best;
    return out;
}

std::optional<SetpointChange> ReadingHistory::SetpointsAtTime(int64_t timeMs) const {
    const SetpointChange* change = SetpointsAt(timeMs);
    return change ? std::optional<SetpointChange>(*change) : std::nullopt;
}

std::optional<SetpointChange> ReadingHistory::SetpointsFrom(int64_t timeMs) const {
    const auto at =
        std::lower_bound(setpoints.begin(), setpoints.end(), timeMs,
                         [](const SetpointChange& change, int64_t t) { return change.timeMs < t; });
    return at == setpoints.end() ? std::nullopt : std::optional<SetpointChange>(*at);
}

QString ReadingHistory::CsvRow(const ThermistorModel& model, size_t index, const QString& port,
                               bool fahrenheit) const {
    const HistorySample& s = samples.at(index);
    const SetpointChange* change = SetpointsAt(s.timeMs);
    Reading reading;
    reading.time = QDateTime::fromMSecsSinceEpoch(s.timeMs);
    reading.port = port;
    reading.link = s.Link();
    if (s.Has(HistorySample::FromBoard)) {
        if (s.Link() == LinkCondition::Ok || s.Link() == LinkCondition::Wiring)
            reading.status = StatusReply{s.adc, s.status};
        if (change)
            reading.record = change->record;
        return ReadingToCsvRow(model, reading, fahrenheit);
    }

    // Read from a log: the temperature, relay and setpoints as the log gave them; the raw
    // values (ADC, hardware, short-cycle time) are not in a log and stay empty.
    QJsonObject json = ReadingToJson(model, reading, fahrenheit);
    if (s.Has(HistorySample::HasTemperature)) {
        const double value = InUnit(s.celsius, fahrenheit);
        json[FieldKey(Field::Temperature)] = OneDecimalNumber(std::optional<long double>(value));
        json[FieldKey(Field::Text)] = QString::fromStdString(OneDecimalAscii(value, '.')) +
                                      (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
    } else if (s.Link() == LinkCondition::Wiring) {
        json[FieldKey(Field::Text)] = QString::fromLatin1(WiringErrorText);
    }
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
    return sizeof(*this) + samples.capacity() * sizeof(HistorySample) +
           setpoints.capacity() * sizeof(SetpointChange) + writes.capacity() * sizeof(int64_t) +
           blocks.capacity() * sizeof(Block);
}
