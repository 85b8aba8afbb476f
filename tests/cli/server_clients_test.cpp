// The monitor's server against careless and hostile clients, end to end: the real monitor on the
// simulated board, raw clients on its socket. Whatever a client does, the server does what its
// row says, and the monitor's own readings go on once a second and stay fresh.
#include "cli_fixture.h"
#include "core/link/board_session.h"
#include "core/server/board_server.h"
#include "core/server/board_socket.h"
#include "core/service/board_service.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Settings that later work on the session adds; the rows that need them skip until then.
template <typename Session>
concept SettlesAfterOpen = requires(Session session) {
    session.SetSettleAfterOpenMs(1000);
};
template <typename Session>
concept ChecksTheDevice = requires(const Session session) {
    session.SameDeviceAsBefore();
};

// A runtime folder of the test's own while it lives, so that monitors of tests running side by
// side never meet each other's sockets.
class ScopedRuntimeFolder {
public:
    ScopedRuntimeFolder() : old(qgetenv("XDG_RUNTIME_DIR")), had(!old.isNull()) {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        qunsetenv("RUNTIME_DIRECTORY");
    }
    ~ScopedRuntimeFolder() {
        if (had)
            qputenv("XDG_RUNTIME_DIR", old);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;
    QString SocketFolder() const { return dir.filePath(QStringLiteral("zavo")); }

private:
    QTemporaryDir dir;
    QByteArray old;
    bool had;
};

// The process is asleep and holds a socket: a client that has sent and waits for its answer.
bool SleepsOnASocket(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    if (!fields.mid(fields.lastIndexOf(')') + 2).startsWith('S'))
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& name : QDir(fds).entryList(QDir::AllEntries | QDir::System)) {
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fds + QLatin1Char('/') + name);
        if (::readlink(path.constData(), target, sizeof(target) - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            return true;
    }
    return false;
}

qint64 Elapsed(const QElapsedTimer& clock) {
    return clock.elapsed();
}

// A raw client: a Unix socket, closed with the object.
class RawClient {
public:
    explicit RawClient(const QString& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min(size_t(name.size()), sizeof(address.sun_path) - 1));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd >= 0; }
    int Fd() const { return fd; }
    void Close() {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    // Sends everything, waiting for room; false when the server dropped the connection (or
    // `deadline` ms passed).
    bool Send(QByteArrayView bytes, int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!bytes.isEmpty()) {
            const ssize_t sent =
                ::send(fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                bytes = bytes.sliced(sent);
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                sendError = errno;
                return false;
            }
            if (Elapsed(clock) > timeoutMs)
                return false;
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 100);
        }
        return true;
    }
    bool SendLine(const QByteArray& line) { return Send(line + '\n'); }

    // The next line without its end; nullopt at the end of the connection or after the time.
    std::optional<QByteArray> Line(int timeoutMs = 15000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qsizetype end = in.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = in.left(end);
                in.remove(0, end + 1);
                return line;
            }
            if (ended || !Fill(int(std::max<qint64>(0, timeoutMs - Elapsed(clock)))))
                return std::nullopt;
        }
    }
    QJsonObject Reply(int timeoutMs = 15000) {
        const std::optional<QByteArray> line = Line(timeoutMs);
        return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
    }
    // Reads what is there within `timeoutMs`; false when nothing came (or the connection
    // ended: see Ended()).
    bool Fill(int timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            ended = true;
            return false;
        }
        in.append(buffer, got);
        return true;
    }
    bool Ended() const { return ended; }
    int SendError() const { return sendError; }
    const QByteArray& Pending() const { return in; }

private:
    int fd = -1;
    QByteArray in;
    bool ended = false;
    int sendError = 0;
};

