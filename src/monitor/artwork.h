#pragma once

#include <QPixmap>

// The pictures of the main window, drawn in code so they scale with nothing and need no files.

// The 17 x 17 glyphs of the Connect button: a plug out (connect) or in (disconnect).
QPixmap DrawConnectGlyph(bool connected);
// The 17 x 17 relay lamp, lit or dark.
QPixmap DrawLamp(bool lit);
// The program's icon.
QPixmap DrawProgramIcon(int size);
