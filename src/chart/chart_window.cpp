/*
 * Draws temperature over time with setpoints, relay state, gaps and parameter writes, from the
 * live history or from a log file read in a worker thread. Whatever changes the picture calls
 * ScheduleRedraw, which folds requests into one RedrawNow; that settles the time range, has the
 * history reduce its data to the plot's width and refills the series. Wheel and drag reach SetView
 * through ChartPlotView's callbacks and stop the view from following the newest reading until
 * Follow. OpenLog fills a history of its own, which FinishLoad puts on show in the window's
 * thread.
 */
#include "chart/chart_window.h"

#include "link/board_session.h"
#include "link/readings.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QScopeGuard>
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
const QColor EdgeColour(70, 70, 70);

constexpr int64_t SecondMs = 1000;
constexpr int64_t MinuteMs = 60 * SecondMs;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;
// The shortest view holds for a followed view too; the longest limits only a view set by zooming
// or panning, so a followed Span::All can show a longer log whole.
constexpr int64_t ShortestViewMs = 10 * SecondMs;
constexpr int64_t LongestViewMs = 3660 * DayMs;
// Curve pieces beyond this count are drawn joined; the gap shading still shows each gap.
// Each piece is a series of its own, and each series costs paint time however short it is.
constexpr int MaxSegments = 32;
// The limit for each strip, the relay's and the gaps', not for both together.
constexpr size_t MaxStripPieces = 120;

// Zero stands for All, which has no fixed width: RedrawNow uses the extent of the history instead,
// or the shortest view while the history is empty.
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

// For the setpoints, which come in Celsius; the readings are already in the shown unit when
// Decimate returns them.
double InUnit(double celsius, bool fahrenheit) {
    return fahrenheit ? double(CelsiusToFahrenheit(celsius)) : celsius;
}

// Steps of a strip from `bottom` to `top` over each span; together with a flat lower edge at
// `bottom` the area between them is the strip.
QList<QPointF> StripPoints(const std::vector<TimeSpan>& spans, double bottom, double top) {
    QList<QPointF> points;
    points.reserve(qsizetype(spans.size()) * 4);
    for (const TimeSpan& s : spans) {
        // Four corners per span: 1000 to 4000 ms gives (1000, bottom), (1000, top), (4000, top),
        // (4000, bottom). The outline then runs along the bottom to the next span, where the area
        // has no height.
        points << QPointF(double(s.fromMs), bottom) << QPointF(double(s.fromMs), top)
               << QPointF(double(s.toMs), top) << QPointF(double(s.toMs), bottom);
    }
    return points;
}

// Joins spans less than `minGap` apart, doubling it until at most `maxCount` are left. A
// strip of hundreds of separate pieces costs tens of milliseconds to paint, and pieces a few
// pixels apart cannot be told apart anyway: zoomed in, each switching shows again.
std::vector<TimeSpan> Thinned(const std::vector<TimeSpan>& spans, double minGap, size_t maxCount) {
    // Needs spans in time order, a minGap above zero (doubling zero would never end the loop) and
    // a maxCount of at least 1. With 0-50, 120-200 and 400-500 and a minGap of 100, the first two
    // join into 0-200, as 70 < 100, and the gap of 200 stays.
    std::vector<TimeSpan> out = spans;
    while (true) {
        std::vector<TimeSpan> joined;
        for (const TimeSpan& s : out) {
            // The maximum matters when a span lies inside the joined one: its earlier end must not
            // shorten the result.
            if (!joined.empty() && double(s.fromMs - joined.back().toMs) < minGap)
                joined.back().toMs = std::max(joined.back().toMs, s.toMs);
            else
                joined.push_back(s);
        }
        out = std::move(joined);
        if (out.size() <= maxCount)
            return out;
        // Each round starts from the spans already joined, so the count can only fall.
        minGap *= 2;
    }
}

// Refills the two edge lines in place, so the area keeps its axes, its legend entry and its place
// in the drawing order.
void SetArea(QAreaSeries* area, const QList<QPointF>& upper, const QList<QPointF>& lower) {
    area->upperSeries()->replace(upper);
    area->lowerSeries()->replace(lower);
}
} // namespace

