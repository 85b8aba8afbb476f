#pragma once

// The far side of a pseudo-terminal driven by the test byte for byte: for frames the
// simulated board would never send, and for replies that must arrive at a chosen moment.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class ScriptedPeer {
public:
    ScriptedPeer() {
        // Not inherited: a program the test starts must not keep the cable plugged in.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        char name[128];
        // Raw before anything is written, or the terminal echoes.
        const bool ready = master >= 0 && ::tcgetattr(master, &settings) == 0 &&
                           (::cfmakeraw(&settings), ::tcsetattr(master, TCSANOW, &settings)) == 0 &&
                           ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                           ::ptsname_r(master, name, sizeof name) == 0 &&
                           ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
        if (!ready)
            throw std::runtime_error("cannot set up a pseudo-terminal");
        path = QString::fromLocal8Bit(name);
        // Held open so that the tool closing its port is no hang-up for the master.
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~ScriptedPeer() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    QString SlavePath() const { return path; }

    // Pulls the cable: both sides close, the tool's open port sees a hang-up.
    void Unplug() {
        for (int* fd : {&slave, &master})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    void Send(const QByteArray& bytes) {
        if (!TrySend(bytes))
            throw std::runtime_error("cannot write to the pseudo-terminal");
    }
    // False when not all bytes went out (the tool is not reading); safe from another thread.
    bool TrySend(const QByteArray& bytes) {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Bytes sent and not yet read by the tool; seen without running the tool's event loop.
    int Waiting() const {
        int n = 0;
        return slave >= 0 && ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    }

    // Everything the tool has written so far (collected on each call).
    QByteArray Received() {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
        return received;
    }
    void ClearReceived() {
        Received();
        received.clear();
    }
    // Waits until the tool has written `bytes` (since the last clear).
    bool WaitForReceived(const QByteArray& bytes, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return Received().contains(bytes); }, timeoutMs);
    }

private:
    int master = -1;
    int slave = -1;
    QString path;
    QByteArray received;
};
