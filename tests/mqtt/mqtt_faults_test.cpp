// zavo-cli monitor --mqtt at start: what it waits out (and recovers from when the cause goes)
// and what ends it (exit 2 or 3 with one message); one identity per board.
#include "monitor_faults.h"
#include "mqtt/mqtt_bridge.h"

#include <QSerialPort>
#include <QSysInfo>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class MonitorStartUp : public MonitorFaultTest {
protected:
    // The id a monitor without --id is expected to take, made from the machine's name and the
    // port, so two ports on one machine can be told apart.
    QString DefaultIdOf(const QString& port) const {
        return DefaultId(QSysInfo::machineHostName(), port);
    }
};

// Each row sets a cause, starts a monitor, waits for its complaint, applies the remedy and expects
// a fresh reading at the broker. The rows share one broker and one board, so each remedy must
// restore them for the next row.
TEST_F(MonitorStartUp, TransientCausesAreWaitedOutAndRecovered) {
    // Declared outside the rows because one lambda opens it and another closes it, both by
    // reference.
    QSerialPort holder;
    struct Row {
        const char* name;
        std::function<void()> cause;
        QString url; // the broker's when empty
        QByteArray waiting;
        std::function<void()> remedy;
        QByteArray recovered;
    };
    const QString hosts = Path("hosts");
    const Row rows[] = {
        {"broker host not resolvable",
         [&] {
             // An empty hosts file makes the name unresolvable. The variable is set in this
             // process and inherited by the monitor, which is why the cause must come before the
             // start.
             WriteFile("hosts", "");
             qputenv("ZAVO_TEST_HOSTS", QFile::encodeName(hosts));
         },
         QStringLiteral("mqtts://broker.zavo.test:%1").arg(broker->Port()),
         "cannot find the host broker.zavo.test",
         [&] { WriteFile("hosts", "broker.zavo.test 127.0.0.1\n"); }, "MQTT: connected to"},
        {"broker down",
         [&] { broker->Stop(); },
         {},
         "MQTT: no connection to",
         [&] { ASSERT_TRUE(broker->Start()); },
         "MQTT: connected to"},
        {"port missing",
         [&] { host->Unplug(); },
         {},
         "Check the port name",
         [&] { PlugNewBoard(); },
         "is open; monitoring goes on"},
        {"port held by another program",
         [&] {
             // The device, as the tool opens it.
             holder.setPortName(QFile::symLinkTarget(link));
             // A failed ASSERT leaves just this lambda, not the test. The row then fails because
             // the expected complaint never comes.
             ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
         },
         {},
         "Another program is using this port",
         [&] { holder.close(); },
         "is open; monitoring goes on"},
    };
    // Raised by one for each row, from 301 to 304, so that a value left on the broker by an
    // earlier row cannot pass for a recovery.
    int adc = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.cause();
        // Named after the port as it is at the start: a link not there yet by its path.
        const QString id = DefaultIdOf(link);
        CliProcess monitor(MonitorArguments({}, row.url));
        // From the first second it prints readings, whatever the cause.
        ASSERT_TRUE(monitor.NextLine(5000)) << monitor.Errors().toStdString();
        // The complaint may come later than the first reading, so it is waited for separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.Errors().contains(row.waiting); }, 10000))
            << monitor.Errors().toStdString();
        // Several more tries go by, told once.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(monitor.NextLine(5000));
        row.remedy();
        // Set after the remedy, because a newly plugged board would not have a reading given to
        // the old one.
        host->WithBoard([&](sim::Board& board) { board.SetReading(++adc); });
        // Allows for the pause between two tries as well as for the connection itself.
        EXPECT_TRUE(BrokerShows(id, adc, 30000)) << monitor.Errors().toStdString();
        EXPECT_TRUE(monitor.Errors().contains(row.recovered)) << monitor.Errors().toStdString();
        // Counted at the very end, so neither the repeated tries nor the recovery may print the
        // complaint again.
        EXPECT_EQ(Occurrences(monitor.Errors(), row.waiting), 1) << monitor.Errors().toStdString();
        ::kill(pid_t(monitor.Pid()), SIGTERM);
        // A monitor asked to stop by SIGTERM ends as a success, even after a fault.
        EXPECT_EQ(monitor.Finish(), 0);
        // Without this the next row's monitor would inherit the hosts file.
        qunsetenv("ZAVO_TEST_HOSTS");
    }
}

