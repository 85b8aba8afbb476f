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
