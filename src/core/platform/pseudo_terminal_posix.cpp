/*
 * Creates a raw pseudo-terminal pair and moves bytes through its master side without blocking.
 * Open publishes both descriptors and the slave's path only once every step has succeeded, so a
 * failed Open leaves the object closed. Read and Write work on the master alone and do nothing
 * while it is -1, the value Close puts back.
 */
#include "core/platform/pseudo_terminal.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace {
// Reads errno, so it must run before any other call that could change it.
QString SystemError(const char* what) {
    return QString::fromLatin1(what) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Raw, as a serial line is: no echo, no line editing, no translation, 8 bits at 9600 baud.
bool MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    settings.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~tcflag_t(OPOST);
    settings.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE is a mask of several bits: the old size must be cleared before CS8 is set.
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ::cfsetispeed(&settings, B9600) == 0 && ::cfsetospeed(&settings, B9600) == 0 &&
           ::tcsetattr(fd, TCSANOW, &settings) == 0;
}
} // namespace

bool PseudoTerminal::Available() {
    return true;
}

bool PseudoTerminal::Open(QString* error) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (IsOpen())
        return fail(QStringLiteral("the pseudo-terminal is open already"));
    const int opened = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (opened < 0)
        return fail(SystemError("posix_openpt"));
    // Raw before anything can be written, or the terminal echoes commands back as replies.
    const char* name = nullptr;
    // The chain stops at the first failure, leaving errno to that call. The slave cannot be opened
    // before unlockpt, and O_NONBLOCK is what lets Read and Write stop instead of waiting.
    const bool ready = MakeRaw(opened) && ::grantpt(opened) == 0 && ::unlockpt(opened) == 0 &&
                       (name = ::ptsname(opened)) != nullptr &&
                       ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) | O_NONBLOCK) == 0 &&
                       ::fcntl(opened, F_SETFD, FD_CLOEXEC) == 0;
    if (!ready) {
        // Taken before close, which may overwrite errno.
        const QString reason = SystemError("setting up the pseudo-terminal");
        ::close(opened);
        return fail(reason);
    }
    const QString path = QString::fromLocal8Bit(name);
    // Held open so that the master has a slave even when no other program has opened the path;
    // without one, Linux fails the master's read with EIO.
    const int held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0) {
        const QString reason = SystemError("opening the slave side");
        ::close(opened);
        return fail(reason);
    }
    master = opened;
    slave = held;
    slavePath = path;
    return true;
}

bool PseudoTerminal::Read(QByteArray* bytes) {
    char buffer[256];
    while (master >= 0) {
        // Drains all that waits: 600 bytes may come as 256, 256 and 88, then EAGAIN returns true.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN ends the burst; anything else (no slave left) would repeat forever.
        return n < 0 && errno == EAGAIN;
    }
    return false;
}

void PseudoTerminal::Write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (master >= 0 && done < bytes.size()) {
        // Resumes after a partial write: with 4 of 10 bytes taken, the next call offers the 6 from
        // offset 4.
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // a full terminal buffer: nobody reads
    }
}

void PseudoTerminal::Close() {
    // Pointers, so that the members themselves become -1 and a second Close closes nothing.
    for (int* fd : {&master, &slave})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    slavePath.clear();
}
