#pragma once

#include "core/platform/library_api.h"
#include "core/platform/serial_device.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <memory>

class LoopbackLine;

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

    // A system name (COM3, \\.\COM12, ttyUSB0), a path (/dev/ttyUSB0, a link to a
    // pseudo-terminal) or the name of a loopback line of this process.
    QString PortName() const { return portName; }
    void SetPortName(const QString& name) { portName = name; }
    // Whom the messages of a failed open and of a lost device advise; the window's unless set.
    PortAdvice Advice() const { return advice; }
    void SetAdvice(PortAdvice to) { advice = to; }

    // Opens the port by its device (every link followed) and holds that device alone, so that
    // no other name of it opens it while it is open here, in this process or another, root's
    // included. AfterOpen runs before it returns true. False, with the port's reason and what to
    // do about it in `error`, when the port cannot be opened.
    bool Open(QString* error = nullptr);
    OpenFailure LastOpenFailure() const { return lastOpenFailure; }
    // Closes the port when open; AfterClose runs before it returns.
    void Close();
    bool Connected() const;
    // True while the port closes because its device went away: a slot of AfterClose sees it.
    bool ClosingForLoss() const { return closingForLoss; }

    // What the open port leads to, to tell whether a name that came back after a loss leads to
    // the same device. Empty while closed.
    using Device = SerialDevice;
    Device OpenDevice() const { return device; }
    // The two lead to the same device: the same stable name (by-id link, COM name) when either
    // has one, else the same device number (and, for a pseudo-terminal, the same node).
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
    bool OpenLoopback(const std::shared_ptr<LoopbackLine>& line, QString* error);
    // Closes a port whose device went away and reports it, once per loss.
    void ReportLost();
    QString LostMessage() const;
    // The port's device is still there (a pulled adapter takes it away).
    bool DeviceThere() const;
    // Refuses an open of a device that another holds: false, with the reason in `error`.
    bool Busy(QString* error);
    void Release();

    QSerialPort* port;
    // The loopback line open instead of the serial device; null otherwise.
    std::shared_ptr<LoopbackLine> loopback;
    QString portName = QStringLiteral("COM1");
    PortAdvice advice = PortAdvice::Window;
    DeviceLock lock;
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
