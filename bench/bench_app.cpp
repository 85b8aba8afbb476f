// Whole-program figures in one offscreen run: start-up to the main window shown, resident
// memory after start-up and after hours of frames, the poll cycle against the simulated
// board, and the GUI thread's CPU while connected. Measurement only: it fails on nothing but
// a run that cannot take its figures.
//
//   bench_app [--startup-runs N] [--zavo PATH]
//       all figures; N further fresh processes for start-up (7); with PATH, the zavo program
//       itself is timed from exec to its start-up writing the R/T file, and so is this one
//   bench_app --startup-only [--given-home]
//       start-up alone, one line for the parent run to read; in ZAVO_HOME when given
//   bench_app --connected-only
//       the figures while connected alone (poll cycle, GUI thread, CPU)
#include "app/application.h"
#include "bench_figures.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "gui/widgets/artwork.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"
#include "sim/sim_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace figures;

constexpr double PollFloorMs = 40.0; // two command bytes, each followed by its 20 ms pause
constexpr double PollGoalMs = PollFloorMs * 1.1;
constexpr double StartupGoalMs = 150.0;
constexpr double CpuGoalPercent = 1.0;
constexpr int CpuWindowMs = 30000;
constexpr int StallWindowMs = 10000;
constexpr int StallWrites = 10;
constexpr double StallGoalMs = 5.0;
constexpr int FramesPerHour = 3600;
constexpr int ParameterFrameEvery = 300; // a Read or a timeout now and then
constexpr int DefaultStartupRuns = 7;

// VmRSS of this process in KiB; -1 when /proc cannot tell.
long long ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:"))
            continue;
        const QByteArray number = line.mid(6).trimmed().split(' ').value(0);
        long long kib = -1;
        return Parse(std::string_view(number.constData(), number.size()), kib) ? kib : -1;
    }
    return -1;
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string MiB(long long kib) {
    return Fixed(double(kib) / 1024.0) + " MiB";
}

// A fresh, empty folder; empty when none can be made.
std::string MakeFreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX");
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A fresh, empty program folder named by ZAVO_HOME; removed at the end of the run. With
// `useGiven`, the folder ZAVO_HOME already names, left to whoever made it.
class FreshProgramFolder {
public:
    explicit FreshProgramFolder(bool useGiven) {
        if (useGiven) {
            const char* home = std::getenv("ZAVO_HOME");
            given = home && *home;
            if (given)
                return;
        }
        path = MakeFreshFolder();
        setenv("ZAVO_HOME", (path + "/").c_str(), 1);
        // Qt complains about a missing runtime folder; a private one costs nothing.
        if (!std::getenv("XDG_RUNTIME_DIR"))
            setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~FreshProgramFolder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    bool Ok() const { return given || !path.empty(); }

private:
    std::string path;
    bool given = false; // ZAVO_HOME was set by the caller
};

// Notes when the main window paints while start-up is done and the window is exposed.
class PaintWatch : public QObject {
public:
    bool paintedReady = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && Form1 && Form1->StartedUp()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == Form1 && Form1->windowHandle() &&
                Form1->windowHandle()->isExposed())
                paintedReady = true;
        }
        return false;
    }
};

struct Startup {
    bool ok = false;
    double appMs = 0;     // top of main to the application object made
    double windowsMs = 0; // ... to the seven windows created
    double readyMs = 0;   // ... to start-up done with the window exposed
    double shownMs = 0;   // ... to the first paint of the window after that
    Clock::time_point shownAt;
};

// The program's own entry sequence (src/app/main.cpp), timed from `top`.
Startup StartUp(QApplication& app, Clock::time_point top, Clock::time_point appMade) {
    Startup s;
    s.appMs = Ms(appMade - top);
    CreateApplicationWindows();
    s.windowsMs = Ms(Clock::now() - top);
    PaintWatch watch;
    app.installEventFilter(&watch);
    Form1->show();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // Spinning rather than waiting keeps the moment seen within one pass of the loop.
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const Clock::time_point now = Clock::now();
        const bool ready =
            Form1->StartedUp() && Form1->windowHandle() && Form1->windowHandle()->isExposed();
        if (ready && s.readyMs == 0)
            s.readyMs = Ms(now - top);
        if (ready && watch.paintedReady) {
            s.shownMs = Ms(now - top);
            s.shownAt = now;
            s.ok = true;
            break;
        }
    }
    app.removeEventFilter(&watch);
    return s;
}

