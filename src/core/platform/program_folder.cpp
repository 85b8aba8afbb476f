#include "core/platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <initializer_list>

namespace {
// A system install never keeps settings beside its executable, even for a user (root) who
// could write there.
#ifdef ZAVO_SYSTEM_INSTALL
constexpr bool kBesideExecutable = false;
#else
constexpr bool kBesideExecutable = true;
#endif

// Whether the program may keep its files in `folder`.
bool Writable(const QString& folder) {
#ifdef Q_OS_WIN
    // Windows answers from the read-only attribute alone, which a folder under Program Files
    // lacks though its users cannot write there: an installed program keeps its files elsewhere.
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        const QString programs =
            QDir::cleanPath(QDir::fromNativeSeparators(qEnvironmentVariable(variable)));
        if (!programs.isEmpty() && (folder.compare(programs, Qt::CaseInsensitive) == 0 ||
                                    folder.startsWith(programs + '/', Qt::CaseInsensitive)))
            return false;
    }
    QTemporaryFile probe(folder + QStringLiteral("/zavo-write-test-XXXXXX"));
    return probe.open();
#else
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
#endif
}
} // namespace

QString UserProgramFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? config : config + QStringLiteral("/zavo");
}

QString ProgramFolder() {
    QString folder = qEnvironmentVariable("ZAVO_HOME");
    if (folder.isEmpty() && kBesideExecutable)
        folder = QCoreApplication::applicationDirPath();
    if (!folder.isEmpty())
        folder = QDir::cleanPath(QDir(folder).absolutePath());
    if (folder.isEmpty() || (!QFileInfo::exists(folder + "/thermistor.txt") && !Writable(folder))) {
        const QString config = UserProgramFolder();
        if (!config.isEmpty() && (QDir().mkpath(config) || folder.isEmpty()))
            folder = config;
    }
    return folder.endsWith('/') ? folder : folder + '/';
}
