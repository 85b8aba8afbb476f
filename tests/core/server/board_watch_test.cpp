// The watch stream: every event of the owner's session as a line, to a client that asked for
// it, beside its ordinary requests; bounded like every reply.
#include "core/link/board_session.h"
#include "core/platform/local_channel.h"
#include "core/server/board_client.h"
#include "core/server/board_server.h"
#include "core/server/board_watch.h"
#include "core/service/board_service.h"
#include "core/thermistor/thermistor_unit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

TEST(WatchEvents, EachKindReadsBackAsItWasWritten) {
    std::vector<WatchEvent> events(12);
    for (size_t i = 0; i < events.size(); ++i)
        events[i].kind = WatchEvent::Kind(i);
    events[0].port = QStringLiteral("/dev/ttyUSB0");
    events[0].server = QStringLiteral("zavo-cli monitor");
    events[0].process = 4242;
    events[0].open = true;
    events[3].bytes = QByteArray("\x01\xC7;\x00", 4);
    events[4].bytes = ":";
    events[5].bytes = QByteArray("\x02\x10\x33\x45;", 5);
    events[5].frameKind = CheckedFrame::Kind::Status;
    events[8].message = QStringLiteral("the port went away");
    events[8].waiting = true;
    events[11].running = true;
    for (const WatchEvent& event : events) {
        const QByteArray line = EncodeWatchEvent(event);
        ASSERT_TRUE(line.endsWith('\n'));
        const std::optional<WatchEvent> back = DecodeWatchEvent(line.chopped(1));
        ASSERT_TRUE(back) << line.toStdString();
        EXPECT_EQ(back->kind, event.kind);
        EXPECT_EQ(back->bytes, event.bytes) << line.toStdString();
        EXPECT_EQ(back->frameKind, event.frameKind);
        EXPECT_EQ(back->message, event.message);
        EXPECT_EQ(back->waiting, event.waiting);
        EXPECT_EQ(back->running, event.running);
        EXPECT_EQ(back->port, event.port);
        EXPECT_EQ(back->process, event.process);
        EXPECT_EQ(back->open, event.open);
    }
    // A result line is no event, nor is a watch field the stream does not know.
    EXPECT_FALSE(DecodeWatchEvent(R"({"ok":true,"exit":0})"));
    EXPECT_FALSE(DecodeWatchEvent(R"({"watch":"nonsense"})"));
    EXPECT_FALSE(DecodeWatchEvent(R"({"watch":"frame","kind":"odd","bytes":""})"));
    EXPECT_EQ(ServedPortText(events[0]),
              QStringLiteral("/dev/ttyUSB0 (served by zavo-cli monitor, process 4242)"));
    const CheckedFrame frame = FrameOf(events[5]);
    EXPECT_EQ(frame.status.Reading, 0x0210);
    EXPECT_EQ(frame.status.Status, 0x33);
}

// A server over a session that is never opened: its receive path is driven by hand.
class WatchedServer : public testing::Test {
protected:
    void SetUp() override {
        session.SetPortName(QStringLiteral("ttyTEST"));
        QString error;
        ASSERT_TRUE(server.Listen(path, QStringLiteral("ttyTEST"), {}, &error))
            << error.toStdString();
    }
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("board.sock"));
    BoardSession session;
    ThermistorModel model; // no reading is converted here
    BoardService service{&session, model};
    BoardServer server{&service};
};

