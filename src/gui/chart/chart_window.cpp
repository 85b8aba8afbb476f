/*
 * Shows temperature readings, setpoints, relay periods, gaps and parameter writes over time, from
 * the live session or from a log file. Input and new data change the view or the history and then
 * ask for a redraw; requests are gathered, so a burst of them costs one drawing. RedrawNow settles
 * the visible span first, then picks the history that serves it, sets the temperature axis, and
 * fills the series, whose strips and lanes are placed relative to that axis. Series, legend
 * entries and label items are created once and refilled, with spare ones emptied or hidden. While
 * a log loads its preview is drawn, and a zoomed log may be drawn from a finer history read again
 * from the file.
 */
#include "gui/chart/chart_window.h"

#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "gui/chart/chart_bars.h"
#include "gui/chart/chart_legend.h"
#include "gui/chart/chart_series.h"
#include "gui/widgets/message_box.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScatterSeries>
#include <QSet>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The colours of the mode pictures beside the setpoint boxes.
const QColor OnColour(205, 30, 30);
const QColor OffColour(30, 70, 170);
const QColor SetpointColour(20, 120, 60);
// Partly transparent, so that the grid and the bands stay visible through the envelope.
const QColor EnvelopeColour(40, 90, 190, 100);
const QColor MeanColour(25, 45, 110);
const QColor WriteColour(230, 140, 0);
const QColor WriteEdgeColour(120, 70, 0);

// The Show box's entry for a zoomed or panned view, after the spans.
constexpr int CustomIndex = 4;

// Exchanges the points of both edges and keeps the series themselves, so the area stays on the
// chart with its axes and brush.
void SetArea(QAreaSeries* area, const QList<QPointF>& upper, const QList<QPointF>& lower) {
    area->upperSeries()->replace(upper);
    area->lowerSeries()->replace(lower);
}
} // namespace

// Uses the history given, or makes one of its own as a child of this window. The order below
// matters: axes exist before the series that attach to them, and series and legend entries before
// ApplyPalette colours them.
ChartWindow::ChartWindow(QWidget* parent, LiveHistory* given)
    : QWidget(parent, Qt::Window), live(given ? given : new LiveHistory(noTable, this)) {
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
    // Different dash patterns tell the two setpoints apart, as they share one colour.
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
    // The first piece of the curve exists from here on; later pieces copy its pen.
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
    // Keeps the index the legend hands out for each entry, by which ApplyPalette and RedrawNow
    // reach it later. The pens and brushes are empty here because ApplyPalette fills them in.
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
    // The label lies over the plot; letting the mouse through keeps hovering, dragging and the
    // wheel working beneath it.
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
    // The signal activated comes from the user's choice alone, so UpdateControls can set the index
    // without landing in SetSpan.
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
        // A cancelled dialog returns an empty path, which is neither written nor reported as an
        // error.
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
    // Progress in thousandths: 3 MB of 12 MB read gives 250. The total is taken as at least 1, so
    // a size still at zero does not divide by zero.
    connect(progressTimer, &QTimer::timeout, this, [this] {
        if (!progress || !loadControl)
            return;
        const int64_t total = std::max<int64_t>(1, loadControl->bytesTotal);
        progress->setValue(int(1000 * loadControl->bytesDone / total));
    });
    // The monitor writes a line a second: a log shown is looked at as often.
    logFollower = new QTimer(this);
    logFollower->setInterval(1000);
    connect(logFollower, &QTimer::timeout, this, &ChartWindow::FollowLog);
    // Live, the view runs with the clock even while no reading comes (a closed port).
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    // A log, or a view the user has zoomed or panned, does not move with time and needs no redraw
    // from the clock.
    connect(clock, &QTimer::timeout, this, [this] {
        if (following && !showingLog && !viewerOnly)
            ScheduleRedraw();
    });
    clock->start();
    connect(live, &LiveHistory::Changed, this, &ChartWindow::SessionChanged);
    // The mode labels go where the band is once the chart has laid out its plot.
    connect(chart, &QChart::plotAreaChanged, this, [this] { PlaceBandLabels(); });
    // ApplyPalette touches the series, the legend and the bars, so it comes after all of them.
    // SetFahrenheit writes the axis title and asks for the first redraw, which waits until the
    // window is visible.
    ApplyPalette();
    SetFahrenheit(false);
    UpdateControls();
}

// Asks a running load to stop and waits for its thread to end before deleting it. Without the wait
// the thread object would be destroyed while still running, which Qt treats as fatal.
ChartWindow::~ChartWindow() {
    if (loader) {
        loadControl->cancel = true;
        loader->wait();
        delete loader;
    }
}

