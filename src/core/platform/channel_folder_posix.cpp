/*
 * Decides which folders hold this user's channel sockets. ChannelFolder picks one folder from the
 * environment, creates it when missing and passes it through SafeFolder before a server may use
 * it. OtherChannelFolders runs the same check on the other usual places but creates nothing, and
 * ServiceChannelFolders lists subfolders without checking them. The environment is read anew on
 * each call.
 */
#include "core/platform/channel_folder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString ServicesRoot = QStringLiteral("/run/zavo");

// A folder of this user that nobody else may write to. The check is on the folder itself,
// never through a symlink.
bool SafeFolder(const QString& folder, QString* error) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to another user").arg(folder);
        return false;
    }
    // The sticky bit makes no difference here: mode 0755 passes, while 0775 and 1777 are refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = QStringLiteral("%1 may be written by other users").arg(folder);
        return false;
    }
    return true;
}

QString SessionFolder(const QString& runtime) {
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/zavo");
}

QString PrivateTemporaryFolder() {
    return QStringLiteral("/tmp/zavo-%1").arg(::geteuid());
}
} // namespace

std::optional<QString> ChannelFolder(QString* error) {
    QString folder;
    // The service's folder is used as it stands, without a subfolder of its own. The variable may
    // list several folders separated by colons: "/run/a:/run/b" gives "/run/a".
    if (const QString service = qEnvironmentVariable("RUNTIME_DIRECTORY"); !service.isEmpty())
        folder = service.split(QLatin1Char(':')).first();
    else if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        folder = SessionFolder(runtime);
    else
        folder = PrivateTemporaryFolder();
    // Creates one level, so the parent must exist. EEXIST is no error, but the 0700 then had no
    // effect, and a folder at a predictable place in /tmp may be someone else's; that is why
    // SafeFolder must follow.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (!SafeFolder(folder, error))
        return std::nullopt;
    return folder;
}

QStringList OtherChannelFolders() {
    // The session's runtime folder where the session manager keeps it, then the fallback of a
    // program started with none.
    const QStringList candidates{
        SessionFolder(qEnvironmentVariable("XDG_RUNTIME_DIR")),
        SessionFolder(QStringLiteral("/run/user/%1").arg(::geteuid())),
        PrivateTemporaryFolder(),
    };
    QStringList folders;
    QString ignored;
    // With XDG_RUNTIME_DIR set to /run/user/1000 for user 1000 the first two candidates are equal,
    // and the folder is listed once.
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && !folders.contains(folder) && SafeFolder(folder, &ignored))
            folders << folder;
    return folders;
}

QStringList ServiceChannelFolders(const QString& root) {
    QStringList folders;
    const QDir services(root.isEmpty() ? ServicesRoot : root);
    for (const QString& entry : services.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << services.filePath(entry);
    return folders;
}

QString ChannelPath(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}
