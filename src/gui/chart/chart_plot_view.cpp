/*
 * Turns wheel, mouse and keyboard input on a chart into calls of the on... callbacks, and draws
 * the crosshair and the selection box itself. It does not change the axes: it passes on a zoom
 * factor with an anchor, a distance in pixels or a rectangle, and an unset callback is skipped.
 * The drag state, set by a left press and cleared by its release, decides whether a move hovers,
 * pans or stretches the box. Box corners are kept in view coordinates and the crosshair in scene
 * coordinates.
 */
#include "gui/chart/chart_plot_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

ChartPlotView::ChartPlotView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
    // The built-in rubber band is off because the Shift drag draws a box of its own.
    setRubberBand(QChartView::NoRubberBand);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void ChartPlotView::wheelEvent(QWheelEvent* event) {
    const QRectF plot = chart()->plotArea();
    if (event->angleDelta().y() == 0 || plot.width() <= 0 || plot.height() <= 0 || !onZoom) {
        QChartView::wheelEvent(event);
        return;
    }
    // The factors are reciprocal, so one step in and one step out cancel (0.8 * 1.25 = 1). The
    // anchor is the pointer's share of the plot: 100 pixels into a width of 400 gives 0.25. For
    // temperature it is measured from the bottom, as y grows downwards.
    const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
    const QPointF at = mapToScene(event->position().toPoint());
    if (event->modifiers() & Qt::ControlModifier) {
        if (onZoomTemperature)
            onZoomTemperature(factor,
                              std::clamp((plot.bottom() - at.y()) / plot.height(), 0.0, 1.0));
    } else {
        onZoom(factor, std::clamp((at.x() - plot.left()) / plot.width(), 0.0, 1.0));
    }
    event->accept();
}

void ChartPlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (event->modifiers() & Qt::ShiftModifier) {
        drag = Drag::Box;
        boxStart = event->position();
        box = QRectF(boxStart, boxStart);
    } else {
        drag = Drag::Pan;
        lastX = event->position().x();
        setCursor(Qt::ClosedHandCursor);
    }
    // Removes the crosshair and tells onHover that nothing is pointed at; moves during a drag do
    // not call Hover.
    Hover(std::nullopt);
    event->accept();
}

void ChartPlotView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    switch (drag) {
    case Drag::None:
        Hover(at);
        QChartView::mouseMoveEvent(event);
        return;
    case Drag::Pan:
        if (at.x() != lastX && onPan)
            onPan(at.x() - lastX);
        // Each call passes only the distance since the previous move: going from 100 to 104 to 103
        // sends 4, then -1.
        lastX = at.x();
        break;
    case Drag::Box:
        box = QRectF(boxStart, at).normalized();
        viewport()->update();
        break;
    }
    event->accept();
}

void ChartPlotView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button in the middle of a drag goes to the base class and leaves the drag
    // running.
    if (drag == Drag::None || event->button() != Qt::LeftButton) {
        QChartView::mouseReleaseEvent(event);
        return;
    }
    if (drag == Drag::Box) {
        // Normalized so that a drag to the left or upwards gives a positive width for the test
        // below.
        const QRectF drawn = QRectF(boxStart, event->position()).normalized();
        box = QRectF();
        viewport()->update();
        // A click with Shift is no box.
        if (drawn.width() >= 4 && onBox)
            onBox(drawn);
    }
    drag = Drag::None;
    setCursor(Qt::CrossCursor);
    event->accept();
}

void ChartPlotView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onFit) {
        onFit();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void ChartPlotView::keyPressEvent(QKeyEvent* event) {
    const double plotWidth = chart()->plotArea().width();
    switch (event->key()) {
    case Qt::Key_Home:
        if (onFit)
            onFit();
        break;
    case Qt::Key_Plus:
    // On many keyboards '+' is Shift with '=', so the key works without Shift too.
    case Qt::Key_Equal:
        if (onZoom)
            onZoom(0.8, 0.5);
        break;
    case Qt::Key_Minus:
        if (onZoom)
            onZoom(1.25, 0.5);
        break;
    case Qt::Key_Left:
        // The sign is that of a mouse drag: Left acts like dragging the plot right by a tenth of
        // its width, 80 pixels for 800.
        if (onPan)
            onPan(plotWidth / 10);
        break;
    case Qt::Key_Right:
        if (onPan)
            onPan(-plotWidth / 10);
        break;
    default:
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ChartPlotView::leaveEvent(QEvent* event) {
    Hover(std::nullopt);
    QChartView::leaveEvent(event);
}

void ChartPlotView::Hover(std::optional<QPointF> at) {
    const QRectF plot = chart()->plotArea();
    if (at && !plot.contains(mapToScene(at->toPoint())))
        at.reset();
    const std::optional<double> x =
        at ? std::optional<double>(mapToScene(at->toPoint()).x()) : std::nullopt;
    // Only a change in x moves the line, so vertical moves cost no repaint, yet onHover still gets
    // every position.
    if (x != crosshairX) {
        crosshairX = x;
        viewport()->update();
    }
    if (onHover)
        onHover(at);
}

void ChartPlotView::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    const QRectF plot = chart()->plotArea();
    const QColor ink = palette().color(QPalette::Text);
    if (crosshairX && drag == Drag::None) {
        QColor line = ink;
        line.setAlpha(140);
        painter->setPen(QPen(line, 1, Qt::DotLine));
        painter->drawLine(QPointF(*crosshairX, plot.top()), QPointF(*crosshairX, plot.bottom()));
    }
    if (drag == Drag::Box && !box.isEmpty()) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(50);
        painter->setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter->setBrush(fill);
        // The painter works in scene coordinates here, so the box corners are mapped first;
        // crosshairX was already mapped in Hover.
        painter->drawRect(
            QRectF(mapToScene(box.topLeft().toPoint()), mapToScene(box.bottomRight().toPoint())));
    }
}
