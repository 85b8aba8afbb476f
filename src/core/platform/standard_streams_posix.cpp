/*
 * Keeps a program running when its output pipe breaks, fills closed standard descriptors and reads
 * raw standard input.
 */
#include "core/platform/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

bool GuardStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
    bool outputClosed = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free number and the loop goes upwards, so with 0 open and 1 closed
        // it returns 1 itself; dup2 serves the other cases.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == STDOUT_FILENO)
            outputClosed = true;
    }
    return outputClosed;
}

long long ReadStandardInput(char* buffer, long long size) {
    return ::read(STDIN_FILENO, buffer, static_cast<std::size_t>(size));
}