TEST_F(MonitorStartUp, ConfigurationMistakesEndItWithOneMessage) {
    // The word "horse" is looked for in the error output below, to show that a password is not
    // printed.
    WriteFile("wrong", "wrong horse\n");
    WriteFile("not-a-ca", "just text\n");
    struct Row {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Exit 2 is for mistakes found in the arguments and the files they name, 3 for a connection
    // that fails for good. The last row gives the right password, so the CA file is the one thing
    // wrong with it.
    const Row rows[] = {
        {"interval not whole", MonitorArguments({"--interval", "1.5"}), 2, "whole seconds"},
        {"no such CA file",
         WithPort({"monitor", "--mqtt", broker->Url(), "--ca-file", Path("missing.crt")}), 2,
         "cannot read the CA file"},
        {"CA file without a certificate",
         WithPort({"monitor", "--mqtt", broker->Url(), "--ca-file", Path("not-a-ca")}), 2,
         "holds no PEM certificate"},
        {"refused login at the first connection",
         WithPort({"monitor", "--mqtt", broker->Url(), "--ca-file", Path("ca.crt"), "--username",
                   User, "--password-file", Path("wrong")}),
         3, "refused the user name or password"},
        {"certificate not trusted",
         WithPort({"monitor", "--mqtt", broker->Url(), "--ca-file", Path("other-ca.crt"),
                   "--username", User, "--password-file", Path("right")}),
         3, "is not trusted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliRun run = RunCli(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.message)) << run.err.toStdString();
        // Each error message begins with this prefix, so counting it counts the messages.
        EXPECT_EQ(Occurrences(run.err, "zavo-cli: "), 1) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("horse")) << run.err.toStdString();
    }
}

// Whether the user `uid` may run `program` (every folder on its way open to it).
bool UserMayRun(uid_t uid, const char* program) {
    // Tried in a child because a process that has given up root cannot take it back. The exit
    // status carries the answer.
    const pid_t child = ::fork();
    // The group goes first: once the user is no longer root, setgid would be refused. _exit leaves
    // without running the test program's own exit handlers a second time.
    if (child == 0)
        ::_exit(::setgid(uid) == 0 && ::setuid(uid) == 0 && ::access(program, X_OK) == 0 ? 0 : 1);
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all count as no.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(MonitorStartUp, APortTheUserMayNotOpenEndsItWithAdvice) {
    // As root every file is open to us: run the monitor as nobody instead, whose program folder
    // must then be writable.
    const bool root = ::geteuid() == 0;
    if (root && !UserMayRun(65534, ZAVO_CLI_PATH))
        GTEST_SKIP() << "nobody cannot reach " << ZAVO_CLI_PATH
                     << ": the build tree lies in a folder closed to other users";
    // Without root the test takes all rights from the device, which shuts out even its owner.
    if (!root) {
        ASSERT_EQ(::chmod(QFile::encodeName(host->SlavePath()).constData(), 0), 0);
    }
    // Qt writes permissions in hexadecimal digits for owner, user, group and others, so this opens
    // the folder to everyone.
    QFile::setPermissions(folder.Path(), QFile::Permissions(0x7777));
    QProcess monitor;
    QProcessEnvironment environment = CliEnvironment("C");
    if (root) {
        // nobody's own runtime folder, where it may serve the board.
        const QByteArray runtime = QFile::encodeName(folder.File(QStringLiteral("run")));
        // Made and handed over while this process is still root. With mode 0700 nobody else could
        // use the folder, so the change of owner is needed too.
        ASSERT_EQ(::mkdir(runtime.constData(), 0700), 0);
        ASSERT_EQ(::chown(runtime.constData(), 65534, 65534), 0);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFile::decodeName(runtime));
    }
    monitor.setProcessEnvironment(environment);
    if (root)
        monitor.setChildProcessModifier([] {
            // Runs in the child between fork and exec, so the test itself stays root. Exit 99
            // keeps a failed change of user from looking like the expected 3.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    monitor.start(ZAVO_CLI_PATH, WithPort({"monitor"}));
    // Finishing at all is part of the check: unlike a missing or busy port, a forbidden one must
    // not be waited out.
    ASSERT_TRUE(monitor.waitForFinished(15000));
    const QByteArray errors = monitor.readAllStandardError();
    EXPECT_EQ(monitor.exitCode(), 3) << errors.toStdString();
    // The advice names the group that commonly owns serial ports on Linux.
    EXPECT_TRUE(errors.contains("dialout")) << errors.toStdString();
    EXPECT_EQ(Occurrences(errors, "zavo-cli: "), 1) << errors.toStdString();
}

TEST_F(MonitorStartUp, TwoBoardsHaveTheirOwnIdsAndASharedIdIsTold) {
    sim::SimHost second;
    QString error;
    ASSERT_TRUE(second.Start(&error)) << error.toStdString();
    const QString secondLink = folder.File(QStringLiteral("ttyZAVO2"));
    ASSERT_TRUE(second.CreateLink(secondLink, &error)) << error.toStdString();
    // Different readings show which board stands behind which id.
    host->WithBoard([](sim::Board& board) { board.SetReading(401); });
    second.WithBoard([](sim::Board& board) { board.SetReading(402); });

    {
        // The inner block ends both monitors' objects before the second part starts new ones on
        // the same two ports.
        CliProcess first(MonitorArguments());
        CliProcess other(MonitorArguments({}, {}, secondLink));
        const QString firstId = DefaultIdOf(link);
        const QString otherId = DefaultIdOf(secondLink);
        EXPECT_NE(firstId, otherId);
        EXPECT_TRUE(BrokerShows(firstId, 401, 15000)) << first.Errors().toStdString();
        EXPECT_TRUE(BrokerShows(otherId, 402, 15000)) << other.Errors().toStdString();
        const QString log = broker->Log();
        // The broker logs the client id after "as". The space after it keeps an id from matching a
        // longer one that begins alike.
        EXPECT_TRUE(log.contains(" as zavo-" + firstId + " ")) << log.toStdString();
        EXPECT_TRUE(log.contains(" as zavo-" + otherId + " ")) << log.toStdString();
        EXPECT_FALSE(first.Errors().contains("same id")) << first.Errors().toStdString();
    }

    // With one id the two monitors also share a client id, and an MQTT broker drops the older
    // connection when a second one arrives under the same name. They keep displacing each other
    // until one of them says so.
    CliProcess first(MonitorArguments({"--id", "greenhouse"}));
    CliProcess other(MonitorArguments({"--id", "greenhouse"}, {}, secondLink));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Which monitor notices first depends on timing, so a message from either is enough.
            return first.Errors().contains("another client probably uses the same id") ||
                   other.Errors().contains("another client probably uses the same id");
        },
        60000))
        << first.Errors().toStdString() << other.Errors().toStdString();
    const QByteArray told = first.Errors() + other.Errors();
    EXPECT_TRUE(told.contains("\"greenhouse\"")) << told.toStdString();
}

} // namespace