// The monitor, its jsonl lines gathered with the time each says it was printed.
class Monitor {
public:
    Monitor(const QStringList& arguments, int descriptorLimit) {
        process.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
        if (descriptorLimit > 0)
            process.setChildProcessModifier([descriptorLimit] {
                // Soft and hard alike: the monitor raises its soft limit to the hard one.
                const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        process.start(QStringLiteral(ZAVO_CLI_PATH), arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    ~Monitor() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGCONT);
            process.kill();
            process.waitForFinished(5000);
        }
    }
    pid_t Pid() const { return pid_t(process.processId()); }
    bool Running() const { return process.state() == QProcess::Running; }
    // Its exit code once it ended within `timeoutMs`; nullopt while it runs.
    std::optional<int> Ended(int timeoutMs = 0) {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
            return std::nullopt;
        return process.exitCode();
    }

    struct Line {
        QJsonObject json;
        QDateTime printed; // as the line says, to the second
    };
    // Takes what the monitor wrote, waiting up to `timeoutMs` for more.
    void Drain(int timeoutMs = 0) {
        if (process.state() != QProcess::NotRunning)
            process.waitForReadyRead(timeoutMs);
        pending += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QJsonObject json = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            lines.push_back(
                {json, QDateTime::fromString(json["time"].toString(), Qt::ISODate).toUTC()});
        }
    }
    // Waits until `count` lines more than `seen` have come; false when they do not in time.
    bool WaitForLines(size_t count, int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        const size_t want = lines.size() + count;
        while (lines.size() < want && Elapsed(clock) < timeoutMs && Running())
            Drain(100);
        return lines.size() >= want;
    }
    const std::vector<Line>& Lines() const { return lines; }
    QByteArray Errors() {
        Drain();
        return errors;
    }

private:
    QProcess process;
    QByteArray pending;
    QByteArray errors;
    std::vector<Line> lines;
};

class ServerRows;
struct ClientRow;
void PrintTo(const ClientRow& row, std::ostream* out);

// A row: what the client does, and what the server must do (the body's expectations).
struct ClientRow {
    const char* name;
    std::function<void(ServerRows&)> body;
    int descriptorLimit = 0; // the monitor's, when the row sets one
    // Rows whose monitor is stopped or whose port is away cannot expect readings throughout.
    bool readingsThroughout = true;
    // Rows that start monitors of their own, leaving the one that serves as `monitor`.
    bool ownMonitors = false;
};

class ServerRows : public CliBoardTest {
public:
    QString SocketPath() const {
        const QString socketFolder = runtime.SocketFolder();
        return socketFolder + QLatin1Char('/') + BoardSocketName(link, socketFolder);
    }

    void StartMonitor(int descriptorLimit = 0) {
        monitor =
            std::make_unique<Monitor>(WithPort({"monitor", "--format", "jsonl"}), descriptorLimit);
        ASSERT_TRUE(monitor->WaitForLines(1)) << monitor->Errors().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                struct stat info {};
                return ::stat(QFile::encodeName(SocketPath()).constData(), &info) == 0;
            },
            5000));
    }

    // Sets the board's reading to a new value, to be seen printed within two seconds.
    void ChangeReading() {
        if (monitor)
            monitor->Drain();
        const int adc = 520 + 17 * int(changes.size() + 1);
        host->WithBoard([adc](sim::Board& board) { board.SetReading(adc); });
        changes.push_back(
            {adc, QDateTime::currentDateTimeUtc(), monitor ? monitor->Lines().size() : size_t(0)});
    }
    // From here on the monitor's lines are checked (after a pause the row caused itself).
    void CheckReadingsFromNow() {
        monitor->Drain();
        firstChecked = monitor->Lines().size();
        changes.clear();
    }

    // Every line since the check began is "ok", lines come a second apart, and each change of
    // the reading shows within two seconds.
    void ExpectFreshReadings() {
        ASSERT_TRUE(monitor->Running()) << monitor->Errors().toStdString();
        if (changes.empty())
            ChangeReading();
        // Enough lines to see the last change and the polling after it.
        ASSERT_TRUE(monitor->WaitForLines(3)) << monitor->Errors().toStdString();
        const auto& lines = monitor->Lines();
        ASSERT_GT(lines.size(), firstChecked);
        for (size_t i = firstChecked; i < lines.size(); ++i) {
            const Monitor::Line& line = lines[i];
            EXPECT_EQ(line.json["link"].toString(), "ok")
                << QJsonDocument(line.json).toJson(QJsonDocument::Compact).toStdString();
            if (i > firstChecked) {
                EXPECT_LE(lines[i - 1].printed.secsTo(line.printed), 2)
                    << "no reading printed between "
                    << lines[i - 1].printed.toString().toStdString() << " and "
                    << line.printed.toString().toStdString();
            }
        }
        for (const Change& change : changes) {
            const auto shown = std::find_if(
                lines.begin() + qsizetype(std::max(change.linesBefore, firstChecked)), lines.end(),
                [&](const Monitor::Line& line) { return line.json["adc"].toInt() == change.adc; });
            ASSERT_NE(shown, lines.end()) << "the reading " << change.adc << " was never printed";
            // A line's time is cut to the second: shown no later than two seconds after it.
            EXPECT_LE(shown->printed.toMSecsSinceEpoch(), change.at.toMSecsSinceEpoch() + 2000)
                << "the reading " << change.adc << " set at "
                << change.at.toString(Qt::ISODateWithMs).toStdString() << " was printed at "
                << shown->printed.toString(Qt::ISODate).toStdString();
        }
    }

    // After the monitor was stopped: its readings are checked from the first fresh one on (one
    // from before the stop is none).
    void CheckReadingsFromTheNextFresh() {
        const size_t before = monitor->Lines().size();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                monitor->Drain();
                const auto& lines = monitor->Lines();
                for (size_t i = before; i < lines.size(); ++i)
                    if (lines[i].json["link"].toString() == "ok")
                        return true;
                return false;
            },
            10000));
        CheckReadingsFromNow();
    }

    CliRun RunCommand(const QStringList& arguments) { return Run(arguments); }
    CliRun RunStatus() { return Run({"status"}); }
    QStringList PortArguments(const QStringList& arguments) const { return WithPort(arguments); }
    sim::SimHost& Host() { return *host; }
    QByteArray Wire() const { return Received(); }
    void ReplaceBoard() { PlugNewBoard(); }

    void Prepare(const sim::StoredRecord& record) {
        host->WithBoard([&](sim::Board& board) { board.Store(record); });
        host->ClearReceived();
    }

    std::unique_ptr<Monitor> monitor;

