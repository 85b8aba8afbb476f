/*
 * Turns the state of a board view into one log line and appends finished lines to a file.
 * LogLineOf picks the values and leaves the layout to FormatLogLine. Append encodes a line and
 * opens, writes, flushes and closes the file within one call, so between lines the writer holds
 * just the file name and the failing flag.
 */
#include "core/log/log_writer.h"

#include "core/link/readings.h"
#include "core/log/log_line.h"
#include "core/platform/locale_format.h"
#include "core/view/board_view.h"

#include <QFile>

QString LogLineOf(const BoardView& view, const QDateTime& now, bool includeSetpoints,
                  LogValues values) {
    QString temperature = view.TemperatureText();
    std::optional<bool> relay = view.RelayOn();
    if (values == LogValues::CurrentOnly) {
        // The setpoints and mode are the board's last record, which stays true.
        switch (view.Link()) {
        case LinkCondition::Ok:
        case LinkCondition::Wiring:
            break;
        case LinkCondition::Timeout:
            temperature = QString::fromLatin1(TimeoutText);
            break;
        case LinkCondition::Checksum:
        case LinkCondition::NoReading:
            temperature = QString::fromLatin1(NoReadingText);
            break;
        }
        if (view.Link() != LinkCondition::Ok)
            relay.reset();
    }
    return FormatLogLine(ShortDateText(now.date()), LongTimeText(now.time()), temperature,
                         includeSetpoints, view.SetpointText(1), view.SetpointText(2),
                         view.ModeCaption(), relay);
}

LogWriter::Outcome LogWriter::Append(const QString& line) {
    const QByteArray bytes = LogLineBytes(line);
    Outcome outcome;
    QFile file(fileName);
    // QFile buffers what it is given, so an error such as a full disk may show up only at the
    // flush.
    outcome.written = file.open(QIODevice::WriteOnly | QIODevice::Append) &&
                      file.write(bytes) == bytes.size() && file.flush();
    if (!outcome.written)
        outcome.reason = file.errorString();
    file.close();
    // Compared before failing is updated, while it still holds the previous line's result: a first
    // failure (false == false) is a change, a second (true == false) is not, and the success after
    // it (true == true) is one again.
    outcome.changed = failing == outcome.written;
    failing = !outcome.written;
    return outcome;
}