// Makes a filled area between two line series, which SetArea refills later. The area must be on
// the chart before axes can be attached. Areas are painted in the order they are added, so the
// order of the calls decides what covers what.
QAreaSeries* ChartWindow::AddArea(const QBrush& brush) {
    auto* area = new QAreaSeries(new QLineSeries(chart), new QLineSeries(chart));
    area->setBrush(brush);
    area->setPen(Qt::NoPen);
    chart->addSeries(area);
    area->attachAxis(timeAxis);
    area->attachAxis(temperatureAxis);
    return area;
}

// Adds one more piece to the curve. The first takes the text colour; the others copy the first
// one's pen, so a piece added between two palette changes matches the rest. Pieces are kept for
// reuse.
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

// Derives the colours that depend on the palette and passes them on to the series, labels and
// legend. It runs at construction, when the palette changes, and when the curve switches between
// readings and column means, since that changes the curve's colour and its legend name.
void ChartWindow::ApplyPalette() {
    const QPalette p = palette();
    const QColor base = p.color(QPalette::Base);
    const QColor ink = p.color(QPalette::Text);
    // A base colour in the lower half of the lightness range 0 to 255 counts as dark and gets the
    // brighter set of colours.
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
    // Restyles an entry under the name it already has; the temperature entry is set separately
    // because its name changes too.
    auto style = [this](LegendEntry which, Sample sample, const QPen& pen, const QBrush& brush) {
        legend->SetStyle(legendIndex[which],
                         {legend->At(legendIndex[which]).name, sample, pen, brush, false});
    };
    legend->SetStyle(
        legendIndex[TemperatureEntry],
        {curveIsMean ? QStringLiteral("Temperature (mean)") : QStringLiteral("Temperature"),
         Sample::Line, QPen(curve, 1.5), QBrush(), false});
    style(EnvelopeEntry, Sample::Fill, Qt::NoPen, envelopeFill);
    // Pens and brushes are read back from the series where possible, so the legend cannot differ
    // from what is drawn. The setpoint lines must therefore have their new pens by now.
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

// Follows a switch of the system or application colours while the window is open.
void ChartWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        ApplyPalette();
        ScheduleRedraw();
    }
}

// The history that the chart as a whole stands for: the preview during a load, then the log, else
// the live session. RedrawNow takes the extent of the data from here and not from ViewHistory,
// whose detail may cover just a part of the log.
const ReadingHistory& ChartWindow::ShownHistory() const {
    if (loader && preview)
        return *preview;
    return showingLog && log ? *log : live->History();
}

// The history to draw the present view from. The detail is used only if it was read for this very
// log and covers the whole view; panning past its edge falls back to the log until UpdateDetail
// has read anew.
const ReadingHistory& ChartWindow::ViewHistory() const {
    if (loader && preview)
        return *preview;
    if (showingLog && log && detail && detailOf == log.get() && detailSpan.fromMs <= shown.fromMs &&
        shown.toMs <= detailSpan.toMs)
        return *detail;
    return ShownHistory();
}

// Sees to it that a view into the older, summed-up part of a log is drawn from single readings
// where they can be read from the file. It depends on the view, so it runs after RedrawNow has set
// it and before ViewHistory is asked.
void ChartWindow::UpdateDetail() {
    if (loader)
        return;
    // A log without buckets still holds its readings singly, and then a detail would add nothing.
    if (!showingLog || !log || log->Buckets().empty()) {
        detail.reset();
        return;
    }
    // Only where the view reaches among the summed-up readings, and not read already.
    if ((!log->Samples().empty() && shown.fromMs >= log->Samples().front().timeMs) ||
        &ViewHistory() == detail.get())
        return;
    auto next = std::make_shared<ReadingHistory>();
    next->SetFineLimit(size_t(MostDetailBytes / 20)); // more than the lines that many bytes hold
    // The same joining limit as the log's, so gaps do not change when the detail takes its place.
    next->SetMaxJoinMs(log->MaxJoinMs());
    // A view from 12:00 to 13:00 first asks for 11:00 to 14:00; if that yields nothing, for the
    // hour alone.
    const int64_t width = shown.toMs - shown.fromMs;
    // A view's width on each side, so that panning reads nothing new for a while.
    for (const int64_t margin : {width, int64_t(0)}) {
        const std::optional<TimeSpan> read = LoadLogSpan(
            logPath, shownLoad, shown.fromMs - margin, shown.toMs + margin, MostDetailBytes, *next);
        if (!read)
            continue;
        // Remembers the span really read and the log it came from; ViewHistory checks both before
        // using the detail.
        detailSpan = *read;
        detail = std::move(next);
        detailOf = log.get();
        return;
    }
    // Neither attempt gave a span: the view is drawn from the log's summed-up readings.
    detail.reset();
}