private:
    struct Change {
        int adc;
        QDateTime at;
        size_t linesBefore;
    };
    ScopedRuntimeFolder runtime;
    std::vector<Change> changes;
    size_t firstChecked = 0;
};

const sim::StoredRecord RangeOn{455, 511, 50, uint8_t(sim::BoardMode::RangeOn)};

QByteArray Compact(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// Requests sent at once, beyond what one client may have waiting: every one answered in the
// order sent, refusals included, each with its id.
void Pipelined(ServerRows& row) {
    RawClient client(row.SocketPath());
    ASSERT_TRUE(client.Connected());
    row.ChangeReading();
    ASSERT_TRUE(client.Send(R"({"request":"status","id":1}
{"request":"status","id":2
{"request":"frobnicate","id":"three"}
{"request":"read","id":4}
{"request":"status","id":5}
{"request":"read","id":6}
{"request":"status","id":7}
)"));
    const struct {
        QJsonValue id;
        bool ok;
        const char* message;
    } expected[] = {
        {1, true, ""},
        // No id can be read from it: its answer has none, and comes in its place.
        {QJsonValue::Undefined, false, "the request is not a JSON object"},
        {"three", false, "\"request\" must be one of"},
        {4, true, ""},
        {5, true, ""},
        {6, true, ""},
        {7, false, "too many requests are waiting"},
    };
    static_assert(BoardService::MostWaitingPerClient == 4, "the fifth waiting request is id 7");
    for (const auto& want : expected) {
        const QJsonObject reply = client.Reply();
        SCOPED_TRACE(Compact(reply).toStdString());
        EXPECT_EQ(reply["id"], want.id);
        EXPECT_EQ(reply["ok"].toBool(), want.ok);
        EXPECT_TRUE(reply["message"].toString().contains(QLatin1String(want.message)));
    }
}

// More clients than the monitor has descriptors: those past its limit hear why or wait, the
// listener goes on listening, and once they are gone the monitor serves again.
void DescriptorsExhausted(ServerRows& row) {
    constexpr int Clients = 1100;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < Clients + 200) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, Clients + 200);
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    if (own.rlim_cur < Clients + 200)
        GTEST_SKIP() << "this process may not hold " << Clients << " connections";

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<RawClient>(row.SocketPath()));
        ASSERT_TRUE(clients.back()->Connected()) << "connection " << i << ": " << strerror(errno);
    }
    row.ChangeReading();
    // A client beyond the limit hears it, the rest are held open: none is just closed.
    int refused = 0;
    int silentlyClosed = 0;
    QElapsedTimer clock;
    clock.start();
    // The monitor's own limit, as it works it out under 1024 descriptors.
    const int expectedRefused = Clients - (1024 - BoardServer::SpareDescriptors);
    for (;;) {
        refused = silentlyClosed = 0;
        for (auto& client : clients) {
            client->Fill(0);
            const qsizetype end = client->Pending().indexOf('\n');
            if (end >= 0) {
                const QJsonObject reply =
                    QJsonDocument::fromJson(client->Pending().left(end)).object();
                EXPECT_FALSE(reply["ok"].toBool(true));
                EXPECT_TRUE(reply["message"].toString().contains("try again later"))
                    << Compact(reply).toStdString();
                ++refused;
            } else if (client->Ended()) {
                ++silentlyClosed;
            }
        }
        if (refused + silentlyClosed >= expectedRefused || Elapsed(clock) > 8000)
            break;
        row.monitor->Drain(100);
    }
    EXPECT_EQ(silentlyClosed, 0);
    EXPECT_GE(refused, Clients - 1024) << "expected " << expectedRefused;
    // One held open is served.
    RawClient* held = nullptr;
    for (auto& client : clients)
        if (client->Pending().isEmpty() && !client->Ended()) {
            held = client.get();
            break;
        }
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->SendLine(R"({"request":"status","id":"held"})"));
    const QJsonObject answer = held->Reply();
    EXPECT_TRUE(answer["ok"].toBool()) << Compact(answer).toStdString();
    // The listener still listens: a newcomer is told to come back, not refused by the system.
    {
        RawClient late(row.SocketPath());
        ASSERT_TRUE(late.Connected()) << strerror(errno);
        const QJsonObject reply = late.Reply(5000);
        EXPECT_TRUE(reply["message"].toString().contains("try again later"))
            << Compact(reply).toStdString();
    }
    clients.clear();
    const CliRun status = row.RunStatus();
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("Temperature: ")) << status.out.toStdString();
}

