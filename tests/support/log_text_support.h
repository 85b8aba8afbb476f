#pragma once

#include "core/log/log_line.h"
#include "core/platform/locale_format.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// Pins the default locale for one test and restores the one before.
class PinnedLocale {
public:
    explicit PinnedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~PinnedLocale() { QLocale::setDefault(previous); }
    PinnedLocale(const PinnedLocale&) = delete;
    PinnedLocale& operator=(const PinnedLocale&) = delete;

private:
    QLocale previous;
};

// A log line's bytes as the window writes them at `time` under the default locale.
inline QByteArray LogBytes(const QDateTime& time, const QString& tempLabel,
                           bool includeSetpoints = false, const QString& eb1 = QString(),
                           const QString& eb2 = QString(), const QString& mode = QString(),
                           std::optional<bool> relayOn = false) {
    return LogLineBytes(FormatLogLine(ShortDateText(time.date()), LongTimeText(time.time()),
                                      tempLabel, includeSetpoints, eb1, eb2, mode, relayOn));
}

inline const QString DegreeC = QStringLiteral("\u00B0C");
inline const QString DegreeF = QStringLiteral("\u00B0F");
