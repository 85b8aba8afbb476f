// The main window when the adapter is pulled and put back, and while a write is paced.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/configuration.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "pacing.h"
#include "window_driver.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

namespace {

using namespace window;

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
        Port()->SetPortName(link);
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

    QString Panel0() const { return Panel(0); }

    QString link;
};

TEST_F(Reconnect, APulledAdapterIsWaitedForWithoutABoxAndPollingResumesWhenItReturns) {
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return Panel0() == link + ": Waiting for the port to return"; }));
    // Too long for the panel at the window's size: whole in its tool tip.
    const QLabel* panel = Find<PanelStatusBar>("Status")->Panel(0);
    EXPECT_GT(panel->fontMetrics().horizontalAdvance(Panel0()), panel->width());
    EXPECT_EQ(panel->toolTip(), Panel0());
    EXPECT_EQ(Text("Connect"), "Disconnect");
    EXPECT_FALSE(Port()->Connected());
    EXPECT_FALSE(PollClock()->isActive());

    ASSERT_TRUE(ReturnBoard());
    const Clock::time_point returned = Clock::now();
    // Connect's steps: the record read first, then the poll asks for status each second.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Received().startsWith(":d") && Session()->AwaitingStatus() &&
                   Panel0() == link + ": Connected";
        },
        4000));
    EXPECT_LT(Clock::now() - returned, milliseconds(2000));
    EXPECT_TRUE(WaitFor([&] { return CommandTimes(Board().Received(), 'a').size() >= 1; }, 3000));
    EXPECT_EQ(Text("Connect"), "Disconnect");
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(Reconnect, AClickWhileWaitingStopsTheWait) {
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return Session()->IsWaitingForPort(); }));
    Click("Connect");
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_EQ(Panel0(), link + ": Disconnected");
    ASSERT_TRUE(ReturnBoard());
    EXPECT_FALSE(WaitFor([] { return Port()->Connected(); }, 1500));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(Reconnect, OffTheLossIsReportedOnceAndTheSettingIsStored) {
    Click("ReconnectAutomatically");
    EXPECT_FALSE(Checked("ReconnectAutomatically"));
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }));
    EXPECT_FALSE(WaitFor([&] { return boxes.Boxes().size() > 1; }, 500));
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].contains("was lost")) << boxes.Texts()[0].toStdString();
    EXPECT_EQ(Text("Connect"), "Connect");
    EXPECT_EQ(Panel0(), link + ": Disconnected");
    ASSERT_TRUE(ReturnBoard());
    EXPECT_FALSE(WaitFor([] { return Port()->Connected(); }, 1500));

    ASSERT_TRUE(WriteConfiguration(Form1));
    EXPECT_TRUE(folder.Read("ZAVO.ini").contains("AutoReconnect=0"));
}

TEST_F(Reconnect, TheWindowKeepsHandlingEventsWhileAWriteIsPaced) {
    ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
    // A timer of the window's own, as the spin buttons' auto-repeat would be.
    QTimer ticker(Window());
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    std::vector<Clock::time_point> ticks;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    ticker.start();
    ASSERT_TRUE(WaitFor([&] { return ticks.size() >= 3; }));
    ticks.clear();
    Click("Write");
    ASSERT_TRUE(Session()->Busy());
    ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
    ticker.stop();
    // A write is eleven bytes and a pause, over 200 ms: the ticks go on all through it.
    ASSERT_GE(ticks.size(), 20u);
    Clock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i)
        longest = std::max(longest, ticks[i] - ticks[i - 1]);
    EXPECT_LT(longest, milliseconds(20)) << "the window stood still for " << Ms(longest) << " ms";
}

