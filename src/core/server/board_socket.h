#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <sys/un.h>

// Where the monitor that serves a port listens, and where clients look for it. One program
// owns a port; others reach the board through its socket.

// The socket's file name for a port given as a system name ("ttyUSB0") or a path: the device
// path with symlinks resolved (as far as they exist), '/' replaced by '_', ".sock" appended;
// a hash of that path instead when the whole socket path in `folder` would be too long for a
// Unix socket. Every name of one device gives the same file name.
QString BoardSocketName(const QString& port, const QString& folder);
// The names a monitor listens under and a client tries: BoardSocketName, then, when the port
// is given through a link, the name of the link itself. A link whose device is away resolves to
// nothing, and one that comes back may point at another device: by its own name the monitor is
// still found.
QStringList BoardSocketNames(const QString& port, const QString& folder);

// The folder a monitor of this user listens in, created when missing: $RUNTIME_DIRECTORY (a
// service's own runtime folder), else $XDG_RUNTIME_DIR/zavo, else /tmp/zavo-<uid>. A folder
// that another user owns, or that others may write to, is refused: nullopt with the reason.
std::optional<QString> BoardSocketFolder(QString* error);

// True when users of the folder's group may pass through it (a service's runtime folder), so
// that a socket given to a group can be reached by its members.
bool FolderOpenToGroup(const QString& folder);

// The folders a client looks in, in order: this user's (when it exists and is safe), then
// each service's folder under `servicesRoot` (/run/zavo: one folder per served port).
QStringList BoardSocketSearchFolders(const QString& servicesRoot = QStringLiteral("/run/zavo"));

// The process at the other end of a connected Unix socket; nullopt when the system does not
// say.
std::optional<qint64> SocketPeerProcess(qintptr descriptor);

// The longest socket path the system takes (sun_path less its closing zero).
int LongestSocketPath();

// The address of the Unix socket at `path`, cut to LongestSocketPath (callers that must not
// reach another socket check the length first).
sockaddr_un SocketAddress(const QString& path);
