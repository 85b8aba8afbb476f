#pragma once

#include "core/service/result_format.h"

// Standard output that cannot be written is a failure, never a success (GuardStandardStreams
// runs first, and a closed standard output is noted as failed).
// Keeps the first failure to write standard output (an errno value).
void NoteStandardOutputError(int error);
// That failure; 0 when there was none.
int StandardOutputError();
// Says once on standard error that standard output could not be written; returns ExitOutput.
int ReportStandardOutputError();
