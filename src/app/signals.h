#pragma once

class BoardSession;
class QWidget;

// Makes SIGTERM, SIGINT and SIGHUP (on Windows the console's control events and the end of the
// session) close `window` as the user would, from the event loop, so its close steps run and a
// logout or shutdown loses no settings. A second signal once that
// close has begun ends the process (exit status 128 + the signal's number): at once, or, while
// a command of `session` is on the wire, right after its last byte (the board cannot discard
// half a command). Returns false, leaving the default handling, when the signals cannot be
// taken over.
bool CloseOnSignals(QWidget* window, BoardSession* session = nullptr);
// Puts back the handling that was in force before CloseOnSignals.
void StopCloseOnSignals();
