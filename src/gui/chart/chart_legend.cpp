/*
 * Draws a chart legend whose entries flow left to right and wrap into rows. Layout is the single
 * source of positions: painting, EntryRects and heightForWidth all use it, so the height asked for
 * matches what is drawn at that width. Changes to the entries or the font go through Changed,
 * which asks the parent layout for new space and repaints. Entries are only added, so an index
 * returned by Add stays valid.
 */
#include "gui/chart/chart_legend.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
constexpr int SampleWidth = 28;
constexpr int SampleGap = 6;
constexpr int EntryGap = 18;
constexpr int Margin = 4;
} // namespace

ChartLegend::ChartLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ChartLegend"));
    // Not Fixed: a fixed height is capped at the size hint, and a second row of entries
    // would be cut off.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ChartLegend::Add(const Entry& entry) {
    entries.append(entry);
    Changed();
    return int(entries.size()) - 1;
}

void ChartLegend::SetStyle(int index, const Entry& entry) {
    // Saved first because the assignment overwrites the whole entry, including its visible flag.
    const bool visible = entries[index].visible;
    entries[index] = entry;
    entries[index].visible = visible;
    Changed();
}

void ChartLegend::SetVisible(int index, bool visible) {
    if (entries[index].visible == visible)
        return;
    entries[index].visible = visible;
    Changed();
}

void ChartLegend::Changed() {
    // Both calls are needed: a new colour leaves the size alone but must be repainted, and a
    // longer name may need another row.
    updateGeometry();
    update();
}

int ChartLegend::RowHeight() const {
    return std::max(fontMetrics().height(), 14) + 4;
}

int ChartLegend::EntryWidth(const Entry& entry) const {
    return SampleWidth + SampleGap + fontMetrics().horizontalAdvance(entry.name);
}

QList<QRect> ChartLegend::Layout(int width) const {
    QList<QRect> rects;
    const int row = RowHeight();
    int x = Margin, y = Margin;
    for (const Entry& entry : entries) {
        if (!entry.visible) {
            // A placeholder keeps the list in step with entries, since paintEvent looks up both by
            // the same index.
            rects.append(QRect());
            continue;
        }
        const int w = EntryWidth(entry);
        // The first test keeps an entry wider than the widget in its row instead of leaving an
        // empty row above it. At width 200 with two entries of 100, the second would start at 122
        // and end at 222, past 196, so it wraps.
        if (x > Margin && x + w > width - Margin) {
            x = Margin;
            y += row;
        }
        rects.append(QRect(x, y, w, row));
        x += w + EntryGap;
    }
    return rects;
}

QList<QRect> ChartLegend::EntryRects() const {
    QList<QRect> shown;
    for (const QRect& r : Layout(width()))
        if (!r.isNull())
            shown.append(r);
    return shown;
}

QStringList ChartLegend::VisibleNames() const {
    QStringList names;
    for (const Entry& entry : entries)
        if (entry.visible)
            names.append(entry.name);
    return names;
}

int ChartLegend::heightForWidth(int width) const {
    int bottom = 0;
    // QRect::bottom() is the last row of pixels inside, hence the + 1. A single row 18 high starts
    // at 4 and ends at 22, giving 26 with the lower margin.
    for (const QRect& r : Layout(width))
        if (!r.isNull())
            bottom = std::max(bottom, r.bottom() + 1);
    return std::max(bottom, RowHeight()) + Margin;
}

QSize ChartLegend::sizeHint() const {
    // The gap counted after the last entry is wider than the right margin, so up to the cap of 900
    // the hinted width holds all visible entries in one row.
    int total = Margin;
    for (const Entry& entry : entries)
        if (entry.visible)
            total += EntryWidth(entry) + EntryGap;
    const int width = std::min(total, 900);
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize ChartLegend::minimumSizeHint() const {
    return {SampleWidth * 4, RowHeight() + 2 * Margin};
}

void ChartLegend::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Entry widths and the row height come from the font metrics, so a new font can change the
    // wrapping.
    if (event->type() == QEvent::FontChange)
        Changed();
}

void ChartLegend::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<QRect> rects = Layout(width());
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const QRect r = rects[i];
        if (r.isNull())
            continue;
        const QRectF sample(r.left(), r.top() + 3, SampleWidth, r.height() - 6);
        const double middle = sample.center().y();
        switch (entry.sample) {
        case Sample::Line: {
            QPen pen = entry.pen;
            pen.setWidthF(std::max(pen.widthF(), 1.5));
            painter.setPen(pen);
            painter.drawLine(QPointF(sample.left(), middle), QPointF(sample.right(), middle));
            break;
        }
        case Sample::Fill:
            painter.setPen(entry.pen);
            painter.setBrush(entry.brush);
            painter.drawRect(sample.adjusted(0, 1, 0, -1));
            break;
        case Sample::Marker: {
            QPainterPath triangle;
            const QPointF c = sample.center();
            triangle.moveTo(c.x(), c.y() - 5);
            triangle.lineTo(c.x() + 5.5, c.y() + 4.5);
            triangle.lineTo(c.x() - 5.5, c.y() + 4.5);
            triangle.closeSubpath();
            painter.setPen(entry.pen);
            painter.setBrush(entry.brush);
            painter.drawPath(triangle);
            break;
        }
        }
        // Set again for each name, because drawing the sample has left the series' own pen in the
        // painter.
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(r.left() + SampleWidth + SampleGap, r.top(),
                               r.width() - SampleWidth - SampleGap, r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.name);
    }
}
