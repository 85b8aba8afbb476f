// Where a monitor's socket lives: one name for every name of a device, and folders that no
// other user can plant a socket in.
#include "core/server/board_socket.h"

#include "core/platform/local_channel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};

#ifdef Q_OS_WIN
// A channel here is a pipe named after this user and the port.
TEST(BoardSocket, APortsChannelIsAPipeOfThisUser) {
    QString error;
    const std::optional<QString> folder = BoardSocketFolder(&error);
    ASSERT_TRUE(folder) << error.toStdString();
    EXPECT_TRUE(folder->startsWith(QStringLiteral("//./pipe/zavo-S-"))) << folder->toStdString();
    const QString name = BoardSocketName(QStringLiteral("COM3"), *folder);
    EXPECT_TRUE(name.endsWith(QStringLiteral("COM3.sock"))) << name.toStdString();
    EXPECT_EQ(BoardSocketNames(QStringLiteral("COM3"), *folder), QStringList{name});
}
#else
TEST(BoardSocket, EveryNameOfADeviceGivesOneSocket) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("tty0"));
    QFile file(device);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = dir.filePath(QStringLiteral("by-id-link"));
    ASSERT_TRUE(QFile::link(device, link));

    const QString folder = QStringLiteral("/run/zavo");
    const QString name = BoardSocketName(device, folder);
    EXPECT_EQ(name, QString(device).replace(QLatin1Char('/'), QLatin1Char('_')) + ".sock");
    EXPECT_EQ(BoardSocketName(link, folder), name);
    EXPECT_EQ(BoardSocketName(dir.path() + "/./tty0", folder), name);

    // Through a link the monitor also listens under the link's own name, which still finds it
    // while the device is away or after it came back as another one.
    EXPECT_EQ(BoardSocketNames(device, folder), QStringList{name});
    EXPECT_EQ(
        BoardSocketNames(link, folder),
        (QStringList{name, QString(link).replace(QLatin1Char('/'), QLatin1Char('_')) + ".sock"}));

    // A system name is the device in /dev, whether it is plugged in or not.
    EXPECT_EQ(BoardSocketName("ttyZAVO9", folder), BoardSocketName("/dev/ttyZAVO9", folder));
    EXPECT_EQ(BoardSocketName("ttyZAVO9", folder), "_dev_ttyZAVO9.sock");
}

TEST(BoardSocket, ANameTooLongForASocketIsHashed) {
    const QString folder = "/tmp/" + QString(60, 'f');
    const QString port = "/dev/serial/by-id/usb-" + QString(60, 'x');
    const QString name = BoardSocketName(port, folder);
    EXPECT_LE(QFile::encodeName(folder + "/" + name).size(), LongestChannelPath());
    EXPECT_TRUE(name.endsWith(".sock"));
    EXPECT_EQ(BoardSocketName(port, folder), name);
    EXPECT_NE(BoardSocketName(port + "2", folder), name);
}

TEST(BoardSocket, FolderFromTheServiceOrTheSessionCreatedPrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        ScopedEnv service("RUNTIME_DIRECTORY", QByteArray());
        ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        QString error;
        const std::optional<QString> folder = BoardSocketFolder(&error);
        ASSERT_TRUE(folder.has_value()) << error.toStdString();
        EXPECT_EQ(*folder, dir.filePath("zavo"));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(*folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    {
        const QString own = dir.filePath("service");
        ASSERT_TRUE(QDir().mkpath(own));
        ScopedEnv service("RUNTIME_DIRECTORY", QFile::encodeName(own));
        QString error;
        EXPECT_EQ(BoardSocketFolder(&error), std::optional<QString>(own)) << error.toStdString();
    }
}

TEST(BoardSocket, AFolderOthersMayWriteIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("zavo");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ScopedEnv service("RUNTIME_DIRECTORY", QByteArray());
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    QString error;
    EXPECT_FALSE(BoardSocketFolder(&error).has_value());
    EXPECT_TRUE(error.contains("may be written by other users")) << error.toStdString();

    // A client does not look there either, but still finds the services' folders.
    const QString services = dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(services + "/ttyUSB0"));
    ASSERT_TRUE(QDir().mkpath(services + "/ttyUSB1"));
    const QStringList searched = BoardSocketSearchFolders(services);
    EXPECT_FALSE(searched.contains(folder));
    EXPECT_EQ(searched.mid(searched.size() - 2),
              QStringList({services + "/ttyUSB0", services + "/ttyUSB1"}));
}

#endif

} // namespace
