#include "gui/chart/chart_window.h"

#include "core/link/board_session.h"
#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "gui/chart/chart_bars.h"
#include "gui/chart/chart_legend.h"
#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QScopeGuard>
#include <QSet>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
// The colours of the mode pictures beside the setpoint boxes.
const QColor OnColour(205, 30, 30);
const QColor OffColour(30, 70, 170);
const QColor SetpointColour(20, 120, 60);
const QColor EnvelopeColour(40, 90, 190, 100);
const QColor MeanColour(25, 45, 110);
const QColor WriteColour(230, 140, 0);
const QColor WriteEdgeColour(120, 70, 0);

// The Show box's entry for a zoomed or panned view, after the spans.
constexpr int CustomIndex = 4;
// More readings a column than this, and the chart draws their envelope and mean.
constexpr size_t EnvelopeReadingsPerColumn = 4;
// A band this many pixels wide or wider carries its mode's name; so many at most.
constexpr double MinLabelledBandPx = 110;
constexpr int MaxBandLabels = 8;
// The pointer this close to a write marker tells what the write changed.
constexpr double WriteHoverPx = 6;

constexpr int64_t SecondMs = 1000;
constexpr int64_t MinuteMs = 60 * SecondMs;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;
constexpr int64_t ShortestViewMs = 10 * SecondMs;
constexpr int64_t LongestViewMs = 3660 * DayMs;
// Curve pieces beyond this count are drawn joined; the gap shading still shows each gap.
// Each piece is a series of its own, and each series costs paint time however short it is.
constexpr int MaxSegments = 32;
constexpr size_t MaxStripPieces = 120;

int64_t SpanMs(ChartWindow::Span span) {
    switch (span) {
    case ChartWindow::Span::FiveMinutes:
        return 5 * MinuteMs;
    case ChartWindow::Span::OneHour:
        return HourMs;
    case ChartWindow::Span::OneDay:
        return DayMs;
    case ChartWindow::Span::All:
        break;
    }
    return 0;
}

// The mode as the main window's mode box names it.
// The mode box's caption of a board mode code; empty for none (a log without setpoints).
QString ModeCaption(int mode) {
    return mode >= 0 ? ModeItemCaptions().at(ModeItemFromCode(mode)) : QString();
}

double InUnit(double celsius, bool fahrenheit) {
    return double(CelsiusInUnit(celsius, fahrenheit));
}

struct NiceRange {
    double low = 0, high = 0;
    int ticks = 2;
};

// A range around [low, high] on round steps (1, 2, 2.5 or 5 times a power of ten), with at
// most 8 ticks.
NiceRange NiceNumbers(double low, double high) {
    const double raw = std::max(high - low, 1e-6) / 7;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (const double m : {1.0, 2.0, 2.5, 5.0})
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    NiceRange nice;
    nice.low = std::floor(low / step) * step;
    nice.high = std::ceil(high / step) * step;
    nice.ticks = int(std::lround((nice.high - nice.low) / step)) + 1;
    return nice;
}

// Steps of a strip from `bottom` to `top` over each span; together with a flat lower edge at
// `bottom` the area between them is the strip.
QList<QPointF> StripPoints(const std::vector<TimeSpan>& spans, double bottom, double top) {
    QList<QPointF> points;
    points.reserve(qsizetype(spans.size()) * 4);
    for (const TimeSpan& s : spans) {
        points << QPointF(double(s.fromMs), bottom) << QPointF(double(s.fromMs), top)
               << QPointF(double(s.toMs), top) << QPointF(double(s.toMs), bottom);
    }
    return points;
}

// Joins spans less than `minGap` apart, doubling it until at most `maxCount` are left. A
// strip of hundreds of separate pieces costs tens of milliseconds to paint, and pieces a few
// pixels apart cannot be told apart anyway: zoomed in, each switching shows again.
std::vector<TimeSpan> Thinned(const std::vector<TimeSpan>& spans, double minGap, size_t maxCount) {
    std::vector<TimeSpan> out = spans;
    while (true) {
        std::vector<TimeSpan> joined;
        for (const TimeSpan& s : out) {
            if (!joined.empty() && double(s.fromMs - joined.back().toMs) < minGap)
                joined.back().toMs = std::max(joined.back().toMs, s.toMs);
            else
                joined.push_back(s);
        }
        out = std::move(joined);
        if (out.size() <= maxCount)
            return out;
        minGap *= 2;
    }
}

void SetArea(QAreaSeries* area, const QList<QPointF>& upper, const QList<QPointF>& lower) {
    area->upperSeries()->replace(upper);
    area->lowerSeries()->replace(lower);
}
} // namespace

// ---- ChartPlotView

ChartPlotView::ChartPlotView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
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
    if (drag == Drag::None || event->button() != Qt::LeftButton) {
        QChartView::mouseReleaseEvent(event);
        return;
    }
    if (drag == Drag::Box) {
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
    case Qt::Key_Equal:
        if (onZoom)
            onZoom(0.8, 0.5);
        break;
    case Qt::Key_Minus:
        if (onZoom)
            onZoom(1.25, 0.5);
        break;
    case Qt::Key_Left:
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
        painter->drawRect(
            QRectF(mapToScene(box.topLeft().toPoint()), mapToScene(box.bottomRight().toPoint())));
    }
}

// ---- ChartWindow

