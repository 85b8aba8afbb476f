#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where this user's local channels live: the runtime folder on POSIX, the user's own pipe
// names on Windows.

// The folder a server of this user listens in, created private when missing: a service's own
// runtime folder ($RUNTIME_DIRECTORY) first, else the session's; a folder that another user
// owns, or that others may write to, is refused: nullopt with the reason.
std::optional<QString> ChannelFolder(QString* error);
// This user's other folders that exist and are safe, where a server started with another
// environment (in a desktop session, say, where this program has none) listens.
QStringList OtherChannelFolders();
// The folders of the services' own servers, each serving one port, found under `root` (the
// system's place for them when empty; none where the system has none).
QStringList ServiceChannelFolders(const QString& root = QString());
// A channel's path from its folder and name.
QString ChannelPath(const QString& folder, const QString& name);
// The device a port name stands for, as channels are named after it ("ttyUSB0" is
// "/dev/ttyUSB0"; "\\.\COM3" is "COM3"), cleaned but with links left as they are.
QString PortDevicePath(const QString& port);
// The same with links resolved as far as they exist: every name of one device gives one path,
// and a device that is not there (yet) keeps its cleaned path.
QString ResolvedPortDevice(const QString& port);
