/*
 * Records what a board signals as entries of one reading history. Attach links the board's signals
 * to the Add methods, stamping each event with the time it is handled. Those methods and MarkWrite
 * turn the time into milliseconds since the epoch, store the entry and only then emit Changed, so
 * a listener already finds the new entry in History().
 */
#include "core/history/live_history.h"

#include "core/service/board.h"

LiveHistory::LiveHistory(const ThermistorModel& model, QObject* parent)
    : QObject(parent), model(model) {}

void LiveHistory::Attach(Board* source) {
    auto now = [] {
        return QDateTime::currentDateTime();
    };
    connect(source, &Board::StatusReceived, this, [this, source, now](const StatusReply& r) {
        // Updated before the entry is added, so listeners to Changed see the matching port name.
        portName = source->PortName();
        AddStatus(now(), r);
    });
    connect(source, &Board::RecordReceived, this,
            [this, now](const ParameterRecord& r) { AddRecord(now(), r); });
    connect(source, &Board::TimedOut, this,
            [this, now] { AddFailure(now(), LinkCondition::Timeout); });
    connect(source, &Board::ChecksumError, this,
            [this, now] { AddFailure(now(), LinkCondition::Checksum); });
    connect(source, &Board::Closed, this, [this, now] { AddDisconnected(now()); });
}

void LiveHistory::AddStatus(const QDateTime& time, const StatusReply& reply) {
    history.AddStatus(model, time.toMSecsSinceEpoch(), reply);
    Q_EMIT Changed();
}

void LiveHistory::AddRecord(const QDateTime& time, const ParameterRecord& record) {
    history.AddRecord(model, time.toMSecsSinceEpoch(), record);
    Q_EMIT Changed();
}

void LiveHistory::AddFailure(const QDateTime& time, LinkCondition condition) {
    history.AddFailure(time.toMSecsSinceEpoch(), condition);
    Q_EMIT Changed();
}

void LiveHistory::AddDisconnected(const QDateTime& time) {
    // Closing has no condition of its own: it is stored as a failure with NoReading.
    history.AddFailure(time.toMSecsSinceEpoch(), LinkCondition::NoReading);
    Q_EMIT Changed();
}

void LiveHistory::MarkWrite(const QDateTime& time) {
    history.MarkWrite(time.toMSecsSinceEpoch());
    Q_EMIT Changed();
}