ChartWindow::ChartWindow(QWidget* parent, LiveHistory* given)
    : QWidget(parent, Qt::Window), live(given ? given : new LiveHistory(this)) {
    setObjectName(QStringLiteral("ChartWindow"));
    setWindowTitle(QStringLiteral("Chart"));
    resize(900, 560);

    chart = new QChart();
    chart->setMargins(QMargins(4, 4, 12, 4));
    chart->legend()->hide();
    // The axis numbers in the regional form, as the main window writes them.
    chart->setLocalizeNumbers(true);
    chart->setLocale(QLocale());
    timeAxis = new QCategoryAxis(chart);
    timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    temperatureAxis = new QValueAxis(chart);
    temperatureAxis->setLabelFormat(QStringLiteral("%.1f"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(temperatureAxis, Qt::AlignLeft);

    // Added from the back to the front: shading first, the curve and markers on top.
    gapArea = AddArea(QColor(120, 120, 120, 170));
    QColor on = OnColour, off = OffColour;
    on.setAlpha(40);
    off.setAlpha(40);
    bandOn = AddArea(on);
    bandOff = AddArea(off);
    bandHysteresis = AddArea(QColor(150, 150, 150, 55));
    QColor relay = OnColour;
    relay.setAlpha(150);
    relayArea = AddArea(relay);
    envelope = new ColumnBars(chart, timeAxis, temperatureAxis);
    envelope->SetBrush(EnvelopeColour);
    dutyBars = new ColumnBars(chart, timeAxis, temperatureAxis);
    dutyBars->SetBrush(relay);

    auto setpointLine = [this](Qt::PenStyle style) {
        auto* line = new QLineSeries(chart);
        line->setPen(QPen(SetpointColour, 1.5, style));
        chart->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(temperatureAxis);
        return line;
    };
    t1Line = setpointLine(Qt::DashLine);
    t2Line = setpointLine(Qt::DashDotLine);

    writeMarks = new QScatterSeries(chart);
    writeMarks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    writeMarks->setMarkerSize(11);
    writeMarks->setColor(WriteColour);
    writeMarks->setBorderColor(WriteEdgeColour);
    chart->addSeries(writeMarks);
    writeMarks->attachAxis(timeAxis);
    writeMarks->attachAxis(temperatureAxis);
    NewSegment();

    plotPanel = new QWidget(this);
    plotPanel->setObjectName(QStringLiteral("ChartPlotPanel"));
    plotPanel->setAutoFillBackground(true);
    view = new ChartPlotView(chart, plotPanel);
    view->onZoom = [this](double factor, double fraction) {
        ZoomAt(factor, fraction);
    };
    view->onZoomTemperature = [this](double factor, double fraction) {
        ZoomTemperature(factor, fraction);
    };
    view->onPan = [this](double pixels) {
        PanBy(pixels);
    };
    view->onBox = [this](const QRectF& box) {
        ZoomToBox(box);
    };
    view->onFit = [this] {
        FitAll();
    };
    view->onHover = [this](std::optional<QPointF> at) {
        ShowValuesAt(at);
    };
    // The keys work on the plot from the start.
    view->setFocus();
    legend = new ChartLegend(plotPanel);
    using Sample = ChartLegend::Sample;
    auto entry = [this](LegendEntry which, const QString& name, Sample sample) {
        legendIndex[which] = legend->Add({name, sample, QPen(), QBrush(), false});
    };
    entry(TemperatureEntry, QStringLiteral("Temperature"), Sample::Line);
    entry(EnvelopeEntry, QStringLiteral("Minimum to maximum"), Sample::Fill);
    entry(Setpoint1Entry, QStringLiteral("Setpoint 1"), Sample::Line);
    entry(Setpoint2Entry, QStringLiteral("Setpoint 2"), Sample::Line);
    entry(BandOnEntry, QStringLiteral("Band: Range (ON)"), Sample::Fill);
    entry(BandOffEntry, QStringLiteral("Band: Range (OFF)"), Sample::Fill);
    entry(BandHysteresisEntry, QStringLiteral("Band: hysteresis"), Sample::Fill);
    entry(RelayEntry, QStringLiteral("Relay ON"), Sample::Fill);
    entry(GapEntry, QStringLiteral("No reading"), Sample::Fill);
    entry(WriteEntry, QStringLiteral("Parameter write"), Sample::Marker);
    statsLabel = new QLabel(plotPanel);
    statsLabel->setObjectName(QStringLiteral("ChartStatistics"));
    statsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* panelLayout = new QVBoxLayout(plotPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(2);
    panelLayout->addWidget(view, 1);
    panelLayout->addWidget(legend);
    panelLayout->addWidget(statsLabel);

    valuesLabel = new QLabel(view->viewport());
    valuesLabel->setObjectName(QStringLiteral("ChartValues"));
    valuesLabel->setAutoFillBackground(true);
    valuesLabel->setForegroundRole(QPalette::ToolTipText);
    valuesLabel->setBackgroundRole(QPalette::ToolTipBase);
    valuesLabel->setFrameShape(QFrame::Box);
    valuesLabel->setMargin(4);
    valuesLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    valuesLabel->hide();

    spanBox = new QComboBox(this);
    spanBox->setObjectName(QStringLiteral("SpanBox"));
    spanBox->addItems({QStringLiteral("5 minutes"), QStringLiteral("1 hour"),
                       QStringLiteral("24 hours"), QStringLiteral("All"),
                       QStringLiteral("Custom")});
    // "Custom" tells a zoomed or panned view; it is not chosen.
    if (auto* items = qobject_cast<QStandardItemModel*>(spanBox->model()))
        items->item(CustomIndex)->setEnabled(false);
    spanBox->setCurrentIndex(int(span));
    connect(spanBox, &QComboBox::activated, this, [this](int index) {
        if (index < CustomIndex)
            SetSpan(Span(index));
    });
    auto button = [this](const QString& text, const QString& name, const QString& hint) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(hint);
        return b;
    };
    followButton = button(QStringLiteral("Follow"), QStringLiteral("FollowButton"),
                          QStringLiteral("Show the newest readings again"));
    connect(followButton, &QPushButton::clicked, this, &ChartWindow::Follow);
    liveButton = button(QStringLiteral("Live"), QStringLiteral("LiveButton"),
                        QStringLiteral("Back to the readings of the board"));
    connect(liveButton, &QPushButton::clicked, this, &ChartWindow::ShowSession);
    openButton = button(QStringLiteral("Open Log..."), QStringLiteral("OpenLogButton"),
                        QStringLiteral("Show a log file as a chart"));
    connect(openButton, &QPushButton::clicked, this, &ChartWindow::OpenLogClick);
    pngButton = button(QStringLiteral("Export PNG..."), QStringLiteral("ExportPngButton"),
                       QStringLiteral("Save the chart as shown as a picture"));
    connect(pngButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export PNG"),
                                                          QString(), QStringLiteral("PNG (*.png)"));
        if (!path.isEmpty() && !ExportPng(path))
            ShowErrorBox(QStringLiteral("Cannot write ") + path);
    });
    csvButton = button(QStringLiteral("Export CSV..."), QStringLiteral("ExportCsvButton"),
                       QStringLiteral("Save the readings as CSV"));
    connect(csvButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                                          QString(), QStringLiteral("CSV (*.csv)"));
        QString reason;
        if (!path.isEmpty() && !ExportCsv(path, &reason))
            ShowErrorBox(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + reason);
    });
    statsButton =
        button(QStringLiteral("Export Statistics..."), QStringLiteral("ExportStatisticsButton"),
               QStringLiteral("Save the statistics of the visible span as CSV"));
    connect(statsButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Statistics"),
                                                          QString(), QStringLiteral("CSV (*.csv)"));
        QString reason;
        if (!path.isEmpty() && !ExportStatistics(path, &reason))
            ShowErrorBox(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + reason);
    });
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("ChartStatus"));

    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("Show:"), this));
    bar->addWidget(spanBox);
    bar->addWidget(followButton);
    bar->addWidget(liveButton);
    bar->addStretch(1);
    bar->addWidget(statusLabel);
    bar->addStretch(1);
    bar->addWidget(openButton);
    bar->addWidget(pngButton);
    bar->addWidget(csvButton);
    bar->addWidget(statsButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(plotPanel, 1);

    progressTimer = new QTimer(this);
    progressTimer->setInterval(50);
    connect(progressTimer, &QTimer::timeout, this, [this] {
        if (!progress || !loadControl)
            return;
        const int64_t total = std::max<int64_t>(1, loadControl->bytesTotal);
        progress->setValue(int(1000 * loadControl->bytesDone / total));
    });
    // Live, the view runs with the clock even while no reading comes (a closed port).
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, [this] {
        if (following && !showingLog && !viewerOnly)
            ScheduleRedraw();
    });
    clock->start();
    connect(live, &LiveHistory::Changed, this, &ChartWindow::SessionChanged);
    // The mode labels go where the band is once the chart has laid out its plot.
    connect(chart, &QChart::plotAreaChanged, this, [this] { PlaceBandLabels(); });
    ApplyPalette();
    SetFahrenheit(false);
    UpdateControls();
}

