/*
 * Paints the four relay diagrams and the spin button arrows into transparent pixmaps.
 * DrawModePicture picks a sequence of Frame, Level and Edge calls that share the pixel coordinates
 * below, so moving a level or a tick shifts lines, labels and arrows together. Later calls paint
 * over earlier ones, hence the band and the frame come before the relay lines. Heights count
 * downwards, so ON has the smaller value.
 */
#include "gui/widgets/mode_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>

namespace {
// The first columns lie outside the group box that shows the picture, so drawing starts
// right of them; the top rows lie behind the setpoint boxes.
constexpr double LineLeft = 46;
constexpr double LineRight = 352;
constexpr double OnLevel = 24;
constexpr double OffLevel = 58;
constexpr double AxisLevel = 78;
constexpr double AxisLeft = 14;
constexpr double AxisRight = 362;
constexpr double T1 = ModePictureTick1;
constexpr double T2 = ModePictureTick2;
// The middle between the ticks: (120 + 252) / 2 = 186.
constexpr double BandMiddle = (T1 + T2) / 2;

const QColor OnColour(205, 30, 30);
const QColor OffColour(30, 70, 170);
const QColor EdgeColour(70, 70, 70);
const QColor GuideColour(150, 150, 150);

enum class Towards { Left, Right, Up, Down };

// A filled arrowhead whose tip is at the point.
void Arrowhead(QPainter& p, QPointF tip, Towards towards, const QColor& colour, double size = 7) {
    // Half the width of the base: size 7 gives 3.85, so the head is slightly wider than it is
    // long.
    const double half = size * 0.55;
    QPolygonF head;
    switch (towards) {
    case Towards::Left:
        head << tip << tip + QPointF(size, -half) << tip + QPointF(size, half);
        break;
    case Towards::Right:
        head << tip << tip + QPointF(-size, -half) << tip + QPointF(-size, half);
        break;
    case Towards::Up:
        head << tip << tip + QPointF(-half, size) << tip + QPointF(half, size);
        break;
    case Towards::Down:
        head << tip << tip + QPointF(-half, -size) << tip + QPointF(half, -size);
        break;
    }
    // Callers go on drawing with their own pen and brush, so the ones set here must not outlast
    // the call.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
    p.restore();
}

// Leaves its pen set on the painter; Edge and Frame set their own before drawing lines. The flat
// cap ends the line exactly at the given columns.
void Level(QPainter& p, double from, double to, double y, const QColor& colour) {
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(from, y), QPointF(to, y));
}

// A switching edge of the relay at a tick column.
void Edge(QPainter& p, double x, double fromY, double toY, bool withArrow) {
    p.setPen(QPen(EdgeColour, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, fromY), QPointF(x, toY));
    // The tip is moved 4 past the middle so that the head of length 7 sits about centred on the
    // edge. Going down from 24 to 58, the middle is 41 and the tip 45, so the head covers 38 to
    // 45.
    if (withArrow)
        Arrowhead(p, QPointF(x, (fromY + toY) / 2 + (toY > fromY ? 4 : -4)),
                  toY > fromY ? Towards::Down : Towards::Up, EdgeColour);
}

void Frame(QPainter& p) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(OnColour);
    // The label box is 46 - 14 - 4 = 28 wide and ends at column 42, leaving a gap of 4 before the
    // level lines. Its height of 14 starts 7 above the level, which centres the text on the line.
    p.drawText(QRectF(AxisLeft, OnLevel - 7, LineLeft - AxisLeft - 4, 14),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ON"));
    p.setPen(OffColour);
    p.drawText(QRectF(AxisLeft, OffLevel - 7, LineLeft - AxisLeft - 4, 14),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("OFF"));

    // Temperature axis, open at both ends.
    p.setPen(QPen(Qt::black, 1.5));
    // The line stops 2 short of each tip, so its blunt end stays hidden inside the arrowhead.
    p.drawLine(QPointF(AxisLeft + 2, AxisLevel), QPointF(AxisRight - 2, AxisLevel));
    Arrowhead(p, QPointF(AxisLeft, AxisLevel), Towards::Left, Qt::black, 7);
    Arrowhead(p, QPointF(AxisRight, AxisLevel), Towards::Right, Qt::black, 7);
    f.setBold(false);
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(T2 + 8, AxisLevel - 13, AxisRight - T2 - 20, 11),
               Qt::AlignRight | Qt::AlignBottom, QStringLiteral("temperature"));

    // Ticks under Temperature 1 and Temperature 2, with faint guides up to the ON level.
    p.setPen(QPen(GuideColour, 1, Qt::DotLine));
    // The guides run from the ON level to 5 above the axis, where the solid ticks take over.
    for (double x : {T1, T2})
        p.drawLine(QPointF(x, OnLevel), QPointF(x, AxisLevel - 5));
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
    for (double x : {T1, T2})
        p.drawLine(QPointF(x, AxisLevel - 5), QPointF(x, AxisLevel + 6));
}

