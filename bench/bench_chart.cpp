// Chart figures, offscreen: a redraw of the Chart window over a week of readings (one a
// second), the decimation alone, the history's memory, and loading a week's log file.
// Measurement only: it fails on nothing but a run that cannot take its figures.
//
//   bench_chart [--runs N]     N timed repetitions of each figure (default 21), medians
#include "bench_figures.h"
#include "core/history/log_reader.h"
#include "core/history/reading_history.h"
#include "core/link/readings.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/chart/chart_window.h"

#include <QAbstractSeries>
#include <QApplication>
#include <QChart>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace figures;

// 604800 seconds, which is also the number of steps in the simulated week, timeouts included.
constexpr int WeekSeconds = 7 * 24 * 3600;
// Both goals are only printed in the table's last column. Nothing compares a figure with them, so
// a missed goal does not change the exit code.
constexpr double RedrawGoalMs = 16.0;
constexpr double LoadGoalMs = 2000.0;

// Counts only the time the calling thread spends running, so waiting for a core and the work of
// other threads stay out of it.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timing {
    double cpu = 0;  // median thread CPU time, ms
    double wall = 0; // median wall time, ms
};

// Runs the same callable `runs` times on the calling thread. The CPU and wall medians are taken
// separately, so the two numbers may come from different repetitions. State left behind by one
// call is still there for the next, so a callable has to be repeatable.
template <class F> Timing MedianMs(int runs, F&& run) {
    std::vector<double> cpu, wall;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const double startCpu = ThreadCpuMs();
        run();
        cpu.push_back(ThreadCpuMs() - startCpu);
        wall.push_back(Ms(Clock::now() - start));
    }
    return {Median(cpu), Median(wall)};
}

std::string Figure(const Timing& t, int decimals = 1) {
    return Fixed(t.cpu, decimals) + " ms (wall " + Fixed(t.wall, decimals) + " ms)";
}

long long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line has the form "VmRSS:   123456 kB". Dropping the six characters of the label,
    // trimming and taking the first field leaves 123456. Text that is not a number gives 0, while
    // -1 means the file or the line was not there.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A heating loop as the simulated board runs it: the reading drifts toward a hot target while
// the relay is on and back toward the room while it is off, switching at the two setpoints;
// a timeout every two hours and a parameter write every day.
struct Step {
    int second;
    int adc; // 0: a timeout
    bool relay;
};

std::vector<Step> HeatingWeek() {
    std::vector<Step> steps;
    steps.reserve(WeekSeconds);
    double adc = 420;
    bool relay = true;
    for (int t = 0; t < WeekSeconds; ++t) {
        // Each second closes 1/300 of the gap to the target. From 420 with the relay on, the first
        // step adds (900 - 420) / 300 = 1.6 and gives 421.6. Keeping `adc` a double matters,
        // because steps this small would be lost or distorted if it were rounded every second.
        adc += ((relay ? 900.0 : 300.0) - adc) / 300.0;
        if (relay && adc >= 511)
            relay = false;
        else if (!relay && adc <= 455)
            relay = true;
        // The first timeout falls at second 3600 and there are 84 in the week. Only the recorded
        // value becomes 0. The loop itself carries on, so the reading after a timeout continues
        // the curve. A real reading stays between 420 and about 512, so it cannot be mistaken for
        // the 0 marker.
        steps.push_back({t, t % 7200 == 3600 ? 0 : int(adc), relay});
    }
    return steps;
}

// Writes a Markdown table row. The header and the "---" row in main go through it as well, so all
// rows keep the same three columns.
void Row(const std::string& figure, const std::string& measured, const std::string& goal = {}) {
    std::cout << "| " << figure << " | " << measured << " | " << goal << " |\n";
}
} // namespace

