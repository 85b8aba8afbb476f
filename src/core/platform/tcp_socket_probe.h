#pragma once

// What the system says of a TCP socket that another library made and owns (libmosquitto's).
struct TcpSocketState {
    // Its pending error, a code qt_error_string explains; 0 when there is none.
    int error = 0;
    bool connected = false;
    // Failed or hung up, its error already taken by a write.
    bool failed = false;
};

// The socket's state; `failed` is only looked at while it is not connected.
TcpSocketState ProbeTcpSocket(long long socket);
// This system's codes for a connection refused and one reset by the peer.
int ConnectionRefusedCode();
int ConnectionResetCode();