// A client that sends and never reads its answers is dropped; another is answered meanwhile.
void NeverReads(ServerRows& row) {
    QProcess status;
    status.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    status.start(QStringLiteral(ZAVO_CLI_PATH), row.PortArguments({"status"}));
    ASSERT_TRUE(status.waitForStarted(10000));
    RawClient flood(row.SocketPath());
    ASSERT_TRUE(flood.Connected());
    QByteArray chunk;
    for (int i = 0; i < 64 * 1024 / 3; ++i)
        chunk += "{}\n";
    constexpr qint64 Total = 6 * 1024 * 1024;
    qint64 sent = 0;
    bool dropped = false;
    while (sent < Total) {
        if (sent >= Total / 2 && sent < Total / 2 + chunk.size())
            row.ChangeReading();
        if (!flood.Send(chunk, 5000)) {
            dropped = true;
            break;
        }
        sent += chunk.size();
    }
    if (!dropped) {
        // All went into buffers: the drop shows as the end of the connection.
        QElapsedTimer clock;
        clock.start();
        while (!flood.Ended() && Elapsed(clock) < 10000)
            flood.Fill(100);
        dropped = flood.Ended();
    }
    EXPECT_TRUE(dropped) << "sent " << sent << " bytes, error " << flood.SendError();
    ASSERT_TRUE(status.waitForFinished(20000));
    EXPECT_EQ(status.exitCode(), 0) << status.readAllStandardError().toStdString();
    EXPECT_TRUE(status.readAllStandardOutput().startsWith("Temperature: "));
}

// A line far longer than any request, without a line end, sent in chunks: refused, and the
// connection still takes a request after it (or is dropped).
void HugeLine(ServerRows& row) {
    RawClient client(row.SocketPath());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(R"({"request":"status","pad":")"));
    const QByteArray chunk(1024 * 1024, 'x');
    bool dropped = false;
    for (int i = 0; i < 100 && !dropped; ++i) {
        if (i == 50)
            row.ChangeReading();
        dropped = !client.Send(chunk);
        client.Fill(0);
    }
    const QJsonObject refusal = client.Reply(5000);
    EXPECT_FALSE(refusal["ok"].toBool(true)) << Compact(refusal).toStdString();
    EXPECT_EQ(refusal["message"].toString(), "the request is longer than 4096 bytes");
    if (dropped)
        return;
    ASSERT_TRUE(client.Send("\"}\n"
                            R"({"request":"status","id":"after"})"
                            "\n"));
    const QJsonObject after = client.Reply();
    if (client.Ended() && after.isEmpty())
        return;
    EXPECT_EQ(after["id"].toString(), "after") << Compact(after).toStdString();
    EXPECT_TRUE(after["ok"].toBool()) << Compact(after).toStdString();
}

