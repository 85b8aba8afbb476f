#pragma once

class QWidget;

// Makes SIGTERM, SIGINT and SIGHUP close `window` as the user would, from the event loop, so
// its close steps run and a logout or shutdown loses no settings. A second signal once that
// close has begun ends the process at once (exit status 128 + the signal's number).
// Returns false, leaving the default handling, when the signals cannot be taken over.
bool CloseOnSignals(QWidget* window);
// Puts back the handling that was in force before CloseOnSignals.
void StopCloseOnSignals();
