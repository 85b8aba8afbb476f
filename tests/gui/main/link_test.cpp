// The link end to end: the real serial component on a pseudo-terminal with the simulated
// board on the other side, measured with the clock.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/about_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "pacing.h"
#include "window_driver.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

namespace {

const QString NoHardware = "Hardware Version: (none detected)";

using namespace window;

QString Panel0() {
    return Panel(0);
}
QString PortName() {
    return Port()->PortName();
}

class Link : public BoardFixture {
protected:
    // A board whose replies are fixed: reading 511, relay off, hardware 1.3, manual mode.
    void SetUp() override {
        BoardFixture::SetUp();
        if (HasFatalFailure())
            return;
        Board().WithBoard([](sim::Board& b) {
            sim::StoredRecord record;
            record.mode = uint8_t(sim::BoardMode::Manual);
            b.Store(record);
            b.SetReading(511);
            b.SetRelay(false, sim::SimHost::NowMs());
        });
    }

    // Waits for the next complete frame to have been handled, then returns at once.
    bool WaitForNextFrame() {
        const int lines = Trace()->blockCount();
        return WaitFor(
            [&] { return Trace()->blockCount() > lines && Session()->RxBuffer().isEmpty(); });
    }

    // Watches panel 0 on every pass of the event loop, to see brief texts too.
    QSet<QString> PanelTextsWhile(const std::function<bool()>& condition, int timeoutMs = 5000) {
        QSet<QString> seen;
        WaitFor(
            [&] {
                seen.insert(Panel0());
                return condition();
            },
            timeoutMs);
        return seen;
    }
};

TEST_F(Link, ConnectReadsParametersThenPollsStatusOncePerSecond) {
    WriteClock writes(Session());
    QSignalSpy sent(Session(), &BoardSession::BytesSent);
    Click("Connect");
    // The click returns at once: the first character is out, the second waits for its pause.
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(WaitFor([&] { return writes.Count() >= 2; }));
    EXPECT_EQ(Panel0(), PortName() + ": Connected");
    EXPECT_EQ(Text("Connect"), "Disconnect");
    EXPECT_EQ(Find<QProgressBar>("CommStatus")->value(), 0);
    EXPECT_TRUE(WaitFor([] { return TimeoutClock()->isActive(); })); // started by the read

    ASSERT_TRUE(WaitFor([] { return Session()->AwaitingStatus(); }));
    ASSERT_TRUE(WaitFor([&] { return CommandTimes(Board().Received(), 'a').size() >= 3; }, 6000));
    const std::vector<sim::ReceivedByte> log = Board().Received();
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0].byte, ':');
    EXPECT_EQ(log[1].byte, 'd');
    writes.ExpectPaced();

    const auto polls = CommandTimes(log, 'a');
    for (size_t i = 1; i < polls.size(); ++i) {
        // A full interval after the frame that answered the poll before (timers may run 5%
        // early), and not a second one skipped.
        EXPECT_GE(polls[i] - polls[i - 1], milliseconds(950));
        EXPECT_LT(polls[i] - polls[i - 1], milliseconds(2000));
    }
    EXPECT_EQ(Panel0(), PortName() + ": Connected");
    // The board's record (manual mode) came first, however it was cut into chunks.
    EXPECT_TRUE(TraceLines().join("").startsWith("(01)(C7)(01)(FF)(00)(32)(03)(FD)(3B)"))
        << TraceText().toStdString();

    Click("Connect");
    // A poll on the wire is finished first.
    EXPECT_TRUE(WaitFor([] { return !Port()->Connected(); }, 1000));
    EXPECT_EQ(Panel0(), PortName() + ": Disconnected");
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_EQ(AboutBox->HWver->text(), NoHardware);
    EXPECT_FALSE(PollClock()->isActive());
    EXPECT_FALSE(TimeoutClock()->isActive());
    EXPECT_TRUE(Session()->AwaitingStatus()); // the link state survives a close
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(Link, SilentBoardTimesOutAfterThreeSecondsAndAgainEveryThreeToFour) {
    ASSERT_TRUE(ConnectToBoard());
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastChunk = Clock::now();
    std::vector<Clock::time_point> timeouts;
    bool stoppedItself = true;
    QObject::connect(Port(), &SerialPort::RxChar, Window(), [&] { lastChunk = Clock::now(); });
    // Runs right after the window's handler (a poll in the same instant may start it again
    // later).
    QObject::connect(Session(), &BoardSession::TimedOut, Window(), [&] {
        timeouts.push_back(Clock::now());
        stoppedItself &= !TimeoutClock()->isActive();
    });
    ASSERT_TRUE(WaitForNextFrame());
    AboutBox->HWver->setText("Hardware Version: v1.3");
    Type("eb1", "20.0");
    Board().WithBoard([](sim::Board& b) { b.SetSilent(true); });
    Board().ClearReceived();

    ASSERT_TRUE(WaitFor([&] { return timeouts.size() == 1; }, 6000));
    // Timers may run up to 5% early.
    EXPECT_GE(timeouts[0] - lastChunk, milliseconds(2850));
    EXPECT_EQ(Panel0(), PortName() + ": Timeout");
    EXPECT_EQ(Text("TempLabel"), "Timeout");
    EXPECT_EQ(Title(), "ZAVO: Timeout");
    EXPECT_EQ(AboutBox->HWver->text(), NoHardware);
    for (const char* box : {"eb1", "eb2", "eb3"})
        EXPECT_EQ(Text(box), "-");
    EXPECT_FALSE(Session()->AwaitingStatus());
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
    EXPECT_TRUE(stoppedItself);

    // Back to the parameter read, which starts the next wait.
    const size_t reads = CommandTimes(Board().Received(), 'd').size();
    ASSERT_TRUE(WaitFor([&] { return CommandTimes(Board().Received(), 'd').size() > reads; }));
    ASSERT_TRUE(WaitFor([&] { return timeouts.size() == 2; }, 6000));
    EXPECT_GE(timeouts[1] - timeouts[0], milliseconds(2850));
    EXPECT_LE(timeouts[1] - timeouts[0], milliseconds(4500));
    EXPECT_EQ(Panel0(), PortName() + ": Timeout");
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();

    // The board speaks again: the next parameter read brings the link back.
    Board().WithBoard([](sim::Board& b) { b.SetSilent(false); });
    EXPECT_TRUE(WaitFor([] { return Session()->AwaitingStatus(); }, 3000));
    EXPECT_EQ(Panel0(), PortName() + ": Connected");
}

