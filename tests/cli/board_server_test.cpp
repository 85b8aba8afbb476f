// The monitor as the board's server, end to end: zavo-cli commands and raw clients on its
// socket against the simulated board, what reaches the wire, and the socket's own rules.
#include "cli_fixture.h"
#include "core/server/board_socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A runtime folder of the test's own while it lives, so that monitors of tests running side by
// side never meet each other's sockets.
class ScopedRuntimeFolder {
public:
    ScopedRuntimeFolder()
        : hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
          oldRuntime(qgetenv("XDG_RUNTIME_DIR")),
          hadService(qEnvironmentVariableIsSet("RUNTIME_DIRECTORY")),
          oldService(qgetenv("RUNTIME_DIRECTORY")) {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        qunsetenv("RUNTIME_DIRECTORY");
    }
    ~ScopedRuntimeFolder() {
        Restore("XDG_RUNTIME_DIR", hadRuntime, oldRuntime);
        Restore("RUNTIME_DIRECTORY", hadService, oldService);
    }
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

    // Where a monitor of this user listens.
    QString SocketFolder() const { return dir.filePath(QStringLiteral("zavo")); }

private:
    static void Restore(const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QTemporaryDir dir;
    bool hadRuntime;
    QByteArray oldRuntime;
    bool hadService;
    QByteArray oldService;
};

// The output with the time of the reading taken out: two runs never share it.
QByteArray WithoutTime(QByteArray output) {
    static const QRegularExpression time(QStringLiteral(R"("time":"[^"]*",?)"));
    return QString::fromUtf8(output).remove(time).toUtf8();
}

// The next reply line on a raw connection; an empty object when none comes in time.
QJsonObject NextReply(QLocalSocket& socket, int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine()) {
        if (clock.elapsed() > timeoutMs)
            return {};
        if (!socket.waitForReadyRead(200) && socket.state() == QLocalSocket::UnconnectedState &&
            !socket.canReadLine())
            return {};
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

QJsonObject Ask(QLocalSocket& socket, const QByteArray& line) {
    socket.write(line + '\n');
    socket.flush();
    return NextReply(socket);
}

bool IsSocket(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class ServedBoard : public CliBoardTest {
protected:
    // Where a monitor of the fixture's board listens.
    QString SocketPath() const {
        const QString socketFolder = runtime.SocketFolder();
        return socketFolder + QLatin1Char('/') + BoardSocketName(link, socketFolder);
    }

    // Sets the board as a case wants it.
    void Prepare(const sim::StoredRecord& record, bool relayOn) {
        host->WithBoard([&](sim::Board& board) {
            board.Store(record);
            board.SetRelay(relayOn, sim::SimHost::NowMs());
        });
        host->ClearReceived();
    }

    ScopedRuntimeFolder runtime;
};

const sim::StoredRecord RangeOn{455, 511, 50, uint8_t(sim::BoardMode::RangeOn)};
const sim::StoredRecord Manual{455, 511, 50, uint8_t(sim::BoardMode::Manual)};

// Every command that changes the board is run twice: alone against the board, then through a
// monitor serving it. What it prints, its exit code, what the board ends up holding and the
// bytes of its transaction must not tell the two apart; only the monitor's polls may come
// before or after those bytes, never between them.
TEST_F(ServedBoard, CommandsThroughTheMonitorAreThoseRunDirectly) {
    const struct Case {
        QStringList arguments;
        sim::StoredRecord record;
        bool relayOn;
        int exitCode;
        int writes;   // ":w" on the wire
        int switches; // ":o" on the wire
        // Served by a board whose replies take longer than the poll's second: a poll not held
        // off would fall inside the transaction.
        bool slow = false;
    } cases[] = {
        {{"write", "--t1", "21.5"}, RangeOn, false, 0, 1, 0},
        {{"write", "--t1", "21.5"}, RangeOn, false, 0, 1, 0, true},
        {{"write", "--mode", "manual", "--time", "12", "--json"}, RangeOn, false, 0, 1, 0},
        {{"write", "--t2", "80", "--fahrenheit", "--json"}, RangeOn, false, 0, 1, 0},
        {{"defaults", "septic", "--yes"}, Manual, false, 0, 1, 0},
        // Refused after the read: t1 not below t2, equal as stored, and no number at all.
        {{"write", "--t1", "30"}, RangeOn, false, 2, 0, 0},
        {{"write", "--t1", "20", "--t2", "20.01"}, RangeOn, false, 2, 0, 0},
        {{"write", "--t1", "1.2.3"}, RangeOn, false, 2, 0, 0},
        {{"relay", "on", "--json"}, Manual, false, 0, 0, 1},
        {{"relay", "on"}, Manual, true, 0, 0, 0},
        {{"relay", "off"}, Manual, true, 0, 0, 1},
        {{"relay", "off"}, Manual, true, 0, 0, 1, true},
        {{"relay", "on"}, RangeOn, false, 1, 0, 0},
    };
    struct Outcome {
        CliRun run;
        QByteArray wire;
        sim::StoredRecord record;
        bool relayOn;
    };
    std::vector<Outcome> direct;
    for (const Case& c : cases) {
        SCOPED_TRACE("direct: " + c.arguments.join(' ').toStdString());
        Prepare(c.record, c.relayOn);
        Outcome outcome{Run(c.arguments), Received(), {}, false};
        const sim::Board board = host->Snapshot();
        outcome.record = board.Record();
        outcome.relayOn = board.RelayOn();
        EXPECT_EQ(outcome.run.exitCode, c.exitCode) << outcome.run.err.toStdString();
        EXPECT_EQ(outcome.wire.count(":w"), c.writes) << outcome.wire.toStdString();
        EXPECT_EQ(outcome.wire.count(":o"), c.switches) << outcome.wire.toStdString();
        direct.push_back(outcome);
    }

    CliProcess monitor(WithPort({"monitor", "--format", "jsonl"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("through the monitor: " + c.arguments.join(' ').toStdString());
        Prepare(c.record, c.relayOn);
        if (c.slow)
            host->SplitNextReplies({1, 3}, 600, 4);
        const CliRun run = Run(c.arguments);
        const QByteArray wire = Received();
        EXPECT_EQ(run.exitCode, direct[i].run.exitCode) << run.err.toStdString();
        EXPECT_EQ(WithoutTime(run.out), WithoutTime(direct[i].run.out));
        EXPECT_EQ(run.err, direct[i].run.err);
        EXPECT_TRUE(wire.contains(direct[i].wire))
            << "direct: " << direct[i].wire.toHex(' ').toStdString()
            << "\nserved: " << wire.toHex(' ').toStdString();
        EXPECT_EQ(wire.count(":w"), c.writes) << wire.toStdString();
        EXPECT_EQ(wire.count(":o"), c.switches) << wire.toStdString();
        const sim::Board board = host->Snapshot();
        EXPECT_EQ(board.Record(), direct[i].record);
        // Outside Manual mode the board's own control moves the relay with each status asked.
        if (c.arguments.front() == "relay") {
            EXPECT_EQ(board.RelayOn(), direct[i].relayOn);
        }
    }

    // The port itself stays the monitor's.
    const CliRun forced = Run({"read", "--direct"});
    EXPECT_EQ(forced.exitCode, 3);
    EXPECT_TRUE(forced.err.contains("Another program is using this port"))
        << forced.err.toStdString();

    // The monitor's own readings went on meanwhile, every one answered: a request served is no
    // silence of the board.
    QList<QByteArray> lines;
    for (int i = 0; i < 2; ++i)
        if (const auto line = monitor.NextLine())
            lines.append(*line);
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0) << monitor.Errors().toStdString();
    lines += monitor.Rest().split('\n');
    lines.removeAll(QByteArray());
    EXPECT_GE(lines.size(), 2);
    // A reading is shown only from the interval it came in: while a slow board (its replies
    // split and delayed, which may also garble one) answers one request for longer than that,
    // the line has none; a request served never shows as the board's silence.
    for (const QByteArray& line : lines) {
        const std::string link =
            QJsonDocument::fromJson(line).object()["link"].toString().toStdString();
        EXPECT_NE(link, "timeout") << line.toStdString();
    }
    EXPECT_TRUE(monitor.Errors().isEmpty()) << monitor.Errors().toStdString();
}

// A board served on another machine, reached through a forwarded socket (socat standing in for
// SSH's forwarding): the same answers as on the monitor's own socket.
TEST_F(ServedBoard, AForwardedSocketReachesTheServedBoard) {
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    const QString forwarded = folder.File(QStringLiteral("remote.sock"));
    QProcess forward;
    forward.start(QStringLiteral("socat"), {QStringLiteral("UNIX-LISTEN:%1,fork").arg(forwarded),
                                            QStringLiteral("UNIX-CONNECT:%1").arg(SocketPath())});
    ASSERT_TRUE(forward.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsSocket(forwarded); }, 5000));

    const CliRun local = Run({"read", "--json"});
    const CliRun remote = RunCli({"read", "--json", "--server", forwarded});
    EXPECT_EQ(remote.exitCode, 0) << remote.err.toStdString();
    EXPECT_EQ(WithoutTime(remote.out), WithoutTime(local.out));
    const CliRun written = RunCli({"write", "--t1", "19", "--server", forwarded});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_TRUE(written.out.contains("Temperature 1: 19.0°C")) << written.out.toStdString();
    EXPECT_NE(host->Snapshot().Record().setpoint1, 455); // the write reached the board

    const CliRun nobody = RunCli({"status", "--server", folder.File(QStringLiteral("none.sock"))});
    EXPECT_EQ(nobody.exitCode, 3);
    EXPECT_TRUE(nobody.err.contains("cannot reach the server")) << nobody.err.toStdString();
    forward.kill();
    forward.waitForFinished();
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

TEST_F(ServedBoard, AnotherNameOfThePortFindsTheRunningMonitor) {
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    const QString other = folder.File(QStringLiteral("ttyOTHER"));
    ASSERT_TRUE(QFile::link(host->SlavePath(), other));
    const QByteArray pid = QByteArray::number(monitor.Pid());

    const CliRun second = RunCli({"monitor", "--count", "1", "--port", other});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.err,
              "zavo-cli: " + other.toUtf8() + " is already served by process " + pid + "\n");
    EXPECT_TRUE(second.out.isEmpty());

    // The port is held: only the monitor can have answered.
    const CliRun status = RunCli({"status", "--port", other});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("Temperature: ")) << status.out.toStdString();

    const CliRun table =
        RunCli({"read", "--port", other, "--thermistor", folder.File(QStringLiteral("rt.txt"))});
    EXPECT_EQ(table.exitCode, 2);
    EXPECT_TRUE(table.err.contains("--thermistor cannot be used while process " + pid + " serves"))
        << table.err.toStdString();

    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

TEST_F(ServedBoard, AKilledMonitorsSocketIsPassedOverAndReplaced) {
    {
        CliProcess killed(WithPort({"monitor"}));
        ASSERT_TRUE(killed.NextLine()) << killed.Errors().toStdString();
        ::kill(pid_t(killed.Pid()), SIGKILL);
        EXPECT_EQ(killed.Finish(), -1);
    }
    ASSERT_TRUE(IsSocket(SocketPath())) << "a killed monitor should leave its socket behind";

    // Nobody listens there: the command opens the port itself, without waiting on the socket.
    const CliRun alone = Run({"status"});
    EXPECT_EQ(alone.exitCode, 0) << alone.err.toStdString();
    EXPECT_LT(alone.elapsedMs, 10000);

    CliProcess next(WithPort({"monitor"}));
    ASSERT_TRUE(next.NextLine()) << next.Errors().toStdString();
    EXPECT_TRUE(next.Errors().isEmpty()) << next.Errors().toStdString();
    const CliRun served = Run({"read"});
    EXPECT_EQ(served.exitCode, 0) << served.err.toStdString();
    ::kill(pid_t(next.Pid()), SIGTERM);
    EXPECT_EQ(next.Finish(), 0);
    // A monitor that ends cleanly takes its socket with it.
    EXPECT_FALSE(IsSocket(SocketPath()));
}

// A monitor started without a session's runtime folder (from a plain shell, say) and a command
// started in the session find each other: the same user's other folders are looked in too.
TEST_F(ServedBoard, AMonitorStartedWithoutTheSessionsFolderIsFound) {
    const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    CliProcess monitor(WithPort({"monitor"}));
    qputenv("XDG_RUNTIME_DIR", session);
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    const QString fallback = QStringLiteral("/tmp/zavo-%1").arg(::geteuid());
    EXPECT_TRUE(IsSocket(fallback + QLatin1Char('/') + BoardSocketName(link, fallback)));

    const CliRun status = Run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("Temperature: ")) << status.out.toStdString();
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

// A socket in a folder that another user keeps to himself: the refusal says what to do.
TEST_F(ServedBoard, ASocketInAnotherUsersFolderGivesAdvice) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run zavo-cli as another user here";
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    QProcess client;
    client.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    client.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    });
    client.start(QStringLiteral(ZAVO_CLI_PATH), {"status", "--server", SocketPath()});
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.exitCode(), 3);
    const QByteArray err = client.readAllStandardError();
    EXPECT_TRUE(err.contains("belongs to another user: run as that user, or have the monitor "
                             "give the socket to a group of yours"))
        << err.toStdString();
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

// A planted folder is never served from; the monitor says so once and goes on monitoring.
TEST_F(ServedBoard, ASocketFolderOthersMayWriteIsNeverServedFrom) {
    const QString socketFolder = runtime.SocketFolder();
    ASSERT_TRUE(QDir().mkpath(socketFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(socketFolder).constData(), 0777), 0);
    const CliRun run = Run({"monitor", "--count", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(socketFolder.toUtf8() + " may be written by other users"))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count("zavo-cli: "), 1) << run.err.toStdString();
    EXPECT_FALSE(run.out.isEmpty());
    EXPECT_TRUE(QDir(socketFolder).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ServedBoard, WhileThePortIsAwayRequestsFailAfterAWhile) {
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    const QString device = host->SlavePath();
    const QString served = SocketPath();
    host->Unplug();
    QElapsedTimer waited;
    waited.start();
    while (!monitor.Errors().contains("was lost") && waited.elapsed() < 10000)
        monitor.NextLine(100);
    ASSERT_TRUE(monitor.Errors().contains("was lost")) << monitor.Errors().toStdString();

    // The link leads nowhere with the adapter gone, the device's name is gone too: by either
    // the monitor is still found.
    for (const QString& port : {link, device}) {
        SCOPED_TRACE(port.toStdString());
        const CliRun away = RunCli({"status", "--port", port});
        EXPECT_EQ(away.exitCode, 1);
        EXPECT_EQ(away.err,
                  "zavo-cli: the board is not reachable: waiting for " + link.toUtf8() + "\n");
        EXPECT_TRUE(away.out.isEmpty());
        EXPECT_GE(away.elapsedMs, 2500);
        EXPECT_LT(away.elapsedMs, 20000);
    }

    // Back behind the link: the monitor answers on the socket it started with.
    PlugNewBoard();
    QLocalSocket socket;
    socket.connectToServer(served);
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    QJsonObject reply;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            reply = Ask(socket, R"({"request":"status"})");
            return reply["ok"].toBool();
        },
        20000))
        << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply["link"].toString(), "ok");

    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

