// zavo-cli monitor --mqtt --log through a loop of the faults an always-on box meets: the broker
// killed, away for a while, its password changed; the adapter pulled; a burst of checksum
// errors. After each the monitor still runs and the broker shows the newest state and "online"
// within the back-off; at the end every printed reading has its line in the log.
//
// One pass by default (well under three minutes). scripts/soak sets ZAVO_SOAK_SECONDS to go on
// for hours and ZAVO_SOAK_REPORT_SECONDS for how often the monitor's resident memory, open
// file descriptors and CPU time are printed.
#include "monitor_faults.h"

#include <QDir>
#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

QJsonObject JsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray ProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Running, not a zombie waiting to be reaped.
bool Alive(qint64 pid) {
    const QByteArray stat = ProcFile(pid, "stat");
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

void PrintUsage(qint64 pid, double hours, int loops) {
    qint64 rssKiB = 0;
    for (const QByteArray& line : ProcFile(pid, "status").split('\n'))
        if (line.startsWith("VmRSS:"))
            rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    const qsizetype fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                              .size();
    const QByteArray stat = ProcFile(pid, "stat");
    // After the name: state is field 3, utime and stime fields 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double cpu = double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
                       double(::sysconf(_SC_CLK_TCK));
    std::printf("soak %6.2f h  rss %lld KiB  fds %lld  cpu %.1f s  fault loops %d\n", hours,
                static_cast<long long>(rssKiB), static_cast<long long>(fds), cpu, loops);
    std::fflush(stdout);
}

class MonitorSoak : public MonitorFaultTest {};

TEST_F(MonitorSoak, RidesOutEveryFaultAndLogsEveryReading) {
    const qint64 soakMs = qEnvironmentVariableIntValue("ZAVO_SOAK_SECONDS") * qint64(1000);
    bool given = false;
    const int reportSeconds = qEnvironmentVariableIntValue("ZAVO_SOAK_REPORT_SECONDS", &given);
    const qint64 reportMs = (given && reportSeconds > 0 ? reportSeconds : 3600) * qint64(1000);
    const int recoveryMs = LongestBackoffMs() + 15000;
    const QString id = QStringLiteral("soak");
    const QString logFile = folder.File(QStringLiteral("soak.log"));

    CliProcess monitor(MonitorArguments({"--id", id, "--log", logFile}));
    std::vector<QByteArray> printed;
    // Takes what the monitor printed so far; true once `count` more lines came in time.
    const auto printedMore = [&](int count, int timeoutMs = 15000) {
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < count;) {
            const std::optional<QByteArray> line =
                monitor.NextLine(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
            if (!line)
                return false;
            printed.push_back(*line);
            ++n;
        }
        return true;
    };
    const auto errorsSaying = [&](const char* text) {
        return Occurrences(monitor.Errors(), text);
    };

    int adc = 200;
    host->WithBoard([&](sim::Board& board) { board.SetReading(adc); });
    ASSERT_TRUE(BrokerShows(id, adc, 15000)) << monitor.Errors().toStdString();

    QString error;
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"broker killed and restarted",
         [&] {
             broker->Kill();
             ASSERT_TRUE(printedMore(2));
             ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
         }},
        {"broker away longer than a back-off step",
         [&] {
             broker->Stop();
             // A reading a second goes on meanwhile: three cover the first two steps.
             ASSERT_TRUE(printedMore(3));
             ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
         }},
        {"adapter unplugged and returned",
         [&] {
             const int lost = errorsSaying("was lost");
             host->Unplug();
             ASSERT_TRUE(QTest::qWaitFor([&] { return errorsSaying("was lost") > lost; }, 10000));
             ASSERT_TRUE(printedMore(2));
             PlugNewBoard();
         }},
        {"checksum burst",
         [&] {
             host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(3); });
             for (bool seen = false; !seen;) {
                 ASSERT_TRUE(printedMore(1));
                 seen = JsonOf(printed.back())["link"] == "checksum";
             }
         }},
        {"password changed on the broker, then restored",
         [&] {
             const int refused = errorsSaying("refused the user name or password");
             ASSERT_TRUE(MakePasswordFile(Path("passwords"), User, "new horse", &error))
                 << error.toStdString();
             broker->Stop();
             ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return errorsSaying("refused the user name or password") > refused; },
                 recoveryMs))
                 << monitor.Errors().toStdString();
             // Refused, it goes on reading and logging.
             ASSERT_TRUE(printedMore(2));
             ASSERT_TRUE(MakePasswordFile(Path("passwords"), User, Password, &error))
                 << error.toStdString();
             broker->Stop();
             ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
         }},
    };

    QElapsedTimer clock;
    clock.start();
    qint64 nextReport = 0;
    int loops = 0;
    int reportedLoops = -1;
    do {
        for (const auto& [name, inject] : faults) {
            SCOPED_TRACE(name);
            inject();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(Alive(monitor.Pid())) << monitor.Errors().toStdString();
            adc = adc >= 900 ? 200 : adc + 1;
            host->WithBoard([&](sim::Board& board) { board.SetReading(adc); });
            ASSERT_TRUE(BrokerShows(id, adc, recoveryMs)) << monitor.Errors().toStdString();
            // Take what was printed meanwhile, so that a long soak holds no backlog.
            while (printedMore(1, 1)) {
            }
        }
        ++loops;
        if (soakMs > 0 && clock.elapsed() >= nextReport) {
            PrintUsage(monitor.Pid(), double(clock.elapsed()) / 3600000.0, loops);
            reportedLoops = loops;
            nextReport += reportMs;
        }
    } while (clock.elapsed() < soakMs);
    if (soakMs > 0 && reportedLoops != loops)
        PrintUsage(monitor.Pid(), double(clock.elapsed()) / 3600000.0, loops);

    ::kill(pid_t(monitor.Pid()), SIGTERM);
    ASSERT_EQ(monitor.Finish(), 0) << monitor.Errors().toStdString();
    while (const std::optional<QByteArray> line = monitor.NextLine(0))
        printed.push_back(*line);

    // Line for line: the log holds each printed reading's time and, for a reading with a
    // temperature, that temperature, never an older one.
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> logged = file.readAll().split('\n');
    ASSERT_TRUE(logged.last().isEmpty());
    logged.removeLast();
    ASSERT_EQ(qsizetype(printed.size()), logged.size());
    int mismatches = 0;
    for (size_t i = 0; i < printed.size(); ++i) {
        const QJsonObject reading = JsonOf(printed[i]);
        const QString line = QString::fromLatin1(logged[qsizetype(i)]);
        const QStringList fields = line.chopped(1).split(QLatin1Char(';'));
        bool same = line.endsWith(QLatin1Char('\r')) && fields.value(1).size() == 8 &&
                    reading["time"].toString().mid(11, 8) == fields.value(1);
        if (reading["link"] == "ok")
            same = same && fields.mid(2, 2).join(QLatin1Char(';')) ==
                               reading["text"].toString().replace(QStringLiteral("°"),
                                                                  QStringLiteral(";deg "));
        if (!same && mismatches++ < 5)
            ADD_FAILURE() << "reading " << i << ": " << printed[i].toStdString() << "\nlogged as "
                          << line.toStdString();
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
