#include "core/platform/serial_port.h"

#include "core/platform/loopback_line.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTimer>
#include <limits>

namespace {
constexpr int HandOverLimitMs = 500;

// What the port itself says when its lock is held, in its own words.
QString BusyReason() {
    return QCoreApplication::translate("QSerialPort", "Permission error while locking the device");
}
} // namespace

QString OpenFailureMessage(const QString& portName, QSerialPort::SerialPortError error,
                           const QString& reason, bool accessDenied, PortAdvice advice) {
    QString whatToDo;
    switch (error) {
    case QSerialPort::PermissionError:
        whatToDo = accessDenied
                       ? QStringLiteral("You have no permission to use this port. On Linux, add "
                                        "your user to the group that owns the device, usually "
                                        "dialout (sudo usermod -aG dialout $USER), then log out "
                                        "and in again.")
                   : advice == PortAdvice::Window
                       ? QStringLiteral("Another program is using this port. Close it, or choose "
                                        "another port in the COM menu.")
                       : QStringLiteral("Another program is using this port. Close it, or give "
                                        "another port with --port.");
        break;
    case QSerialPort::DeviceNotFoundError:
        whatToDo = advice == PortAdvice::Window
                       ? QStringLiteral("Check the port name in the COM menu.")
                       : QStringLiteral("Check the port name; zavo-cli ports lists the ports "
                                        "present.");
        break;
    default:
        break;
    }
    // A port held by another program, said in the command line's own words only: the port's
    // "Permission error while locking the device" reads as a permission the user lacks.
    if (error == QSerialPort::PermissionError && !accessDenied && advice != PortAdvice::Window)
        return QStringLiteral("Cannot open %1: %2").arg(portName, whatToDo);
    QString text = QStringLiteral("Cannot open %1: %2").arg(portName, reason);
    if (!whatToDo.isEmpty())
        text += QStringLiteral("\n") + whatToDo;
    return text;
}

SerialPort::SerialPort(QObject* parent) : QObject(parent), port(new QSerialPort(this)) {
    connect(port, &QSerialPort::readyRead, this, &SerialPort::HandleReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &SerialPort::HandleError);
}

SerialPort::~SerialPort() {
    if (port->isOpen())
        port->close();
    Release();
}

bool SerialPort::Busy(QString* error) {
    lastOpenFailure = OpenFailure::Busy;
    if (error)
        *error =
            OpenFailureMessage(portName, QSerialPort::PermissionError, BusyReason(), false, advice);
    return false;
}

void SerialPort::Release() {
    lock.Release();
    if (loopback)
        loopback->Detach(this);
    loopback.reset();
}

bool SerialPort::SameDevice(const Device& a, const Device& b) {
    if (!a.stableName.isEmpty() || !b.stableName.isEmpty())
        return a.stableName == b.stableName;
    return a.number == b.number && a.madeNs == b.madeNs;
}

bool SerialPort::Open(QString* error) {
    if (port->isOpen() || loopback)
        return true;
    lastOpenFailure = OpenFailure::None;
    if (const std::shared_ptr<LoopbackLine> line = LoopbackLine::Find(portName))
        return OpenLoopback(line, error);
    // Opened by its device, so that every name of one device meets the same lock; a name that
    // leads nowhere goes to the port as its device, and the port says why.
    const QString node = ResolvedPortDevice(portName);
    if (!lock.Take(node))
        return Busy(error);
    port->setPortName(node);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(SerialReadBufferBytes);
    if (!port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError code = port->error();
        const QString reason = port->errorString();
        port->clearError();
        Release();
        const bool denied = code == QSerialPort::PermissionError && PortAccessDenied(portName);
        lastOpenFailure = code == QSerialPort::DeviceNotFoundError ? OpenFailure::NotFound
                          : denied                                 ? OpenFailure::NotPermitted
                          : code == QSerialPort::PermissionError   ? OpenFailure::Busy
                                                                   : OpenFailure::Other;
        if (error)
            *error = OpenFailureMessage(portName, code, reason, denied, advice);
        return false;
    }
    // Linux raises both lines on open, which resets some boards behind USB adapters: drop them
    // before anything is written.
    if (QString reason; !LowerModemLines(*port, &reason)) {
        port->close();
        port->clearError();
        Release();
        lastOpenFailure = OpenFailure::Other;
        if (error)
            *error = QStringLiteral("Cannot open %1: the modem lines cannot be set (%2)")
                         .arg(portName, reason);
        return false;
    }
    // Bytes that reached the port while it was closed answer nobody's request (a reply to the
    // last command of a program that has ended since): they would spoil the first frame.
    port->clear(QSerialPort::Input);
    port->clearError();
    lostPending = false;
    device = IdentifyOpenDevice(node, qintptr(port->handle()));
    Q_EMIT AfterOpen();
    return true;
}

