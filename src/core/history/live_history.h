#pragma once

#include "core/history/reading_history.h"
#include "core/link/protocol.h"
#include "core/link/reading.h"
#include "core/platform/library_api.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class Board;
class ThermistorModel;

// The readings of a board session from its start, kept whether or not a Chart window shows
// them: the window is made only when first opened, and then draws everything recorded before.
// The board's values are converted by the owner's thermistor model, which must outlive it.
class ZAVO_HISTORY_API LiveHistory : public QObject {
    Q_OBJECT
public:
    explicit LiveHistory(const ThermistorModel& model, QObject* parent = nullptr);

    // Records from the board from now on: status replies, records, timeouts, checksum errors
    // and closing (as disconnected time), stamped with the current time; the port name follows
    // the board's. Parameter writes are not signalled by the board: call MarkWrite where the
    // write is asked for.
    void Attach(Board* board);

    // ---- Feeding; the time is when the event was handled.
    void AddStatus(const QDateTime& time, const StatusReply& reply);
    void AddRecord(const QDateTime& time, const ParameterRecord& record);
    void AddFailure(const QDateTime& time, LinkCondition condition);
    void AddDisconnected(const QDateTime& time);
    void MarkWrite(const QDateTime& time);

    const ReadingHistory& History() const { return history; }
    const ThermistorModel& Model() const { return model; }
    // The port name for the CSV export's port column.
    QString PortName() const { return portName; }
    void SetPortName(const QString& port) { portName = port; }

Q_SIGNALS:
    // Something was added.
    void Changed();

private:
    const ThermistorModel& model;
    ReadingHistory history;
    QString portName;
};
