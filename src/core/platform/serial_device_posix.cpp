// The serial device on a POSIX system: ports are device files, held alone with flock.
#include "core/platform/serial_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <unistd.h>

bool IsPortPath(const QString& name) {
    return name.contains(QLatin1Char('/'));
}

QString PortDevice(const QString& name) {
    // A system name is a file in /dev; anything with a separator is a path of its own.
    return IsPortPath(name) ? QDir::cleanPath(QDir::current().absoluteFilePath(name))
                            : QStringLiteral("/dev/") + name;
}

QString ResolvedPortDevice(const QString& name) {
    const QString device = PortDevice(name);
    const QString resolved = QFileInfo(device).canonicalFilePath();
    return resolved.isEmpty() ? device : resolved;
}

bool PortDeviceExists(const QString& name) {
    return QFileInfo::exists(PortDevice(name));
}

bool PortAccessDenied(const QString& name) {
    const QByteArray path = QFile::encodeName(PortDevice(name));
    return ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

QString StableLinkName(const QString& device, const QString& folder) {
    if (folder.isEmpty())
        return {};
    const QDir links(folder);
    for (const QFileInfo& link :
         links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.fileName();
    return {};
}

bool DeviceLock::Take(const QString& path) {
    // flock rather than a lock file: it is keyed by the node whatever name reached it, binds
    // root as well, needs no folder anyone may write to, and goes with the process however it
    // ends, so no stale lock is left to judge. Held on a descriptor of its own, taken before
    // the port's open changes any setting of a device that another holds.
    Release();
    const QByteArray encoded = QFile::encodeName(path);
    const int opened = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return true; // the port's own open says why
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(opened);
        // A node that takes no lock has only the port's own guards.
        return reason != EWOULDBLOCK;
    }
    fd = opened;
    return true;
}

void DeviceLock::Release() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool LowerModemLines(QSerialPort& port, QString* reason) {
    for (bool (QSerialPort::*lower)(bool) :
         {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
        if (!(port.*lower)(false) && port.error() != QSerialPort::UnsupportedOperationError) {
            *reason = port.errorString();
            return false;
        }
        port.clearError();
    }
    return true;
}
