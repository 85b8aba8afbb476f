#pragma once

class TForm1;

// Reads the seven settings of ZAVO.ini into their controls (defaults where missing).
void ReadConfiguration(TForm1* form);
// Writes the seven settings from their controls; reports a file that cannot be written in an
// error box naming it and the reason. Returns false then.
bool WriteConfiguration(TForm1* form);
