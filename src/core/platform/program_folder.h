#pragma once

#include <QString>

// The folder of the executable with a trailing separator; ZAVO_HOME names it instead when set.
// When neither is writable and thermistor.txt is not already there, the user's configuration
// folder is used (created when missing). A build for system installs (ZAVO_SYSTEM_INSTALL)
// always uses that folder unless ZAVO_HOME is set.
QString ProgramFolder();
// The user's configuration folder for the programs' files, without a trailing separator: one
// for all of them (the window and zavo-cli share ZAVO.ini), whatever the program's name.
QString UserProgramFolder();
