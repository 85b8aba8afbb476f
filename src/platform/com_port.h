#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// The serial component: one port at 9600 8N1, no flow control, DTR and RTS inactive.
// Its events come on the GUI thread: AfterOpen when the port has opened, AfterClose when it
// has closed (also when the device went away), RxChar with the number of bytes waiting.
class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    // A system name (COM3, ttyUSB0) or a path (/dev/ttyUSB0, a link to a pseudo-terminal).
    QString PortName() const { return portName; }
    void SetPortName(const QString& name) { portName = name; }

    // Opens the port; AfterOpen runs before it returns. Raises PlatformError, with the port's
    // reason and what to do about it, when the port cannot be opened.
    void Open();
    // Closes the port when open; AfterClose runs before it returns.
    void Close();
    bool Connected() const;

    // Writes and waits until the bytes are out. Raises PlatformError when it fails; when the
    // device has gone away the port is closed first (AfterClose runs).
    void WriteStr(const QByteArray& bytes);
    // Reads up to count received bytes; fewer (or none) when fewer are waiting.
    QByteArray ReadStr(int count);

    // The serial ports present, as the system names them.
    static QStringList EnumPorts();

Q_SIGNALS:
    void AfterOpen();
    void AfterClose();
    void RxChar(int count);

private:
    void HandleError(QSerialPort::SerialPortError error);
    void HandleReadyRead();
    // Closes a port whose device went away and tells the user, once per loss.
    void ReportLost();
    QString LostMessage() const;

    QSerialPort* port;
    QString portName = QStringLiteral("COM1");
    // A loss seen but not yet handled; its reason.
    bool lostPending = false;
    QString lostReason;
    // Bytes that came in while a write waited are announced after the write.
    bool writing = false;
    bool rxDeferred = false;
};

// The text of a failed open: the port's reason, then what to do about it. accessDenied tells a
// permission refusal apart from a port that another program holds (both come as
// PermissionError).
QString OpenFailureMessage(const QString& portName, QSerialPort::SerialPortError error,
                           const QString& reason, bool accessDenied);
