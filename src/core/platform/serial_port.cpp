#include "core/platform/serial_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
constexpr int HandOverLimitMs = 500;

// What the port itself says when its lock is held, in its own words.
QString BusyReason() {
    return QCoreApplication::translate("QSerialPort", "Permission error while locking the device");
}

// The device file QSerialPort opens for a name: system names live in /dev.
QString DevicePath(const QString& name) {
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

bool AccessDenied(const QString& name) {
    const QByteArray path = QFile::encodeName(DevicePath(name));
    return ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES;
}
// The by-id link that leads to a device node, by its name; empty when none does.
QString ByIdLink(const QString& node) {
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.canonicalFilePath() == node)
            return link.fileName();
    return {};
}

bool IsPseudoTerminal(dev_t number) {
    // The slave side of the Unix 98 pseudo-terminals.
    return major(number) >= 136 && major(number) <= 143;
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
    UnlockDevice();
}

bool SerialPort::LockDevice(const QString& path, QString* error) {
    // flock rather than a lock file: it is keyed by the node whatever name reached it, binds
    // root as well, needs no folder anyone may write to, and goes with the process however it
    // ends, so no stale lock is left to judge. Held on a descriptor of its own, taken before
    // the port's open changes any setting of a device that another holds.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // the port's own open says why
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason != EWOULDBLOCK)
            return true; // a node that takes no lock has only the port's own guards
        lastOpenFailure = OpenFailure::Busy;
        if (error)
            *error = OpenFailureMessage(portName, QSerialPort::PermissionError, BusyReason(), false,
                                        advice);
        return false;
    }
    lockFd = fd;
    return true;
}

void SerialPort::UnlockDevice() {
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

bool SerialPort::SameDevice(const Device& a, const Device& b) {
    if (!a.byId.isEmpty() || !b.byId.isEmpty())
        return a.byId == b.byId;
    return a.number == b.number && a.madeNs == b.madeNs;
}

bool SerialPort::Open(QString* error) {
    if (port->isOpen())
        return true;
    lastOpenFailure = OpenFailure::None;
    // Opened by its node, so that every name of one device meets the same lock; a name that
    // leads nowhere goes to the port as given, which says why.
    const QString node = QFileInfo(DevicePath(portName)).canonicalFilePath();
    if (!node.isEmpty() && !LockDevice(node, error))
        return false;
    port->setPortName(node.isEmpty() ? portName : node);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError code = port->error();
        const QString reason = port->errorString();
        port->clearError();
        UnlockDevice();
        const bool denied = code == QSerialPort::PermissionError && AccessDenied(portName);
        lastOpenFailure = code == QSerialPort::DeviceNotFoundError ? OpenFailure::NotFound
                          : denied                                 ? OpenFailure::NotPermitted
                          : code == QSerialPort::PermissionError   ? OpenFailure::Busy
                                                                   : OpenFailure::Other;
        if (error)
            *error = OpenFailureMessage(portName, code, reason, denied, advice);
        return false;
    }
    // Linux raises both lines on open, which resets some boards behind USB adapters: drop them
    // before anything is written. A device without modem lines (a pseudo-terminal) refuses,
    // which is harmless; any other refusal is not.
    for (bool (QSerialPort::*lower)(bool) :
         {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
        if ((port->*lower)(false) || port->error() == QSerialPort::UnsupportedOperationError) {
            port->clearError();
            continue;
        }
        const QString reason = port->errorString();
        port->close();
        port->clearError();
        UnlockDevice();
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
    device = {};
    struct stat st {};
    if (::fstat(int(port->handle()), &st) == 0) {
        device.path = node;
        device.number = quint64(st.st_rdev);
        device.byId = ByIdLink(node);
        if (IsPseudoTerminal(st.st_rdev))
            device.madeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    Q_EMIT AfterOpen();
    return true;
}

void SerialPort::Close() {
    lostPending = false;
    if (!port->isOpen())
        return;
    port->close();
    port->clearError();
    UnlockDevice();
    device = {};
    Q_EMIT AfterClose();
}

bool SerialPort::Connected() const {
    return port->isOpen();
}

bool SerialPort::DeviceNodeExists() const {
    const QString path =
        portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
    return QFile::exists(path);
}

bool SerialPort::WriteStr(const QByteArray& bytes, QString* error) {
    if (!port->isOpen()) {
        if (error)
            *error = QStringLiteral("Cannot write to %1: the port is not open").arg(portName);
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
    if (lostPending || code == QSerialPort::ResourceError || !DeviceNodeExists()) {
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
    return port->read(count);
}

qint64 SerialPort::BytesAvailable() const {
    return port->isOpen() ? port->bytesAvailable() : 0;
}

QStringList SerialPort::EnumPorts() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
}

void SerialPort::HandleReadyRead() {
    const qint64 n = port->bytesAvailable();
    if (n > 0 && port->isOpen())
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
