/*
 * Paints the Connect glyphs, the relay lamps and the program icon with QPainter onto transparent
 * pixmaps. The glyphs and lamps have a fixed 17 x 17 size, while the icon is drawn in 32 x 32
 * units and scaled by DrawProgramIcon.
 */
#include "gui/widgets/artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

QPixmap DrawConnectGlyph(bool connected) {
    QPixmap pm(17, 17);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour follows the action offered, like the shape: red to disconnect, green to connect.
    const QColor body = connected ? QColor(200, 40, 40) : QColor(30, 140, 50);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(body);
    if (connected) {
        // Two halves apart: the action disconnects.
        p.drawRect(QRectF(1.5, 5.5, 5, 6));
        // The left half ends at x = 6.5 and its prongs at 8, which leaves a gap of 2.5 before this
        // half.
        p.drawRect(QRectF(10.5, 5.5, 5, 6));
        p.drawLine(QPointF(6.5, 7), QPointF(8, 7));
        p.drawLine(QPointF(6.5, 10), QPointF(8, 10));
    } else {
        // Plug and socket joined: the action connects.
        p.drawRect(QRectF(2.5, 5.5, 6, 6));
        // Starts at x = 8.5, where the plug ends (2.5 + 6), so the two share an edge.
        p.drawRect(QRectF(8.5, 4.5, 6, 8));
        p.drawLine(QPointF(0, 8.5), QPointF(2.5, 8.5));
        p.drawLine(QPointF(14.5, 8.5), QPointF(17, 8.5));
    }
    return pm;
}

QPixmap DrawLamp(bool lit) {
    QPixmap pm(17, 17);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The lamp's centre is (8.5, 8.5); placing the gradient's centre 2 up and left of it makes the
    // highlight look lit from that side.
    QRadialGradient g(QPointF(6.5, 6.5), 8);
    if (lit) {
        g.setColorAt(0, QColor(255, 200, 200));
        g.setColorAt(1, QColor(230, 0, 0));
    } else {
        g.setColorAt(0, QColor(150, 110, 110));
        g.setColorAt(1, QColor(70, 20, 20));
    }
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 14, 14));
    return pm;
}

QPixmap DrawUnknownLamp() {
    QPixmap pm(17, 17);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(Qt::darkGray));
    // The same circle as in DrawLamp, so the lamp does not shift when the state becomes known.
    p.drawEllipse(QRectF(1.5, 1.5, 14, 14));
    return pm;
}

void PaintProgramIcon(QPainter& p) {
    // A thermometer beside a relay contact.
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(6, 3, 7, 20), 3.5, 3.5);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(4, 20, 11, 11));
    p.setPen(Qt::NoPen);
    // Runs from y = 10 to 22 and so overlaps the bulb, which starts at 20; without a pen no
    // outline cuts across the join.
    p.drawRect(QRectF(8, 10, 3, 12));
    p.setPen(QPen(QColor(30, 60, 160), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 24), QPointF(29, 24));
    p.drawLine(QPointF(18, 24), QPointF(27, 15));
    // The pivot is centred on (18, 24), where both lines start. The brush is still the bulb's red.
    p.drawEllipse(QRectF(16.5, 22.5, 3, 3));
}

QPixmap DrawProgramIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too: size 64 gives a factor of 2, and the 1.5 outline becomes 3 wide.
    p.scale(size / 32.0, size / 32.0);
    PaintProgramIcon(p);
    return pm;
}
