#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP delivered as a Qt signal on the event loop (through a pipe the
// handler writes to), so that the line being written is finished before the program ends.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void Received(int signalNumber);

private:
    void ReadPipe();
    QSocketNotifier* notifier = nullptr;
};
