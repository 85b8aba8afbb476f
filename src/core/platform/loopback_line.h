#pragma once

// A serial line inside this process: a device on a thread of its own (the simulated board,
// where the system has no pseudo-terminals) at one end, and the SerialPort that opens the
// line's name at the other. The port's events and pacing are those of a real port.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class LoopbackLine {
public:
    // Makes a line and gives it a name no other line of this process has: `baseName`, else
    // `baseName` with a number. The name is free again when the last holder lets go.
    static std::shared_ptr<LoopbackLine> Create(const QString& baseName);
    // The line of that name; null when there is none.
    static std::shared_ptr<LoopbackLine> Find(const QString& name);
    ~LoopbackLine();
    LoopbackLine(const LoopbackLine&) = delete;
    LoopbackLine& operator=(const LoopbackLine&) = delete;

    QString Name() const { return name; }
    // Another name that leads to the line, as a link leads to a device (a path, say); false when
    // a line of this process has it already. The name leads nowhere once removed or the line
    // has gone.
    bool AddName(const QString& other);
    void RemoveName(const QString& other);
    // When the line was made (steady clock), so that a line made anew is another device.
    qint64 MadeNs() const { return madeNs; }

    // The device's end, from any thread.
    // Bytes the port writes go to `receive`, run on the thread of `context`; none while unset.
    void SetDevice(QObject* context, std::function<void(const QByteArray&)> receive);
    // Bytes to the port. What does not fit in the port's read buffer is lost, as on a wire.
    void SendToPort(const QByteArray& bytes);
    // The device goes away for good: an open port sees a loss, a port opened later fails.
    void Unplug();
    bool Plugged() const;

    // The port's end (SerialPort only).
    // Takes the line for `port`; false when another port holds it or it is unplugged.
    // `readable` runs on the port's thread after each delivery of bytes, `gone` once when the
    // device goes away.
    bool Attach(QObject* port, std::function<void()> readable, std::function<void()> gone);
    void Detach(QObject* port);
    // Hands bytes to the device; false when it has gone.
    bool WriteFromPort(const QByteArray& bytes);
    QByteArray ReadFromPort(qint64 count);
    qint64 Available() const;

private:
    LoopbackLine(QString name, qint64 madeNs);

    const QString name;
    const qint64 madeNs;
    mutable std::mutex lock;
    QByteArray toPort;
    bool plugged = true;
    QObject* port = nullptr;
    std::function<void()> readable;
    std::function<void()> gone;
    QObject* device = nullptr;
    std::function<void(const QByteArray&)> receive;
};