// A client that half-closes after its write (as nc -N and socat do) still hears the result.
void HalfCloses(ServerRows& row) {
    row.Prepare(RangeOn);
    RawClient client(row.SocketPath());
    ASSERT_TRUE(client.Connected());
    row.ChangeReading();
    ASSERT_TRUE(client.SendLine(R"({"request":"write","id":"half","t1":"18.5"})"));
    ASSERT_EQ(::shutdown(client.Fd(), SHUT_WR), 0);
    const QJsonObject reply = client.Reply();
    EXPECT_EQ(reply["id"].toString(), "half") << Compact(reply).toStdString();
    EXPECT_TRUE(reply["ok"].toBool()) << Compact(reply).toStdString();
    EXPECT_TRUE(reply["sent"].toBool());
    EXPECT_TRUE(reply["confirmed"].toBool());
    EXPECT_NE(row.Host().Snapshot().Record(), RangeOn);
    EXPECT_EQ(row.Wire().count(":w"), 1);
    // Answered, the connection ends.
    EXPECT_FALSE(client.Line(5000));
    EXPECT_TRUE(client.Ended());
}

// Connections that never send a whole line are closed after the idle timeout; one that asks
// now and then is kept.
void SendsNothing(ServerRows& row) {
    RawClient silent(row.SocketPath());
    RawClient partial(row.SocketPath());
    RawClient asking(row.SocketPath());
    ASSERT_TRUE(silent.Connected() && partial.Connected() && asking.Connected());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(partial.Send(R"({"request":)"));
    std::optional<qint64> silentEnd;
    std::optional<qint64> partialEnd;
    qint64 lastAsked = -BoardServer::IdleTimeoutMs;
    bool changed = false;
    while ((!silentEnd || !partialEnd) && Elapsed(clock) < BoardServer::IdleTimeoutMs + 8000) {
        if (Elapsed(clock) - lastAsked > BoardServer::IdleTimeoutMs / 2) {
            lastAsked = Elapsed(clock);
            ASSERT_TRUE(asking.SendLine(R"({"request":"status"})"));
            EXPECT_TRUE(asking.Reply()["ok"].toBool());
        }
        if (!changed && Elapsed(clock) > BoardServer::IdleTimeoutMs / 2) {
            changed = true;
            row.ChangeReading();
        }
        for (auto [client, end] :
             {std::pair{&silent, &silentEnd}, std::pair{&partial, &partialEnd}})
            if (!*end && (client->Fill(0), client->Ended()))
                *end = Elapsed(clock);
        row.monitor->Drain(50);
    }
    for (const auto& end : {silentEnd, partialEnd}) {
        ASSERT_TRUE(end) << "never closed";
        EXPECT_GE(*end, BoardServer::IdleTimeoutMs - 500);
        EXPECT_LE(*end, BoardServer::IdleTimeoutMs + 5000);
    }
    ASSERT_TRUE(asking.SendLine(R"({"request":"status","id":"still"})"));
    const QJsonObject reply = asking.Reply();
    EXPECT_EQ(reply["id"].toString(), "still") << Compact(reply).toStdString();
}

// Clients that each send a request as soon as the last is answered; `ask` gives client k's
// n-th line. Runs for `ms`, changing the reading every five seconds; returns the answers each
// client had, all checked to be their own.
std::vector<int> KeepAsking(ServerRows& row, int clientCount, int ms,
                            const std::function<QByteArray(int, int)>& ask) {
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<int> answered(size_t(clientCount), 0);
    std::vector<QJsonValue> waitingFor(static_cast<size_t>(clientCount));
    for (int k = 0; k < clientCount; ++k) {
        clients.push_back(std::make_unique<RawClient>(row.SocketPath()));
        EXPECT_TRUE(clients.back()->Connected());
    }
    QElapsedTimer clock;
    clock.start();
    qint64 nextChange = 5000;
    while (Elapsed(clock) < ms) {
        if (Elapsed(clock) >= nextChange) {
            row.ChangeReading();
            nextChange += 5000;
        }
        for (int k = 0; k < clientCount; ++k) {
            RawClient& client = *clients[size_t(k)];
            QJsonValue& id = waitingFor[size_t(k)];
            if (id.isUndefined() || id.isNull()) {
                id = QStringLiteral("%1-%2").arg(k).arg(answered[size_t(k)]);
                QJsonObject request = QJsonDocument::fromJson(ask(k, answered[size_t(k)])).object();
                request["id"] = id;
                EXPECT_TRUE(client.SendLine(Compact(request)));
            }
            client.Fill(0);
            if (client.Pending().contains('\n')) {
                const QJsonObject reply = client.Reply(0);
                EXPECT_EQ(reply["id"], id) << Compact(reply).toStdString();
                EXPECT_TRUE(reply["ok"].toBool()) << Compact(reply).toStdString();
                ++answered[size_t(k)];
                id = QJsonValue();
            }
        }
        row.monitor->Drain(20);
    }
    return answered;
}

