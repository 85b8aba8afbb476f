/*
 * Keeps the first failure to write standard output as one errno value for the whole program, which
 * the report turns into a single message and an exit code.
 */
#include "cli/output.h"

#include "cli/arguments.h"

#include <cerrno>
#include <cstring>

namespace {
int standardOutputError = 0;
} // namespace

void NoteStandardOutputError(int error) {
    // An error of 0 is stored as EIO, because 0 means no failure here.
    if (standardOutputError == 0)
        standardOutputError = error != 0 ? error : EIO;
}

int StandardOutputError() {
    return standardOutputError;
}

int ReportStandardOutputError() {
    static bool reported = false;
    if (!reported) {
        reported = true;
        PrintError(QStringLiteral("cannot write to standard output: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(standardOutputError))));
    }
    return ExitOutput;
}
