// Log files at every scale in the Chart window, offscreen: a week, a month and a year of the
// window's own log lines at one a second, each opened in a fresh process (Open Log to the chart
// painted, peak memory, the redraw of a zoom into one day and one hour), beside the time it
// takes only to read the file's bytes. The logs are made in a temporary folder and removed.
// Measurement only: it fails on nothing but a run that cannot take its figures.
//
//   bench_chart_log [--runs N] [--scales week,month,year]
//   bench_chart_log --open FILE [--runs N]     one file, in this process (what the above runs)
//   bench_chart_log --write FILE --days N      only makes a log of N days
#include "bench_figures.h"
#include "gui/chart/chart_window.h"

#include <QApplication>
#include <QChart>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace figures;

long long StatusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A heating loop at one line a second as the window logs it: the temperature drifts toward a
// hot target while the relay is on and back while it is off, switching at 20 and 25 °C; a
// timeout every two hours. Written without date arithmetic per line, so a year takes seconds.
bool WriteLog(const QString& path, const QDate& first, int days) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    block.reserve(8 << 20);
    double celsius = 21;
    bool relay = true;
    char line[128];
    for (int day = 0; day < days; ++day) {
        const QByteArray date =
            first.addDays(day).toString(QStringLiteral("dd/MM/yyyy")).toLatin1();
        for (int s = 0; s < 86400; ++s) {
            celsius += ((relay ? 45.0 : 12.0) - celsius) / 900.0;
            if (relay && celsius >= 25)
                relay = false;
            else if (!relay && celsius <= 20)
                relay = true;
            char* p = line;
            memcpy(p, date.constData(), size_t(date.size()));
            p += date.size();
            const int h = s / 3600, m = s / 60 % 60, sec = s % 60;
            *p++ = ';';
            *p++ = char('0' + h / 10);
            *p++ = char('0' + h % 10);
            *p++ = ':';
            *p++ = char('0' + m / 10);
            *p++ = char('0' + m % 10);
            *p++ = ':';
            *p++ = char('0' + sec / 10);
            *p++ = char('0' + sec % 10);
            *p++ = ';';
            if (s % 7200 == 3600) {
                memcpy(p, "Timeout", 7);
                p += 7;
            } else {
                const int tenths = int(std::lround(celsius * 10));
                p = std::to_chars(p, p + 8, tenths / 10).ptr;
                *p++ = '.';
                *p++ = char('0' + tenths % 10);
                memcpy(p, ";deg C", 6);
                p += 6;
            }
            const char* rest = relay ? ";20.0;25.0;Setpoint (Heating);Relay ON\r\n"
                                     : ";20.0;25.0;Setpoint (Heating);Relay OFF\r\n";
            const size_t length = strlen(rest);
            memcpy(p, rest, length);
            p += length;
            block.append(line, p - line);
        }
        if (block.size() > (8 << 20) - 8192 || day + 1 == days) {
            if (file.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return true;
}

// The floor: only reading the file's bytes, in large blocks.
double ReadOnlyMs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray buffer(8 << 20, Qt::Uninitialized);
    const Clock::time_point start = Clock::now();
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
    return Ms(Clock::now() - start);
}

// One file in a window of this process; prints its figures as key=value words.
int OpenOne(const QString& path, int runs) {
    ChartWindow window;
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::cerr << "bench_chart_log: the window is not shown\n";
        return 1;
    }
    const long long baseKiB = StatusKiB("VmRSS:");
    bool ended = false;
    QObject::connect(&window, &ChartWindow::LogLoaded, [&ended] { ended = true; });
    const Clock::time_point start = Clock::now();
    window.OpenLog(path);
    if (!QTest::qWaitFor([&ended] { return ended; }, 600000) || !window.ShowingLog()) {
        std::cerr << "bench_chart_log: the log did not load\n";
        return 1;
    }
    window.RedrawNow();
    window.PlotView()->viewport()->repaint();
    const double openMs = Ms(Clock::now() - start);
    const long long peakKiB = StatusKiB("VmHWM:");
    const long long residentKiB = StatusKiB("VmRSS:");

    auto paintedMs = [&](int64_t fromMs, int64_t toMs) {
        const Clock::time_point t = Clock::now();
        window.SetView(fromMs, toMs);
        window.RedrawNow();
        window.PlotView()->viewport()->repaint();
        return Ms(Clock::now() - t);
    };
    const TimeSpan all = *window.ShownHistory().Extent();
    const int64_t dayMs = 86400000;
    std::vector<double> day, hour, whole;
    for (int i = 0; i < runs; ++i) {
        // Days and hours spread over the whole file, the oldest part included.
        const int64_t at = all.fromMs + (all.toMs - all.fromMs - dayMs) * (i % 9) / 8;
        const int64_t dayStart = at - at % dayMs;
        day.push_back(
            paintedMs(std::max(all.fromMs, dayStart), std::max(all.fromMs, dayStart) + dayMs));
        hour.push_back(paintedMs(at + 7 * 3600000, at + 8 * 3600000));
        whole.push_back(paintedMs(all.fromMs, all.toMs + 1));
    }
    std::cout << "open_ms=" << Fixed(openMs, 0) << " peak_kib=" << peakKiB
              << " resident_kib=" << residentKiB << " base_kib=" << baseKiB
              << " day_ms=" << Fixed(Median(day)) << " day_max_ms=" << Fixed(Max(day))
              << " hour_ms=" << Fixed(Median(hour)) << " all_ms=" << Fixed(Median(whole))
              << " readings=" << window.LastLoad().readings << "\n";
    return 0;
}

