/*
 * Looks groups up in the system's database and uses ownership and mode bits to let a group's
 * members use a channel.
 */
#include "core/platform/socket_group.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

bool GroupExists(const QString& group) {
    return ::getgrnam(group.toLocal8Bit().constData()) != nullptr;
}

bool GiveChannelToGroup(const QString& path, const QString& group, QString* error) {
    const struct group* entry = ::getgrnam(group.toLocal8Bit().constData());
    if (!entry) {
        *error = QStringLiteral("--socket-group: there is no group %1").arg(group);
        return false;
    }
    const QByteArray file = QFile::encodeName(path);
    // The -1 leaves the owner as it is. Mode 0660 lets owner and group read and write and gives
    // others nothing; if either call fails, errno supplies the reason.
    if (::chown(file.constData(), uid_t(-1), entry->gr_gid) != 0 ||
        ::chmod(file.constData(), 0660) != 0) {
        *error = QStringLiteral("cannot give %1 to the group %2: %3")
                     .arg(path, group, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool FolderOpenToGroup(const QString& folder) {
    struct stat info {};
    // A folder that cannot be examined counts as closed.
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 &&
           (info.st_mode & S_IXGRP) != 0;
}