// A client that closes once its write is on the wire only misses the answer: the board's
// command is never cut. (One that closes before is dropped: the hostile-client rows.)
TEST_F(ServedBoard, AClientThatLeavesOnceItsWriteIsOnTheWireDoesNotCutIt) {
    Prepare(RangeOn, false);
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
        socket.write(R"({"request":"write","mode":"cooling","short_cycle_s":12})"
                     "\n");
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Received().contains(":w"); }, 10000));
        socket.disconnectFromServer();
    }
    const sim::StoredRecord written{455, 511, 120, uint8_t(sim::BoardMode::SetpointCooling)};
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->Snapshot().Record() == written; }, 10000));
    EXPECT_EQ(Received().count(":w"), 1);

    // Its answer went nowhere; the monitor goes on serving.
    const CliRun read = Run({"read"});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.contains("Mode: cooling")) << read.out.toStdString();
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

TEST_F(ServedBoard, BadLinesAreAnsweredAndTheConnectionGoesOn) {
    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();

    const struct {
        QByteArray line;
        const char* message;
    } refusals[] = {
        {"status please", "the request is not a JSON object"},
        {R"({"request":"status","colour":"red"})", "\"colour\" is not a field of a status request"},
        {R"({"request":"write","t1":21,"relay":"on"})",
         "\"relay\" is not a field of a write request"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.line.toStdString());
        const QJsonObject reply = Ask(socket, refusal.line);
        EXPECT_FALSE(reply["ok"].toBool(true));
        EXPECT_EQ(reply["exit"].toInt(), 2);
        EXPECT_EQ(reply["message"].toString(), refusal.message);
    }
    // The same connection takes a good request.
    const QJsonObject read = Ask(socket, R"({"request":"read","unit":"F"})");
    EXPECT_TRUE(read["ok"].toBool()) << QJsonDocument(read).toJson().toStdString();
    EXPECT_EQ(read["exit"].toInt(-1), 0);
    EXPECT_EQ(read["t1"].toDouble(), 68.0);
    EXPECT_EQ(read["unit"].toString(), "F");
    EXPECT_TRUE(read["output"].toString().startsWith("Temperature 1: 68.0°F\n"));

    // A line too long to be a request is refused, whether it ends or not.
    for (const QByteArray& ending : {QByteArray("\n"), QByteArray()}) {
        SCOPED_TRACE(ending.isEmpty() ? "without a line end" : "with a line end");
        QLocalSocket longer;
        longer.connectToServer(SocketPath());
        ASSERT_TRUE(longer.waitForConnected(5000));
        longer.write(R"({"request":"status","pad":")" + QByteArray(5000, 'x') + "\"}" + ending);
        const QJsonObject reply = NextReply(longer);
        EXPECT_FALSE(reply["ok"].toBool(true));
        EXPECT_EQ(reply["exit"].toInt(), 2);
        EXPECT_EQ(reply["message"].toString(), "the request is longer than 4096 bytes");
    }
    EXPECT_EQ(Received().count(":w"), 0);
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