std::string Word(const QByteArray& text, const char* key) {
    for (const QByteArray& word : text.simplified().split(' '))
        if (word.startsWith(key))
            return word.mid(qsizetype(strlen(key))).toStdString();
    return "?";
}

void Row(const std::vector<std::string>& cells) {
    std::cout << "|";
    for (const std::string& cell : cells)
        std::cout << " " << cell << " |";
    std::cout << "\n";
}
} // namespace

int main(int argc, char** argv) {
    int runs = 9;
    QString open, write;
    int days = 7;
    QStringList scales = {QStringLiteral("week"), QStringLiteral("month"), QStringLiteral("year")};
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--runs")
            Parse(std::string_view(argv[i + 1]), runs);
        else if (arg == "--open")
            open = QString::fromLocal8Bit(argv[i + 1]);
        else if (arg == "--write")
            write = QString::fromLocal8Bit(argv[i + 1]);
        else if (arg == "--days")
            Parse(std::string_view(argv[i + 1]), days);
        else if (arg == "--scales")
            scales = QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    if (!open.isEmpty())
        return OpenOne(open, runs);
    if (!write.isEmpty())
        return WriteLog(write, QDate(2026, 1, 1), days) ? 0 : 1;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::cerr << "bench_chart_log: no temporary folder\n";
        return 1;
    }
    std::cout << "\nLog files at every scale (one line a second; Open Log to the chart painted "
                 "in a fresh process, page cache warm; zooms: medians of "
              << runs << ")\n\n";
    Row({"Log", "Lines", "Size", "Only reading the bytes", "Open Log to chart shown",
         "Peak resident", "Zoom to a day, redrawn (median / worst)", "Zoom to an hour",
         "All, redrawn"});
    Row({"---", "---", "---", "---", "---", "---", "---", "---", "---"});
    for (const QString& scale : scales) {
        const int scaleDays = scale == QLatin1String("year")    ? 365
                              : scale == QLatin1String("month") ? 30
                                                                : 7;
        const QString path = folder.filePath(scale + QStringLiteral(".log"));
        if (!WriteLog(path, QDate(2026, 1, 1), scaleDays)) {
            std::cerr << "bench_chart_log: cannot write " << path.toStdString() << "\n";
            return 1;
        }
        const double bytes = double(QFile(path).size());
        ReadOnlyMs(path); // into the page cache
        std::vector<double> floor;
        for (int i = 0; i < 3; ++i)
            floor.push_back(ReadOnlyMs(path));
        QProcess child;
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--open"), path, QStringLiteral("--runs"), QString::number(runs)});
        if (!child.waitForFinished(900000) || child.exitCode() != 0) {
            std::cerr << "bench_chart_log: the " << scale.toStdString() << " did not open\n"
                      << child.readAllStandardError().toStdString();
            return 1;
        }
        const QByteArray out = child.readAllStandardOutput();
        double peakKiB = 0;
        Parse(std::string_view(Word(out, "peak_kib=")), peakKiB);
        const double peakMiB = peakKiB / 1024;
        Row({scale.toStdString(), Int(scaleDays * 86400LL), Fixed(bytes / (1 << 20), 0) + " MiB",
             Fixed(Median(floor), 0) + " ms", Word(out, "open_ms=") + " ms",
             Fixed(peakMiB, 0) + " MiB",
             Word(out, "day_ms=") + " / " + Word(out, "day_max_ms=") + " ms",
             Word(out, "hour_ms=") + " ms", Word(out, "all_ms=") + " ms"});
        QFile::remove(path);
    }
    return 0;
}
