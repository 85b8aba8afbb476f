#pragma once

#include <QString>
#include <QStringList>

// The command-line arguments after the program's name, without the program's own options.
extern QStringList CommandLineArguments;
// The port of the simulated board of this run ("zavo --simulate"); empty otherwise.
// It is used instead of the stored port and never stored.
extern QString SimulatedPort;

// Creates the seven windows in their order: TForm1, TCOMPort, TAboutBox, THelpBox, TLogSetup,
// TChangeTitle, TCalculator. Each exists once until DestroyApplicationWindows().
void CreateApplicationWindows();
void DestroyApplicationWindows();
