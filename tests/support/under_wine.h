#pragma once

#include <QtGlobal>

// True when a test of the Windows build runs under Wine (which names its folders to every
// program), for the few checks where Wine differs from Windows itself.
inline bool UnderWine() {
#ifdef Q_OS_WIN
    return qEnvironmentVariableIsSet("WINECONFIGDIR");
#else
    return false;
#endif
}
