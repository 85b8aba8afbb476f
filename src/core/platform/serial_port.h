#pragma once

#include "core/platform/library_api.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// Whom a port's messages advise: the window's user (its COM menu and Connect button) or
// zavo-cli's (its options).
enum class PortAdvice { Window, CommandLine };

// The serial component: one port at 9600 8N1, no flow control, DTR and RTS inactive.
// Its events come on the owning thread: AfterOpen when the port has opened, AfterClose when it
// has closed (also when the device went away), RxChar with the number of bytes waiting, Lost
// once when the device went away (after AfterClose). Nothing here blocks or shows anything.
class ZAVO_PLATFORM_API SerialPort : public QObject {
    Q_OBJECT
public:
    // Why the last Open failed.
    enum class OpenFailure {
        None,
        NotFound,     // no such device (yet)
        Busy,         // another program holds it
        NotPermitted, // the user may not open it
        Other,
    };

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // A system name (COM3, ttyUSB0) or a path (/dev/ttyUSB0, a link to a pseudo-terminal).
    QString PortName() const { return portName; }
    void SetPortName(const QString& name) { portName = name; }
    // Whom the messages of a failed open and of a lost device advise; the window's unless set.
    PortAdvice Advice() const { return advice; }
    void SetAdvice(PortAdvice to) { advice = to; }

    // Opens the port by its device node (every link followed) and locks that node, so that no
    // other name of the same device opens it while it is open here, in this process or another,
    // root's included. AfterOpen runs before it returns true. False, with the port's reason and
    // what to do about it in `error`, when the port cannot be opened.
    bool Open(QString* error = nullptr);
    OpenFailure LastOpenFailure() const { return lastOpenFailure; }
    // Closes the port when open; AfterClose runs before it returns.
    void Close();
    bool Connected() const;
    // True while the port closes because its device went away: a slot of AfterClose sees it.
    bool ClosingForLoss() const { return closingForLoss; }

    // What the open port leads to, to tell whether a name that came back after a loss leads to
    // the same device. Empty while closed.
    struct Device {
        QString path;       // the device node, every link followed
        quint64 number = 0; // its device number
        QString byId;       // the /dev/serial/by-id/ link that leads to it; empty when none does
        // A pseudo-terminal's node is made anew for each terminal: when it was made, so that a
        // number used again by another terminal is another device.
        qint64 madeNs = 0;
    };
    Device OpenDevice() const { return device; }
    // The two lead to the same device: the same by-id link when either has one, else the same
    // device number (and, for a pseudo-terminal, the same node).
    static bool SameDevice(const Device& a, const Device& b);

    // Hands the bytes to the device without waiting for them to go out. False with a reason
    // when they cannot be written; when the device has gone away the port is closed first
    // (AfterClose, then Lost, run before it returns).
    bool WriteStr(const QByteArray& bytes, QString* error = nullptr);
    // Reads up to count received bytes; fewer (or none) when fewer are waiting.
    QByteArray ReadStr(int count);
    qint64 BytesAvailable() const;

    // The serial ports present, as the system names them.
    static QStringList EnumPorts();

Q_SIGNALS:
    void AfterOpen();
    void AfterClose();
    void RxChar(int count);
    // The device went away while open; the port is closed already. Once per loss.
    void Lost(const QString& message);
    // Bytes handed over earlier could not be written (the device is still there).
    void WriteError(const QString& message);

private:
    void HandleError(QSerialPort::SerialPortError error);
    void HandleReadyRead();
    // Closes a port whose device went away and reports it, once per loss.
    void ReportLost();
    QString LostMessage() const;
    // The port's device node is still there (a pulled adapter takes it away).
    bool DeviceNodeExists() const;

    // Opens and locks the device node; the lock lasts while lockFd is open. False with the
    // reason in `error` when another holds it.
    bool LockDevice(const QString& path, QString* error);
    void UnlockDevice();

    QSerialPort* port;
    QString portName = QStringLiteral("COM1");
    PortAdvice advice = PortAdvice::Window;
    int lockFd = -1;
    Device device;
    // A loss seen but not yet handled; its reason.
    bool lostPending = false;
    QString lostReason;
    bool inWrite = false; // a failure inside WriteStr is its caller's to report
    bool closingForLoss = false;
    OpenFailure lastOpenFailure = OpenFailure::None;
};

// The text of a failed open: the port's reason, then what to do about it, told to whom `advice`
// names. accessDenied tells a permission refusal apart from a port that another program holds
// (both come as PermissionError).
QString OpenFailureMessage(const QString& portName, QSerialPort::SerialPortError error,
                           const QString& reason, bool accessDenied, PortAdvice advice);
