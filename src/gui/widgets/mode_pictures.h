#pragma once

#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

// The relay's behaviour against temperature for each setpoint mode, as shown under the two
// setpoint boxes.
enum class ModePicture { RangeOn, RangeOff, SetpointHeat, SetpointCool };

// Picture width and height, and the columns of the Temperature 1 and Temperature 2 ticks.
constexpr int ModePictureWidth = 370;
constexpr int ModePictureHeight = 91;
constexpr int ModePictureTick1 = 120;
constexpr int ModePictureTick2 = 252;

// A 370 x 91 picture on a transparent background: temperature axis, ON and OFF levels,
// ticks under the two setpoints and, for the setpoint modes, the hatched hysteresis band. Drawn
// to be read on the palette's window colour: in its text colour and lighter tones when that
// is dark.
QPixmap DrawModePicture(ModePicture picture, const QPalette& palette = QGuiApplication::palette());

// The small arrow glyph of a spin button, pointing up or down, in the palette's button text
// colour on a transparent background.
QPixmap DrawSpinGlyph(bool up, const QPalette& palette = QGuiApplication::palette());
