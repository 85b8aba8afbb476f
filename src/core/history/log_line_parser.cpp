// One line of the log as the window writes it, read back in the user's regional formats.
#include "core/history/log_reader.h"

#include "core/link/readings.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {
// Only narrows the view and copies nothing, so the result is valid no longer than the caller's
// bytes.
QByteArrayView Trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// An empty b never matches, so a locale without AM or PM text cannot match by accident.
bool EqualsNoCase(QByteArrayView a, QByteArrayView b) {
    return !b.isEmpty() && a.size() == b.size() && qstrnicmp(a.data(), b.data(), a.size()) == 0;
}

// A decimal as the window writes it: optional minus, digits, at most one "." or ",".
std::optional<double> ParseDecimal(QByteArrayView text) {
    // The length limit keeps digitsValue below 10^16, well within int64_t.
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    // Digits and their count after the separator: the quotient of two doubles that hold them
    // exactly is the correctly rounded value, as a full decimal conversion would give.
    static constexpr double Tens[] = {1,   10,   100,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    int64_t digitsValue = 0;
    int separators = 0, digits = 0, decimals = 0;
    const bool negative = text.front() == '-';
    for (qsizetype i = negative ? 1 : 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '.') {
            ++separators;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            digitsValue = digitsValue * 10 + (c - '0');
            // separators is 0 before the separator and 1 after it, so this counts the decimals.
            // "-12,5" gives digitsValue 125 and decimals 1, hence 125 / 10 = 12.5, returned as
            // -12.5.
            decimals += separators;
        } else {
            return std::nullopt;
        }
    }
    // Has to come before the division: with two separators decimals would count digits twice and
    // could index past Tens.
    if (separators > 1 || digits == 0)
        return std::nullopt;
    const double value = double(digitsValue) / Tens[decimals];
    // The sign is applied afterwards, so the limit holds both ways: 10000 and -10000 pass, 10000.1
    // does not.
    if (value > 10000)
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

LogLineParser::LogLineParser(const QLocale& locale) : locale(locale) {
    // The locale's own format comes first, so it decides ambiguous dates until another format has
    // matched.
    dateFormats << locale.dateFormat(QLocale::ShortFormat);
    // Logs written under another regional setting, most common orders first.
    for (const char* format :
         {"dd/MM/yyyy", "MM/dd/yyyy", "M/d/yyyy", "M/d/yy", "d/M/yyyy", "dd.MM.yyyy", "d.M.yyyy",
          "dd.MM.yy", "yyyy-MM-dd", "yyyy/MM/dd", "dd-MM-yyyy", "d/M/yy", "dd/MM/yy"})
        if (!dateFormats.contains(QLatin1String(format)))
            dateFormats << QLatin1String(format);
    amText = locale.amText().toLatin1();
    pmText = locale.pmText().toLatin1();
}

std::optional<QDate> LogLineParser::ParseDate(QByteArrayView text) {
    // Neighbouring lines mostly share a date, so the same text is answered without trying formats
    // again.
    if (lastDate && text == lastDateText)
        return lastDate;
    // Short dates are numeric and begin with a digit: other text is no date, and trying every
    // format on it would slow a large file of foreign lines down.
    if (text.isEmpty() || text.size() > 40 || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const QString date = QString::fromLatin1(text);
    for (qsizetype i = 0; i < dateFormats.size(); ++i) {
        QDate parsed = locale.toDate(date, dateFormats[i]);
        if (!parsed.isValid())
            continue;
        // Two-digit years are read as 19xx; logs are younger than that.
        if (!dateFormats[i].contains(QLatin1String("yyyy")) && parsed.year() < 1970)
            parsed = parsed.addYears(100);
        // The format that matched is tried first from now on. This is also how ambiguous dates get
        // settled: once "12/25/2024" has matched MM/dd/yyyy, "03/04/2024" is read as 4 March.
        if (i != 0)
            dateFormats.move(i, 0);
        // A real copy, because the view points into the caller's line, which may be gone by the
        // next call.
        lastDateText = text.toByteArray();
        lastDate = parsed;
        return parsed;
    }
    return std::nullopt;
}

// Reads hour, minute and second of one or two digits each, separated by ':' or '.', with an
// optional AM or PM. "1:05:09 PM" becomes 13:05:09, that is 47109 seconds or 47109000 ms.
std::optional<int> LogLineParser::ParseTimeMs(QByteArrayView text) const {
    text = Trimmed(text);
    int parts[3] = {0, 0, 0};
    int count = 0;
    qsizetype i = 0;
    while (count < 3) {
        const qsizetype start = i;
        int value = 0;
        while (i < text.size() && i - start < 2 && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + (text[i++] - '0');
        if (i == start)
            return std::nullopt;
        parts[count++] = value;
        if (count < 3) {
            if (i >= text.size() || (text[i] != ':' && text[i] != '.'))
                return std::nullopt;
            ++i;
        }
    }
    int hour = parts[0];
    const QByteArrayView rest = Trimmed(text.sliced(i));
    if (!rest.isEmpty()) {
        const bool am =
            EqualsNoCase(rest, amText) || EqualsNoCase(rest, "AM") || EqualsNoCase(rest, "a.m.");
        const bool pm = !am && (EqualsNoCase(rest, pmText) || EqualsNoCase(rest, "PM") ||
                                EqualsNoCase(rest, "p.m."));
        if ((!am && !pm) || hour < 1 || hour > 12)
            return std::nullopt;
        // The remainder sends 12 to 0 first, so 12 AM is hour 0 and 12 PM is hour 12.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (hour > 23 || parts[1] > 59 || parts[2] > 59)
        return std::nullopt;
    return ((hour * 60 + parts[1]) * 60 + parts[2]) * 1000;
}

int64_t LogLineParser::LocalToEpochMs(const QDate& date, int timeMs) {
    // The offset from UTC changes at most hourly, so one lookup serves an hour of lines.
    const int hour = timeMs / 3600000;
    // Numbers the local hours consecutively, so that a change of either date or hour triggers a
    // new lookup.
    const int64_t key = date.toJulianDay() * 24 + hour;
    if (key != offsetKey) {
        offsetKey = key;
        offsetMs = int64_t(QDateTime(date, QTime(hour, 0)).offsetFromUtc()) * 1000;
    }
    // The local time is counted as if it were UTC, then the offset is taken off: 10:00 at UTC+2 is
    // 36000000 - 7200000 = 28800000 ms after midnight UTC.
    return QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + timeMs - offsetMs;
}

// Accepts date;time;reading, where the reading is a number followed by "deg C" or "deg F", or a
// single failure text; setpoints, mode and relay may follow. Anything else gives nullopt, never a
// partly filled entry.
std::optional<LogEntry> LogLineParser::Parse(QByteArrayView line) {
    if (line.size() > MaxLogLineLength)
        return std::nullopt;
    QByteArrayView fields[9];
    int count = 0;
    qsizetype start = 0;
    // Runs one step past the last byte, so that the end of the line closes the last field as a ';'
    // would.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size()) {
            const uchar c = uchar(line[i]);
            if (c < 0x20 && c != '\t')
                return std::nullopt; // control bytes: no text file
            if (c != ';')
                continue;
        }
        if (count == 9)
            return std::nullopt;
        fields[count++] = line.sliced(start, i - start);
        start = i + 1;
    }
    if (count < 3)
        return std::nullopt;

    const std::optional<QDate> date = ParseDate(Trimmed(fields[0]));
    const std::optional<int> timeMs = ParseTimeMs(fields[1]);
    if (!date || !timeMs)
        return std::nullopt;

    LogEntry entry;
    entry.timeMs = LocalToEpochMs(*date, *timeMs);
    // Index of the first field after the reading: 3 for a failure text, 4 when a unit follows the
    // number.
    int next = 3;
    const QByteArrayView label = fields[2];
    if (count >= 4 && fields[3].startsWith("deg ")) {
        const QByteArrayView unit = fields[3].sliced(4);
        if (unit != "C" && unit != "F")
            return std::nullopt;
        entry.temperature = ParseDecimal(label);
        if (!entry.temperature)
            return std::nullopt;
        entry.fahrenheit = unit == "F";
        entry.link = LinkCondition::Ok;
        next = 4;
    } else if (label == TimeoutText) {
        entry.link = LinkCondition::Timeout;
    } else if (label == WiringErrorText) {
        entry.link = LinkCondition::Wiring;
    } else if (label == NoReadingText || label.isEmpty()) {
        entry.link = LinkCondition::NoReading;
    } else {
        return std::nullopt;
    }

    if (count == next)
        return entry;
    // The four trailing fields come together or not at all, so a valid line has 3 or 7 fields
    // without a temperature and 4 or 8 with one.
    if (count != next + 4)
        return std::nullopt;
    entry.hasSetpoints = true;
    for (int k = 0; k < 2; ++k) {
        const QByteArrayView text = fields[next + k];
        std::optional<double>& setpoint = k == 0 ? entry.t1 : entry.t2;
        // "-" or an empty field leaves this setpoint without a value, yet hasSetpoints stays true;
        // other text must be a valid decimal or the line is refused.
        if (text == "-" || text.isEmpty())
            continue;
        setpoint = ParseDecimal(text);
        if (!setpoint)
            return std::nullopt;
    }
    entry.mode = ModeCodeFromCaption(fields[next + 2]);
    // A negative code means the caption is not a known mode.
    if (entry.mode < 0)
        return std::nullopt;
    if (fields[next + 3] == "Relay ON")
        entry.relayOn = true;
    else if (fields[next + 3] == "Relay OFF")
        entry.relayOn = false;
    else if (fields[next + 3] != "Relay N/A") // not known at the time: no state
        return std::nullopt;
    return entry;
}
