#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The log interval a user may set, in whole seconds.
constexpr int LowestLogIntervalSeconds = 1;
constexpr int HighestLogIntervalSeconds = 10000;

// One line of the temperature log, without its line end: date;time;temperature label, then
// with includeSetpoints eb1;eb2;mode caption;"Relay ON", "Relay OFF" or, for a relay state not
// known now, "Relay N/A". The first degree sign
// of everything after the time becomes ";deg ", so "23.5°C" is logged as the two fields
// "23.5" and "deg C"; a label without one ("N/A", "Timeout") stays a single field.
QString FormatLogLine(const QString& date, const QString& time, const QString& tempLabel,
                      bool includeSetpoints, const QString& eb1, const QString& eb2,
                      const QString& modeCaption, std::optional<bool> relayOn);

// The bytes of a line as the file holds them: 8-bit text (characters beyond Latin-1 become
// "?"), ended by CR LF.
QByteArray LogLineBytes(const QString& line);
