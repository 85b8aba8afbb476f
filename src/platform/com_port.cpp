/*
 * Wraps one QSerialPort as a component that other code drives through method calls and hears from
 * through signals. Open() sets up the port and emits AfterOpen. Received bytes stay in the port's
 * buffer: RxChar tells only how many wait, and the receiver fetches them with ReadStr(). Open()
 * and WriteStr() report failure by throwing PlatformError, while a device lost in use comes
 * through HandleError(), which closes the port from the event loop.
 */
#include "platform/com_port.h"

#include "platform/guard.h"
#include "platform/message_box.h"

#include <QSerialPortInfo>
#include <QTimer>

ComPort::ComPort(QObject* parent) : QObject(parent), port(new QSerialPort(this)) {
    connect(port, &QSerialPort::readyRead, this, &ComPort::HandleReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &ComPort::HandleError);
}

ComPort::~ComPort() {
    // Closes the port itself rather than through Close(), so no AfterClose is emitted from a
    // half-destroyed object.
    if (port->isOpen())
        port->close();
}

void ComPort::Open() {
    if (port->isOpen())
        return;
    port->setPortName(portName);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        // Both the text and the error code must be read before clearError() below resets them.
        const QString reason = port->errorString();
        QString advice;
        switch (port->error()) {
        case QSerialPort::PermissionError:
            advice = QStringLiteral(
                "Another program may be using the port, or you may lack the right to use it "
                "(on Linux, join the group that owns the device, usually dialout, then log in "
                "again).");
            break;
        case QSerialPort::DeviceNotFoundError:
            advice = QStringLiteral("Check the port name in the COM menu.");
            break;
        default:
            break;
        }
        port->clearError();
        throw PlatformError(QStringLiteral("Cannot open %1: %2").arg(portName, reason) +
                            (advice.isEmpty() ? QString() : QStringLiteral("\n") + advice));
    }
    // Linux raises both lines on open; a pseudo-terminal has none and refuses.
    port->setDataTerminalReady(false);
    port->setRequestToSend(false);
    port->clearError();
    // Arms the loss report again for this new connection.
    lostReported = false;
    Q_EMIT AfterOpen();
}

void ComPort::Close() {
    if (!port->isOpen())
        return;
    port->close();
    Q_EMIT AfterClose();
}

bool ComPort::Connected() const { return port->isOpen(); }

void ComPort::WriteStr(const QByteArray& bytes) {
    if (!port->isOpen())
        throw PlatformError(QStringLiteral("Cannot write to %1: the port is not open").arg(portName));
    qint64 written = port->write(bytes);
    bool flushed = written == bytes.size();
    // The limit of 1000 ms holds for each wait, not for the whole write. At 9600 baud and 10 bits
    // a byte about 960 bytes leave per second, so a long block needs several rounds.
    while (flushed && port->bytesToWrite() > 0)
        flushed = port->waitForBytesWritten(1000);
    if (!flushed)
        throw PlatformError(
            QStringLiteral("Cannot write to %1: %2").arg(portName, port->errorString()));
}

QByteArray ComPort::ReadStr(int count) { return port->read(count); }

QStringList ComPort::EnumPorts() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
}

// The count covers everything in the buffer, so bytes announced before but not yet read are
// counted again.
void ComPort::HandleReadyRead() {
    const qint64 n = port->bytesAvailable();
    if (n > 0)
        Q_EMIT RxChar(int(n));
}

void ComPort::HandleError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError)
        return;
    if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) &&
        port->isOpen() && !lostReported) {
        // The device went away (a USB adapter pulled): close once, tell the user once.
        lostReported = true;
        const QString reason = port->errorString();
        // Runs after the port's own signal handling has returned. The reason is captured by value
        // because the port's error text may have changed by then, and the context object drops the
        // call if this component is destroyed first.
        QTimer::singleShot(0, this, [this, reason] {
            Close();
            ShowErrorBox(QStringLiteral("The connection on %1 was lost: %2").arg(portName, reason));
        });
    }
}
