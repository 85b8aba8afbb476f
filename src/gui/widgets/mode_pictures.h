#pragma once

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
// ticks under the two setpoints and, for the setpoint modes, the hatched hysteresis band.
QPixmap DrawModePicture(ModePicture picture);

// The small arrow glyph of a spin button, pointing up or down, on a transparent background.
QPixmap DrawSpinGlyph(bool up);
