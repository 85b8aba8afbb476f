#pragma once

#include "core/history/live_history.h"
#include "core/history/log_reader.h"
#include "core/history/reading_history.h"
#include "core/history/time_ticks.h"
#include "core/link/protocol.h"
#include "core/link/reading.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/chart/chart_plot_view.h"
#include "gui/chart/chart_viewport.h"
#include "gui/widgets/chart_module.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ChartLegend;
class ColumnBars;
class QAreaSeries;
class QCategoryAxis;
class QChart;
class QComboBox;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QProgressDialog;
class QPushButton;
class QScatterSeries;
class QThread;
class QTimer;
class QValueAxis;

// The Chart window: temperature over time with the setpoints, the band between them in the
// mode's colour, the relay's on periods, gaps where no reading came, and parameter writes. It
// shows either the session it is fed (the live history) or a log file opened in it.
class ChartWindow : public QWidget, public LiveChart {
    Q_OBJECT
public:
    using Span = ChartSpan;

    // Shows `live` when given (recorded before the window was made, drawn from its start, the
    // board's values converted by its owner's model); otherwise a history of its own, for log
    // files, whose model holds no table. What is added to it is drawn.
    explicit ChartWindow(QWidget* parent = nullptr, LiveHistory* live = nullptr);
    ~ChartWindow() override;

    // The history drawn live: feed it (or attach it to a session) to feed the window.
    LiveHistory& Live() const { return *live; }
    // The unit the main window shows; what is drawn is converted.
    void SetFahrenheit(bool on) override;
    bool Fahrenheit() const override { return fahrenheit; }
    QWidget* Window() override { return this; }

    // ---- Log files
    // Starts loading the file on a worker thread with a progress bar the user can cancel;
    // LogLoaded follows. A file that cannot be read, or holds no log line, is reported in an
    // error box and leaves the chart as it was.
    void OpenLog(const QString& path);
    // "Open Log...": asks for a file, then OpenLog.
    void OpenLogClick();
    // As a viewer of log files only (`zavo --chart FILE`): no live history, and the unit is
    // the one most lines of the file use.
    void SetViewerOnly(bool on);
    // Back to the live history after a log was shown.
    void ShowSession();
    bool ShowingLog() const { return showingLog; }
    // Limits of the histories made for log files (tests make them small).
    void SetLogHistoryLimits(size_t fineEntries, size_t buckets);
    // How often a log shown is looked at for lines added (the monitor may still be writing it).
    void SetLogFollowInterval(int ms);
    bool Loading() const { return loader != nullptr; }
    const LogLoadResult& LastLoad() const { return lastLoad; }
    // The log shown: its load, and the lines read since.
    const LogLoadResult& ShownLoad() const { return shownLoad; }

    // ---- View
    void SetSpan(Span span);
    Span CurrentSpan() const { return span; }
    // Follows the newest reading (ends any pan or zoom).
    void Follow();
    bool Following() const { return following; }
    // Shows [fromMs, toMs) and stops following.
    void SetView(int64_t fromMs, int64_t toMs);
    TimeSpan View() const { return shown; }
    // Zooms the time axis by `factor` around `fraction` of the plot's width; pans by pixels.
    // The view keeps within 5 % of its width of the first and last reading.
    void ZoomAt(double factor, double fraction);
    void PanBy(double pixels);
    // Zooms the temperature axis by `factor` around `fraction` of its height (0 bottom).
    void ZoomTemperature(double factor, double fraction);
    // Shows the times and temperatures of a box drawn on the view (view coordinates).
    void ZoomToBox(const QRectF& box);
    // All data, the temperature axis fitted again.
    void FitAll();
    // Recomputes the series now (normally done once per event loop pass after a change).
    void RedrawNow();

    // ---- Export
    // The chart as it is shown, as PNG. False when the file cannot be written.
    bool ExportPng(const QString& path);
    // Every reading of the history shown, in zavo-cli's CSV columns. False with a reason.
    bool ExportCsv(const QString& path, QString* error = nullptr);
    // The statistics of the visible span as a small CSV. False with a reason.
    bool ExportStatistics(const QString& path, QString* error = nullptr);

    // ---- Reading off the chart
    // The figures of what is visible (°C), as the statistics line shows them.
    const SpanStatistics& VisibleStatistics() const { return stats; }
    // The values under the pointer at `x` across the view (its coordinates), as the crosshair
    // label shows them; the label's text follows.
    PointValues ValuesAtX(double x) const;
    QString ValuesText(double x, double y) const;
    // Shows or hides the crosshair label as the pointer moves.
    void ShowValuesAt(std::optional<QPointF> at);