// The pieces in use. RedrawNow empties spare ones instead of removing them, so the full list may
// hold series without points.
QList<QLineSeries*> ChartWindow::TemperatureSeries() const {
    QList<QLineSeries*> used;
    for (QLineSeries* s : segments)
        if (s->count() > 0)
            used.append(s);
    return used;
}

// Readings that arrive while a log is shown change nothing on screen.
void ChartWindow::SessionChanged() {
    // The controls follow at the redraw: a reading a second needs no more.
    if (!showingLog)
        ScheduleRedraw();
}

// Nothing drawn is converted here; the redraw asks for its temperatures again in the new unit.
void ChartWindow::SetFahrenheit(bool on) {
    fahrenheit = on;
    temperatureAxis->setTitleText(on ? QStringLiteral("°F") : QStringLiteral("°C"));
    ScheduleRedraw();
}

// Brings the buttons, the Show box and the status text in line with the state. While loading it
// stops after the first status, as the counts below belong to a finished load.
void ChartWindow::UpdateControls() {
    followButton->setEnabled(!following);
    // A view that no longer follows matches none of the spans, so the box shows Custom.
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
                       locale.toString(shownLoad.readings) + QStringLiteral(" lines read");
        if (shownLoad.skipped > 0) {
            QStringList numbers;
            for (int64_t line : shownLoad.skippedLines)
                numbers.append(locale.toString(qint64(line)));
            text += QStringLiteral(", ") + locale.toString(shownLoad.skipped) +
                    QStringLiteral(" skipped (") +
                    (numbers.size() > 1 ? QStringLiteral("lines ") : QStringLiteral("line ")) +
                    numbers.join(QStringLiteral(", ")) +
                    (shownLoad.skipped > qint64(numbers.size()) ? QStringLiteral(", ...)")
                                                                : QStringLiteral(")"));
        }
        statusLabel->setText(text);
    } else if (!viewerOnly) {
        statusLabel->setText(
            locale.toString(qint64(live->History().EntryCount())) + QStringLiteral(" readings") +
            (lastLoad.cancelled ? QStringLiteral(" (log loading cancelled)") : QString()));
    }
}

// Gathers requests: the first one in a visible window posts a redraw and later ones find it
// pending. In a hidden window the flag is set but nothing is posted.
void ChartWindow::ScheduleRedraw() {
    // A hidden window draws nothing; showing it draws what has come meanwhile.
    const bool posted = redrawPending && isVisible();
    redrawPending = true;
    if (posted || !isVisible())
        return;
    // A timer of zero runs once control is back in the event loop, after the changes now being
    // made. If RedrawNow was called directly meanwhile, the flag is clear and the timer does
    // nothing.
    QTimer::singleShot(0, this, [this] {
        if (redrawPending)
            RedrawNow();
    });
}

// A request made while hidden left the flag set without a timer behind it. It is cleared first, or
// ScheduleRedraw would take the redraw for posted and the chart would stay stale.
void ChartWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    redrawPending = false;
    ScheduleRedraw();
}

// The number of columns follows the plot's width, so the data must be summed up again for the new
// size.
void ChartWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ScheduleRedraw();
}