TEST_F(Link, BadChecksumIsReportedAndTheNextPollReadsParameters) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitForNextFrame());
    Board().WithBoard([](sim::Board& b) { b.CorruptNextReplies(1); });
    ASSERT_TRUE(WaitFor([] { return Panel0() == "Checksum ERROR"; }));
    EXPECT_FALSE(Session()->AwaitingStatus());
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
    // The frame still counts as one: a fresh 3000 ms wait.
    EXPECT_TRUE(TimeoutClock()->isActive());

    Board().ClearReceived();
    ASSERT_TRUE(WaitFor([] { return Session()->AwaitingStatus(); }, 3000));
    EXPECT_EQ(Board().Received().size(), 2u);
    EXPECT_EQ(CommandTimes(Board().Received(), 'd').size(), 1u);
    EXPECT_EQ(Panel0(), PortName() + ": Connected");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(Link, ReplyInTwoChunksGivesTwoTraceLinesAndOneFrameCheck) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitForNextFrame());
    Click("Clear");
    Board().SplitNextReplies({2}, 200);
    const QSet<QString> seen = PanelTextsWhile([] { return Trace()->blockCount() >= 2; });
    ASSERT_EQ(TraceLines().mid(0, 2), (QStringList{"(01)(FF)", "(30)(30)(3B)"}));
    // The first chunk alone was never checked: it would have failed.
    EXPECT_EQ(seen, QSet<QString>{PortName() + ": Connected"});
    EXPECT_TRUE(Session()->AwaitingStatus());
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
}

