#pragma once

#include <QString>

// Giving a local channel to a group of users, where the system has groups for that.

// True when `group` names a group here.
bool GroupExists(const QString& group);
// Gives the channel at `path` to `group` (readable and writable by its members); false with
// the reason.
bool GiveChannelToGroup(const QString& path, const QString& group, QString* error);
// True when members of the folder's group may pass through it (a service's runtime folder),
// so that a channel given to a group can be reached by them.
bool FolderOpenToGroup(const QString& folder);
