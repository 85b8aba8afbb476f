/*
 * Asks the kernel for the process recorded when the socket was connected; a pid of 0 or below
 * counts as unknown.
 */
#include "core/platform/local_channel_peer.h"

#include <sys/socket.h>

std::optional<qint64> SocketPeerProcess(int descriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (descriptor < 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}