// One line for the parent: what this start-up took, and its absolute steady-clock end so the
// parent can add the time from exec to main.
std::string StartupLine(const Startup& s) {
    return "startup " + Fixed(s.appMs, 3) + " " + Fixed(s.windowsMs, 3) + " " +
           Fixed(s.readyMs, 3) + " " + Fixed(s.shownMs, 3) + " " +
           Int(std::chrono::duration_cast<std::chrono::nanoseconds>(s.shownAt.time_since_epoch())
                   .count());
}

struct ChildStartup {
    double shownMs = 0; // top of main to window shown
    double execMs = 0;  // process started to window shown
};

// Fresh processes of this program, each starting up once in its own program folder.
std::vector<ChildStartup> StartupRuns(int count) {
    std::vector<ChildStartup> runs;
    for (int i = 0; i < count; ++i) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--startup-only")});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const Clock::time_point started = Clock::now();
        child.start();
        if (!child.waitForFinished(30000) || child.exitCode() != 0)
            continue;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        double shown = 0;
        long long shownAtNs = 0;
        if (fields.size() != 6 || fields[0] != "startup" ||
            !Parse(std::string_view(fields[4].constData(), fields[4].size()), shown) ||
            !Parse(std::string_view(fields[5].constData(), fields[5].size()), shownAtNs))
            continue;
        const Clock::time_point shownAt{std::chrono::nanoseconds(shownAtNs)};
        runs.push_back({shown, Ms(shownAt - started)});
    }
    return runs;
}

// Time from starting `program` in a fresh program folder to its start-up creating the R/T
// file there (the first thing start-up does, once the window is shown); -1 when that does not
// happen within 10 s. The same outside mark for any program, so zavo itself can be timed
// without a hook of any kind in it. The program is killed once the mark is seen.
double ExecToRtFileMs(const QString& program, const QStringList& arguments) {
    const std::string folder = MakeFreshFolder();
    if (folder.empty())
        return -1;
    double result = -1;
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZAVO_HOME"), QString::fromStdString(folder + "/"));
        child.setProcessEnvironment(environment);
        child.setProgram(program);
        child.setArguments(arguments);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        const Clock::time_point started = Clock::now();
        const Clock::time_point deadline = started + std::chrono::seconds(10);
        child.start();
        alignas(inotify_event) char buffer[4096];
        while (result < 0 && Clock::now() < deadline) {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            const Clock::time_point at = Clock::now();
            const ssize_t length = read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && std::string_view(event->name) == "thermistor.txt")
                    result = Ms(at - started);
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        child.kill();
        child.waitForFinished(2000);
    }
    if (watch >= 0)
        close(watch);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return result;
}

// A frame as the board sends it: data, 8-bit sum, ';'.
QByteArray Frame(std::initializer_list<uint8_t> data) {
    QByteArray frame;
    uint8_t sum = 0;
    for (uint8_t b : data) {
        frame.append(char(b));
        sum = uint8_t(sum + b);
    }
    frame.append(char(sum));
    frame.append(';');
    return frame;
}

// Lets posted events and a repaint through, as the event loop would between two frames.
void LetEventsThrough(int waitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (waitMs > 0)
        QTest::qWait(waitMs);
}

// An hour of the link's receive handling, one status frame a second, driven directly: each
// second the frame comes in and the poll tick runs (not connected, so it only keeps the trace
// short, as it does every second of a real hour).
void PushHourOfFrames(int hour) {
    for (int second = 0; second < FramesPerHour; ++second) {
        const int t = hour * FramesPerHour + second;
        if (second % ParameterFrameEvery == 0) {
            // A frame that fails its check sends the link back to the parameter record, as
            // the board's own would.
            Form1->Session->GatherReceived(QByteArrayLiteral("\x01\x00;"));
            const uint16_t sp1 = uint16_t(400 + t % 97), sp2 = uint16_t(600 + t % 89);
            const QByteArray record =
                Frame({uint8_t(sp1 >> 8), uint8_t(sp1), uint8_t(sp2 >> 8), uint8_t(sp2), 0x00,
                       uint8_t(10 + t % 50), uint8_t(t / ParameterFrameEvery % 5)});
            // In two chunks, as a reply read across the 20 ms pause arrives.
            Form1->Session->GatherReceived(record.left(4));
            Form1->Session->GatherReceived(record.mid(4));
        }
        // A reading that wanders, a relay that switches every few minutes.
        const uint16_t adc = uint16_t(420 + (t * 7) % 300);
        const uint8_t status = uint8_t(0x30 | ((t / 240) & 1));
        Form1->Session->GatherReceived(Frame({uint8_t(adc >> 8), uint8_t(adc), status}));
        Guarded([] { Form1->TimerTimer(); });
        LetEventsThrough(second % 60 == 0 ? 20 : 0);
    }
}

