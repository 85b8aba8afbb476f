// Frames the simulated board never sends, from a peer scripted byte for byte.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "scripted_peer.h"
#include "window_driver.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace {

using namespace window;

QString Panel0() {
    return Panel(0);
}

class Framing : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        if (HasFatalFailure())
            return;
        Port()->SetPortName(peer.SlavePath());
        Click("Connect");
        ASSERT_TRUE(peer.WaitForReceived(":d"));
        // The read is done once its last pause is over.
        ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
        peer.ClearReceived();
        ASSERT_FALSE(Session()->AwaitingStatus());
    }

    // Brings the link to a state as the board and the window would: a short good frame makes
    // it await status, a parameter read makes it await parameters.
    void SetLinkState(bool awaitingStatus) {
        if (Session()->AwaitingStatus() == awaitingStatus)
            return;
        if (awaitingStatus) {
            ASSERT_TRUE(Deliver(QByteArray::fromHex("01013B")));
        } else {
            Session()->ReadParameters();
            ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
        }
        ASSERT_EQ(Session()->AwaitingStatus(), awaitingStatus);
    }

    // Sends bytes and waits until the tool has traced them.
    bool Deliver(const QByteArray& bytes) {
        const qsizetype before = TracedLength();
        peer.Send(bytes);
        return WaitFor([&] { return TracedLength() >= before + 4 * bytes.size(); });
    }
    // Four characters of trace per byte received.
    static qsizetype TracedLength() { return TraceText().remove('\n').size(); }

    ScriptedPeer peer;
};

TEST_F(Framing, LoneTerminatorOnlyRestartsTheTimers) {
    SetLinkState(true);
    TimeoutClock()->stop();
    Find<PanelStatusBar>("Status")->SetPanelText(0, "unchanged");
    ASSERT_TRUE(Deliver(";"));
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
    EXPECT_TRUE(Session()->AwaitingStatus());
    EXPECT_EQ(Panel0(), "unchanged");
    EXPECT_TRUE(TimeoutClock()->isActive());
    EXPECT_TRUE(PollClock()->isActive());
}

TEST_F(Framing, FramesThatPassTheChecksumButAreTooShortForTheirRecordAreErrors) {
    struct Case {
        const char* frame;
        bool awaitingStatus;
        bool accepted;
    };
    for (const Case c : {
             Case{"003B", true, false},           // no room for a status reply
             Case{"01013B", true, true},          // three bytes hold one, ";" as its status
             Case{"01020304000A3B", false, true}, // seven bytes: read as a record, by position
             Case{"010203040A3B", false, false},  // six bytes: longer than 5, short of 7
             Case{"01013B", false, true},         // short frames are taken undecoded
         }) {
        const QByteArray frame = QByteArray::fromHex(c.frame);
        SCOPED_TRACE(c.frame);
        SetLinkState(c.awaitingStatus);
        Find<PanelStatusBar>("Status")->SetPanelText(0, "before");
        ASSERT_TRUE(Deliver(frame));
        EXPECT_TRUE(Session()->RxBuffer().isEmpty());
        EXPECT_EQ(Panel0(), c.accepted ? Port()->PortName() + ": Connected" : "Checksum ERROR");
        EXPECT_EQ(Session()->AwaitingStatus(), c.accepted);
    }
}

TEST_F(Framing, StatusReplyWhileAwaitingParametersSwitchesToStatusUndecoded) {
    Form1->ClearEditBoxes();
    ASSERT_TRUE(Deliver(QByteArray::fromHex("01FF30303B")));
    EXPECT_TRUE(Session()->AwaitingStatus());
    EXPECT_EQ(Panel0(), Port()->PortName() + ": Connected");
    // Not read as a parameter record: the boxes keep what they showed.
    for (QLineEdit* box : {Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<EditBox>("eb3")})
        EXPECT_EQ(box->text(), "-");
}

TEST_F(Framing, PartialFrameSurvivesCloseAndReopenAndJoinsTheFirstReply) {
    ASSERT_TRUE(Deliver(QByteArray::fromHex("0102")));
    Click("Connect");
    // A poll on the wire is finished first.
    ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }, 1000));
    EXPECT_EQ(Session()->RxBuffer(), QByteArray::fromHex("0102"));

    Click("Connect");
    ASSERT_TRUE(Port()->Connected());
    ASSERT_TRUE(peer.WaitForReceived(":d"));
    EXPECT_EQ(Session()->RxBuffer(), QByteArray::fromHex("0102"));
    // A good record on its own, but checked together with what was left over.
    ASSERT_TRUE(Deliver(QByteArray::fromHex("01C701FF003200FA3B")));
    EXPECT_TRUE(Session()->RxBuffer().isEmpty());
    EXPECT_EQ(Panel0(), "Checksum ERROR");
    EXPECT_FALSE(Session()->AwaitingStatus());
}

} // namespace
