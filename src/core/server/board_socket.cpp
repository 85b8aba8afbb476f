#include "core/server/board_socket.h"

#include "core/platform/serial_device.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QString Suffix = QStringLiteral(".sock");

// The folder exists (made 0700 when missing), is a folder of this user, and nobody else may
// write to it. The check is on the folder itself, never through a symlink.
bool SafeFolder(const QString& folder, QString* error) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to another user").arg(folder);
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = QStringLiteral("%1 may be written by other users").arg(folder);
        return false;
    }
    return true;
}

// The socket file for a device path: the path made a file name, or its hash when too long.
QString FileName(const QString& device, const QString& folder) {
    QString name = device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name += Suffix;
    const QString whole = folder + QLatin1Char('/') + name;
    if (QFile::encodeName(whole).size() <= LongestSocketPath())
        return name;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(device), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(32)) + Suffix;
}
} // namespace

std::optional<qint64> SocketPeerProcess(qintptr descriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

int LongestSocketPath() {
    return int(sizeof(sockaddr_un::sun_path)) - 1;
}

QStringList BoardSocketNames(const QString& port, const QString& folder) {
    QStringList names{BoardSocketName(port, folder)};
    const QString given = FileName(PortDevice(port), folder);
    if (!names.contains(given))
        names << given;
    return names;
}

QString BoardSocketName(const QString& port, const QString& folder) {
    return FileName(ResolvedPortDevice(port), folder);
}

std::optional<QString> BoardSocketFolder(QString* error) {
    QString folder;
    if (const QString service = qEnvironmentVariable("RUNTIME_DIRECTORY"); !service.isEmpty())
        folder = service.split(QLatin1Char(':')).first();
    else if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        folder = runtime + QStringLiteral("/zavo");
    else
        folder = QStringLiteral("/tmp/zavo-%1").arg(::geteuid());
    if (!SafeFolder(folder, error))
        return std::nullopt;
    return folder;
}

QStringList BoardSocketSearchFolders(const QString& servicesRoot) {
    QStringList folders;
    QString ignored;
    if (const std::optional<QString> own = BoardSocketFolder(&ignored))
        folders << *own;
    const QDir services(servicesRoot);
    for (const QString& entry : services.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << services.filePath(entry);
    return folders;
}

bool FolderOpenToGroup(const QString& folder) {
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 &&
           (info.st_mode & S_IXGRP) != 0;
}

sockaddr_un SocketAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
                std::min<size_t>(size_t(name.size()), sizeof(address.sun_path) - 1));
    return address;
}
