#include "core/platform/standard_streams.h"

#include <cstdio>
#include <initializer_list>
#include <io.h>
#include <windows.h>

// Windows has no SIGPIPE: a write to a closed pipe fails, and the caller reports it. Ports and
// files are handles, never the numbers of the standard streams, so a missing stream only needs
// a stand-in for the C library.
bool GuardStandardStreams() {
    struct Stream {
        DWORD id;
        FILE* file;
        const char* mode;
    };
    bool outputClosed = false;
    for (const Stream& stream :
         {Stream{STD_INPUT_HANDLE, stdin, "r"}, Stream{STD_OUTPUT_HANDLE, stdout, "w"},
          Stream{STD_ERROR_HANDLE, stderr, "w"}}) {
        const HANDLE handle = ::GetStdHandle(stream.id);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            continue;
        [[maybe_unused]] FILE* reopened = std::freopen("NUL", stream.mode, stream.file);
        if (stream.id == STD_OUTPUT_HANDLE)
            outputClosed = true;
    }
    return outputClosed;
}

long long ReadStandardInput(char* buffer, long long size) {
    return ::_read(0, buffer, static_cast<unsigned>(size));
}