// ---- ChartPlotView

ChartPlotView::ChartPlotView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
    // A drag with the left button moves the view here, so it must not also draw a zoom rectangle.
    setRubberBand(QChartView::NoRubberBand);
    setCursor(Qt::OpenHandCursor);
}

void ChartPlotView::wheelEvent(QWheelEvent* event) {
    const QRectF plot = chart()->plotArea();
    // A purely sideways wheel step, a plot not yet laid out (the division below needs a width) or
    // a missing callback leaves the event to the base class.
    if (event->angleDelta().y() == 0 || plot.width() <= 0 || !onZoom) {
        QChartView::wheelEvent(event);
        return;
    }
    // The pointer's place in the plot from 0 at the left to 1 at the right: at x = 250 in a plot
    // that starts at 50 and is 800 wide it is 0.25. Over the axis labels it is held at the nearer
    // edge.
    const double fraction =
        std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0);
    // The factors are reciprocal (0.8 x 1.25 = 1), so one step in and one step out give the same
    // width again, unless a limit of the view came between.
    onZoom(event->angleDelta().y() > 0 ? 0.8 : 1.25, fraction);
    event->accept();
}

void ChartPlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    dragging = true;
    lastX = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void ChartPlotView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging) {
        QChartView::mouseMoveEvent(event);
        return;
    }
    const double x = event->position().x();
    // A purely vertical move is not passed on, since even a pan by zero would stop the following.
    if (x != lastX && onPan)
        onPan(x - lastX);
    // Pans go by the step since the last event: the view has already moved by the earlier steps,
    // so the distance from the press would count them twice.
    lastX = x;
    event->accept();
}

void ChartPlotView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it.
    if (!dragging || event->button() != Qt::LeftButton) {
        QChartView::mouseReleaseEvent(event);
        return;
    }
    dragging = false;
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

// ---- ChartWindow

