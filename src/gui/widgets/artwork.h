#pragma once

#include <QPixmap>

class QPainter;

// The pictures of the main window, drawn in code so they scale with nothing and need no files.

// The 17 x 17 glyphs of the Connect button: a plug out (connect) or in (disconnect).
QPixmap DrawConnectGlyph(bool connected);
// The 17 x 17 relay lamp, lit or dark.
QPixmap DrawLamp(bool lit);
// The relay lamp while the relay's state is not known: dark grey.
QPixmap DrawUnknownLamp();
// The program's icon.
QPixmap DrawProgramIcon(int size);
// The same drawing on any device (the installed icons are made from it), in a 32 x 32 box.
void PaintProgramIcon(QPainter& painter);
