/*
 * Asks for the user's folder under three application names, with the configuration root pointed at
 * a temporary folder, and expects one answer. The name and the environment variable belong to the
 * whole process, so both are put back before the results are checked.
 */
#include "core/platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The window and zavo-cli keep one ZAVO.ini: their configuration folder must not follow the
// program's name.
TEST(ProgramFolder, TheUsersFolderIsOneForEveryProgram) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString previousName = QCoreApplication::applicationName();
    QStringList seen;
    for (const char* name : {"zavo", "zavo-cli", "zavo-sim"}) {
        QCoreApplication::setApplicationName(QString::fromLatin1(name));
        seen << UserProgramFolder();
    }
    QCoreApplication::setApplicationName(previousName);
    // An unset variable reads as empty, so it is removed again and not set to an empty text.
    if (previous.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
#ifndef Q_OS_WIN
    // The exact path is checked only where XDG_CONFIG_HOME decides it.
    EXPECT_EQ(seen.front(), config.path() + QStringLiteral("/zavo"));
#endif
    EXPECT_TRUE(seen.front().endsWith(QStringLiteral("/zavo")));
    EXPECT_EQ(seen.count(seen.front()), seen.size()) << seen.join(' ').toStdString();
}