bool SerialPort::OpenLoopback(const std::shared_ptr<LoopbackLine>& line, QString* error) {
    if (!line->Plugged()) {
        lastOpenFailure = OpenFailure::NotFound;
        if (error)
            *error = OpenFailureMessage(portName, QSerialPort::DeviceNotFoundError,
                                        QStringLiteral("the device is not there"), false, advice);
        return false;
    }
    const bool taken = line->Attach(
        this, [this] { HandleReadyRead(); },
        [this] {
            if (!loopback || lostPending)
                return;
            lostPending = true;
            lostReason = QStringLiteral("the device was removed");
            ReportLost();
        });
    if (!taken)
        return Busy(error);
    loopback = line;
    lostPending = false;
    device = {};
    device.path = line->Name();
    device.madeNs = line->MadeNs();
    Q_EMIT AfterOpen();
    return true;
}

void SerialPort::Close() {
    lostPending = false;
    if (!Connected())
        return;
    port->close();
    port->clearError();
    Release();
    device = {};
    Q_EMIT AfterClose();
}

bool SerialPort::Connected() const {
    return port->isOpen() || loopback != nullptr;
}

bool SerialPort::DeviceThere() const {
    return loopback ? loopback->Plugged() : PortDeviceExists(portName);
}

bool SerialPort::WriteStr(const QByteArray& bytes, QString* error) {
    if (!Connected()) {
        if (error)
            *error = QStringLiteral("Cannot write to %1: the port is not open").arg(portName);
        return false;
    }
    if (loopback) {
        if (loopback->WriteFromPort(bytes) && !lostPending)
            return true;
        if (!lostPending)
            lostReason = QStringLiteral("the device was removed");
        lostPending = true;
        if (error)
            *error = LostMessage();
        ReportLost();
        return false;
    }
    // flush() hands the bytes to the device now, without waiting for them to leave it.
    // Handed to the device now, so the pause that follows a byte counts from here. flush()
    // normally does it; a device that took only part waits, never for the line itself, and one
    // that takes nothing within the limit is a failed write.
    inWrite = true;
    bool done = port->write(bytes) == bytes.size();
    if (done)
        port->flush();
    while (done && port->bytesToWrite() > 0)
        done = port->waitForBytesWritten(HandOverLimitMs);
    inWrite = false;
    const QSerialPort::SerialPortError code = port->error();
    if (done && (code == QSerialPort::NoError || code == QSerialPort::UnsupportedOperationError) &&
        !lostPending)
        return true;
    const QString reason = port->errorString();
    // A device pulled during a write may fail it as a plain write error (EIO) before any read
    // sees the hang-up; its node has gone with it.
    if (lostPending || code == QSerialPort::ResourceError || !DeviceThere()) {
        if (!lostPending)
            lostReason = reason;
        lostPending = true;
        if (error)
            *error = LostMessage();
        ReportLost();
        return false;
    }
    port->clearError();
    if (error)
        *error = QStringLiteral("Cannot write to %1: %2").arg(portName, reason);
    return false;
}

QByteArray SerialPort::ReadStr(int count) {
    if (loopback)
        return loopback->ReadFromPort(count);
    // The port hands out slices of its own buffer blocks: a copy of what was read keeps its
    // holder from pinning a whole block for a few bytes.
    const QByteArray slice = port->read(count);
    return QByteArray(slice.constData(), slice.size());
}

qint64 SerialPort::BytesAvailable() const {
    if (loopback)
        return loopback->Available();
    return port->isOpen() ? port->bytesAvailable() : 0;
}

QStringList SerialPort::EnumPorts() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
}

void SerialPort::HandleReadyRead() {
    const qint64 n = BytesAvailable();
    if (n > 0)
        Q_EMIT RxChar(int(qMin<qint64>(n, std::numeric_limits<int>::max())));
}

void SerialPort::HandleError(QSerialPort::SerialPortError error) {
    // NoError follows clearError; an unsupported modem-line request is a pseudo-terminal's.
    if (error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError)
        return;
    if ((error == QSerialPort::ResourceError || error == QSerialPort::ReadError) &&
        port->isOpen() && !lostPending) {
        // The device went away (a USB adapter pulled). A burst of errors follows; handle the
        // first, from the event loop, since the port must not close inside its own signal.
        lostPending = true;
        lostReason = port->errorString();
        QTimer::singleShot(0, this, [this] { ReportLost(); });
    } else if (error == QSerialPort::WriteError && port->isOpen() && !lostPending && !inWrite) {
        const QString message =
            QStringLiteral("Cannot write to %1: %2").arg(portName, port->errorString());
        port->clearError();
        Q_EMIT WriteError(message);
    }
}

void SerialPort::ReportLost() {
    if (!lostPending)
        return; // already handled by a failed write, or the port was closed meanwhile
    lostPending = false;
    const QString message = LostMessage();
    closingForLoss = true;
    Close();
    closingForLoss = false;
    Q_EMIT Lost(message);
}

QString SerialPort::LostMessage() const {
    return QStringLiteral("The connection on %1 was lost: %2\nCheck the cable or adapter%3")
        .arg(portName, lostReason,
             advice == PortAdvice::Window ? QStringLiteral(", then connect again.")
                                          : QStringLiteral("."));
}
