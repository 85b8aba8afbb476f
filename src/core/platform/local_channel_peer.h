#pragma once

#include <QtGlobal>
#include <optional>

// The process at the other end of a connected Unix socket, where the system says (a file of
// each system's own); nullopt otherwise.
std::optional<qint64> SocketPeerProcess(int descriptor);
