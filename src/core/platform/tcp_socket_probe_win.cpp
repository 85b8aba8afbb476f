/*
 * Reads a socket's state through Winsock without blocking, stopping at a pending error and polling
 * only when there is no peer.
 */
#include "core/platform/tcp_socket_probe.h"

#include <winsock2.h>

TcpSocketState ProbeTcpSocket(long long socket) {
    TcpSocketState state;
    const SOCKET handle = static_cast<SOCKET>(socket);
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
        error != 0) {
        state.error = error;
        return state;
    }
    sockaddr_storage peer{};
    int size = sizeof peer;
    state.connected = ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    WSAPOLLFD events{handle, POLLOUT, 0};
    // A timeout of 0 makes WSAPoll return at once. Its result must be 1: 0 means no event, and
    // SOCKET_ERROR a failed call.
    state.failed =
        !state.connected && ::WSAPoll(&events, 1, 0) == 1 && (events.revents & (POLLERR | POLLHUP));
    return state;
}

int ConnectionRefusedCode() {
    return WSAECONNREFUSED;
}

int ConnectionResetCode() {
    return WSAECONNRESET;
}
