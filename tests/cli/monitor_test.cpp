// zavo-cli monitor end to end: its formats, a silent board, an adapter pulled and put back, a
// log that cannot be written, and the signals that end it.
#include "cli_fixture.h"
#include "scripted_peer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

QJsonObject JsonOf(const QByteArray& line) {
    return QJsonDocument::fromJson(line).object();
}

QString LinkOf(const QByteArray& line) {
    return JsonOf(line)["link"].toString();
}

class CliMonitor : public CliBoardTest {};

TEST_F(CliMonitor, PrintsOneReadingASecondInEachFormat) {
    host->WithBoard([](sim::Board& board) { board.SetReading(512); });

    const CliRun text = Run({"monitor", "--count", "3"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QList<QByteArray> textLines = text.out.trimmed().split('\n');
    ASSERT_EQ(textLines.size(), 3) << text.out.toStdString();
    for (const QByteArray& line : textLines)
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d  ok  )"
                                       R"(25\.1°C  relay (on|off)  hardware 1\.3$)")
                        .match(QString::fromUtf8(line))
                        .hasMatch())
            << line.toStdString();
    // The record first, then status requests once a second.
    EXPECT_TRUE(Received().startsWith(":d:a:a")) << Received().toStdString();
    // Three readings a second apart, the first at the first answer.
    EXPECT_GE(text.elapsedMs, 2000);

    const CliRun csv = Run({"monitor", "--count", "2", "--format", "csv", "--fahrenheit"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QList<QByteArray> csvLines = csv.out.trimmed().split('\n');
    ASSERT_EQ(csvLines.size(), 3);
    EXPECT_TRUE(csvLines[0].startsWith("time,port,link,adc,"));
    EXPECT_TRUE(csvLines[2].contains(",ok,512,77.2,F,77.2°F,")) << csvLines[2].toStdString();

    const CliRun jsonl = Run({"monitor", "--count", "3", "--format", "jsonl"});
    ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err.toStdString();
    const QList<QByteArray> jsonLines = jsonl.out.trimmed().split('\n');
    ASSERT_EQ(jsonLines.size(), 3);
    QDateTime previous;
    for (const QByteArray& line : jsonLines) {
        const QJsonObject object = JsonOf(line);
        EXPECT_EQ(object["link"].toString(), "ok") << line.toStdString();
        EXPECT_EQ(object["t1"].toDouble(), 20.0);
        const QDateTime time = QDateTime::fromString(object["time"].toString(), Qt::ISODate);
        ASSERT_TRUE(time.isValid());
        // Whole seconds in the field: a second apart, give or take the second boundary.
        if (previous.isValid()) {
            EXPECT_GE(previous.secsTo(time), 0);
            EXPECT_LE(previous.secsTo(time), 2);
        }
        previous = time;
    }
}

TEST_F(CliMonitor, KeepsGoingThroughSilenceAndAnUnplugged) {
    CliProcess monitor(WithPort({"monitor", "--format", "jsonl"}));
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "ok"; }));

    host->WithBoard([](sim::Board& board) { board.SetSilent(true); });
    const auto timeout =
        monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "timeout"; });
    ASSERT_TRUE(timeout);
    EXPECT_EQ(JsonOf(*timeout)["text"].toString(), "Timeout");
    EXPECT_TRUE(JsonOf(*timeout)["adc"].isNull());
    // It goes on asking: a second timeout line follows.
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "timeout"; }));
    host->WithBoard([](sim::Board& board) { board.SetSilent(false); });
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "ok"; }));

    host->Unplug();
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "no-reading"; }));
    ASSERT_TRUE(monitor.LineWhere([](const QByteArray& l) { return LinkOf(l) == "no-reading"; }));
    EXPECT_TRUE(monitor.Errors().contains("was lost")) << monitor.Errors().toStdString();

    PlugNewBoard();
    host->WithBoard([](sim::Board& board) { board.SetReading(300); });
    const auto back = monitor.LineWhere(
        [](const QByteArray& l) { return LinkOf(l) == "ok" && JsonOf(l)["adc"].toInt() == 300; });
    ASSERT_TRUE(back);
    EXPECT_TRUE(monitor.Errors().contains("is back")) << monitor.Errors().toStdString();

    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
    EXPECT_TRUE(monitor.Rest().isEmpty() || monitor.Rest().endsWith('\n'));
}

TEST_F(CliMonitor, EachEndingSignalFinishesTheLineAndExitsZero) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        CliProcess monitor(WithPort({"monitor", "--format", "csv"}));
        ASSERT_TRUE(monitor.NextLine()); // the header
        ASSERT_TRUE(monitor.NextLine()); // a reading
        ::kill(pid_t(monitor.Pid()), signalNumber);
        EXPECT_EQ(monitor.Finish(), 0);
        EXPECT_TRUE(monitor.Rest().isEmpty() || monitor.Rest().endsWith('\n'))
            << monitor.Rest().toStdString();
    }
}