ChartWindow::~ChartWindow() {
    if (loader) {
        loadControl->cancel = true;
        loader->wait();
        delete loader;
    }
}

ChartWindow* ShowLogViewer(const QString& path) {
    auto* window = new ChartWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->SetViewerOnly(true);
    window->show();
    window->OpenLog(path);
    return window;
}

QAreaSeries* ChartWindow::AddArea(const QBrush& brush) {
    auto* area = new QAreaSeries(new QLineSeries(chart), new QLineSeries(chart));
    area->setBrush(brush);
    area->setPen(Qt::NoPen);
    chart->addSeries(area);
    area->attachAxis(timeAxis);
    area->attachAxis(temperatureAxis);
    return area;
}

QLineSeries* ChartWindow::NewSegment() {
    auto* line = new QLineSeries(chart);
    // A wider or fractional pen takes the stroker's path, several times slower to paint.
    line->setPen(segments.isEmpty() ? QPen(palette().color(QPalette::Text), 1)
                                    : segments.front()->pen());
    chart->addSeries(line);
    line->attachAxis(timeAxis);
    line->attachAxis(temperatureAxis);
    segments.append(line);
    return line;
}

void ChartWindow::ApplyPalette() {
    const QPalette p = palette();
    const QColor base = p.color(QPalette::Base);
    const QColor ink = p.color(QPalette::Text);
    const bool dark = base.lightness() < 128;
    chart->setBackgroundBrush(base);
    chart->setBackgroundPen(Qt::NoPen);
    chart->setPlotAreaBackgroundVisible(false);
    QColor grid = ink;
    grid.setAlpha(40);
    QColor axisLine = ink;
    axisLine.setAlpha(120);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(timeAxis), static_cast<QAbstractAxis*>(temperatureAxis)}) {
        axis->setLabelsColor(ink);
        axis->setTitleBrush(ink);
        axis->setGridLineColor(grid);
        axis->setLinePenColor(axisLine);
    }
    // The mean over the envelope in the envelope's hue, so the two read as one.
    const QColor curve = !curveIsMean ? ink : dark ? QColor(175, 200, 245) : MeanColour;
    for (QLineSeries* segment : segments)
        segment->setPen(QPen(curve, 1));
    const QColor setpoint = dark ? QColor(110, 215, 150) : SetpointColour;
    t1Line->setPen(QPen(setpoint, 1.5, Qt::DashLine));
    t2Line->setPen(QPen(setpoint, 1.5, Qt::DashDotLine));
    const QColor envelopeFill = dark ? QColor(140, 165, 210, 110) : EnvelopeColour;
    envelope->SetBrush(envelopeFill);
    for (QGraphicsSimpleTextItem* label : bandLabels)
        label->setBrush(ink);

    using Sample = ChartLegend::Sample;
    auto style = [this](LegendEntry which, Sample sample, const QPen& pen, const QBrush& brush) {
        legend->SetStyle(legendIndex[which],
                         {legend->At(legendIndex[which]).name, sample, pen, brush, false});
    };
    legend->SetStyle(
        legendIndex[TemperatureEntry],
        {curveIsMean ? QStringLiteral("Temperature (mean)") : QStringLiteral("Temperature"),
         Sample::Line, QPen(curve, 1.5), QBrush(), false});
    style(EnvelopeEntry, Sample::Fill, Qt::NoPen, envelopeFill);
    style(Setpoint1Entry, Sample::Line, t1Line->pen(), QBrush());
    style(Setpoint2Entry, Sample::Line, t2Line->pen(), QBrush());
    QColor edge = ink;
    edge.setAlpha(90);
    style(BandOnEntry, Sample::Fill, QPen(edge, 1), bandOn->brush());
    style(BandOffEntry, Sample::Fill, QPen(edge, 1), bandOff->brush());
    style(BandHysteresisEntry, Sample::Fill, QPen(edge, 1), bandHysteresis->brush());
    style(RelayEntry, Sample::Fill, Qt::NoPen, relayArea->brush());
    style(GapEntry, Sample::Fill, Qt::NoPen, gapArea->brush());
    style(WriteEntry, Sample::Marker, QPen(WriteEdgeColour, 1), WriteColour);
}

void ChartWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        ApplyPalette();
        ScheduleRedraw();
    }
}

const ReadingHistory& ChartWindow::ShownHistory() const {
    return showingLog && log ? *log : live->History();
}

QList<QLineSeries*> ChartWindow::TemperatureSeries() const {
    QList<QLineSeries*> used;
    for (QLineSeries* s : segments)
        if (s->count() > 0)
            used.append(s);
    return used;
}

// ---- Feeding

void ChartWindow::SessionChanged() {
    // The controls follow at the redraw: a reading a second needs no more.
    if (!showingLog)
        ScheduleRedraw();
}

void ChartWindow::Attach(BoardSession* source) {
    live->Attach(source);
}

void ChartWindow::AddStatus(const QDateTime& time, const StatusReply& reply) {
    live->AddStatus(time, reply);
}