TEST_F(Link, ChunkEndingInA3BDataByteIsCheckedAsTwoFrames) {
    ASSERT_TRUE(ConnectToBoard());
    Board().WithBoard([](sim::Board& b) { b.SetReading(0x013B); });
    ASSERT_TRUE(WaitForNextFrame());
    Click("Clear");
    Board().SplitNextReplies({2}, 200);
    ASSERT_TRUE(
        WaitFor([] { return Trace()->blockCount() >= 2 && Session()->RxBuffer().isEmpty(); }));
    EXPECT_EQ(TraceLines().mid(0, 2), (QStringList{"(01)(3B)", "(30)(6C)(3B)"}));
    // "01 3B" fails as a status reply, then "30 6C 3B" fails as a frame of its own.
    EXPECT_EQ(Panel0(), "Checksum ERROR");
    EXPECT_FALSE(Session()->AwaitingStatus());

    Board().ClearReceived();
    ASSERT_TRUE(WaitFor([] { return Session()->AwaitingStatus(); }, 3000));
    EXPECT_EQ(CommandTimes(Board().Received(), 'd').size(), 1u);
}

TEST_F(Link, UnpluggedWhileConnectedEndsDisconnectedWithOneBoxAndReconnects) {
    // Without automatic reconnection, as the window always behaved.
    Click("ReconnectAutomatically");
    ASSERT_FALSE(Checked("ReconnectAutomatically"));
    const QString link = folder.File("ttyZAVO");
    QString error;
    ASSERT_TRUE(Board().CreateLink(link, &error)) << error.toStdString();
    Port()->SetPortName(link);
    ASSERT_TRUE(ConnectToBoard());

    Board().Unplug();
    ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }));
    EXPECT_EQ(Panel0(), link + ": Disconnected");
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_FALSE(PollClock()->isActive());
    EXPECT_FALSE(TimeoutClock()->isActive());
    EXPECT_FALSE(WaitFor([&] { return boxes.Boxes().size() > 1; }, 1500));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Boxes()[0].text.contains("was lost"));

    // Still responsive: the buttons answer as for any closed port.
    Click("Read");
    ASSERT_EQ(boxes.Boxes().size(), 2);
    EXPECT_EQ(boxes.Boxes()[1].text, "COM Port Not Connected");

    // The adapter is back under the same name.
    ASSERT_TRUE(ReplaceBoard());
    ASSERT_TRUE(Board().CreateLink(link, &error)) << error.toStdString();
    ASSERT_TRUE(ConnectToBoard());
    EXPECT_EQ(Panel0(), link + ": Connected");
    const std::vector<sim::ReceivedByte> log = Board().Received();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].byte, ':');
    EXPECT_EQ(log[1].byte, 'd');
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

TEST_F(Link, TraceShowsAndHidesAndEmptiesBeyondAThousandLines) {
    Click("ShowComms");
    EXPECT_TRUE(Checked("ShowComms"));
    EXPECT_TRUE(Trace()->isVisible());
    EXPECT_TRUE(Find<QWidget>("Clear")->isVisible());
    EXPECT_EQ(Trace()->y(), 304);
    EXPECT_EQ(Find<QWidget>("Clear")->y(), 424);
    EXPECT_EQ(Window()->frameGeometry().height(), 518);

    for (int i = 0; i < 1000; ++i)
        Trace()->appendPlainText("(3B)");
    PollTick();
    EXPECT_EQ(Trace()->blockCount(), 1000); // the port is closed; the rule still runs
    Trace()->appendPlainText("(3B)");
    PollTick();
    EXPECT_TRUE(TraceText().isEmpty());

    Trace()->appendPlainText("(01)");
    Click("Clear");
    EXPECT_TRUE(TraceText().isEmpty());

    Click("ShowComms");
    EXPECT_FALSE(Checked("ShowComms"));
    EXPECT_FALSE(Trace()->isVisible());
    EXPECT_FALSE(Find<QWidget>("Clear")->isVisible());
    EXPECT_EQ(Trace()->y(), 0);
    EXPECT_EQ(Find<QWidget>("Clear")->y(), 0);
    EXPECT_EQ(Window()->frameGeometry().height(), 362);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

} // namespace