// Draws the chart anew from the current state. The span comes first, since the detail, the columns
// and the setpoints are taken for it; the temperature axis comes before the strips, lanes and
// markers, which sit at fractions of its height.
void ChartWindow::RedrawNow() {
    redrawPending = false;
    // During a load the whole preview is shown; otherwise a following view is moved to the newest
    // entry. If neither holds, the span stays as zooming or panning left it.
    const std::optional<TimeSpan> extent = ShownHistory().Extent();
    if (loader && preview)
        shown = FollowingView(Span::All, extent, 0, false, false);
    else if (following)
        shown =
            FollowingView(span, extent, QDateTime::currentMSecsSinceEpoch(), !showingLog, fitFirst);
    UpdateDetail();
    const ReadingHistory& history = ViewHistory();
    const int64_t fromMs = shown.fromMs, toMs = shown.toMs;
    // One column per pixel of the plot. Before the chart is laid out its plot may have no useful
    // width, so it is estimated from the view. The minimum of 10 also keeps the division below
    // from meeting zero.
    int columns = int(chart->plotArea().width());
    if (columns < 10)
        columns = std::max(10, view->width() - 80);
    // An hour across 800 columns makes 4500 ms each.
    const double columnMs = double(toMs - fromMs) / columns;

    const DecimatedHistory d = history.Decimate(fromMs, toMs, columns, fahrenheit);
    const std::vector<ColumnSummary> summary = history.Columns(fromMs, toMs, columns);
    const std::vector<SetpointChange> changes = history.SetpointsIn(fromMs, toMs);
    // Nothing is drawn past the last entry held.
    const int64_t lastMs = extent ? std::min(extent->toMs, toMs) : fromMs;

    // Zoomed out, a column holds many readings: their range as a light envelope and their mean
    // as the line. Zoomed in, the readings themselves.
    const bool enveloped = Enveloped(summary);

    // The temperature range: the readings and setpoints in view, with room below for the
    // relay strip so it never hides the curve.
    const auto [low, high] = DataRange(d, changes, fahrenheit);
    // Each change of an axis has every series map its points anew: the range is set only
    // when it changes, and made nice here rather than by the axis in a second change.
    if (temperatureRange) {
        if (temperatureAxis->min() != temperatureRange->first ||
            temperatureAxis->max() != temperatureRange->second)
            temperatureAxis->setRange(temperatureRange->first, temperatureRange->second);
    } else {
        const double range = high - low;
        // Readings from 20 to 30 are padded to 18.4 and 31.4 and rounded to 18 to 32 in steps of
        // 2, with 8 ticks. The relay strip then ends at 18.98, below the lowest reading.
        const NiceRange nice = NiceNumbers(low - range * 0.16, high + range * 0.14);
        if (temperatureAxis->min() != nice.low || temperatureAxis->max() != nice.high)
            temperatureAxis->setRange(nice.low, nice.high);
        if (temperatureAxis->tickCount() != nice.ticks)
            temperatureAxis->setTickCount(nice.ticks);
    }
    // Read back from the axis, so that what follows fits a range set by the user as well as a
    // computed one.
    const double axisLow = temperatureAxis->min();
    const double axisHigh = temperatureAxis->max();
    const double stripTop = axisLow + (axisHigh - axisLow) * 0.07;

    // The curve, in at most MaxSegments pieces: the readings, or the columns' means.
    CurveSeries curve = BuildCurve(d, summary, enveloped, fromMs, columnMs, fahrenheit);
    // Smoothing pays where the curve is smooth; a bar of minimum-maximum strokes per column is
    // only blurred by it, at several times the cost of painting it.
    view->setRenderHint(QPainter::Antialiasing, curve.Points() <= size_t(columns) + 4);
    // Colour and legend name depend on this flag, so they are renewed only on a switch and not at
    // every redraw.
    if (enveloped != curveIsMean) {
        curveIsMean = enveloped;
        ApplyPalette();
    }
    envelope->SetBars(std::move(curve.envelope));

    std::vector<QList<QPointF>> pieces = JoinPieces(curve.pieces, MaxSegments);
    // The list grows to the most pieces needed so far. Series left over from an earlier redraw are
    // emptied, or their old curve would remain on the chart.
    while (segments.size() < qsizetype(pieces.size()))
        NewSegment();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i < qsizetype(pieces.size()))
            segments[i]->replace(pieces[size_t(i)]);
        else if (segments[i]->count() > 0)
            segments[i]->clear();
    }

    // Setpoints as they were at each time; the band in the colour of the mode, with the mode's
    // name in its corner so that no mode is told by its colour alone.
    const SetpointSeries setpoints =
        BuildSetpoints(changes, fromMs, toMs, lastMs, columnMs, fahrenheit);
    // Kept beyond this redraw, because PlaceBandLabels runs again when the plot area changes.
    bandLabelAnchors = setpoints.labels;
    t1Line->replace(setpoints.t1);
    t2Line->replace(setpoints.t2);
    // The order must match the mode kinds that index the bands: 0 Range (ON), 1 Range (OFF), 2
    // hysteresis.
    QAreaSeries* bands[3] = {bandOn, bandOff, bandHysteresis};
    for (int i = 0; i < 3; ++i)
        SetArea(bands[i], setpoints.bandUpper[i], setpoints.bandLower[i]);

    // The relay: zoomed out each column's strip is as high as the share of its readings with
    // the relay on (so a week shows the day and the night); zoomed in, each on period.
    const QList<QPointF> edge = {QPointF(double(fromMs), axisLow), QPointF(double(toMs), axisLow)};
    relayDuty = enveloped;
    bool anyRelay = false;
    std::vector<ColumnBar> duty;
    // Bars and strip exclude each other. Here the strip is emptied; in the other case the list of
    // bars stays empty, and passing it on below removes the old ones.
    if (relayDuty) {
        duty = DutyBars(summary, fromMs, columnMs, axisLow, stripTop);
        anyRelay = !duty.empty();
        SetArea(relayArea, {}, {});
    } else {
        anyRelay = !d.relayOn.empty();
        // On periods less than three columns apart are joined: at 4500 ms a column that is 13.5 s,
        // then 27 s and so on while more than MaxStripPieces remain.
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
    // Ends the shading at the last entry held. The inner maximum keeps a gap that starts after it
    // from ending before its own start.
    for (TimeSpan& gap : gaps)
        gap.toMs = std::min(gap.toMs, std::max(lastMs, gap.fromMs));
    SetArea(gapArea, StripPoints(gaps, laneBottom, laneTop),
            {QPointF(double(fromMs), laneBottom), QPointF(double(toMs), laneBottom)});

    QList<QPointF> marks;
    // At 7 % below the top, the centres of the markers lie under the gap lane, which takes up 4 %.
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
    show(Setpoint1Entry, !setpoints.t1.isEmpty());
    show(Setpoint2Entry, !setpoints.t2.isEmpty());
    show(BandOnEntry, !setpoints.bandUpper[0].isEmpty());
    show(BandOffEntry, !setpoints.bandUpper[1].isEmpty());
    show(BandHysteresisEntry, !setpoints.bandUpper[2].isEmpty());
    show(RelayEntry, anyRelay);
    show(GapEntry, !d.gaps.empty());
    show(WriteEntry, !marks.isEmpty());

    timeAxis->setRange(double(fromMs), double(toMs));
    UpdateTimeAxis();
    PlaceBandLabels();
    // The statistics only change with the readings in view.
    const auto& samples = history.Samples();
    const auto& buckets = history.Buckets();
    // Index of the first reading at or after a time, by binary search; this relies on the readings
    // being in order of time.
    auto sampleAt = [&samples](int64_t t) {
        return size_t(
            std::lower_bound(samples.begin(), samples.end(), t,
                             [](const HistorySample& s, int64_t at) { return s.timeMs < at; }) -
            samples.begin());
    };
    auto bucketAt = [&buckets](int64_t t) {
        return size_t(
            std::lower_bound(buckets.begin(), buckets.end(), t,
                             [](const HistoryBucket& b, int64_t at) { return b.firstMs < at; }) -
            buckets.begin());
    };
    // Identifies the readings in view by their index range rather than by the times. A live view
    // that moves on a second without a reading crossing either edge gives the same key, and the
    // statistics are kept.
    const StatisticsKey key{&history,       history.EntryCount(), buckets.size(), sampleAt(fromMs),
                            sampleAt(toMs), bucketAt(fromMs),     bucketAt(toMs)};
    if (key != statsKey) {
        stats = history.Statistics(fromMs, toMs);
        statsKey = key;
    }
    UpdateStatistics();
    // SessionChanged leaves the controls to this call.
    UpdateControls();
}

