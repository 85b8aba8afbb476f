#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where the monitor that serves a port listens, and where clients look for it. One program
// owns a port; others reach the board through its channel.

// The channel's file name for a port given as a system name ("ttyUSB0") or a path: the device
// path with symlinks resolved (as far as they exist), '/' replaced by '_', ".sock" appended;
// a hash of that path instead when the whole path in `folder` would be too long for a
// channel. Every name of one device gives the same file name.
QString BoardSocketName(const QString& port, const QString& folder);
// The names a server is found under: BoardSocketName (the channel itself), then, when the port
// is given through a link, the name of the link (an alias of the channel). A link whose device
// is away resolves to nothing, and one that comes back may point at another device: by its own
// name the monitor is still found.
QStringList BoardSocketNames(const QString& port, const QString& folder);

// The folder a server of this user listens in, created when missing; nullopt with the reason
// when it is not safe (ChannelFolder).
std::optional<QString> BoardSocketFolder(QString* error);

// The folders a client looks in, in order: this user's (when it exists and is safe), this
// user's others (another session's), then each service's folder (those under `servicesRoot`
// when given).
QStringList BoardSocketSearchFolders(const QString& servicesRoot = QString());
