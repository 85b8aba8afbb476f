#pragma once

// The line end of the text files the tool makes (ZAVO.ini when it is new): CR LF on Windows, as
// the board's original tool writes its files, LF elsewhere. A file that has lines keeps its own;
// the R/T file and the log are CR LF everywhere, as their formats say, and every reader takes
// either.

#include <QtGlobal>

#ifdef Q_OS_WIN
inline constexpr char SystemLineEnd[] = "\r\n";
#else
inline constexpr char SystemLineEnd[] = "\n";
#endif
