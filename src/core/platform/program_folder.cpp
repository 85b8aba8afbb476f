/*
 * Picks the program's folder by trying candidates in order: the environment variable, the
 * executable's folder if the build allows it, then the user's configuration folder.
 */
#include "core/platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// A system install never keeps settings beside its executable, even for a user (root) who
// could write there.
#ifdef ZAVO_SYSTEM_INSTALL
constexpr bool kBesideExecutable = false;
#else
constexpr bool kBesideExecutable = true;
#endif
} // namespace

QString ProgramFolder() {
    QString folder = qEnvironmentVariable("ZAVO_HOME");
    if (folder.isEmpty() && kBesideExecutable)
        folder = QCoreApplication::applicationDirPath();
    if (!folder.isEmpty())
        folder = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(folder);
    // An existing thermistor.txt keeps a read-only folder in use.
    if (folder.isEmpty() ||
        (!QFileInfo::exists(folder + "/thermistor.txt") && !(info.isDir() && info.isWritable()))) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // If the configuration folder cannot be created, an earlier candidate stays, even though
        // it is not writable.
        if (!config.isEmpty() && (QDir().mkpath(config) || folder.isEmpty()))
            folder = config;
    }
    return folder.endsWith('/') ? folder : folder + '/';
}
