/*
 * Chooses the folder for the program's files, with a trailing slash: ZAVO_HOME or the executable's
 * folder, unless that lacks thermistor.txt and is no writable directory; then the user's
 * configuration folder.
 */
#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ProgramFolder() {
    QString folder = qEnvironmentVariable("ZAVO_HOME");
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo info(folder);
    if (!QFileInfo::exists(folder + "/thermistor.txt") && !(info.isDir() && info.isWritable())) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // If this folder cannot be made, the first choice stands.
        if (!config.isEmpty() && QDir().mkpath(config))
            folder = config;
    }
    return folder.endsWith('/') ? folder : folder + '/';
}
