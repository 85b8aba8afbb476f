#pragma once

#include "cli/output.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QString>

// Prints a result as the command line shows it: the output in the chosen format, then the
// error.
void PrintCommandResult(const BoardResult& result, OutputFormat format);

// Runs one request through the board server at `path` (the program that holds `port`), prints
// its result as the direct command prints it and returns the command's exit code. A signal
// before the request reached the wire cancels it (nothing is sent: 128 + the signal); after,
// the result is awaited as the direct command awaits it. Giving up on a server that does not
// answer cancels the request too, so that it never runs later.
int RunThroughServer(const QString& path, const QString& port, BoardRequest request,
                     OutputFormat format);
