#pragma once

// For programs whose standard output is their result: ignores SIGPIPE, so that a closed pipe
// is a write error to report rather than a silent death, and gives a closed standard
// descriptor /dev/null, so that a port or file opened later can never take its number.
// Returns true when standard output was closed (nothing written there can succeed).
bool GuardStandardStreams();