// Runs the event loop until `condition` holds or `timeoutMs` has passed, looking every
// millisecond. QTest::qWaitFor would not do here: it sleeps 10 ms between its looks, which
// the stall figures would count as the program's.
void WaitInEventLoop(const std::function<bool()>& condition, int timeoutMs) {
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    look.start();
    if (!condition())
        loop.exec();
}

// How long the GUI thread went without handling events: the wall time (which on a busy
// machine holds waiting for a core too), and the thread's own CPU time in the same gap (its
// work alone).
struct Stall {
    double wallMs = 0;
    double workMs = 0;
};

// The longest gap between the ticks of a 1 ms timer on the GUI thread, less the 1 ms, while
// `during` runs the event loop, and the most CPU time the thread spent between two ticks.
Stall LongestStall(const std::function<void()>& during) {
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    Clock::time_point last = Clock::now();
    double lastCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    Stall longest;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        longest.wallMs = std::max(longest.wallMs, Ms(now - last) - 1.0);
        longest.workMs = std::max(longest.workMs, 1000 * (cpu - lastCpu));
        last = now;
        lastCpu = cpu;
    });
    ticker.start();
    last = Clock::now();
    lastCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    during();
    longest.wallMs = std::max(0.0, longest.wallMs);
    return longest;
}

struct Connected {
    bool ok = false;
    std::vector<double> cyclesMs;
    double guiCpuPercent = 0;
    double processCpuPercent = 0;
    double seconds = 0;
    // The longest the GUI thread went without handling events: while polling, and while a
    // parameter write was being paced (the longest of each write kept).
    Stall stallPolling;
    std::vector<Stall> stallWriting;
    int writes = 0;
};

// Connected to the simulated board and otherwise idle for CpuWindowMs: the poll cycles seen
// (board receives ':' of a status request to the indicator stepped) and the CPU used.
Connected MeasureConnected() {
    Connected c;
    sim::SimHost host;
    QString error;
    if (!host.Start(&error)) {
        std::cerr << "bench_app: the simulated board does not start: " << error.toStdString()
                  << "\n";
        return c;
    }
    Form1->Comm->SetPortName(host.SlavePath());
    Guarded([] { Form1->ConnectClick(); });
    if (!QTest::qWaitFor(
            [] { return Form1->Comm->Connected() && Form1->Session->AwaitingStatus(); }, 5000)) {
        std::cerr << "bench_app: the link did not come up\n";
        return c;
    }

    std::vector<Clock::time_point> updates;
    const QMetaObject::Connection watch =
        QObject::connect(Form1->CommStatus, &QProgressBar::valueChanged, [&updates](int value) {
            if (value > 0)
                updates.push_back(Clock::now());
        });
    host.ClearReceived();
    QEventLoop idle;
    QTimer::singleShot(CpuWindowMs, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    const double gui0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point wall0 = Clock::now();
    idle.exec();
    const double gui1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    c.seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    QObject::disconnect(watch);

    c.guiCpuPercent = 100.0 * (gui1 - gui0) / c.seconds;
    c.processCpuPercent = 100.0 * (process1 - process0) / c.seconds;

    const std::vector<sim::ReceivedByte> received = host.Received();
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        if (received[i].byte != ':' || received[i + 1].byte != 'a')
            continue;
        const Clock::time_point tick = received[i].at;
        const auto shown = std::lower_bound(updates.begin(), updates.end(), tick);
        if (shown != updates.end())
            c.cyclesMs.push_back(Ms(*shown - tick));
    }

    // Measured apart from the CPU figure, which the 1 ms ticker would raise.
    c.stallPolling = LongestStall([] {
        QEventLoop polling;
        QTimer::singleShot(StallWindowMs, Qt::PreciseTimer, &polling, &QEventLoop::quit);
        polling.exec();
    });
    for (int i = 0; i < StallWrites; ++i) {
        if (!QTest::qWaitFor([] { return !Form1->Session->Busy(); }, 5000))
            break;
        c.stallWriting.push_back(LongestStall([] {
            Guarded([] { Form1->WriteClick(); });
            WaitInEventLoop([] { return !Form1->Session->Busy(); }, 5000);
        }));
        ++c.writes;
    }
    Guarded([] { Form1->ConnectClick(); }); // disconnect before the board goes
    c.ok = !c.cyclesMs.empty();
    return c;
}

