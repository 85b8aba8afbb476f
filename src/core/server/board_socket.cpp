/*
 * Turns a port into the socket file names its server uses, and lists the folders to search for
 * them. Server and client must derive the same name from the same port and folder, so a change to
 * the naming rule affects both.
 */
#include "core/server/board_socket.h"

#include "core/platform/channel_folder.h"
#include "core/platform/local_channel.h"
#include "core/platform/serial_device.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString Suffix = QStringLiteral(".sock");

// The channel file for a device path: the path made a file name, or its hash when too long.
QString FileName(const QString& device, const QString& folder) {
    // "/dev/ttyUSB0" becomes "_dev_ttyUSB0.sock". The length is checked in encoded bytes of the
    // full path; when too long, 32 hex digits of the hash plus the suffix are used.
    QString name = device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name += Suffix;
    if (QFile::encodeName(ChannelPath(folder, name)).size() <= LongestChannelPath())
        return name;
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(device), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(32)) + Suffix;
}
} // namespace

QStringList BoardSocketNames(const QString& port, const QString& folder) {
    QStringList names{BoardSocketName(port, folder)};
    const QString given = FileName(PortDevice(port), folder);
    // A port given by its real path yields the same name twice, and it is listed once.
    if (!names.contains(given))
        names << given;
    return names;
}

QString BoardSocketName(const QString& port, const QString& folder) {
    return FileName(ResolvedPortDevice(port), folder);
}

std::optional<QString> BoardSocketFolder(QString* error) {
    return ChannelFolder(error);
}

QStringList BoardSocketSearchFolders(const QString& servicesRoot) {
    QStringList folders;
    QString ignored;
    if (const std::optional<QString> own = ChannelFolder(&ignored))
        folders << *own;
    for (const QString& folder : OtherChannelFolders() + ServiceChannelFolders(servicesRoot))
        if (!folders.contains(folder))
            folders << folder;
    return folders;
}
