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
    // The long format carries the zone ("t"); the user's clock without it is what is meant.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    if (!format.contains('s'))
        format = QLocale().timeFormat(QLocale::ShortFormat) + QStringLiteral(":ss");
    return QLocale().toString(time, format.trimmed());
}