// Three clients writing in a loop: the monitor's readings go on and stay fresh.
void ThreeWriters(ServerRows& row) {
    row.Prepare(RangeOn);
    const std::vector<int> answered = KeepAsking(row, 3, 20000, [](int k, int n) {
        return QStringLiteral(R"({"request":"write","t1":"%1"})").arg(17 + k + n % 2).toUtf8();
    });
    for (int count : answered)
        EXPECT_GT(count, 2);
}

// A client keeping as many requests waiting as it may, beside another's status: the status
// waits for the transaction running when it came, not for the flood's next one.
void FloodBesideStatus(ServerRows& row) {
    RawClient flood(row.SocketPath());
    RawClient other(row.SocketPath());
    ASSERT_TRUE(flood.Connected() && other.Connected());
    int outstanding = 0;
    int floodDone = 0;
    const auto keepFlooding = [&] {
        while (outstanding < BoardService::MostWaitingPerClient + 2) {
            ASSERT_TRUE(flood.SendLine(R"({"request":"read"})"));
            ++outstanding;
        }
        flood.Fill(0);
        while (flood.Pending().contains('\n')) {
            --outstanding;
            if (flood.Reply(0)["ok"].toBool())
                ++floodDone;
        }
    };
    QElapsedTimer clock;
    clock.start();
    while (floodDone < 3 && Elapsed(clock) < 15000) {
        keepFlooding();
        row.monitor->Drain(20);
    }
    ASSERT_GE(floodDone, 3);
    row.ChangeReading();
    for (int round = 0; round < 3; ++round) {
        const int before = floodDone;
        ASSERT_TRUE(other.SendLine(R"({"request":"status","id":"beside"})"));
        while (!other.Pending().contains('\n') && !other.Ended() && Elapsed(clock) < 60000) {
            keepFlooding();
            other.Fill(20);
        }
        const QJsonObject reply = other.Reply(0);
        EXPECT_TRUE(reply["ok"].toBool()) << Compact(reply).toStdString();
        // The flood's transaction on the wire when the status came may finish first; no more.
        EXPECT_LE(floodDone - before, 1) << "round " << round;
    }
}

// A stopped monitor with a write waiting, resumed after its client gave up: the write never
// lands.
void StoppedMonitor(ServerRows& row) {
    row.Prepare(RangeOn);
    ASSERT_EQ(::kill(row.monitor->Pid(), SIGSTOP), 0);
    QProcess write;
    write.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    write.start(QStringLiteral(ZAVO_CLI_PATH), row.PortArguments({"write", "--t1", "18.5"}));
    ASSERT_TRUE(write.waitForStarted(10000));
    // Sent and waiting: it sleeps with the monitor's socket open.
    const auto waiting = [&] {
        return SleepsOnASocket(pid_t(write.processId()));
    };
    ASSERT_TRUE(QTest::qWaitFor(waiting, 10000));
    ::kill(pid_t(write.processId()), SIGINT);
    ASSERT_TRUE(write.waitForFinished(10000));
    EXPECT_EQ(write.exitCode(), 130) << write.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(row.monitor->Pid(), SIGCONT), 0);
    row.CheckReadingsFromTheNextFresh();
    row.ChangeReading();
    ASSERT_TRUE(row.monitor->WaitForLines(3));
    EXPECT_EQ(row.Wire().count(":w"), 0) << row.Wire().toHex(' ').toStdString();
    EXPECT_EQ(row.Host().Snapshot().Record(), RangeOn);
}

// The port away with writes waiting, then another device under the same name: nothing runs
// there.
void AnotherDevice(ServerRows& row) {
    if constexpr (!ChecksTheDevice<BoardSession>) {
        GTEST_SKIP() << "the session does not yet tell whether a port came back as the same "
                        "device";
    } else {
        row.Prepare(RangeOn);
        row.Host().Unplug();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return row.monitor->Errors().contains("was lost"); }, 10000));
        std::vector<std::unique_ptr<QProcess>> writes;
        for (const char* t1 : {"18.5", "19"}) {
            writes.push_back(std::make_unique<QProcess>());
            writes.back()->setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
            writes.back()->start(QStringLiteral(ZAVO_CLI_PATH),
                                 row.PortArguments({"write", "--t1", t1}));
            ASSERT_TRUE(writes.back()->waitForStarted(10000));
        }
        row.ReplaceBoard();
        for (auto& write : writes) {
            ASSERT_TRUE(write->waitForFinished(30000));
            EXPECT_NE(write->exitCode(), 0);
            EXPECT_FALSE(write->readAllStandardError().isEmpty());
        }
        EXPECT_EQ(row.Wire().count(":w"), 0) << row.Wire().toHex(' ').toStdString();
        EXPECT_EQ(row.Host().Snapshot().Record(), sim::StoredRecord{});
    }
}