int main(int argc, char** argv) {
    int runs = 21;
    // Stops one short of the last argument, so a value always follows the option. Text that does
    // not start with a number leaves `runs` at its default.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--runs")
            std::from_chars(argv[i + 1], argv[i + 1] + strlen(argv[i + 1]), runs);
    // Must come before the QApplication is made, since that is when Qt picks its platform plugin.
    // A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QTemporaryDir folder;
    ThermistorModel model;
    // The folder is new, so the model is loaded with no table file there beforehand. The validity
    // check comes first, so no path is built in a folder that could not be made.
    if (!folder.isValid() ||
        !model.LoadThermistorTable(
            QFile::encodeName(folder.filePath("thermistor.txt")).toStdString())) {
        std::cerr << "bench_chart: no thermistor table\n";
        return 1;
    }

    const std::vector<Step> week = HeatingWeek();
    // The week ends now: the live chart's view runs with the clock, and a week that ended
    // long ago would leave every live view but "All" empty.
    const QDateTime start =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - WeekSeconds);
    const int64_t startMs = start.toMSecsSinceEpoch();

    // ---- The live history in the window
    LiveHistory live(model);
    ChartWindow window(nullptr, &live);
    window.resize(1280, 720);
    window.show();
    // The plot's width and the paint times are taken from this window, so it has to be on show
    // before anything is measured.
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "bench_chart: the window is not shown\n";
        return 1;
    }
    const long long rssBefore = ResidentKiB();
    // The setpoints 455 and 511 are the same two values at which HeatingWeek switches the relay.
    window.Live().AddRecord(start, ParameterRecord{455, 511, 50, 1});
    for (const Step& s : week) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(startMs + int64_t(s.second) * 1000);
        if (s.adc == 0)
            window.Live().AddFailure(at, LinkCondition::Timeout);
        else
            window.Live().AddStatus(
                at, StatusReply{uint16_t(s.adc), uint8_t(0x30 | (s.relay ? 1 : 0))});
        // True halfway through each of the seven days, never on a timeout second. The day number
        // picks the upper setpoint: day 0 writes 520, day 1 writes 511, and so on, so each write
        // differs from the value before it. The simulated relay still switches at 511 throughout.
        if (s.second % 86400 == 43200) {
            window.Live().MarkWrite(at);
            window.Live().AddRecord(
                at, ParameterRecord{455, uint16_t(s.second / 86400 % 2 ? 511 : 520), 50, 1});
        }
    }
    // Handles what the additions have queued before memory is read again, so that work counts in
    // the growth.
    QCoreApplication::processEvents();
    const long long rssAfter = ResidentKiB();
    const ReadingHistory& history = window.SessionHistory();
    // The same column count is used for the decimation and summary figures, so they are timed at
    // the width of the real plot.
    const int columns = int(window.Chart()->plotArea().width());

    // Dereferenced without a check because the loop above has just filled the history.
    const TimeSpan all = *history.Extent();
    const Timing decimate =
        MedianMs(runs, [&] { (void)history.Decimate(all.fromMs, all.toMs, columns, false); });
    const Timing summary =
        MedianMs(runs, [&] { (void)history.Columns(all.fromMs, all.toMs, columns); });
    const Timing statistics =
        MedianMs(runs, [&] { (void)history.Statistics(all.fromMs, all.toMs); });

    auto paint = [&] {
        // repaint() paints before it returns. update() would only queue the paint, and the timing
        // would miss it.
        window.PlotView()->viewport()->repaint();
    };
    auto redraw = [&](ChartWindow::Span span) {
        // The span is changed outside the timed part, so the figure covers only the repeated
        // redraw and paint.
        window.SetSpan(span);
        return MedianMs(runs, [&] {
            window.RedrawNow();
            paint();
        });
    };
    const Timing redrawAll = redraw(ChartWindow::Span::All);
    // The two halves: the series computed and handed to the chart; the chart painted.
    const Timing seriesAll = MedianMs(runs, [&] { window.RedrawNow(); });
    const Timing paintAll = MedianMs(runs, paint);
    const Timing redrawDay = redraw(ChartWindow::Span::OneDay);
    const Timing redrawHour = redraw(ChartWindow::Span::OneHour);
    // An optional breakdown of the paint time: each series is shown alone and timed, then all
    // together without antialiasing. It runs after the chart redraw figures are taken, and prints
    // to stderr to keep the table on stdout intact.
    if (qEnvironmentVariableIsSet("ZAVO_BENCH_EXPERIMENT")) {
        window.SetSpan(qEnvironmentVariableIsSet("ZAVO_BENCH_DAY") ? ChartWindow::Span::OneDay
                                                                   : ChartWindow::Span::All);
        window.RedrawNow();
        const auto series = window.Chart()->series();
        for (QAbstractSeries* s : series) {
            for (QAbstractSeries* other : series)
                other->setVisible(other == s);
            std::cerr << s->name().toStdString() << ": " << Figure(MedianMs(runs, paint)) << "\n";
        }
        for (QAbstractSeries* s : series)
            s->setVisible(true);
        window.PlotView()->setRenderHint(QPainter::Antialiasing, false);
        std::cerr << "no antialiasing: " << Figure(MedianMs(runs, paint)) << "\n";
        window.PlotView()->setRenderHint(QPainter::Antialiasing, true);
    }

    // ---- A week's log, with setpoints, as the window writes it at one line a second
    const QString logPath = folder.filePath(QStringLiteral("week.log"));
    {
        // The enclosing block closes the file at its end, so everything is on disk before its size
        // is read and it is loaded.
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly)) {
            std::cerr << "bench_chart: cannot write the log\n";
            return 1;
        }
        QByteArray block;
        for (const Step& s : week) {
            const QDateTime at = start.addSecs(s.second);
            block += at.toString(QStringLiteral("dd/MM/yyyy;HH:mm:ss;")).toLatin1();
            // A timeout line has the single field "Timeout" where a reading has two, the value and
            // "deg C". The setpoint and relay fields follow in both cases.
            if (s.adc == 0)
                block += "Timeout";
            else
                block += OneDecimalAscii(*ReadingCelsius(model, s.adc)) + ";deg C";
            block += s.relay ? ";20.0;25.0;Setpoint (Heating);Relay ON\r\n"
                             : ";20.0;25.0;Setpoint (Heating);Relay OFF\r\n";
            // Text is gathered into blocks of about 1 MiB to avoid a write for every line. The
            // last, partly filled block is written after the loop.
            if (block.size() > (1 << 20)) {
                log.write(block);
                block.clear();
            }
        }
        log.write(block);
    }
    const double logMiB = double(QFile(logPath).size()) / (1024 * 1024);
    ReadingHistory loaded;
    LogLoadResult result;
    // Loading is slow, so it gets a quarter of the repetitions but at least three: 5 for the
    // default 21. `result` keeps the outcome of the last load for the table.
    const Timing load =
        MedianMs(std::max(3, runs / 4), [&] { result = LoadLogFile(logPath, loaded); });

    // In the window: from Open Log to the chart redrawn, the worker thread included.
    double openToShown = 0;
    {
        bool ended = false;
        // Connected before OpenLog so that the signal cannot be missed.
        QObject::connect(&window, &ChartWindow::LogLoaded, [&ended] { ended = true; });
        const Clock::time_point t0 = Clock::now();
        window.OpenLog(logPath);
        // Waiting this way keeps the event loop running, which the result from the worker thread
        // needs to arrive. It looks only about every 10 ms, so the wall time can be that much too
        // long. After a minute the run goes on with a message.
        if (!QTest::qWaitFor([&ended] { return ended; }, 60000))
            std::cerr << "bench_chart: the log did not load in a minute\n";
        window.RedrawNow();
        window.PlotView()->viewport()->repaint();
        openToShown = Ms(Clock::now() - t0);
    }

    std::cout << "\nChart figures: medians of " << runs
              << " runs, the GUI thread's CPU time (wall time beside it); a plot " << columns
              << " pixels wide; a week at one reading a second: " << history.Size()
              << " readings\n\n";
    Row("Figure", "Measured", "Goal");
    Row("---", "---", "---");
    Row("Chart redraw, a week of readings, span All (series and paint)", Figure(redrawAll),
        "under " + Fixed(RedrawGoalMs, 0) + " ms");
    Row("... of which series / paint",
        Fixed(seriesAll.cpu) + " ms / " + Fixed(paintAll.cpu) + " ms");
    Row("Chart redraw, span 24 hours / 1 hour",
        Fixed(redrawDay.cpu) + " ms / " + Fixed(redrawHour.cpu) + " ms");
    Row("Decimation alone, a week into the plot's columns", Figure(decimate, 2));
    Row("Column summaries (envelope, mean, relay duty), a week", Figure(summary, 2));
    Row("Statistics of the visible span, a week", Figure(statistics, 2));
    Row("History storage for the week",
        Fixed(double(history.MemoryBytes()) / (1024 * 1024)) + " MiB (resident growth " +
            Fixed(double(rssAfter - rssBefore) / 1024) + " MiB)",
        "under 50 MB");
    Row("Load a week's log (" + Fixed(logMiB) + " MiB, " + std::to_string(result.readings) +
            " lines)",
        Figure(load, 0), "under " + Fixed(LoadGoalMs, 0) + " ms");
    Row("Open Log to chart shown, the same file, in the window (wall)",
        Fixed(openToShown, 0) + " ms");
    return 0;
}
