#include "core/platform/locale_format.h"

#include <QLocale>
#include <QRegularExpression>

QChar DecimalSeparator() {
    const QString sep = QLocale().decimalPoint();
    return sep.isEmpty() ? QChar('.') : sep.front();
}

QString ShortDateText(const QDate& date) {
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString LongTimeText(const QTime& time) {
    // Asked each second while polling: the format is worked out again (per thread) only when
    // the locale's changes (the default locale may be set at any time).
    thread_local QString lastLong, lastFormat;
    const QLocale locale;
    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    if (longFormat != lastLong || lastFormat.isEmpty()) {
        // The long format carries the zone ("t"); the user's clock without it is what is meant.
        static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
        QString format = longFormat;
        format.remove(zone);
        if (!format.contains('s'))
            format = locale.timeFormat(QLocale::ShortFormat) + QStringLiteral(":ss");
        lastLong = longFormat;
        lastFormat = format.trimmed();
    }
    return locale.toString(time, lastFormat);
}