    // ---- For tests and benchmarks
    const ReadingHistory& SessionHistory() const { return live->History(); }
    const ReadingHistory& ShownHistory() const;
    // What the view is drawn from: the log's history, or where the view reaches among its
    // summed-up readings, those lines read again from the file.
    const ReadingHistory& ViewHistory() const;
    QChart* Chart() const { return chart; }
    ChartPlotView* PlotView() const { return view; }
    // Temperature series that hold points, in time order.
    QList<QLineSeries*> TemperatureSeries() const;
    QLineSeries* Setpoint1Series() const { return t1Line; }
    QLineSeries* Setpoint2Series() const { return t2Line; }
    QAreaSeries* RelaySeries() const { return relayArea; }
    QAreaSeries* GapSeries() const { return gapArea; }
    QScatterSeries* WriteSeries() const { return writeMarks; }
    QLabel* StatusLabel() const { return statusLabel; }
    QLabel* StatisticsLabel() const { return statsLabel; }
    QLabel* ValuesLabel() const { return valuesLabel; }
    ChartLegend* Legend() const { return legend; }
    // The min-max envelope, a bar per column (drawn when columns hold several readings).
    const ColumnBars* Envelope() const { return envelope; }
    // Zoomed out, the relay strip is a bar per column as high as its duty cycle (RelaySeries
    // then stays empty).
    bool RelayAsDutyCycle() const { return relayDuty; }
    const ColumnBars* RelayDutyBars() const { return dutyBars; }
    const TimeTicks& Ticks() const { return ticks; }
    // The widget exported as PNG: the plot and its legend.
    QWidget* PlotPanel() const { return plotPanel; }

Q_SIGNALS:
    // A load ended: shown, failed, or cancelled (LastLoad tells which).
    void LogLoaded(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ScheduleRedraw();
    void SessionChanged();
    void FinishLoad(const QString& path, std::shared_ptr<ReadingHistory> history,
                    const LogLoadResult& result);
    void UpdateControls();
    void UpdateStatistics();
    void ApplyPalette();
    void UpdateTimeAxis();
    void PlaceBandLabels();
    // The data's first and last reading time; nullopt when there is none.
    std::optional<TimeSpan> DataSpan() const;
    QAreaSeries* AddArea(const QBrush& brush);
    QLineSeries* NewSegment();
    QString Degrees(double value) const;

    // A log holds temperatures, not ADC values: a window without a session converts nothing.
    ThermistorModel noTable;
    LiveHistory* live;
    std::shared_ptr<ReadingHistory> log;
    bool showingLog = false;
    bool viewerOnly = false;
    QString logPath;
    LogLoadResult lastLoad;
    LogLoadResult shownLoad;
    bool fahrenheit = false;

    Span span = Span::FiveMinutes;
    // Live at first: the view fits what has come, up to the five minutes.
    bool fitFirst = true;
    bool following = true;
    TimeSpan shown;
    // The temperature axis as zoomed by the user; nullopt fits the data.
    std::optional<std::pair<double, double>> temperatureRange;
    bool redrawPending = false;
    TimeTicks ticks;
    SpanStatistics stats;
    // What the statistics were taken of: the history, its size and the readings in view.
    struct StatisticsKey {
        const ReadingHistory* history = nullptr;
        size_t entries = 0, buckets = 0, first = 0, end = 0, firstBucket = 0, endBucket = 0;
        bool operator==(const StatisticsKey&) const = default;
    };
    StatisticsKey statsKey;
    bool relayDuty = false;
    bool curveIsMean = false; // the curve is the columns' mean, over their envelope
    // Where each mode label of the band goes: its band's top-left corner (time, temperature).
    QList<std::pair<QPointF, QString>> bandLabelAnchors;
    QList<QGraphicsSimpleTextItem*> bandLabels;

    QChart* chart;
    ChartPlotView* view;
    QWidget* plotPanel;
    ChartLegend* legend;
    QCategoryAxis* timeAxis;
    QValueAxis* temperatureAxis;
    ColumnBars* envelope;
    ColumnBars* dutyBars;
    QList<QLineSeries*> segments;
    QLineSeries* t1Line;
    QLineSeries* t2Line;
    QAreaSeries* bandOn;
    QAreaSeries* bandOff;
    QAreaSeries* bandHysteresis;
    QAreaSeries* relayArea;
    QAreaSeries* gapArea;
    QScatterSeries* writeMarks;

    QComboBox* spanBox;
    QPushButton* followButton;
    QPushButton* liveButton;
    QPushButton* openButton;
    QPushButton* pngButton;
    QPushButton* csvButton;
    QPushButton* statsButton;
    QLabel* statusLabel;
    QLabel* statsLabel;
    QLabel* valuesLabel;
    // Legend entries, by what they stand for.
    enum LegendEntry {
        TemperatureEntry,
        EnvelopeEntry,
        Setpoint1Entry,
        Setpoint2Entry,
        BandOnEntry,
        BandOffEntry,
        BandHysteresisEntry,
        RelayEntry,
        GapEntry,
        WriteEntry,
        LegendEntries
    };
    int legendIndex[LegendEntries] = {};

    // Reads the lines added to the log shown.
    void FollowLog();
    // Reads the lines around the view again where it lies among the summed-up readings.
    void UpdateDetail();
    // At most this much of a file is read again for a view (about four days at a line a second).
    static constexpr int64_t MostDetailBytes = 24 << 20;
    std::shared_ptr<ReadingHistory> detail;
    const ReadingHistory* detailOf = nullptr; // the log history it was read for
    TimeSpan detailSpan;
    QTimer* logFollower;
    size_t logFineLimit = ReadingHistory::DefaultFineLimit;
    size_t logBucketLimit = ReadingHistory::DefaultBucketLimit;

    // While a log loads: a glance at its whole span, drawn in the meantime, and the view to
    // return to if the load is not shown.
    std::shared_ptr<ReadingHistory> preview;
    TimeSpan viewBeforeLoad;

    QThread* loader = nullptr;
    std::shared_ptr<LogLoadControl> loadControl;
    QProgressDialog* progress = nullptr;
    QTimer* progressTimer;
};

// `zavo --chart FILE`: a Chart window of its own for the log file, shown, deleted when closed;
// the load runs on (a file that cannot be read is reported in an error box over the window).
ChartWindow* ShowLogViewer(const QString& path);