// Clients that send a request and close at once, as a script that does not wait for its answer:
// nothing of theirs runs, and a live client's writes beside them are served, never refused as
// busy. First all at once (as a monitor that was stopped finds them), then as they come.
void CloseRightAfterAsking(ServerRows& row) {
    row.Prepare(RangeOn);
    const auto askAndClose = [&](int count) {
        for (int i = 0; i < count; ++i) {
            RawClient client(row.SocketPath());
            ASSERT_TRUE(client.Connected());
            ASSERT_TRUE(client.SendLine(i % 2 ? R"({"request":"write","short_cycle_s":33})"
                                              : R"({"request":"status"})"));
        }
    };
    ASSERT_EQ(::kill(row.monitor->Pid(), SIGSTOP), 0);
    askAndClose(200);
    ASSERT_EQ(::kill(row.monitor->Pid(), SIGCONT), 0);
    row.CheckReadingsFromTheNextFresh();

    RawClient live(row.SocketPath());
    ASSERT_TRUE(live.Connected());
    constexpr int Writes = 5;
    for (int round = 0; round < Writes; ++round) {
        if (round == 2)
            row.ChangeReading();
        askAndClose(20);
        ASSERT_TRUE(live.SendLine(QStringLiteral(R"({"request":"write","id":%1,"t1":"%2"})")
                                      .arg(round)
                                      .arg(17 + round)
                                      .toUtf8()));
        askAndClose(20);
        const QJsonObject reply = live.Reply();
        EXPECT_EQ(reply["id"].toInt(-1), round) << Compact(reply).toStdString();
        EXPECT_TRUE(reply["ok"].toBool()) << Compact(reply).toStdString();
        EXPECT_TRUE(reply["confirmed"].toBool()) << Compact(reply).toStdString();
    }
    EXPECT_EQ(row.Wire().count(":w"), Writes) << row.Wire().toHex(' ').toStdString();
    EXPECT_NE(row.Host().Snapshot().Record().shortCycle, 330);
}

// Two monitors started at the same moment, again and again: exactly one serves, the other ends
// with exit 3 naming it, and the one that serves answers a command.
void TwoMonitorsAtOnce(ServerRows& row) {
    const QStringList arguments = row.PortArguments({"monitor", "--format", "jsonl"});
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<Monitor> both[] = {std::make_unique<Monitor>(arguments, 0),
                                           std::make_unique<Monitor>(arguments, 0)};
        int loser = -1;
        QElapsedTimer clock;
        clock.start();
        while (loser < 0 && Elapsed(clock) < 10000)
            for (int k = 0; k < 2 && loser < 0; ++k)
                if (both[k]->Ended(50))
                    loser = k;
        ASSERT_GE(loser, 0) << "both serve";
        std::unique_ptr<Monitor>& winner = both[1 - loser];
        EXPECT_EQ(both[loser]->Ended(), 3);
        EXPECT_EQ(both[loser]->Errors(), "zavo-cli: " + arguments.last().toUtf8() +
                                             " is already served by process " +
                                             QByteArray::number(winner->Pid()) + "\n");
        ASSERT_TRUE(winner->WaitForLines(1)) << winner->Errors().toStdString();
        EXPECT_TRUE(winner->Running());
        const CliRun status = row.RunStatus();
        EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
        row.monitor = std::move(winner);
        if (round < 7) {
            ASSERT_EQ(::kill(row.monitor->Pid(), SIGTERM), 0);
            EXPECT_EQ(row.monitor->Ended(10000), 0) << row.monitor->Errors().toStdString();
        }
    }
    row.CheckReadingsFromNow();
}

// zavo-cli against a server that holds all the connections it may: it says the server's own
// reason (exit 1), and is served once they are gone.
void FullServer(ServerRows& row) {
    const int limit = 100 - BoardServer::SpareDescriptors;
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<RawClient>(row.SocketPath()));
        ASSERT_TRUE(held.back()->Connected());
    }
    const QByteArray reason =
        "too many connections (" + QByteArray::number(limit) + "); try again later";
    // Full once a newcomer is refused.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            RawClient probe(row.SocketPath());
            return probe.Line(1000).value_or(QByteArray()).contains(reason);
        },
        10000));
    row.ChangeReading();
    const CliRun refused = row.RunStatus();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "zavo-cli: " + reason + "\n");
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    held.clear();
    const CliRun served = row.RunStatus();
    EXPECT_EQ(served.exitCode, 0) << served.err.toStdString();
}