// While the port is away nothing the window shows may pass for a current reading: the label
// and the title say "N/A", the relay lamp is dark grey with Tag -1 and the log says "Relay N/A".
TEST_F(Reconnect, WhileThePortIsAwayNoReadingIsShownAsCurrent) {
    ChangeTitle->AppendTemperature->setChecked(true);
    ASSERT_TRUE(WaitFor([] { return Text("TempLabel").endsWith("°C"); }));
    ASSERT_GE(Tag(Find<QPushButton>("Relay")), 0);
    Board().Unplug();
    ASSERT_TRUE(WaitFor([&] { return Session()->IsWaitingForPort(); }));
    EXPECT_EQ(Text("TempLabel"), "N/A");
    EXPECT_TRUE(Title().endsWith(": N/A")) << Title().toStdString();
    EXPECT_EQ(Tag(Find<QPushButton>("Relay")), -1);
    const QColor lamp =
        Find<QPushButton>("Relay")->icon().pixmap(17, 17).toImage().pixelColor(8, 8);
    EXPECT_EQ(lamp, QColor(Qt::darkGray)) << lamp.name().toStdString();

    const QString logFile = folder.File("away.log");
    LogSetup->Filename->setText(logFile);
    LogSetup->cbSetpoints->setChecked(true);
    Find<QAction>("EnableLogging")->setChecked(true);
    LogTick();
    Find<QAction>("EnableLogging")->setChecked(false);
    const QByteArray line = folder.Read("away.log");
    EXPECT_TRUE(line.contains(";N/A;")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(";Relay N/A\r\n")) << line.toStdString();

    // Back: the board's reading and relay state again.
    ASSERT_TRUE(ReturnBoard());
    ASSERT_TRUE(WaitFor([] { return Text("TempLabel").endsWith("°C"); }, 5000));
    EXPECT_GE(Tag(Find<QPushButton>("Relay")), 0);
    EXPECT_TRUE(Title().endsWith("°C"));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// Disconnect and closing the window while a write is on the wire: the whole record goes out,
// then the port closes; nothing of the read-back is started.
TEST_F(Reconnect, DisconnectAndClosingTheWindowWaitForTheCommandsLastByte) {
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "closing the window" : "Disconnect");
        if (!Port()->Connected()) {
            ASSERT_TRUE(ConnectToBoard());
        }
        ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
        Board().ClearReceived();
        QSignalSpy windowClosed(Form1, &TForm1::Closed);
        Type("eb3", closeWindow ? "7" : "9");
        Click("Write");
        ASSERT_TRUE(WaitFor([&] { return Received().size() >= 3; }));
        if (closeWindow)
            Window()->close();
        else
            Click("Connect");
        // Not yet: the rest of the record follows at its pace.
        EXPECT_TRUE(Port()->Connected());
        EXPECT_TRUE(windowClosed.isEmpty());
        ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }, 1000));
        if (closeWindow) {
            EXPECT_TRUE(WaitFor([&] { return windowClosed.count() == 1; }, 1000));
        } else {
            EXPECT_EQ(Text("Connect"), "Connect");
        }
        ASSERT_TRUE(WaitFor([&] { return Received().size() >= 9; }));
        EXPECT_FALSE(WaitFor([&] { return Received().size() > 9; }, 100));
        const QByteArray received = Received();
        EXPECT_TRUE(received.startsWith(":w")) << received.toHex().toStdString();
        EXPECT_TRUE(WaitFor([&] {
            const auto stored = Board().Snapshot().Record().Bytes();
            return QByteArray(reinterpret_cast<const char*>(stored.data()), 7) == received.mid(2);
        }));
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// A loss that cuts a command may leave part of it on the board: said once the port is back
// and the record has been read back.
TEST_F(Reconnect, ALossInTheMiddleOfACommandIsSaidOnceTheRecordIsBack) {
    ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
    Board().ClearReceived();
    Click("Write");
    ASSERT_TRUE(WaitFor([&] { return Received().size() >= 4; }));
    Board().Unplug();
    ASSERT_TRUE(WaitFor([] { return Session()->IsWaitingForPort(); }));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
    QSignalSpy records(Session(), &BoardSession::RecordReceived);
    ASSERT_TRUE(ReturnBoard());
    ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }, 5000));
    EXPECT_EQ(records.count(), 1);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes.Texts()[0], "The connection was lost while a command was being sent. The "
                                "board may have taken part of it: check the values read back.");
}

} // namespace
