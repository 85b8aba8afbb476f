/*
 * Paints the small diagrams of relay state against temperature, plus a spin button arrow, into
 * transparent pixmaps. InkOf turns the palette into one set of colours, which DrawModePicture
 * hands to the drawing helpers. These share the column and level constants, so lines, edges and
 * hatching meet at the same points. What is painted later covers what came before, so the order of
 * calls matters.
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
// The tick columns come from the header, and edges, guides, ticks and band all follow them. The
// other positions are fixed numbers and do not move along.
constexpr double T1 = ModePictureTick1;
constexpr double T2 = ModePictureTick2;
constexpr double BandMiddle = (T1 + T2) / 2;

// The colours of one picture.
struct Ink {
    // InkOf fills these six fields by position, and all are QColor, so changing their order would
    // swap colours without a compile error.
    QColor text; // axis, its arrows and label, the ticks
    QColor on;
    QColor off;
    QColor edge;
    QColor guide;
    QColor band;
};

// On a light window the designed colours; on a dark one the palette's text and lighter tones.
Ink InkOf(const QPalette& palette) {
    const QColor ground = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    if (ground.lightnessF() >= 0.5)
        return {text,
                QColor(205, 30, 30),
                QColor(30, 70, 170),
                QColor(70, 70, 70),
                QColor(150, 150, 150),
                QColor(160, 160, 160)};
    // Mixes each channel from the window colour (share 0) to the text colour (share 1). With
    // ground 0.2 and text 1.0, a share of 0.75 gives 0.2 + 0.8 * 0.75 = 0.8.
    const auto towardsText = [&](double share) {
        return QColor::fromRgbF(float(ground.redF() + (text.redF() - ground.redF()) * share),
                                float(ground.greenF() + (text.greenF() - ground.greenF()) * share),
                                float(ground.blueF() + (text.blueF() - ground.blueF()) * share));
    };
    return {text,
            QColor(245, 95, 95),
            QColor(110, 160, 255),
            towardsText(0.75),
            towardsText(0.55),
            towardsText(0.6)};
}

enum class Towards { Left, Right, Up, Down };

// A filled arrowhead whose tip is at the point.
void Arrowhead(QPainter& p, QPointF tip, Towards towards, const QColor& colour, double size = 7) {
    // Half the width of the head's base: size 7 gives 3.85, so the base is 7.7 wide.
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
    // Saving and restoring lets callers keep their own pen and brush. Without a pen the head gets
    // no outline, which would push it past its tip.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
    p.restore();
}

void Level(QPainter& p, double from, double to, double y, const QColor& colour) {
    // The flat cap ends the line exactly at its columns; Qt's default square cap would add 1.5
    // pixels at each end.
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(from, y), QPointF(to, y));
}

// A switching edge of the relay at a tick column.
void Edge(QPainter& p, const Ink& ink, double x, double fromY, double toY, bool withArrow) {
    p.setPen(QPen(ink.edge, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, fromY), QPointF(x, toY));
    // The tip lies 4 pixels past the middle in the direction of travel, so the 7 pixel head sits
    // about centred. From 24 down to 58 the middle is 41 and the tip 45; going up the tip is at
    // 37.
    if (withArrow)
        Arrowhead(p, QPointF(x, (fromY + toY) / 2 + (toY > fromY ? 4 : -4)),
                  toY > fromY ? Towards::Down : Towards::Up, ink.edge);
}

void Frame(QPainter& p, const Ink& ink) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(ink.on);
    // The box is 14 high and centred on its level, and ends at column 42, 4 pixels before the
    // level lines start.
    p.drawText(QRectF(AxisLeft, OnLevel - 7, LineLeft - AxisLeft - 4, 14),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ON"));
    p.setPen(ink.off);
    p.drawText(QRectF(AxisLeft, OffLevel - 7, LineLeft - AxisLeft - 4, 14),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("OFF"));

    // Temperature axis, open at both ends.
    p.setPen(QPen(ink.text, 1.5));
    // The line stops 2 pixels short of both tips, where the heads are already wider than it, so
    // the points stay sharp.
    p.drawLine(QPointF(AxisLeft + 2, AxisLevel), QPointF(AxisRight - 2, AxisLevel));
    Arrowhead(p, QPointF(AxisLeft, AxisLevel), Towards::Left, ink.text, 7);
    Arrowhead(p, QPointF(AxisRight, AxisLevel), Towards::Right, ink.text, 7);
    f.setBold(false);
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(ink.text);
    p.drawText(QRectF(T2 + 8, AxisLevel - 13, AxisRight - T2 - 20, 11),
               Qt::AlignRight | Qt::AlignBottom, QStringLiteral("temperature"));

    // Ticks under Temperature 1 and Temperature 2, with faint guides up to the ON level.
    p.setPen(QPen(ink.guide, 1, Qt::DotLine));
    // The guides end at row 73, where the solid ticks take over down to row 84.
    for (double x : {T1, T2})
        p.drawLine(QPointF(x, OnLevel), QPointF(x, AxisLevel - 5));
    p.setPen(QPen(ink.text, 2, Qt::SolidLine, Qt::FlatCap));
    for (double x : {T1, T2})
        p.drawLine(QPointF(x, AxisLevel - 5), QPointF(x, AxisLevel + 6));
}

void HysteresisBand(QPainter& p, const Ink& ink) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(ink.band, Qt::BDiagPattern));
    p.drawRect(QRectF(T1, OnLevel, T2 - T1, OffLevel - OnLevel));
    p.restore();
}
} // namespace

QPixmap DrawModePicture(ModePicture picture, const QPalette& palette) {
    const Ink ink = InkOf(palette);
    QPixmap pm(ModePictureWidth, ModePictureHeight);
    // A new pixmap's content is undefined until filled, so this must come before any painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    switch (picture) {
    case ModePicture::RangeOn:
        Frame(p, ink);
        Level(p, LineLeft, T1, OffLevel, ink.off);
        Edge(p, ink, T1, OffLevel, OnLevel, false);
        Level(p, T1, T2, OnLevel, ink.on);
        Edge(p, ink, T2, OnLevel, OffLevel, false);
        Level(p, T2, LineRight, OffLevel, ink.off);
        break;
    case ModePicture::RangeOff:
        Frame(p, ink);
        Level(p, LineLeft, T1, OnLevel, ink.on);
        Edge(p, ink, T1, OnLevel, OffLevel, false);
        Level(p, T1, T2, OffLevel, ink.off);
        Edge(p, ink, T2, OffLevel, OnLevel, false);
        Level(p, T2, LineRight, OnLevel, ink.on);
        break;
    case ModePicture::SetpointHeat:
        // Heats up to Temperature 2, then stays off until it has cooled to Temperature 1.
        HysteresisBand(p, ink);
        // Drawn after the band, so that guides and level lines lie on top of the hatching.
        Frame(p, ink);
        // Both levels run across the band from column 120 to 252, because there the relay's state
        // depends on which side the temperature came from.
        Level(p, LineLeft, T2, OnLevel, ink.on);
        Level(p, T1, LineRight, OffLevel, ink.off);
        Edge(p, ink, T2, OnLevel, OffLevel, true);
        Edge(p, ink, T1, OffLevel, OnLevel, true);
        // Tips at 190 and 182 with 9 pixel heads centre both arrows near column 186. They show the
        // direction of temperature change that belongs to each level.
        Arrowhead(p, QPointF(BandMiddle + 4, OnLevel), Towards::Right, ink.on, 9);
        Arrowhead(p, QPointF(BandMiddle - 4, OffLevel), Towards::Left, ink.off, 9);
        break;
    case ModePicture::SetpointCool:
        // Stays off up to Temperature 2, then cools until it is back at Temperature 1.
        HysteresisBand(p, ink);
        Frame(p, ink);
        Level(p, LineLeft, T2, OffLevel, ink.off);
        Level(p, T1, LineRight, OnLevel, ink.on);
        Edge(p, ink, T2, OffLevel, OnLevel, true);
        Edge(p, ink, T1, OnLevel, OffLevel, true);
        Arrowhead(p, QPointF(BandMiddle + 4, OffLevel), Towards::Right, ink.off, 9);
        Arrowhead(p, QPointF(BandMiddle - 4, OnLevel), Towards::Left, ink.on, 9);
        break;
    }
    return pm;
}

QPixmap DrawSpinGlyph(bool up, const QPalette& palette) {
    // Drawn row by row so the small triangle stays crisp.
    QPixmap pm(7, 4);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    for (int row = 0; row < 4; ++row) {
        // Pointing up, the rows are 1, 3, 5 and 7 pixels wide; pointing down, the reverse. Each is
        // centred on column 3, so the widest just fills the 7 columns.
        const int halfWidth = up ? row : 3 - row;
        p.fillRect(3 - halfWidth, row, 2 * halfWidth + 1, 1, palette.color(QPalette::ButtonText));
    }
    return pm;
}