void ChartWindow::AddRecord(const QDateTime& time, const ParameterRecord& record) {
    live->AddRecord(time, record);
}

void ChartWindow::AddFailure(const QDateTime& time, LinkCondition condition) {
    live->AddFailure(time, condition);
}

void ChartWindow::AddDisconnected(const QDateTime& time) {
    live->AddDisconnected(time);
}

void ChartWindow::MarkWrite(const QDateTime& time) {
    live->MarkWrite(time);
}

void ChartWindow::SetFahrenheit(bool on) {
    fahrenheit = on;
    temperatureAxis->setTitleText(on ? QStringLiteral("°F") : QStringLiteral("°C"));
    ScheduleRedraw();
}

// ---- Log files

void ChartWindow::SetViewerOnly(bool on) {
    viewerOnly = on;
    UpdateControls();
}

void ChartWindow::OpenLogClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Log"), logPath.isEmpty() ? QString() : QFileInfo(logPath).path(),
        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    if (!path.isEmpty())
        OpenLog(path);
}

void ChartWindow::OpenLog(const QString& path) {
    if (loader)
        return; // one load at a time; the progress dialog offers cancelling the running one
    auto history = std::make_shared<ReadingHistory>();
    auto result = std::make_shared<LogLoadResult>();
    loadControl = std::make_shared<LogLoadControl>();
    const QLocale locale;
    std::shared_ptr<LogLoadControl> control = loadControl;
    loader = QThread::create([path, history, result, control, locale] {
        *result = LoadLogFile(path, *history, control.get(), locale);
    });
    connect(loader, &QThread::finished, this, [this, path, history, result] {
        loader->deleteLater();
        loader = nullptr;
        progressTimer->stop();
        if (progress) {
            // Gone before any message about the load, not left behind it at 0 %.
            progress->hide();
            progress->deleteLater();
            progress = nullptr;
        }
        UpdateControls();
        FinishLoad(path, history, *result);
    });

    progress = new QProgressDialog(QStringLiteral("Reading ") + QFileInfo(path).fileName() +
                                       QStringLiteral("..."),
                                   QStringLiteral("Cancel"), 0, 1000, this);
    progress->setWindowTitle(QStringLiteral("Open Log"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(400);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    connect(progress, &QProgressDialog::canceled, this, [control] { control->cancel = true; });
    progress->setValue(0);
    progressTimer->start();
    UpdateControls();
    loader->start();
}

void ChartWindow::FinishLoad(const QString& path, std::shared_ptr<ReadingHistory> history,
                             const LogLoadResult& result) {
    lastLoad = result;
    const QString name = QDir::toNativeSeparators(path);
    if (!result.error.isEmpty() && result.readings == 0) {
        ShowErrorBox(QStringLiteral("Cannot read ") + name + QStringLiteral(": ") + result.error);
    } else if (result.cancelled) {
        // Shown beside the reading count until the next load.
    } else if (result.readings == 0) {
        ShowErrorBox(
            result.lines == 0
                ? name + QStringLiteral(" holds no log lines.")
                : name + QStringLiteral(" holds no line that can be read as a log line (") +
                      QLocale().toString(result.skipped) + QStringLiteral(" lines skipped)."));
    } else {
        log = std::move(history);
        statsKey = {}; // a new history may take the old one's place in memory
        logPath = path;
        showingLog = true;
        if (viewerOnly)
            SetFahrenheit(result.MostlyFahrenheit());
        span = Span::All;
        fitFirst = false;
        temperatureRange.reset();
        following = true;
        setWindowTitle(QStringLiteral("Chart - ") + QFileInfo(path).fileName());
        ScheduleRedraw();
    }
    UpdateControls();
    Q_EMIT LogLoaded(path);
}

void ChartWindow::ShowSession() {
    showingLog = false;
    setWindowTitle(QStringLiteral("Chart"));
    following = true;
    UpdateControls();
    ScheduleRedraw();
}

void ChartWindow::UpdateControls() {
    followButton->setEnabled(!following);
    spanBox->setCurrentIndex(following ? int(span) : CustomIndex);
    liveButton->setVisible(showingLog && !viewerOnly);
    openButton->setEnabled(!loader);
    if (loader) {
        statusLabel->setText(QStringLiteral("Loading..."));
        return;
    }
    const QLocale locale;
    if (showingLog) {
        QString text = QFileInfo(logPath).fileName() + QStringLiteral(": ") +
                       locale.toString(lastLoad.readings) + QStringLiteral(" lines read");
        if (lastLoad.skipped > 0) {
            QStringList numbers;
            for (int64_t line : lastLoad.skippedLines)
                numbers.append(locale.toString(qint64(line)));
            text += QStringLiteral(", ") + locale.toString(lastLoad.skipped) +
                    QStringLiteral(" skipped (") +
                    (numbers.size() > 1 ? QStringLiteral("lines ") : QStringLiteral("line ")) +
                    numbers.join(QStringLiteral(", ")) +
                    (lastLoad.skipped > qint64(numbers.size()) ? QStringLiteral(", ...)")
                                                               : QStringLiteral(")"));
        }
        if (lastLoad.truncated)
            text += QStringLiteral(", only the beginning shown");
        statusLabel->setText(text);
    } else if (!viewerOnly) {
        statusLabel->setText(
            locale.toString(qint64(live->History().Size())) + QStringLiteral(" readings") +
            (lastLoad.cancelled ? QStringLiteral(" (log loading cancelled)") : QString()));
    }
}

// ---- View

void ChartWindow::SetSpan(Span newSpan) {
    span = newSpan;
    fitFirst = false;
    temperatureRange.reset();
    Follow();
}

void ChartWindow::Follow() {
    following = true;
    UpdateControls();
    ScheduleRedraw();
}

std::optional<TimeSpan> ChartWindow::DataSpan() const {
    const ReadingHistory& history = ShownHistory();
    if (!history.Empty())
        return TimeSpan{history.Samples().front().timeMs, history.Samples().back().timeMs};
    return history.Extent();
}

void ChartWindow::SetView(int64_t fromMs, int64_t toMs) {
    int64_t width = std::clamp(toMs - fromMs, ShortestViewMs, LongestViewMs);
    int64_t from = fromMs + (toMs - fromMs) / 2 - width / 2;
    if (const std::optional<TimeSpan> data = DataSpan()) {
        // At most 5 % of the width past the first or the last reading.
        const int64_t dataWidth = data->toMs - data->fromMs;
        width = std::min(width, std::max(ShortestViewMs, dataWidth * 10 / 9));
        const int64_t margin = width / 20;
        const int64_t lowest = data->fromMs - margin;
        const int64_t highest = data->toMs + margin - width;
        from = highest >= lowest ? std::clamp(from, lowest, highest) : highest;
    }
    shown = {from, from + width};
    if (following) {
        following = false;
        UpdateControls();
    }
    ScheduleRedraw();
}

void ChartWindow::ZoomAt(double factor, double fraction) {
    const double width = double(shown.toMs - shown.fromMs);
    const double anchor = double(shown.fromMs) + fraction * width;
    const double newWidth =
        std::clamp(width * factor, double(ShortestViewMs), double(LongestViewMs));
    const auto from = int64_t(std::llround(anchor - fraction * newWidth));
    SetView(from, from + int64_t(newWidth));
}

void ChartWindow::PanBy(double pixels) {
    const double plotWidth = std::max(1.0, chart->plotArea().width());
    const auto shift =
        int64_t(std::llround(-pixels * double(shown.toMs - shown.fromMs) / plotWidth));
    SetView(shown.fromMs + shift, shown.toMs + shift);
}

void ChartWindow::ZoomTemperature(double factor, double fraction) {
    const double low = temperatureAxis->min(), high = temperatureAxis->max();
    const double anchor = low + fraction * (high - low);
    const double range = std::clamp((high - low) * factor, 0.2, 2000.0);
    temperatureRange = std::make_pair(anchor - fraction * range, anchor + (1 - fraction) * range);
    if (following) {
        following = false;
        UpdateControls();
    }
    ScheduleRedraw();
}

void ChartWindow::ZoomToBox(const QRectF& box) {
    const QRectF plot = chart->plotArea();
    const QRectF drawn = QRectF(view->mapToScene(box.topLeft().toPoint()),
                                view->mapToScene(box.bottomRight().toPoint()))
                             .intersected(plot);
    if (drawn.width() < 2 || plot.width() <= 0)
        return;
    const double msPerPx = double(shown.toMs - shown.fromMs) / plot.width();
    const auto from = shown.fromMs + int64_t((drawn.left() - plot.left()) * msPerPx);
    const auto to = shown.fromMs + int64_t((drawn.right() - plot.left()) * msPerPx);
    if (drawn.height() >= 4) {
        const double low = temperatureAxis->min(), high = temperatureAxis->max();
        const double perPx = (high - low) / plot.height();
        temperatureRange = std::make_pair(high - (drawn.bottom() - plot.top()) * perPx,
                                          high - (drawn.top() - plot.top()) * perPx);
    }
    SetView(from, to);
}

void ChartWindow::FitAll() {
    SetSpan(Span::All);
}

void ChartWindow::ScheduleRedraw() {
    // A hidden window draws nothing; showing it draws what has come meanwhile.
    const bool posted = redrawPending && isVisible();
    redrawPending = true;
    if (posted || !isVisible())
        return;
    QTimer::singleShot(0, this, [this] {
        if (redrawPending)
            RedrawNow();
    });
}

void ChartWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    redrawPending = false;
    ScheduleRedraw();
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ScheduleRedraw();
}

void ChartWindow::RedrawNow() {
    redrawPending = false;
    const ReadingHistory& history = ShownHistory();
    const std::optional<TimeSpan> extent = history.Extent();
    if (following) {
        // The newest entry inside the view; live, the view runs with the clock, so the time
        // since the last reading shows.
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        int64_t end = extent ? extent->toMs + 1 : now;
        if (!showingLog)
            end = std::max<int64_t>(end, now);
        int64_t width = std::max(SpanMs(span), ShortestViewMs);
        // All runs from the first entry, however long ago the last one came.
        if (span == Span::All && extent)
            width = std::max(end - extent->fromMs, ShortestViewMs);
        else if (fitFirst && extent)
            width = std::clamp((end - extent->fromMs) * 21 / 20, ShortestViewMs, width);
        shown = {end - width, end};
        if (span == Span::All && extent) {
            // A little room on the right, so the newest reading is not on the frame.
            shown.toMs += width / 50;
        }
    }
    const int64_t fromMs = shown.fromMs, toMs = shown.toMs;
    int columns = int(chart->plotArea().width());
    if (columns < 10)
        columns = std::max(10, view->width() - 80);
    const double columnMs = double(toMs - fromMs) / columns;

    const DecimatedHistory d = history.Decimate(fromMs, toMs, columns, fahrenheit);
    const std::vector<ColumnSummary> summary = history.Columns(fromMs, toMs, columns);
    const std::vector<SetpointChange> changes = history.SetpointsIn(fromMs, toMs);
    // Nothing is drawn past the last entry held.
    const int64_t lastMs = extent ? std::min(extent->toMs, toMs) : fromMs;

    // Zoomed out, a column holds many readings: their range as a light envelope and their mean
    // as the line. Zoomed in, the readings themselves.
    size_t readings = 0, filled = 0;
    for (const ColumnSummary& c : summary) {
        readings += c.readings;
        filled += c.readings > 0;
    }
    const bool enveloped = filled > 0 && readings > EnvelopeReadingsPerColumn * filled;

    // The temperature range: the readings and setpoints in view, with room below for the
    // relay strip so it never hides the curve.
    double low = d.low.value_or(std::nan(""));
    double high = d.high.value_or(std::nan(""));
    auto widen = [&low, &high](double value) {
        if (std::isnan(value))
            return;
        low = std::isnan(low) ? value : std::min(low, value);
        high = std::isnan(high) ? value : std::max(high, value);
    };
    for (const SetpointChange& c : changes) {
        widen(InUnit(c.t1Celsius, fahrenheit));
        widen(InUnit(c.t2Celsius, fahrenheit));
    }
    if (std::isnan(low)) {
        low = InUnit(15, fahrenheit);
        high = InUnit(30, fahrenheit);
    }
    if (high - low < 2) {
        const double middle = (high + low) / 2;
        low = middle - 1;
        high = middle + 1;
    }
    // Each change of an axis has every series map its points anew: the range is set only
    // when it changes, and made nice here rather than by the axis in a second change.
    if (temperatureRange) {
        if (temperatureAxis->min() != temperatureRange->first ||
            temperatureAxis->max() != temperatureRange->second)
            temperatureAxis->setRange(temperatureRange->first, temperatureRange->second);
    } else {
        const double range = high - low;
        const NiceRange nice = NiceNumbers(low - range * 0.16, high + range * 0.14);
        if (temperatureAxis->min() != nice.low || temperatureAxis->max() != nice.high)
            temperatureAxis->setRange(nice.low, nice.high);
        if (temperatureAxis->tickCount() != nice.ticks)
            temperatureAxis->setTickCount(nice.ticks);
    }
    const double axisLow = temperatureAxis->min();
    const double axisHigh = temperatureAxis->max();
    const double stripTop = axisLow + (axisHigh - axisLow) * 0.07;

    // The curve, in at most MaxSegments pieces: the readings, or the columns' means.
    std::vector<std::vector<QPointF>> curve;
    std::vector<ColumnBars::Bar> envelopeBars;
    if (enveloped) {
        envelopeBars.reserve(summary.size());
        bool open = false;
        double previous = 0;
        for (size_t c = 0; c < summary.size(); ++c) {
            const double x = double(fromMs) + (double(c) + 0.5) * columnMs;
            const ColumnSummary& column = summary[c];
            if (column.readings == 0) {
                open = false; // the line breaks

                continue;
            }
            if (!open)
                curve.emplace_back();
            open = true;
            previous = InUnit(column.Mean(), fahrenheit);
            curve.back().emplace_back(x, previous);
            envelopeBars.push_back(
                {double(fromMs) + double(c) * columnMs, double(fromMs) + double(c + 1) * columnMs,
                 InUnit(column.low, fahrenheit), InUnit(column.high, fahrenheit)});
        }
    } else {
        curve = d.segments;
    }
    // Smoothing pays where the curve is smooth; a bar of minimum-maximum strokes per column is
    // only blurred by it, at several times the cost of painting it.
    size_t curvePoints = 0;
    for (const auto& piece : curve)
        curvePoints += piece.size();
    view->setRenderHint(QPainter::Antialiasing, curvePoints <= size_t(columns) + 4);
    if (enveloped != curveIsMean) {
        curveIsMean = enveloped;
        ApplyPalette();
    }
    envelope->SetBars(std::move(envelopeBars));

    const int needed = int(std::min<size_t>(curve.size(), MaxSegments));
    while (segments.size() < needed)
        NewSegment();
    for (int i = 0; i < segments.size(); ++i) {
        if (i >= needed) {
            if (segments[i]->count() > 0)
                segments[i]->clear();
            continue;
        }
        QList<QPointF> points(curve[size_t(i)].begin(), curve[size_t(i)].end());
        if (i == needed - 1)
            for (size_t rest = size_t(needed); rest < curve.size(); ++rest)
                points.append(QList<QPointF>(curve[rest].begin(), curve[rest].end()));
        segments[i]->replace(points);
    }

    // Setpoints as they were at each time; the band in the colour of the mode, with the mode's
    // name in its corner so that no mode is told by its colour alone.
    QList<QPointF> t1Points, t2Points, bandUpper[3], bandLower[3];
    bandLabelAnchors.clear();
    for (size_t i = 0; i < changes.size(); ++i) {
        const SetpointChange& c = changes[i];
        const int64_t from = std::max(c.timeMs, fromMs);
        const int64_t to = std::min(i + 1 < changes.size() ? changes[i + 1].timeMs : toMs, lastMs);
        if (to <= from)
            continue;
        const double x0 = double(from), x1 = double(to);
        const double t1 = InUnit(c.t1Celsius, fahrenheit);
        const double t2 = InUnit(c.t2Celsius, fahrenheit);
        if (!std::isnan(t1))
            t1Points << QPointF(x0, t1) << QPointF(x1, t1);
        if (!std::isnan(t2))
            t2Points << QPointF(x0, t2) << QPointF(x1, t2);
        int band = -1;
        switch (c.mode < 0 ? BoardMode::Manual : BoardModeFromCode(c.mode)) {
        case BoardMode::RangeOn: // on between the setpoints
            band = 0;
            break;
        case BoardMode::RangeOff: // off between them
            band = 1;
            break;
        case BoardMode::Heating: // the hysteresis between them
        case BoardMode::Cooling:
            band = 2;
            break;
        case BoardMode::Manual: // the setpoints do not act
            break;
        }
        if (band < 0 || std::isnan(t1) || std::isnan(t2))
            continue;
        const double a = std::min(t1, t2), b = std::max(t1, t2);
        bandUpper[band] << QPointF(x0, a) << QPointF(x0, b) << QPointF(x1, b) << QPointF(x1, a);
        bandLower[band] << QPointF(x0, a) << QPointF(x0, a) << QPointF(x1, a) << QPointF(x1, a);
        if ((x1 - x0) / columnMs >= MinLabelledBandPx && bandLabelAnchors.size() < MaxBandLabels)
            bandLabelAnchors.append({QPointF(x0, b), ModeCaption(c.mode)});
    }
    t1Line->replace(t1Points);
    t2Line->replace(t2Points);
    QAreaSeries* bands[3] = {bandOn, bandOff, bandHysteresis};
    for (int i = 0; i < 3; ++i)
        SetArea(bands[i], bandUpper[i], bandLower[i]);

    // The relay: zoomed out each column's strip is as high as the share of its readings with
    // the relay on (so a week shows the day and the night); zoomed in, each on period.
    const QList<QPointF> edge = {QPointF(double(fromMs), axisLow), QPointF(double(toMs), axisLow)};
    relayDuty = enveloped;
    bool anyRelay = false;
    std::vector<ColumnBars::Bar> duty;
    if (relayDuty) {
        duty.reserve(summary.size());
        for (size_t c = 0; c < summary.size(); ++c) {
            const double share = summary[c].Duty();
            if (share <= 0)
                continue;
            anyRelay = true;
            duty.push_back({double(fromMs) + double(c) * columnMs,
                            double(fromMs) + double(c + 1) * columnMs, axisLow,
                            axisLow + (stripTop - axisLow) * share});
        }
        SetArea(relayArea, {}, {});
    } else {
        anyRelay = !d.relayOn.empty();
        SetArea(relayArea,
                StripPoints(Thinned(d.relayOn, 3 * columnMs, MaxStripPieces), axisLow, stripTop),
                edge);
    }
    dutyBars->SetBars(std::move(duty));
    // Gaps as a lane along the top: full-height shading costs paint time in proportion to its
    // height for every gap, and the breaks in the curve already show where they are.
    const double laneTop = axisHigh;
    const double laneBottom = axisHigh - (axisHigh - axisLow) * 0.04;
    std::vector<TimeSpan> gaps = Thinned(d.gaps, 3 * columnMs, MaxStripPieces);
    for (TimeSpan& gap : gaps)
        gap.toMs = std::min(gap.toMs, std::max(lastMs, gap.fromMs));
    SetArea(gapArea, StripPoints(gaps, laneBottom, laneTop),
            {QPointF(double(fromMs), laneBottom), QPointF(double(toMs), laneBottom)});

    QList<QPointF> marks;
    const double markLevel = axisHigh - (axisHigh - axisLow) * 0.07;
    for (int64_t t : history.WritesIn(fromMs, toMs))
        marks << QPointF(double(t), markLevel);
    writeMarks->replace(marks);

    // Legend entries only for what is drawn.
    auto show = [this](LegendEntry which, bool visible) {
        legend->SetVisible(legendIndex[which], visible);
    };
    show(TemperatureEntry, true);
    show(EnvelopeEntry, enveloped);
    show(Setpoint1Entry, !t1Points.isEmpty());
    show(Setpoint2Entry, !t2Points.isEmpty());
    show(BandOnEntry, !bandUpper[0].isEmpty());
    show(BandOffEntry, !bandUpper[1].isEmpty());
    show(BandHysteresisEntry, !bandUpper[2].isEmpty());
    show(RelayEntry, anyRelay);
    show(GapEntry, !d.gaps.empty());
    show(WriteEntry, !marks.isEmpty());

    timeAxis->setRange(double(fromMs), double(toMs));
    UpdateTimeAxis();
    PlaceBandLabels();
    // The statistics only change with the readings in view.
    const auto firstIn =
        std::lower_bound(history.Samples().begin(), history.Samples().end(), fromMs,
                         [](const HistorySample& sample, int64_t t) { return sample.timeMs < t; });
    const auto lastIn =
        std::lower_bound(firstIn, history.Samples().end(), toMs,
                         [](const HistorySample& sample, int64_t t) { return sample.timeMs < t; });
    const StatisticsKey key{&history, history.Size(), size_t(firstIn - history.Samples().begin()),
                            size_t(lastIn - history.Samples().begin())};
    if (key != statsKey) {
        stats = history.Statistics(fromMs, toMs);
        statsKey = key;
    }
    UpdateStatistics();
    UpdateControls();
}

void ChartWindow::UpdateTimeAxis() {
    const double width = std::max(50.0, chart->plotArea().width());
    timeAxis->setStartValue(double(shown.fromMs));
    TimeTicks next = ChooseTimeTicks(shown.fromMs, shown.toMs, width);
    const bool same =
        next.stepMs == ticks.stepMs && next.ticks.size() == ticks.ticks.size() &&
        std::equal(next.ticks.begin(), next.ticks.end(), ticks.ticks.begin(),
                   [](const TimeTick& a, const TimeTick& b) {
                       return a.timeMs == b.timeMs && a.label == b.label && a.date == b.date;
                   });
    if (same)
        return;
    ticks = std::move(next);
    for (const QString& label : timeAxis->categoriesLabels())
        timeAxis->remove(label);
    QSet<QString> used;
    for (const TimeTick& tick : ticks.ticks) {
        QString label =
            tick.date.isEmpty() ? tick.label : tick.label + QStringLiteral("<br>") + tick.date;
        // The axis takes each label once; the same clock time on two days stays apart.
        while (used.contains(label))
            label += QChar(0x200B);
        used.insert(label);
        timeAxis->append(label, double(tick.timeMs));
    }
}

void ChartWindow::PlaceBandLabels() {
    while (bandLabels.size() < bandLabelAnchors.size()) {
        auto* label = new QGraphicsSimpleTextItem(chart);
        label->setZValue(100);
        label->setBrush(palette().color(QPalette::Text));
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        bandLabels.append(label);
    }
    const QRectF plot = chart->plotArea();
    for (int i = 0; i < bandLabels.size(); ++i) {
        QGraphicsSimpleTextItem* label = bandLabels[i];
        if (i >= bandLabelAnchors.size() || plot.isEmpty()) {
            label->hide();
            continue;
        }
        const QPointF at = chart->mapToPosition(bandLabelAnchors[i].first, t1Line);
        label->setText(bandLabelAnchors[i].second);
        label->setPos(std::max(at.x(), plot.left()) + 4, std::max(at.y(), plot.top()) + 2);
        label->show();
    }
}

QString ChartWindow::Degrees(double value) const {
    return FormatOneDecimal(value) + (fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"));
}

namespace {
QString Duration(int64_t ms) {
    const int64_t s = ms / 1000;
    if (s >= 86400)
        return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s % 86400 / 3600);
    if (s >= 3600)
        return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    if (s >= 60)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 s").arg(s);
}

QString Percent(double fraction) {
    return QLocale().toString(std::round(fraction * 100)) + QStringLiteral(" %");
}
} // namespace

void ChartWindow::UpdateStatistics() {
    QString text;
    if (stats.readings == 0) {
        text = QStringLiteral("No readings in view");
    } else {
        text = QStringLiteral("In view: minimum ") + Degrees(InUnit(stats.low, fahrenheit)) +
               QStringLiteral(", maximum ") + Degrees(InUnit(stats.high, fahrenheit)) +
               QStringLiteral(", mean ") + Degrees(InUnit(stats.mean, fahrenheit));
        if (stats.relayKnownMs > 0)
            text += QStringLiteral("; relay on ") + Duration(stats.relayOnMs) +
                    QStringLiteral(" (") + Percent(stats.Duty()) + QStringLiteral("), ") +
                    QLocale().toString(stats.cycles) +
                    (stats.cycles == 1 ? QStringLiteral(" cycle") : QStringLiteral(" cycles"));
        text += QStringLiteral("; ") + QLocale().toString(stats.gaps) +
                (stats.gaps == 1 ? QStringLiteral(" gap") : QStringLiteral(" gaps"));
        if (stats.gaps > 0)
            text += QStringLiteral(" (") + Duration(stats.gapMs) + QStringLiteral(")");
    }
    if (statsLabel->text() != text)
        statsLabel->setText(text);
}

// ---- Reading off the chart

PointValues ChartWindow::ValuesAtX(double x) const {
    const QRectF plot = chart->plotArea();
    const double msPerPx = double(shown.toMs - shown.fromMs) / std::max(1.0, plot.width());
    const double sceneX = view->mapToScene(QPoint(int(std::lround(x)), 0)).x();
    const auto timeMs = shown.fromMs + int64_t(std::llround((sceneX - plot.left()) * msPerPx));
    return ShownHistory().ValuesAt(timeMs, int64_t(msPerPx / 2));
}

QString ChartWindow::ValuesText(double x, double y) const {
    const QRectF plot = chart->plotArea();
    const double msPerPx = double(shown.toMs - shown.fromMs) / std::max(1.0, plot.width());
    const QPointF scene = view->mapToScene(QPoint(int(std::lround(x)), int(std::lround(y))));
    const auto timeMs = shown.fromMs + int64_t(std::llround((scene.x() - plot.left()) * msPerPx));
    const ReadingHistory& history = ShownHistory();
    auto record = [this](const std::optional<SetpointChange>& c) {
        if (!c)
            return QStringLiteral("unknown");
        QString text;
        if (!std::isnan(c->t1Celsius))
            text += QStringLiteral("Setpoint 1 ") + Degrees(InUnit(c->t1Celsius, fahrenheit));
        if (!std::isnan(c->t2Celsius))
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                    QStringLiteral("Setpoint 2 ") + Degrees(InUnit(c->t2Celsius, fahrenheit));
        if (c->mode >= 0)
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + ModeCaption(c->mode);
        if (c->record)
            text += QStringLiteral(", short cycle ") +
                    QLocale().toString(double(c->record->ShortCycle) / 10) + QStringLiteral(" s");
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    auto when = [](int64_t ms) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
        return ShortDateText(t.date()) + QLatin1Char(' ') + LongTimeText(t.time());
    };

    // A write marker under the pointer: what it changed.
    const std::vector<int64_t> writes = history.WritesIn(
        timeMs - int64_t(WriteHoverPx * msPerPx), timeMs + int64_t(WriteHoverPx * msPerPx) + 1);
    const double markY =
        chart
            ->mapToPosition(
                QPointF(double(timeMs), writeMarks->count() ? writeMarks->at(0).y() : 0.0),
                writeMarks)
            .y();
    if (!writes.empty() && std::abs(scene.y() - markY) <= 3 * WriteHoverPx) {
        const int64_t w = writes.front();
        return QStringLiteral("Parameter write ") + when(w) + QStringLiteral("\nBefore: ") +
               record(history.SetpointsAtTime(w - 1)) + QStringLiteral("\nAfter: ") +
               record(history.SetpointsFrom(w));
    }

    const PointValues v = history.ValuesAt(timeMs, int64_t(msPerPx / 2));
    QStringList lines;
    if (v.column.readings > EnvelopeReadingsPerColumn) {
        lines << when(timeMs);
        lines << QStringLiteral("Minimum ") + Degrees(InUnit(v.column.low, fahrenheit)) +
                     QStringLiteral(", mean ") + Degrees(InUnit(v.column.Mean(), fahrenheit)) +
                     QStringLiteral(", maximum ") + Degrees(InUnit(v.column.high, fahrenheit)) +
                     QStringLiteral(" (") + QLocale().toString(v.column.readings) +
                     QStringLiteral(" readings)");
    } else if (v.nearest && v.nearest->Has(HistorySample::HasTemperature)) {
        lines << when(v.nearest->timeMs);
        lines << QStringLiteral("Temperature ") + Degrees(InUnit(v.nearest->celsius, fahrenheit));
    } else {
        lines << when(v.nearest ? v.nearest->timeMs : timeMs);
        lines << QStringLiteral("No reading");
    }
    lines << record(v.setpoints);
    if (v.column.readings > EnvelopeReadingsPerColumn && v.column.relayKnown > 0)
        lines << QStringLiteral("Relay ON ") + Percent(v.column.Duty()) +
                     QStringLiteral(" of the time");
    else if (v.nearest && v.nearest->Has(HistorySample::RelayKnown))
        lines << (v.nearest->Has(HistorySample::RelayOn) ? QStringLiteral("Relay ON")
                                                         : QStringLiteral("Relay OFF"));
    return lines.join(QLatin1Char('\n'));
}

void ChartWindow::ShowValuesAt(std::optional<QPointF> at) {
    if (!at) {
        valuesLabel->hide();
        return;
    }
    valuesLabel->setText(ValuesText(at->x(), at->y()));
    valuesLabel->adjustSize();
    // Beside the pointer, on the side with room.
    const QSize size = valuesLabel->size();
    const QWidget* area = view->viewport();
    int x = int(at->x()) + 14;
    if (x + size.width() > area->width())
        x = int(at->x()) - 14 - size.width();
    const int y = std::clamp(int(at->y()) + 14, 0, std::max(0, area->height() - size.height()));
    valuesLabel->move(std::max(0, x), y);
    valuesLabel->show();
    valuesLabel->raise();
}

// ---- Export

bool ChartWindow::ExportPng(const QString& path) {
    // The layouts of the window, the chart and the legend settle before the picture is taken.
    if (redrawPending)
        RedrawNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout())
        layout()->activate();
    PlaceBandLabels();
    return plotPanel->grab().save(path, "PNG");
}

