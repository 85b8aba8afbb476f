#pragma once

#include <QString>
#include <QStringList>

class TForm1;

// The command-line arguments after the program's name, without the program's own options.
extern QStringList CommandLineArguments;
// The port of the simulated board of this run ("zavo --simulate"), or the server's socket
// ("zavo --server SOCKET"); empty otherwise. It is used instead of the stored port and never
// stored.
extern QString SimulatedPort;

// Reads the seven settings of ZAVO.ini into their controls (defaults where missing).
void ReadConfiguration(TForm1* form);
// Writes the seven settings from their controls; reports a file that cannot be written in an
// error box naming it and the reason. Returns false then.
bool WriteConfiguration(TForm1* form);