const ClientRow Rows[] = {
    {"Pipelined", Pipelined},
    {"DescriptorsExhausted", DescriptorsExhausted, 1024},
    {"NeverReads", NeverReads},
    {"HugeLine", HugeLine},
    {"HalfCloses", HalfCloses},
    {"SendsNothing", SendsNothing},
    {"ThreeWriters", ThreeWriters},
    {"FloodBesideStatus", FloodBesideStatus},
    {"StoppedMonitor", StoppedMonitor},
    {"AnotherDevice", AnotherDevice, 0, false},
    {"CloseRightAfterAsking", CloseRightAfterAsking},
    {"TwoMonitorsAtOnce", TwoMonitorsAtOnce, 0, true, true},
    {"FullServer", FullServer, 100},
};

void PrintTo(const ClientRow& row, std::ostream* out) {
    *out << row.name;
}

class HostileClients : public ServerRows, public testing::WithParamInterface<ClientRow> {};

TEST_P(HostileClients, TheServerCopesAndTheReadingsGoOn) {
    const ClientRow& row = GetParam();
    if (!row.ownMonitors) {
        StartMonitor(row.descriptorLimit);
        if (HasFatalFailure())
            return;
        CheckReadingsFromNow();
    }
    row.body(*this);
    if (HasFatalFailure() || IsSkipped())
        return;
    if (row.readingsThroughout)
        ExpectFreshReadings();
    EXPECT_TRUE(monitor->Running()) << monitor->Errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileClients, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<ClientRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// The monitor killed when the board has received N bytes of a write's nine (":w" and the
// record), then at once a direct read and a restarted monitor: the board holds the old record
// or the new one, never a mix of the two.
class KilledInAWrite : public ServerRows, public testing::WithParamInterface<int> {};

TEST_P(KilledInAWrite, TheBoardHoldsTheOldRecordOrTheNew) {
    if constexpr (!SettlesAfterOpen<BoardSession>) {
        GTEST_SKIP() << "the session does not yet wait out the board's command timeout after "
                        "opening: the next program's first bytes would complete the half command";
    }
    const QStringList write = {"write", "--t1", "18.5", "--t2", "31", "--mode", "cooling"};
    // The new record, as the write stores it on a board of its own.
    Prepare(RangeOn);
    ASSERT_EQ(RunCommand(write).exitCode, 0);
    const sim::StoredRecord written = Host().Snapshot().Record();
    ASSERT_NE(written, RangeOn);
    Prepare(RangeOn);

    StartMonitor();
    Host().ClearReceived();
    QProcess client;
    client.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    client.start(QStringLiteral(ZAVO_CLI_PATH), PortArguments(write));
    ASSERT_TRUE(client.waitForStarted(10000));
    const int bytes = GetParam();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The transaction reads the record, then writes: the write's ':' is the first after the
        // read's (the polls are held off meanwhile).
        const QByteArray wire = Wire();
        const qsizetype read = wire.indexOf(":d");
        const qsizetype start = read >= 0 ? wire.indexOf(':', read + 2) : -1;
        if (start >= 0 && wire.size() - start >= bytes)
            break;
        ASSERT_LT(Elapsed(clock), 20000) << "the write never reached the board";
        QThread::usleep(200);
    }
    ASSERT_EQ(::kill(monitor->Pid(), SIGKILL), 0);
    monitor.reset();
    {
        const QByteArray wire = Wire();
        SCOPED_TRACE(wire.mid(wire.indexOf(":d")).toHex(' ').toStdString());
        const CliRun read = RunCommand({"read", "--direct"});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        const sim::StoredRecord afterRead = Host().Snapshot().Record();
        EXPECT_TRUE(afterRead == RangeOn || afterRead == written);
        StartMonitor();
        ASSERT_TRUE(monitor->WaitForLines(2));
        const sim::StoredRecord afterMonitor = Host().Snapshot().Record();
        EXPECT_TRUE(afterMonitor == RangeOn || afterMonitor == written);
    }
    client.waitForFinished(20000);
}

INSTANTIATE_TEST_SUITE_P(Offsets, KilledInAWrite, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& info) {
                             return "AfterByte" + std::to_string(info.param);
                         });

} // namespace
