#pragma once

#include <QChartView>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>

// The chart's view: the mouse wheel zooms the time axis around the pointer (with Ctrl the
// temperature axis), a drag pans, a Shift-drag draws a box to zoom into, a double-click or Home
// fits all, + and - zoom, the arrows pan. A vertical line follows the pointer.
class ChartPlotView : public QChartView {
    Q_OBJECT
public:
    explicit ChartPlotView(QChart* chart, QWidget* parent = nullptr);
    // factor < 1 zooms in; fraction is where the pointer stands across the plot (0 left, 1 right;
    // for the temperature axis 0 bottom, 1 top).
    std::function<void(double factor, double fraction)> onZoom;
    std::function<void(double factor, double fraction)> onZoomTemperature;
    std::function<void(double pixels)> onPan;
    std::function<void(const QRectF& box)> onBox; // in the view's coordinates
    std::function<void()> onFit;
    // The pointer over the plot (view coordinates), or gone (nullopt).
    std::function<void(std::optional<QPointF> at)> onHover;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void Hover(std::optional<QPointF> at);

    enum class Drag { None, Pan, Box };
    Drag drag = Drag::None;
    double lastX = 0;
    QPointF boxStart;
    QRectF box;
    std::optional<double> crosshairX;
};