// Puts the time labels on the axis. It expects the span to be set already and rebuilds the labels
// only if a time, text or date differs from the last ones, because removing and adding them makes
// the chart lay itself out again.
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
    // Kept for the comparison at the next redraw.
    ticks = std::move(next);
    for (const QString& label : timeAxis->categoriesLabels())
        timeAxis->remove(label);
    // Labels that would repeat get one zero-width space more until they are unique, which looks
    // the same on screen. A date goes on a second line below the time.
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

// Puts the mode names at the corners of their bands. It works from the stored anchors, so it can
// run without a redraw when the plot area moves. Text items are made as needed and kept for later;
// the high Z value puts them in front of the curve.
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
        // Items beyond the present bands are hidden and not deleted; without a plot area there is
        // no place to put one.
        if (i >= bandLabelAnchors.size() || plot.isEmpty()) {
            label->hide();
            continue;
        }
        // The position is worked out through the axes of a series. The setpoint line serves
        // because it exists from construction on and is attached to both.
        const QPointF at = chart->mapToPosition(bandLabelAnchors[i].first, t1Line);
        label->setText(bandLabelAnchors[i].second);
        // A corner outside the plot is pulled back to its left or top edge, so a band that began
        // before the view still shows its name.
        label->setPos(std::max(at.x(), plot.left()) + 4, std::max(at.y(), plot.top()) + 2);
        label->show();
    }
}
