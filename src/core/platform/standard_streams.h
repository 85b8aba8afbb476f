#pragma once

// For programs whose standard output is their result: a closed pipe becomes a write error to
// report rather than a silent death (SIGPIPE ignored on POSIX), and a closed standard stream
// gets the null device, so that a port or file opened later can never take its number.
// Returns true when standard output was closed (nothing written there can succeed).
bool GuardStandardStreams();

// Standard input's descriptor, for a notifier of its readiness.
constexpr int StandardInputDescriptor = 0;
// What standard input has now, up to `size` bytes, in one read: the count, 0 at its end, -1 on
// an error.
long long ReadStandardInput(char* buffer, long long size);
