/*
 * Asks the system about a socket without waiting: its pending error first, then whether it has a
 * peer, then whether it hung up.
 */
#include "core/platform/tcp_socket_probe.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

TcpSocketState ProbeTcpSocket(long long socket) {
    TcpSocketState state;
    const int fd = static_cast<int>(socket);
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the code must reach the caller: a second probe would not
    // find it again.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
        state.error = error;
        return state;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    state.connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    pollfd events{fd, POLLOUT, 0};
    state.failed =
        !state.connected && ::poll(&events, 1, 0) == 1 && (events.revents & (POLLERR | POLLHUP));
    return state;
}

int ConnectionRefusedCode() {
    return ECONNREFUSED;
}

int ConnectionResetCode() {
    return ECONNRESET;
}
