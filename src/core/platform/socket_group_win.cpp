// A channel here is this user's alone: there are no groups to give it to.
#include "core/platform/socket_group.h"

bool GroupExists(const QString&) {
    return false;
}

bool GiveChannelToGroup(const QString&, const QString&, QString* error) {
    *error = QStringLiteral("--socket-group: a channel cannot be given to a group on Windows");
    return false;
}

bool FolderOpenToGroup(const QString&) {
    return false;
}