TEST_F(WatchedServer, AWatcherGetsEventsAndAnswersAndOneThatDoesNotReadIsDropped) {
    BoardClient reader;
    QString error;
    ASSERT_TRUE(reader.Connect(path, &error)) << error.toStdString();
    std::vector<WatchEvent> seen;
    std::vector<BoardResult> results;
    QObject::connect(&reader, &BoardClient::WatchEventReceived,
                     [&](const WatchEvent& event) { seen.push_back(event); });
    QObject::connect(&reader, &BoardClient::ResultReceived,
                     [&](const BoardResult& result) { results.push_back(result); });
    ASSERT_TRUE(reader.Watch());
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().kind, WatchEvent::Kind::Hello);
    EXPECT_EQ(seen.front().port, QStringLiteral("ttyTEST"));
    EXPECT_EQ(seen.front().process, QCoreApplication::applicationPid());
    EXPECT_FALSE(seen.front().open);

    // A request on the watching connection is answered as ever: the watch took no place.
    BoardRequest status;
    status.id = 7;
    ASSERT_TRUE(reader.Send(status));
    ASSERT_TRUE(WaitFor([&] { return !results.empty(); }, 5000));
    EXPECT_EQ(results.front().id.toInt(), 7);

    // A frame as the session checks it: received, then checked, in that order.
    ChannelFailure failure;
    std::unique_ptr<LocalChannel> silent = ConnectLocalChannel(path, &failure);
    ASSERT_TRUE(silent) << failure.message.toStdString();
    ASSERT_TRUE(silent->WriteAll(WatchRequestLine(), 5000));
    ASSERT_TRUE(WaitFor([&] { return server.Connections() == 2; }));
    QCoreApplication::processEvents();
    seen.clear();
    session.GatherReceived(QByteArray("\x01\x02\x03;", 4));
    // The session's own poll may come in between (a busy machine): the two events are the
    // first of their kinds, in that order.
    const auto first = [&](WatchEvent::Kind kind) {
        return std::find_if(seen.begin(), seen.end(),
                            [kind](const WatchEvent& event) { return event.kind == kind; });
    };
    ASSERT_TRUE(WaitFor([&] { return first(WatchEvent::Kind::Frame) != seen.end(); }));
    const auto received = first(WatchEvent::Kind::Received);
    const auto frame = first(WatchEvent::Kind::Frame);
    ASSERT_NE(received, seen.end());
    EXPECT_LT(received, frame);
    EXPECT_EQ(received->bytes, QByteArray("\x01\x02\x03;", 4));
    EXPECT_EQ(frame->bytes, QByteArray("\x01\x02\x03;", 4));

    // The silent watcher is dropped once its unread lines pass the bound; the reader stays.
    const QByteArray chunk(4096, '\x20');
    for (int i = 0; i < 400 && server.Connections() == 2; ++i) {
        session.GatherReceived(chunk);
        for (int k = 0; k < 4; ++k)
            QCoreApplication::processEvents();
    }
    EXPECT_TRUE(WaitFor([&] { return server.Connections() == 1; }));
    EXPECT_TRUE(reader.Connected());
}

} // namespace

namespace {

// Reads `count` lines from `channel` while the server runs; fewer when they do not come.
std::vector<QByteArray> Lines(LocalChannel& channel, size_t count, int timeoutMs = 5000) {
    std::vector<QByteArray> lines;
    QByteArray in;
    WaitFor(
        [&] {
            char buffer[4096];
            LocalChannel::ReadEnd end;
            in.append(buffer, channel.Read(buffer, sizeof(buffer), &end));
            for (qsizetype at; (at = in.indexOf('\n')) >= 0; in.remove(0, at + 1))
                lines.push_back(in.left(at));
            return lines.size() >= count;
        },
        timeoutMs);
    return lines;
}

// A careless client is answered whatever it sends: an empty line is refused in its place, and
// a second watch on one connection gets the hello again while the stream itself comes once.
TEST_F(WatchedServer, AnEmptyLineAndASecondWatchAreAnswered) {
    ChannelFailure failure;
    const std::unique_ptr<LocalChannel> client = ConnectLocalChannel(path, &failure);
    ASSERT_TRUE(client) << failure.message.toStdString();
    ASSERT_TRUE(client->WriteAll("\n" + WatchRequestLine() + "\r\n" + WatchRequestLine(), 5000));
    const std::vector<QByteArray> answers = Lines(*client, 4);
    ASSERT_EQ(answers.size(), 4u);
    for (const QByteArray& line : {answers[0], answers[2]}) {
        const std::optional<BoardResult> refusal = DecodeBoardResult(line);
        ASSERT_TRUE(refusal) << line.toStdString();
        EXPECT_EQ(refusal->exitCode, 2);
        EXPECT_EQ(refusal->error, QStringLiteral("the request is empty"));
    }
    for (const QByteArray& line : {answers[1], answers[3]}) {
        const std::optional<WatchEvent> hello = DecodeWatchEvent(line);
        ASSERT_TRUE(hello) << line.toStdString();
        EXPECT_EQ(hello->kind, WatchEvent::Kind::Hello);
    }
    session.GatherReceived(QByteArray("\x01\x02\x03;", 4));
    // Each event once, not twice over (the session's own polls come between).
    int received = 0;
    int frames = 0;
    for (const QByteArray& line : Lines(*client, 10, 1000)) {
        const std::optional<WatchEvent> event = DecodeWatchEvent(line);
        ASSERT_TRUE(event) << line.toStdString();
        received += event->kind == WatchEvent::Kind::Received;
        frames += event->kind == WatchEvent::Kind::Frame;
    }
    EXPECT_EQ(received, 1);
    EXPECT_EQ(frames, 1);
}

} // namespace