void HysteresisBand(QPainter& p) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(QColor(160, 160, 160), Qt::BDiagPattern));
    // Covers the area between both ticks and both levels: 132 wide and 34 high.
    p.drawRect(QRectF(T1, OnLevel, T2 - T1, OffLevel - OnLevel));
    p.restore();
}
} // namespace

QPixmap DrawModePicture(ModePicture picture) {
    QPixmap pm(ModePictureWidth, ModePictureHeight);
    // A new pixmap has undefined content, so it must be filled before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    switch (picture) {
    case ModePicture::RangeOn:
        Frame(p);
        Level(p, LineLeft, T1, OffLevel, OffColour);
        Edge(p, T1, OffLevel, OnLevel, false);
        Level(p, T1, T2, OnLevel, OnColour);
        Edge(p, T2, OnLevel, OffLevel, false);
        Level(p, T2, LineRight, OffLevel, OffColour);
        break;
    case ModePicture::RangeOff:
        Frame(p);
        Level(p, LineLeft, T1, OnLevel, OnColour);
        Edge(p, T1, OnLevel, OffLevel, false);
        Level(p, T1, T2, OffLevel, OffColour);
        Edge(p, T2, OffLevel, OnLevel, false);
        Level(p, T2, LineRight, OnLevel, OnColour);
        break;
    case ModePicture::SetpointHeat:
        // Heats up to Temperature 2, then stays off until it has cooled to Temperature 1.
        HysteresisBand(p);
        Frame(p);
        // Both levels extend across the band, ON from 46 to 252 and OFF from 120 to 352, because
        // between the ticks the relay's state depends on the direction the temperature came from.
        Level(p, LineLeft, T2, OnLevel, OnColour);
        Level(p, T1, LineRight, OffLevel, OffColour);
        Edge(p, T2, OnLevel, OffLevel, true);
        Edge(p, T1, OffLevel, OnLevel, true);
        // The two heads show the direction of travel along each level. Their tips lie 4 either
        // side of the middle, at 190 and 182, which places the heads nearly above each other.
        Arrowhead(p, QPointF(BandMiddle + 4, OnLevel), Towards::Right, OnColour, 9);
        Arrowhead(p, QPointF(BandMiddle - 4, OffLevel), Towards::Left, OffColour, 9);
        break;
    case ModePicture::SetpointCool:
        // Stays off up to Temperature 2, then cools until it is back at Temperature 1.
        HysteresisBand(p);
        Frame(p);
        // The heating picture with the levels exchanged: OFF is followed to the right up to
        // Temperature 2, ON to the left down to Temperature 1.
        Level(p, LineLeft, T2, OffLevel, OffColour);
        Level(p, T1, LineRight, OnLevel, OnColour);
        Edge(p, T2, OffLevel, OnLevel, true);
        Edge(p, T1, OnLevel, OffLevel, true);
        Arrowhead(p, QPointF(BandMiddle + 4, OffLevel), Towards::Right, OffColour, 9);
        Arrowhead(p, QPointF(BandMiddle - 4, OnLevel), Towards::Left, OnColour, 9);
        break;
    }
    return pm;
}

QPixmap DrawSpinGlyph(bool up) {
    // Drawn row by row so the small triangle stays crisp.
    QPixmap pm(7, 4);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    for (int row = 0; row < 4; ++row) {
        // Pointing up, the rows are 1, 3, 5 and 7 pixels wide; pointing down, the order is
        // reversed. Column 3 is the centre of the 7 columns.
        const int halfWidth = up ? row : 3 - row;
        p.fillRect(3 - halfWidth, row, 2 * halfWidth + 1, 1, Qt::black);
    }
    return pm;
}