ChartWindow::ChartWindow(QWidget* parent, LiveHistory* given)
    : QWidget(parent, Qt::Window), live(given ? given : new LiveHistory(this)) {
    setObjectName(QStringLiteral("ChartWindow"));
    setWindowTitle(QStringLiteral("Chart"));
    resize(900, 560);

    chart = new QChart();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    timeAxis = new QDateTimeAxis(chart);
    temperatureAxis = new QValueAxis(chart);
    temperatureAxis->setLabelFormat(QStringLiteral("%.1f"));
    // Both axes join the chart before the first series, because a series can be attached only to
    // an axis of its own chart.
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(temperatureAxis, Qt::AlignLeft);

    // Added from the back to the front: shading first, the curve and markers on top.
    gapArea = AddArea(QStringLiteral("No reading"), QColor(120, 120, 120, 170));
    QColor on = OnColour, off = OffColour;
    on.setAlpha(45);
    off.setAlpha(45);
    bandOn = AddArea(QStringLiteral("Band: relay ON"), on);
    bandOff = AddArea(QStringLiteral("Band: relay OFF"), off);
    bandHysteresis =
        AddArea(QStringLiteral("Hysteresis band"), QBrush(QColor(120, 120, 120), Qt::BDiagPattern));
    QColor relay = OnColour;
    relay.setAlpha(150);
    relayArea = AddArea(QStringLiteral("Relay ON"), relay);

    auto setpointLine = [this](const QString& name, Qt::PenStyle style) {
        auto* line = new QLineSeries(chart);
        line->setName(name);
        line->setPen(QPen(EdgeColour, 1.5, style));
        chart->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(temperatureAxis);
        return line;
    };
    t1Line = setpointLine(QStringLiteral("Setpoint 1"), Qt::DashLine);
    t2Line = setpointLine(QStringLiteral("Setpoint 2"), Qt::DashDotLine);

    writeMarks = new QScatterSeries(chart);
    writeMarks->setName(QStringLiteral("Parameter write"));
    writeMarks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    writeMarks->setMarkerSize(11);
    writeMarks->setColor(QColor(230, 140, 0));
    writeMarks->setBorderColor(QColor(120, 70, 0));
    chart->addSeries(writeMarks);
    writeMarks->attachAxis(timeAxis);
    writeMarks->attachAxis(temperatureAxis);
    // The first piece of the curve is made here, so `segments` is never empty: RedrawNow relies on
    // front(), and this piece's legend entry names the whole curve.
    NewSegment()->setName(QStringLiteral("Temperature"));

    view = new ChartPlotView(chart, this);
    view->onZoom = [this](double factor, double fraction) {
        ZoomAt(factor, fraction);
    };
    view->onPan = [this](double pixels) {
        PanBy(pixels);
    };

    spanBox = new QComboBox(this);
    spanBox->setObjectName(QStringLiteral("SpanBox"));
    // The entries must stand in the order of Span's values: the index is cast to Span and back.
    spanBox->addItems({QStringLiteral("5 minutes"), QStringLiteral("1 hour"),
                       QStringLiteral("24 hours"), QStringLiteral("All")});
    spanBox->setCurrentIndex(int(span));
    // activated comes only from the user's choice, so the setCurrentIndex calls in SetSpan and
    // FinishLoad do not come back here.
    connect(spanBox, &QComboBox::activated, this, [this](int index) { SetSpan(Span(index)); });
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
        // An empty path means that the dialog was cancelled, which is no error.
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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(view, 1);

    // The loading thread touches no widget: it counts bytes in the shared control, and this timer
    // carries the count to the dialog from the window's thread.
    progressTimer = new QTimer(this);
    progressTimer->setInterval(50);
    connect(progressTimer, &QTimer::timeout, this, [this] {
        if (!progress || !loadControl)
            return;
        // At least 1, so an empty file or a total not yet known does not divide by zero. The
        // dialog runs from 0 to 1000: 25 of 100 bytes show as 250.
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
    SetFahrenheit(false);
    UpdateControls();
}

ChartWindow::~ChartWindow() {
    // A running thread must not be destroyed, so it is asked to stop and waited for. The handler
    // of its finished signal will not run for a window that is going away, hence the delete by
    // hand.
    if (loader) {
        loadControl->cancel = true;
        loader->wait();
        delete loader;
    }
}

ChartWindow* ShowLogViewer(const QString& path) {
    auto* window = new ChartWindow();
    // The window deletes itself when closed, so the returned pointer holds only until then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->SetViewerOnly(true);
    window->show();
    window->OpenLog(path);
    return window;
}

QAreaSeries* ChartWindow::AddArea(const QString& name, const QBrush& brush) {
    // QAreaSeries does not own its edge lines, so the chart is made their parent. They are not
    // added as series of their own and get no legend entry.
    auto* area = new QAreaSeries(new QLineSeries(chart), new QLineSeries(chart));
    area->setName(name);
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
    line->setPen(QPen(QColor(20, 20, 20), 1));
    // Must come before the axes are attached and before the legend is asked for this line's
    // marker, which exists only from here on.
    chart->addSeries(line);
    line->attachAxis(timeAxis);
    line->attachAxis(temperatureAxis);
    // One legend entry stands for the whole curve.
    if (!segments.isEmpty())
        for (QLegendMarker* marker : chart->legend()->markers(line))
            marker->setVisible(false);
    segments.append(line);
    return line;
}

// The reference to a log holds only until the next load replaces it, so callers fetch it anew for
// each use.
const ReadingHistory& ChartWindow::ShownHistory() const {
    return showingLog && log ? *log : live->History();
}

// Pieces that a redraw no longer needs stay in `segments`, emptied for later use, and are left out
// here.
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

// This and the Add calls below feed the live history even while a log is on show, so ShowSession
// can draw what came meanwhile.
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

// Changes the display only: the histories stay as they are, and the flag is handed on at each
// redraw and CSV export.
void ChartWindow::SetFahrenheit(bool on) {
    fahrenheit = on;
    temperatureAxis->setTitleText(on ? QStringLiteral("°F") : QStringLiteral("°C"));
    ScheduleRedraw();
}

// ---- Log files

void ChartWindow::SetViewerOnly(bool on) {
    // Besides hiding the Live button, this stops the clock's redraws and lets FinishLoad take the
    // unit from the log.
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
    // The thread and the finished handler share these objects, so they outlive whichever lets go
    // first. The log on show stays untouched while the new one is read.
    auto history = std::make_shared<ReadingHistory>();
    auto result = std::make_shared<LogLoadResult>();
    loadControl = std::make_shared<LogLoadControl>();
    const QLocale locale;
    // A copy for the thread and the Cancel handler, which keeps their control alive independently
    // of the member.
    std::shared_ptr<LogLoadControl> control = loadControl;
    loader = QThread::create([path, history, result, control, locale] {
        *result = LoadLogFile(path, *history, control.get(), locale);
    });
    // The window as context brings the handler into the window's thread, where widgets may be
    // touched.
    connect(loader, &QThread::finished, this, [this, path, history, result] {
        loader->deleteLater();
        // Cleared before FinishLoad, whose UpdateControls would otherwise still show "Loading..."
        // and keep Open Log disabled.
        loader = nullptr;
        progressTimer->stop();
        if (progress) {
            progress->deleteLater();
            progress = nullptr;
        }
        FinishLoad(path, history, *result);
    });

    progress = new QProgressDialog(QStringLiteral("Reading ") + QFileInfo(path).fileName() +
                                       QStringLiteral("..."),
                                   QStringLiteral("Cancel"), 0, 1000, this);
    progress->setWindowTitle(QStringLiteral("Open Log"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(400);
    // Otherwise the dialog would reset and hide itself when the bar reaches 1000, although the
    // thread may still be at work; the finished handler removes it.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    // Only a request: the thread ends by itself, and the finished handler clears up as after a
    // full load.
    connect(progress, &QProgressDialog::canceled, this, [control] { control->cancel = true; });
    progress->setValue(0);
    progressTimer->start();
    UpdateControls();
    // Started last, so even a very short load finds its handler, dialog and timer in place.
    loader->start();
}

void ChartWindow::FinishLoad(const QString& path, std::shared_ptr<ReadingHistory> history,
                             const LogLoadResult& result) {
    lastLoad = result;
    const QString name = QDir::toNativeSeparators(path);
    // An error is reported here only when nothing was read. Otherwise the later cases decide: a
    // cancelled load leaves the former picture, and one with readings is drawn.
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
        logPath = path;
        showingLog = true;
        // A viewer has no board whose unit it should keep, so it takes the one most of the log
        // uses.
        if (viewerOnly)
            SetFahrenheit(result.MostlyFahrenheit());
        // A new log is shown whole, whatever span was chosen before.
        span = Span::All;
        spanBox->setCurrentIndex(int(span));
        following = true;
        setWindowTitle(QStringLiteral("Chart - ") + QFileInfo(path).fileName());
        ScheduleRedraw();
    }
    UpdateControls();
    // Sent after every outcome, also a failed or cancelled load, so a receiver must not take it as
    // success.
    Q_EMIT LogLoaded(path);
}

void ChartWindow::ShowSession() {
    // The log stays in memory but off show. The span is left as it is, which after a load is All
    // until the user picks another.
    showingLog = false;
    setWindowTitle(QStringLiteral("Chart"));
    following = true;
    UpdateControls();
    ScheduleRedraw();
}

// Runs at the end of every redraw, so it must not ask for one itself.
void ChartWindow::UpdateControls() {
    followButton->setEnabled(!following);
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
        if (lastLoad.skipped > 0)
            text += QStringLiteral(", ") + locale.toString(lastLoad.skipped) +
                    QStringLiteral(" skipped");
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
    spanBox->setCurrentIndex(int(span));
    // Choosing a span also goes back to the newest readings, even if the view had been moved by
    // hand.
    Follow();
}

void ChartWindow::Follow() {
    following = true;
    UpdateControls();
    ScheduleRedraw();
}

void ChartWindow::SetView(int64_t fromMs, int64_t toMs) {
    // A width outside the limits is corrected around the middle: 0 to 4000 ms becomes -3000 to
    // 7000, the shortest view of 10 seconds.
    const int64_t width = std::clamp(toMs - fromMs, ShortestViewMs, LongestViewMs);
    const int64_t middle = fromMs + (toMs - fromMs) / 2;
    shown = {middle - width / 2, middle - width / 2 + width};
    // A view set by hand must stop the following, or the next redraw would move it back to the
    // newest reading.
    if (following) {
        following = false;
        UpdateControls();
    }
    ScheduleRedraw();
}

void ChartWindow::ZoomAt(double factor, double fraction) {
    const double width = double(shown.toMs - shown.fromMs);
    // The time under the pointer stays in place: in a view from 0 to 100000 ms, factor 0.8 at
    // fraction 0.25 keeps 25000 fixed and gives 5000 to 85000.
    const double anchor = double(shown.fromMs) + fraction * width;
    const double newWidth =
        std::clamp(width * factor, double(ShortestViewMs), double(LongestViewMs));
    const auto from = int64_t(std::llround(anchor - fraction * newWidth));
    SetView(from, from + int64_t(newWidth));
}

void ChartWindow::PanBy(double pixels) {
    const double plotWidth = std::max(1.0, chart->plotArea().width());
    // Dragging to the right brings earlier readings in, hence the minus: 100 pixels in a plot 800
    // wide showing one hour move the view back by 450000 ms, seven and a half minutes.
    const auto shift =
        int64_t(std::llround(-pixels * double(shown.toMs - shown.fromMs) / plotWidth));
    SetView(shown.fromMs + shift, shown.toMs + shift);
}

void ChartWindow::ScheduleRedraw() {
    // A hidden window draws nothing; showing it draws what has come meanwhile.
    const bool posted = redrawPending && isVisible();
    // While hidden, the request is only noted and no timer is posted; showEvent picks it up.
    redrawPending = true;
    if (posted || !isVisible())
        return;
    // Runs once the current event is done, so several changes cost one redraw. The flag is tested
    // again because ExportPng may have drawn in between.
    QTimer::singleShot(0, this, [this] {
        if (redrawPending)
            RedrawNow();
    });
}

void ChartWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A request noted while hidden has no timer behind it; left set, the flag would make
    // ScheduleRedraw believe that one is on its way.
    redrawPending = false;
    ScheduleRedraw();
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The plot's width decides how many columns the history is reduced to, so stretching the old
    // points is not enough.
    ScheduleRedraw();
}

void ChartWindow::RedrawNow() {
    redrawPending = false;
    const ReadingHistory& history = ShownHistory();
    const std::optional<TimeSpan> extent = history.Extent();
    if (following) {
        // The newest entry inside the view; live, the view runs with the clock, so the time
        // since the last reading shows.
        int64_t end = extent ? extent->toMs + 1 : QDateTime::currentMSecsSinceEpoch();
        // The later of clock and newest entry, so an entry stamped ahead of the clock is still in
        // view.
        if (!showingLog)
            end = std::max<int64_t>(end, QDateTime::currentMSecsSinceEpoch());
        const int64_t width = span == Span::All && extent
                                  ? std::max(extent->toMs - extent->fromMs, ShortestViewMs)
                                  : std::max(SpanMs(span), ShortestViewMs);
        shown = {end - width, end};
        // A log of 100 minutes gets 2 more on the right: 6000000 / 50 = 120000 ms.
        if (span == Span::All && extent) {
            // A little room on the right, so the newest reading is not on the frame.
            shown.toMs += width / 50;
        }
    }
    const int64_t fromMs = shown.fromMs, toMs = shown.toMs;
    int columns = int(chart->plotArea().width());
    // Before the first layout the plot has no useful width, so it is estimated from the view less
    // room for the axis. At least 10 columns keep the division for pixelMs sound.
    if (columns < 10)
        columns = std::max(10, view->width() - 80);

    const DecimatedHistory d = history.Decimate(fromMs, toMs, columns, fahrenheit);
    const std::vector<SetpointChange> changes = history.SetpointsIn(fromMs, toMs);

    // The temperature range: the readings and setpoints in view, with room below for the
    // relay strip so it never hides the curve.
    double low = d.low.value_or(std::nan(""));
    double high = d.high.value_or(std::nan(""));
    // NaN stands for "no value yet" in low and high, and an unknown setpoint that is NaN does not
    // touch the range.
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
    // With neither reading nor setpoint in view the axis still needs a range: 15 to 30 °C, or 59
    // to 86 °F.
    if (std::isnan(low)) {
        low = InUnit(15, fahrenheit);
        high = InUnit(30, fahrenheit);
    }
    // At least two degrees, so a steady temperature is not blown up into noise: 25.0 to 25.2
    // becomes 24.1 to 26.1.
    if (high - low < 2) {
        const double middle = (high + low) / 2;
        low = middle - 1;
        high = middle + 1;
    }
    const double range = high - low;
    // Readings from 20 to 30 give an axis from 18.4 to 31.4. The relay strip then ends at 19.31,
    // below the curve, and the write marks stand at 30.49, above it.
    temperatureAxis->setRange(low - range * 0.16, high + range * 0.14);
    temperatureAxis->applyNiceNumbers();
    // Read back, because applyNiceNumbers may have moved both ends; the strips and marks must fit
    // the axis as it is.
    const double axisLow = temperatureAxis->min();
    const double axisHigh = temperatureAxis->max();
    const double stripTop = axisLow + (axisHigh - axisLow) * 0.07;

    // Smoothing pays where the curve is smooth: zoomed out it is a bar of minimum-maximum strokes
    // per column, which antialiasing only blurs at several times the cost of painting it.
    view->setRenderHint(QPainter::Antialiasing, d.PointCount() <= size_t(columns));

    // The curve, in at most MaxSegments pieces.
    int needed = int(std::min<size_t>(d.segments.size(), MaxSegments));
    // Pieces are added as needed and never removed; those left over are emptied below.
    while (segments.size() < needed)
        NewSegment();
    for (int i = 0; i < segments.size(); ++i) {
        if (i >= needed) {
            if (segments[i]->count() > 0)
                segments[i]->clear();
            continue;
        }
        QList<QPointF> points(d.segments[size_t(i)].begin(), d.segments[size_t(i)].end());
        // The last piece takes all that is left: of 40 segments, pieces 0 to 30 hold one each and
        // piece 31 holds the other nine, joined.
        if (i == needed - 1)
            for (size_t rest = size_t(needed); rest < d.segments.size(); ++rest)
                points.append(QList<QPointF>(d.segments[rest].begin(), d.segments[rest].end()));
        segments[i]->replace(points);
    }

    // Setpoints as they were at each time; the band in the colour of the mode.
    QList<QPointF> t1Points, t2Points, bandUpper[3], bandLower[3];
    for (size_t i = 0; i < changes.size(); ++i) {
        const SetpointChange& c = changes[i];
        // The first change may be older than the view, being the setting still in force at its
        // start, so it is drawn from the left edge. Each setting lasts until the next change, the
        // last one to the right edge.
        const double x0 = double(std::max(c.timeMs, fromMs));
        const double x1 = double(i + 1 < changes.size() ? changes[i + 1].timeMs : toMs);
        const double t1 = InUnit(c.t1Celsius, fahrenheit);
        const double t2 = InUnit(c.t2Celsius, fahrenheit);
        if (!std::isnan(t1))
            t1Points << QPointF(x0, t1) << QPointF(x1, t1);
        if (!std::isnan(t2))
            t2Points << QPointF(x0, t2) << QPointF(x1, t2);
        int band = -1;
        switch (c.mode) {
        case 0: // Range (ON): on between the setpoints
            band = 0;
            break;
        case 4: // Range (OFF): off between them
            band = 1;
            break;
        case 1: // Heating and cooling: the hysteresis between them
        case 2:
            band = 2;
            break;
        default: // Manual: the setpoints do not act
            break;
        }
        // Without both setpoints there is no band, but a single known one has its line above.
        if (band < 0 || std::isnan(t1) || std::isnan(t2))
            continue;
        // Either setpoint may be the higher one.
        const double a = std::min(t1, t2), b = std::max(t1, t2);
        // Upper and lower edge meet at both ends of a piece, so between two pieces of the same
        // mode the area has no height and one series serves them all.
        bandUpper[band] << QPointF(x0, a) << QPointF(x0, b) << QPointF(x1, b) << QPointF(x1, a);
        bandLower[band] << QPointF(x0, a) << QPointF(x0, a) << QPointF(x1, a) << QPointF(x1, a);
    }
    t1Line->replace(t1Points);
    t2Line->replace(t2Points);
    QAreaSeries* bands[3] = {bandOn, bandOff, bandHysteresis};
    for (int i = 0; i < 3; ++i)
        SetArea(bands[i], bandUpper[i], bandLower[i]);

    const QList<QPointF> edge = {QPointF(double(fromMs), axisLow), QPointF(double(toMs), axisLow)};
    // One hour over 900 columns is 4000 ms per pixel, so strip pieces less than 12 seconds apart
    // are drawn as one.
    const double pixelMs = double(toMs - fromMs) / columns;
    SetArea(relayArea,
            StripPoints(Thinned(d.relayOn, 3 * pixelMs, MaxStripPieces), axisLow, stripTop), edge);
    // Gaps as a lane along the top: full-height shading costs paint time in proportion to its
    // height for every gap, and the breaks in the curve already show where they are.
    const double laneTop = axisHigh;
    const double laneBottom = axisHigh - (axisHigh - axisLow) * 0.04;
    SetArea(gapArea, StripPoints(Thinned(d.gaps, 3 * pixelMs, MaxStripPieces), laneBottom, laneTop),
            {QPointF(double(fromMs), laneBottom), QPointF(double(toMs), laneBottom)});

    QList<QPointF> marks;
    // Just below the gap lane, which takes the top 4 per cent.
    const double markLevel = axisHigh - (axisHigh - axisLow) * 0.07;
    for (int64_t t : history.WritesIn(fromMs, toMs))
        marks << QPointF(double(t), markLevel);
    writeMarks->replace(marks);

    // Legend entries only for what is drawn.
    auto showMarker = [this](QAbstractSeries* series, bool visible) {
        // Only on a change: each change lays the legend out anew.
        for (QLegendMarker* marker : chart->legend()->markers(series))
            if (marker->isVisible() != visible)
                marker->setVisible(visible);
    };
    showMarker(segments.front(), true);
    showMarker(t1Line, !t1Points.isEmpty());
    showMarker(t2Line, !t2Points.isEmpty());
    for (int i = 0; i < 3; ++i)
        showMarker(bands[i], !bandUpper[i].isEmpty());
    showMarker(relayArea, !d.relayOn.empty());
    showMarker(gapArea, !d.gaps.empty());
    showMarker(writeMarks, !marks.isEmpty());

    const int64_t width = toMs - fromMs;
    // Up to two hours seconds are shown, up to two days the time alone; beyond that a time without
    // its date would be ambiguous.
    timeAxis->setFormat(width <= 2 * HourMs  ? QStringLiteral("HH:mm:ss")
                        : width <= 2 * DayMs ? QStringLiteral("HH:mm")
                                             : QStringLiteral("dd MMM HH:mm"));
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs),
                       QDateTime::fromMSecsSinceEpoch(toMs));
    // Brings the reading count up to date, which SessionChanged leaves to the redraw.
    UpdateControls();
}

// ---- Export

bool ChartWindow::ExportPng(const QString& path) {
    // A pending redraw, such as one put off while the window was hidden, is done first, or the
    // picture would show old data.
    if (redrawPending)
        RedrawNow();
    return view->grab().save(path, "PNG");
}

bool ChartWindow::ExportCsv(const QString& path, QString* error) {
    const ReadingHistory& history = ShownHistory();
    // A week of readings takes a few seconds to write.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set before the first return, so the cursor is restored on the failure paths too.
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QString port = showingLog ? QString() : live->PortName();
    QByteArray block = CsvHeader().toUtf8() + '\n';
    // The whole history is written, not just the part in view.
    for (size_t i = 0; i < history.Size(); ++i) {
        block += history.CsvRow(i, port, fahrenheit).toUtf8() + '\n';
        // Written in blocks of about 1 MiB, so the text of a long history is never in memory as a
        // whole.
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    // Also reports a failed write from above: QSaveFile remembers it and commit then returns
    // false.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