// Each transport names the fields of a message its own way: JSON keys on the socket unless the
// client asks for the command line's options, and zavo-cli's own options, direct or served.
TEST_F(ServedBoard, MessagesNameFieldsAsTheirClientsDo) {
    Prepare(RangeOn, false);
    // 70 °C has no ADC value of its own: the board's step nearest to it is 69.9 °C.
    const CliRun direct = Run({"write", "--t2", "70"});
    EXPECT_EQ(direct.exitCode, 0) << direct.err.toStdString();
    EXPECT_EQ(direct.err, "zavo-cli: --t2 stored as 69.9 (the board's step)\n");

    CliProcess monitor(WithPort({"monitor"}));
    ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    const struct {
        QByteArray line;
        bool ok;
        const char* message;
    } rows[] = {
        {R"({"request":"write","t2":70})", true, "\"t2\" stored as 69.9 (the board's step)"},
        {R"({"request":"write","t2":"70","names":"options"})", true,
         "--t2 stored as 69.9 (the board's step)"},
        {R"({"request":"write","t2":"69.9"})", true, ""},
        {R"({"request":"write","t1":200})", false, "\"t1\": Value must be between -25°C and 100°C"},
        {R"({"request":"write","t1":200,"names":"labels"})", false,
         "Temperature 1: Value must be between -25°C and 100°C"},
        {R"({"request":"write","short_cycle_s":"1.2.3"})", false,
         "\"short_cycle_s\" takes a number, and \"1.2.3\" is not one"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        const QJsonObject reply = Ask(socket, row.line);
        EXPECT_EQ(reply["ok"].toBool(!row.ok), row.ok);
        EXPECT_EQ(reply["message"].toString(), row.message);
    }
    const CliRun served = Run({"write", "--t2", "70"});
    EXPECT_EQ(served.exitCode, 0) << served.err.toStdString();
    EXPECT_EQ(served.err, direct.err);
    const CliRun range = Run({"write", "--t1", "200"});
    EXPECT_EQ(range.exitCode, 2);
    EXPECT_EQ(range.err, "zavo-cli: --t1: Value must be between -25°C and 100°C\n");
    ::kill(pid_t(monitor.Pid()), SIGTERM);
    EXPECT_EQ(monitor.Finish(), 0);
}

// A group this user may give the socket to: for root any other than its own, to tell them apart.
QString GivableGroup() {
    if (::geteuid() == 0)
        if (const struct group* other = ::getgrgid(1))
            return QString::fromLocal8Bit(other->gr_name);
    const struct group* own = ::getgrgid(::getegid());
    return own ? QString::fromLocal8Bit(own->gr_name) : QString();
}

TEST_F(ServedBoard, TheSocketIsTheOwnersOrItsGroups) {
    {
        CliProcess monitor(WithPort({"monitor"}));
        ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(SocketPath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << info.st_mode;
        ::kill(pid_t(monitor.Pid()), SIGTERM);
        EXPECT_EQ(monitor.Finish(), 0);
    }
    const QString group = GivableGroup();
    ASSERT_FALSE(group.isEmpty());
    const struct group* entry = ::getgrnam(group.toLocal8Bit().constData());
    ASSERT_NE(entry, nullptr);
    const gid_t gid = entry->gr_gid;
    // In a folder only its owner may enter, a group could never reach the socket.
    const CliRun closed = Run({"monitor", "--count", "1", "--socket-group", group});
    EXPECT_EQ(closed.exitCode, 2);
    EXPECT_TRUE(closed.err.contains("no other user can reach a socket"))
        << closed.err.toStdString();
    // A service's runtime folder is open to its group.
    const QString service = folder.File(QStringLiteral("service"));
    ASSERT_TRUE(QDir().mkpath(service));
    ASSERT_EQ(::chmod(QFile::encodeName(service).constData(), 0710), 0);
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(service));
    {
        CliProcess monitor(WithPort({"monitor", "--socket-group", group}));
        qunsetenv("RUNTIME_DIRECTORY");
        ASSERT_TRUE(monitor.NextLine()) << monitor.Errors().toStdString();
        const QString path = service + QLatin1Char('/') + BoardSocketName(link, service);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0660u) << std::oct << info.st_mode;
        EXPECT_EQ(info.st_gid, gid);
        ::kill(pid_t(monitor.Pid()), SIGTERM);
        EXPECT_EQ(monitor.Finish(), 0);
    }
    qunsetenv("RUNTIME_DIRECTORY");

    host->ClearReceived();
    const CliRun unknown = Run({"monitor", "--count", "1", "--socket-group", "no-such-group-zv"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("there is no group \"no-such-group-zv\""))
        << unknown.err.toStdString();
    EXPECT_EQ(Received(), "");
    EXPECT_FALSE(IsSocket(SocketPath()));
}

} // namespace
