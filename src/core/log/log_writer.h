#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class BoardView;

// Which values a log line takes from the view: all as shown (the window's log records what it
// displays), or the temperature and relay only from a current good reading (a headless log, whose
// reader cannot see that a value is old).
enum class LogValues { AsShown, CurrentOnly };

// The log line of the view at `now` (date and time in the regional formats), without its end.
QString LogLineOf(const BoardView& view, const QDateTime& now, bool includeSetpoints,
                  LogValues values);

// The temperature log: each line appended with the file opened and closed again, so that other
// programs may move or delete it between lines; a missing file is created.
class LogWriter {
public:
    // What became of one line.
    struct Outcome {
        bool written = false;
        bool changed = false; // failing started, or ended with this line
        QString reason;       // why it failed
    };

    void SetFileName(const QString& name) { fileName = name; }
    QString FileName() const { return fileName; }
    Outcome Append(const QString& line);
    bool Failing() const { return failing; }

private:
    QString fileName;
    bool failing = false;
};
