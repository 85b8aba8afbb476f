// The link when the other side misbehaves: a port that goes away mid-reply, a port name that
// names nothing, and a board that sends nothing but noise.
#include "app/application.h"
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/number_format.h"
#include "core/platform/serial_port.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "scripted_peer.h"
#include "window_driver.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using namespace window;

QString Panel0() {
    return Panel(0);
}

// Handles events while `condition` is false, noting every text panel 0 shows meanwhile.
QSet<QString> PanelTextsUntil(const std::function<bool()>& condition, int timeoutMs,
                              bool* met = nullptr) {
    QSet<QString> seen;
    const bool done = QTest::qWaitFor(
        [&] {
            seen.insert(Panel0());
            return condition();
        },
        timeoutMs);
    if (met)
        *met = done;
    return seen;
}

using LinkFaults = BoardFixture;

TEST_F(LinkFaults, PortVanishingMidReplyEndsDisconnectedAndTheRemnantIsNotReadAsARecord) {
    Click("ReconnectAutomatically"); // the loss is reported, not waited out
    Board().WithBoard([](sim::Board& b) { b.SetReading(0x01C7); });
    ASSERT_TRUE(ConnectToBoard());
    // The next reply stops after its reading; the rest would come much later.
    Board().SplitNextReplies({2}, 60000);
    ASSERT_TRUE(WaitFor([] { return Session()->RxBuffer() == QByteArray::fromHex("01C7"); }));

    Board().Unplug();
    ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }));
    EXPECT_EQ(Panel0(), Port()->PortName() + ": Disconnected");
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_FALSE(PollClock()->isActive());
    EXPECT_FALSE(TimeoutClock()->isActive());
    EXPECT_FALSE(WaitFor([&] { return boxes.Boxes().size() > 1; }, 1000));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].contains("was lost")) << boxes.Texts()[0].toStdString();

    // Another board on another port, with settings of its own.
    ASSERT_TRUE(ReplaceBoard());
    Board().WithBoard([](sim::Board& b) {
        sim::StoredRecord record;
        record.setpoint1 = 300;
        record.setpoint2 = 700;
        record.shortCycle = 123;
        record.mode = uint8_t(sim::BoardMode::Manual);
        b.Store(record);
    });
    Port()->SetPortName(Board().SlavePath());
    const QString expected1 = FormatOneDecimal(Thermistor().AdcToTemperature(300).value());
    const QString expected2 = FormatOneDecimal(Thermistor().AdcToTemperature(700).value());
    QSet<QString> setpointsShown;
    Form1->ClearEditBoxes();
    Click("Connect");
    bool recovered = false;
    const QSet<QString> panels = PanelTextsUntil(
        [&] {
            setpointsShown.insert(Text("eb1") + " " + Text("eb2"));
            return Session()->AwaitingStatus() && !Text("eb3").startsWith('-');
        },
        6000, &recovered);
    ASSERT_TRUE(recovered);
    // The remnant and the first record were checked as one frame and refused; the next read
    // brought the board's own record, and nothing in between was shown as one.
    EXPECT_TRUE(panels.contains("Checksum ERROR"));
    EXPECT_EQ(Panel0(), Port()->PortName() + ": Connected");
    setpointsShown.remove("- -");
    EXPECT_EQ(setpointsShown, QSet<QString>{expected1 + " " + expected2});
    EXPECT_EQ(Text("eb3"), "12.3");
    EXPECT_EQ(boxes.Boxes().size(), 1);
}

TEST_F(LinkFaults, PortNameThatNamesNothingIsReportedWithAdviceAndNothingRuns) {
    const QString name = QStringLiteral("ttyZAVO%1").arg(QCoreApplication::applicationPid());
    Port()->SetPortName(name);
    const QString panelBefore = Panel0();
    Click("Connect");

    // The box comes once the session has returned.
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.Boxes()[0].title, "Error");
    EXPECT_TRUE(boxes.Texts()[0].startsWith("Cannot open " + name + ": "))
        << boxes.Texts()[0].toStdString();
    EXPECT_TRUE(boxes.Texts()[0].endsWith("Check the port name in the COM menu."));
    EXPECT_FALSE(Port()->Connected());
    EXPECT_EQ(Panel0(), panelBefore);
    EXPECT_TRUE(Panel0().endsWith(": Disconnected"));
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_FALSE(TimeoutClock()->isActive());

    // The poll's tick finds the port closed and asks nothing of it: no further box.
    PollTick();
    EXPECT_EQ(boxes.Boxes().size(), 1);
    EXPECT_FALSE(TimeoutClock()->isActive());
}

// A board gone mad: the far side of a pseudo-terminal writes random bytes, on a thread of its
// own, until stopped; it counts the commands the tool sends meanwhile.
class NoiseBoard {
public:
    ~NoiseBoard() { StopNoise(); }

    QString SlavePath() const { return peer.SlavePath(); }

    void StartNoise() {
        running = true;
        thread = std::thread([this] {
            std::mt19937 random(7);
            while (running) {
                QByteArray burst(std::uniform_int_distribution<int>(1, 64)(random), '\0');
                for (char& c : burst)
                    c = char(random());
                // Now and then a burst ends like a frame, so garbage gets checked too.
                if (random() % 8 == 0)
                    burst.back() = ';';
                (void)peer.TrySend(burst);
                commands = int(peer.Received().count(':'));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void StopNoise() {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    // Commands the tool sent (':' bytes), counted while the noise runs.
    int Commands() const { return commands; }
    void Send(const QByteArray& bytes) { (void)peer.TrySend(bytes); }

private:
    ScriptedPeer peer;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<int> commands{0};
};

TEST_F(LinkFaults, BoardAnsweringGarbageForeverLeavesTheWindowResponsiveAndRecoverable) {
    NoiseBoard noise;
    Port()->SetPortName(noise.SlavePath());
    Click("Connect");
    ASSERT_TRUE(Port()->Connected());
    const QString port = Port()->PortName();
    const QSet<QString> linkTexts = {port + ": Connected", "Checksum ERROR", port + ": Timeout"};

    noise.StartNoise();
    QElapsedTimer clock;
    clock.start();
    QSet<QString> panels;
    int ticks = 0;
    while (clock.elapsed() < 3000) {
        // A zero-time timer stands for any user event: it must get its turn soon.
        bool fired = false;
        QTimer::singleShot(0, Window(), [&] { fired = true; });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                panels.insert(Panel0());
                return fired;
            },
            2000))
            << "the event loop stalled under noise";
        ++ticks;
    }
    noise.StopNoise();
    EXPECT_GT(ticks, 10);
    panels.subtract(linkTexts);
    EXPECT_TRUE(panels.isEmpty()) << panels.values().join(" | ").toStdString();
    EXPECT_TRUE(Port()->Connected());

    // Silence after the noise: the leftovers are dropped and the link reports the timeout
    // rather than whatever the noise last looked like.
    ASSERT_TRUE(WaitFor([] { return Panel0().endsWith(": Timeout"); }, 6000))
        << Panel0().toStdString();
    EXPECT_FALSE(Session()->AwaitingStatus());
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
    EXPECT_EQ(Text("TempLabel"), "Timeout");

    // A sane record brings the link back.
    noise.Send(QByteArray::fromHex("01C701FF003203FD3B"));
    ASSERT_TRUE(
        WaitFor([] { return Session()->AwaitingStatus() && Session()->RxBuffer().isEmpty(); }));
    EXPECT_EQ(Text("eb3"), "5.0");
    EXPECT_EQ(Panel0(), port + ": Connected");
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

} // namespace
