#pragma once

// CommandLineArguments and SimulatedPort live with the configuration they feed.
#include "gui/main/configuration.h"

// Creates the seven windows in their order: TForm1, TCOMPort, TAboutBox, THelpBox, TLogSetup,
// TChangeTitle, TCalculator. Each exists once until DestroyApplicationWindows().
void CreateApplicationWindows();
void DestroyApplicationWindows();
