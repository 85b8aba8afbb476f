#pragma once

#include <QChar>
#include <QDate>
#include <QString>
#include <QTime>

// Regional formats, taken from the default QLocale (the system's unless a test pins one).

// The regional decimal separator ("." or "," ...).
QChar DecimalSeparator();
// A date in the user's short date format.
QString ShortDateText(const QDate& date);
// A time in the user's long time format without the time zone (e.g. 14:03:07).
QString LongTimeText(const QTime& time);