bool ChartWindow::ExportStatistics(const QString& path, QString* error) {
    if (redrawPending)
        RedrawNow();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    auto number = [this](double celsius) {
        return QString::fromStdString(OneDecimalAscii(InUnit(celsius, fahrenheit)));
    };
    auto time = [](int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms)
            .toOffsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc())
            .toString(Qt::ISODate);
    };
    const bool any = stats.readings > 0;
    QStringList row = {
        time(shown.fromMs),
        time(shown.toMs),
        QString::number(stats.readings),
        any ? number(stats.low) : QString(),
        any ? number(stats.high) : QString(),
        any ? number(stats.mean) : QString(),
        fahrenheit ? QStringLiteral("F") : QStringLiteral("C"),
        QString::number(double(stats.relayOnMs) / 1000, 'f', 0),
        stats.relayKnownMs ? QString::number(stats.Duty() * 100, 'f', 1) : QString(),
        QString::number(stats.cycles),
        QString::number(stats.gaps),
        QString::number(double(stats.gapMs) / 1000, 'f', 0),
    };
    const QByteArray text =
        "from,to,readings,minimum,maximum,mean,unit,relay_on_s,duty_cycle_percent,relay_cycles,"
        "gaps,gap_s\n" +
        row.join(QLatin1Char(',')).toUtf8() + '\n';
    file.write(text);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool ChartWindow::ExportCsv(const QString& path, QString* error) {
    const ReadingHistory& history = ShownHistory();
    // A week of readings takes a few seconds to write.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QString port = showingLog ? QString() : live->PortName();
    QByteArray block = CsvHeader().toUtf8() + '\n';
    for (size_t i = 0; i < history.Size(); ++i) {
        block += history.CsvRow(i, port, fahrenheit).toUtf8() + '\n';
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
