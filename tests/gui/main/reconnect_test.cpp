// The main window when the adapter is pulled and put back, and while a write is paced.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/main/configuration.h"
#include "gui/main/main_form.h"
#include "pacing.h"

#include <QAction>
#include <QPushButton>
#include <QTimer>

namespace {

using Clock = std::chrono::steady_clock;

class Reconnect : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        if (HasFatalFailure())
            return;
        link = folder.File("ttyZAVO");
        QString error;
        ASSERT_TRUE(Board().CreateLink(link, &error)) << error.toStdString();
        Form1->Comm->SetPortName(link);
        ASSERT_TRUE(ConnectToBoard());
    }

    bool ReturnBoard() {
        if (!ReplaceBoard())
            return false;
        QString error;
        const bool linked = Board().CreateLink(link, &error);
        EXPECT_TRUE(linked) << error.toStdString();
        return linked;
    }

    QString Panel0() const { return Form1->Status->PanelText(0); }

    QString link;
};

TEST_F(Reconnect, APulledAdapterIsWaitedForWithoutABoxAndPollingResumesWhenItReturns) {
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return Panel0() == link + ": Waiting for the port to return"; }));
    EXPECT_EQ(Form1->Connect->text(), "Disconnect");
    EXPECT_FALSE(Form1->Comm->Connected());
    EXPECT_FALSE(Form1->Timer->isActive());

    ASSERT_TRUE(ReturnBoard());
    const Clock::time_point returned = Clock::now();
    // Connect's steps: the record read first, then the poll asks for status each second.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Received().startsWith(":d") && Form1->Session->AwaitingStatus() &&
                   Panel0() == link + ": Connected";
        },
        4000));
    EXPECT_LT(Clock::now() - returned, milliseconds(2000));
    EXPECT_TRUE(WaitFor([&] { return CommandTimes(Board().Received(), 'a').size() >= 1; }, 3000));
    EXPECT_EQ(Form1->Connect->text(), "Disconnect");
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(Reconnect, AClickWhileWaitingStopsTheWait) {
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return Form1->Session->IsWaitingForPort(); }));
    Form1->Connect->click();
    EXPECT_EQ(Form1->Connect->text(), "Connect");
    EXPECT_EQ(Panel0(), link + ": Disconnected");
    ASSERT_TRUE(ReturnBoard());
    EXPECT_FALSE(WaitFor([] { return Form1->Comm->Connected(); }, 1500));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(Reconnect, OffTheLossIsReportedOnceAndTheSettingIsStored) {
    Form1->ReconnectAutomatically->trigger();
    EXPECT_FALSE(Form1->ReconnectAutomatically->isChecked());
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }));
    EXPECT_FALSE(WaitFor([&] { return boxes.Boxes().size() > 1; }, 500));
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].contains("was lost")) << boxes.Texts()[0].toStdString();
    EXPECT_EQ(Form1->Connect->text(), "Connect");
    EXPECT_EQ(Panel0(), link + ": Disconnected");
    ASSERT_TRUE(ReturnBoard());
    EXPECT_FALSE(WaitFor([] { return Form1->Comm->Connected(); }, 1500));

    ASSERT_TRUE(WriteConfiguration(Form1));
    EXPECT_TRUE(folder.Read("ZAVO.ini").contains("AutoReconnect=0"));
}

TEST_F(Reconnect, TheWindowKeepsHandlingEventsWhileAWriteIsPaced) {
    ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
    // A timer of the window's own, as the spin buttons' auto-repeat would be.
    QTimer ticker(Form1);
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    std::vector<Clock::time_point> ticks;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    ticker.start();
    ASSERT_TRUE(WaitFor([&] { return ticks.size() >= 3; }));
    ticks.clear();
    Form1->Write->click();
    ASSERT_TRUE(Form1->Session->Busy());
    ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
    ticker.stop();
    // A write is eleven bytes and a pause, over 200 ms: the ticks go on all through it.
    ASSERT_GE(ticks.size(), 20u);
    Clock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i)
        longest = std::max(longest, ticks[i] - ticks[i - 1]);
    EXPECT_LT(longest, milliseconds(20)) << "the window stood still for " << Ms(longest) << " ms";
}

} // namespace
