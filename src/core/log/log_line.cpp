/*
 * Composes one semicolon-separated line of the temperature log and encodes it for the file.
 */
#include "core/log/log_line.h"

QString FormatLogLine(const QString& date, const QString& time, const QString& tempLabel,
                      bool includeSetpoints, const QString& eb1, const QString& eb2,
                      const QString& modeCaption, std::optional<bool> relayOn) {
    QString text = tempLabel;
    if (includeSetpoints) {
        for (const QString& field : {eb1, eb2, modeCaption,
                                     !relayOn   ? QStringLiteral("Relay N/A")
                                     : *relayOn ? QStringLiteral("Relay ON")
                                                : QStringLiteral("Relay OFF")})
            text += QLatin1Char(';') + field;
    }
    // Searched before the date and time go in front, so those are left alone. Only one sign is
    // replaced, which adds one field to the line; later ones stay as they are.
    const qsizetype degree = text.indexOf(QChar(0x00B0));
    if (degree >= 0)
        text.replace(degree, 1, QStringLiteral(";deg "));
    return date + QLatin1Char(';') + time + QLatin1Char(';') + text;
}

QByteArray LogLineBytes(const QString& line) {
    return line.toLatin1() + "\r\n";
}