std::string Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// One row of the table: figure, value, goal, whether it was met, notes.
void Row(const std::string& figure, const std::string& value, const std::string& goal = "",
         const std::string& verdict = "", const std::string& notes = "") {
    auto pad = [](std::string text, std::size_t width) {
        if (text.size() < width)
            text.append(width - text.size(), ' ');
        return text;
    };
    std::cout << pad(figure, 44) << pad(value, 14) << pad(goal, 12) << pad(verdict, 8) << notes
              << "\n";
}

// The offscreen platform says so for every window it cannot size by hints; that is no news.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("does not support propagateSizeHints")))
        return;
    std::cerr << qFormatLogMessage(type, context, message).toStdString() << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    const Clock::time_point top = Clock::now();
    qInstallMessageHandler(QuietMessages);
    bool startupOnly = false;
    bool connectedOnly = false;
    bool givenHome = false;
    int startupRuns = DefaultStartupRuns;
    QString zavo;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--startup-only")
            startupOnly = true;
        else if (arg == "--connected-only")
            connectedOnly = true;
        else if (arg == "--given-home")
            givenHome = true;
        else if (arg == "--zavo" && i + 1 < argc)
            zavo = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--startup-runs" && i + 1 < argc && Parse(argv[i + 1], startupRuns))
            ++i;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FreshProgramFolder folder(givenHome);
    if (!folder.Ok()) {
        std::cerr << "bench_app: no temporary program folder\n";
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavo"));
    QApplication::setWindowIcon(DrawProgramIcon(32));
    SetApplicationTitle(QStringLiteral("ZAVO"));
    const Startup startup = StartUp(app, top, Clock::now());
    if (!startup.ok) {
        std::cerr << "bench_app: the main window was not shown within 10 s\n";
        return 1;
    }
    if (startupOnly) {
        std::cout << StartupLine(startup) << std::endl;
        DestroyApplicationWindows();
        return 0;
    }
    // From here on nothing may wait for a click.
    MessageBoxRecorder boxes;

    const long long rssStarted = ResidentKiB();
    if (!connectedOnly)
        PushHourOfFrames(0);
    const long long rssHour1 = ResidentKiB();
    if (!connectedOnly)
        PushHourOfFrames(1);
    const long long rssHour2 = ResidentKiB();

    const Connected connected = MeasureConnected();
    DestroyApplicationWindows();

    const std::vector<ChildStartup> children = StartupRuns(connectedOnly ? 0 : startupRuns);
    std::vector<double> childShown, childExec;
    for (const ChildStartup& child : children) {
        childShown.push_back(child.shownMs);
        childExec.push_back(child.execMs);
    }
    // Both programs alternately, so that other work on the machine weighs on both alike.
    std::vector<double> zavoToRt, benchToRt;
    for (int i = 0; !zavo.isEmpty() && !connectedOnly && i < startupRuns; ++i) {
        const double z = ExecToRtFileMs(zavo, {});
        const double b =
            ExecToRtFileMs(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--startup-only"), QStringLiteral("--given-home")});
        if (z >= 0)
            zavoToRt.push_back(z);
        if (b >= 0)
            benchToRt.push_back(b);
    }

    std::cout << "\nWhole-program figures (" << QApplication::platformName().toStdString() << ", "
              << Int(std::thread::hardware_concurrency()) << " cores)\n\n";
    Row("figure", "value", "goal", "", "notes");
    Row(std::string(43, '-'), std::string(13, '-'), std::string(11, '-'), std::string(7, '-'),
        std::string(40, '-'));
    Row("start-up to window shown, this run", Fixed(startup.shownMs) + " ms", "< 150 ms",
        Verdict(startup.shownMs < StartupGoalMs),
        "app " + Fixed(startup.appMs) + ", windows " + Fixed(startup.windowsMs) +
            ", start-up done " + Fixed(startup.readyMs) + " ms");
    if (!childShown.empty()) {
        const double median = Median(childShown);
        Row("start-up to window shown, fresh processes", Fixed(median) + " ms", "< 150 ms",
            Verdict(median < StartupGoalMs),
            "median of " + Int(long(childShown.size())) + ", max " + Fixed(Max(childShown)) +
                " ms");
        Row("  the same from exec (loading included)", Fixed(Median(childExec)) + " ms", "", "",
            "median of " + Int(long(childExec.size())) + ", max " + Fixed(Max(childExec)) + " ms");
    }
    if (!zavo.isEmpty()) {
        auto summary = [](const std::vector<double>& values) {
            return values.empty() ? std::string("not measured") : Fixed(Median(values)) + " ms";
        };
        auto notes = [](const std::vector<double>& values) {
            return "median of " + Int(long(values.size())) + ", max " + Fixed(Max(values)) + " ms";
        };
        Row("zavo: exec to start-up writing the R/T file", summary(zavoToRt), "", "",
            notes(zavoToRt));
        Row("  bench_app: the same mark", summary(benchToRt), "", "", notes(benchToRt));
    }
    Row("resident memory after start-up", MiB(rssStarted));
    Row("resident memory after 1 h of frames", MiB(rssHour1), "", "",
        (rssHour1 >= rssStarted ? "+" : "") + Fixed(double(rssHour1 - rssStarted) / 1024.0) +
            " MiB over start-up");
    Row("resident memory after 2 h of frames", MiB(rssHour2), "", "",
        (rssHour2 >= rssHour1 ? "+" : "") + Fixed(double(rssHour2 - rssHour1) / 1024.0) +
            " MiB over the first hour");
    if (connected.ok) {
        const double median = Median(connected.cyclesMs);
        Row("poll cycle, tick to display updated", Fixed(median, 2) + " ms",
            "<= " + Fixed(PollGoalMs) + " ms", Verdict(median <= PollGoalMs),
            "floor " + Fixed(PollFloorMs) + " ms (+" + Fixed(100 * (median / PollFloorMs - 1)) +
                " %), max " + Fixed(Max(connected.cyclesMs), 2) + " ms, " +
                Int(long(connected.cyclesMs.size())) + " cycles");
        const Stall& polling = connected.stallPolling;
        Row("GUI thread without events, polling", Fixed(polling.wallMs, 2) + " ms",
            "< " + Fixed(StallGoalMs) + " ms", Verdict(polling.wallMs < StallGoalMs),
            "longest over " + Fixed(StallWindowMs / 1000.0) + " s connected; its own work " +
                Fixed(polling.workMs, 2) + " ms at most");
        std::vector<double> wall, work;
        for (const Stall& s : connected.stallWriting) {
            wall.push_back(s.wallMs);
            work.push_back(s.workMs);
        }
        Row("GUI thread without events, parameter write", Fixed(Max(wall), 2) + " ms",
            "< " + Fixed(StallGoalMs) + " ms", Verdict(Max(wall) < StallGoalMs),
            "longest over " + Int(connected.writes) + " writes (median " + Fixed(Median(wall), 2) +
                " ms); its own work " + Fixed(Max(work), 2) + " ms at most (median " +
                Fixed(Median(work), 2) + " ms)");
        Row("CPU of the GUI thread, connected, idle", Fixed(connected.guiCpuPercent, 2) + " %",
            "< 1 %", Verdict(connected.guiCpuPercent < CpuGoalPercent),
            "of one core over " + Fixed(connected.seconds) + " s; whole process " +
                Fixed(connected.processCpuPercent, 2) + " % (board thread included)");
    } else {
        Row("poll cycle and CPU while connected", "not measured", "", "",
            "the simulated board could not be reached");
    }
    std::cout << std::endl;
    return connected.ok ? 0 : 1;
}