TEST_F(CliMonitor, ALogThatCannotBeWrittenIsReportedOnceAndResumed) {
    // A log in a "folder" that is a file cannot be opened, by any user.
    folder.Write("blocked", "");
    const QString logFile = folder.File("blocked/zavo.log");
    CliProcess monitor(WithPort({"monitor", "--log", logFile}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(monitor.NextLine());
    const QByteArray errors = monitor.Errors();
    EXPECT_EQ(errors.count("cannot write the log"), 1) << errors.toStdString();

    ASSERT_TRUE(QFile::remove(folder.File("blocked")));
    ASSERT_TRUE(QDir(folder.Path()).mkdir("blocked"));
    ASSERT_TRUE(monitor.NextLine());
    ASSERT_TRUE(monitor.NextLine());
    EXPECT_TRUE(monitor.Errors().contains("is written again")) << monitor.Errors().toStdString();
    EXPECT_TRUE(folder.Read("blocked/zavo.log").endsWith("\r\n"));
    ::kill(pid_t(monitor.Pid()), SIGINT);
    EXPECT_EQ(monitor.Finish(), 0);

    // A full disk: every write fails; the monitor goes on and says so once.
    const CliRun full = Run({"monitor", "--count", "3", "--log", "/dev/full"});
    EXPECT_EQ(full.exitCode, 0);
    EXPECT_EQ(full.out.count('\n'), 3);
    EXPECT_EQ(full.err.count("cannot write the log /dev/full"), 1) << full.err.toStdString();
}

// Each log line belongs to the same interval as the line on standard output: a temperature and
// a relay state only when that interval's link is ok; the setpoints and mode stay the board's
// last record.
TEST_F(CliMonitor, LogLinesCarryAReadingOnlyWhenTheIntervalsLinkIsOk) {
    const QString logFile = folder.File("monitor.log");
    CliProcess monitor(WithPort({"monitor", "--format", "jsonl", "--log", logFile, "--setpoints"}));
    QList<QByteArray> lines;
    const auto until = [&](const QString& link) {
        return monitor.LineWhere([&](const QByteArray& l) {
            lines.append(l);
            return LinkOf(l) == link;
        });
    };
    ASSERT_TRUE(until("ok"));
    host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(3); });
    ASSERT_TRUE(until("checksum"));
    ASSERT_TRUE(until("ok"));
    host->WithBoard([](sim::Board& board) { board.SetSilent(true); });
    ASSERT_TRUE(until("timeout"));
    host->WithBoard([](sim::Board& board) { board.SetSilent(false); });
    ASSERT_TRUE(until("ok"));
    host->Unplug();
    ASSERT_TRUE(until("no-reading"));
    ASSERT_TRUE(until("no-reading"));
    PlugNewBoard();
    ASSERT_TRUE(until("ok"));
    ::kill(pid_t(monitor.Pid()), SIGINT);
    ASSERT_EQ(monitor.Finish(), 0);
    for (const QByteArray& line : monitor.Rest().split('\n'))
        if (!line.isEmpty())
            lines.append(line);

    const QList<QByteArray> logLines = folder.Read("monitor.log").split('\n');
    ASSERT_EQ(logLines.size() - 1, lines.size()); // one CR LF each, nothing after the last
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QList<QByteArray> fields = logLines[i].trimmed().split(';');
        const QString link = LinkOf(lines[i]);
        if (link == "ok") {
            ASSERT_EQ(fields.size(), 8) << logLines[i].toStdString();
            EXPECT_EQ(fields[3], "deg C");
            EXPECT_TRUE(fields[7] == "Relay ON" || fields[7] == "Relay OFF");
        } else {
            ASSERT_EQ(fields.size(), 7) << logLines[i].toStdString();
            EXPECT_EQ(fields[2], link == "timeout" ? "Timeout" : "N/A");
            EXPECT_EQ(fields[6], "Relay N/A");
        }
        // The record was read before the first line; it stays through every fault.
        const qsizetype setpoint1 = fields.size() - 4;
        EXPECT_EQ(fields[setpoint1], "20.0");
        EXPECT_EQ(fields[setpoint1 + 1], "25.0");
    }
}

// A reader that goes away (monitor | head) ends the monitor as asked: exit 0, nothing said.
TEST_F(CliMonitor, AReaderThatGoesAwayEndsItWithZero) {
    QProcess monitor;
    QProcess head;
    monitor.setProcessEnvironment(CliEnvironment("C"));
    monitor.setStandardOutputProcess(&head);
    head.start("head", {"-n", "1"});
    monitor.start(ZAVO_CLI_PATH, WithPort({"monitor"}));
    ASSERT_TRUE(head.waitForFinished(15000));
    EXPECT_EQ(head.readAllStandardOutput().count('\n'), 1);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_EQ(monitor.readAllStandardError(), "");
}

// A port lost between a command's first byte and its last: the board may hold part of it, and
// the monitor says so.
TEST(CliMonitorCut, ALossInTheMiddleOfACommandIsSaid) {
    ScriptedPeer peer;
    CliProcess monitor({"monitor", "--port", peer.SlavePath()});
    // The first command is the parameter read: pull the cable after its ':'.
    QElapsedTimer clock;
    clock.start();
    while (peer.Received().isEmpty() && clock.elapsed() < 10000)
        QThread::usleep(200);
    const QByteArray before = peer.Received();
    peer.Unplug();
    ASSERT_EQ(before, ":") << "the command was not caught on the wire";
    const QByteArray sentence = "zavo-cli: The connection was lost while a command was being "
                                "sent. The board may have taken part of it: check the values "
                                "read back.\n";
    QElapsedTimer waited;
    waited.start();
    while (!monitor.Errors().contains(sentence) && waited.elapsed() < 5000)
        monitor.NextLine(100);
    EXPECT_TRUE(monitor.Errors().contains(sentence)) << monitor.Errors().toStdString();
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

} // namespace
