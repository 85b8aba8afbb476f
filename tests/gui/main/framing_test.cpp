// Frames the simulated board never sends, from a peer scripted byte for byte.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "scripted_peer.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace {

QString Panel0() {
    return Form1->Status->PanelText(0);
}

class Framing : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        if (HasFatalFailure())
            return;
        Form1->Comm->SetPortName(peer.SlavePath());
        Form1->ConnectClick();
        ASSERT_TRUE(peer.WaitForReceived(":d"));
        // The read is done once its last pause is over.
        ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
        peer.ClearReceived();
        ASSERT_FALSE(Form1->Session->AwaitingStatus());
    }

    // Brings the link to a state as the board and the window would: a short good frame makes
    // it await status, a parameter read makes it await parameters.
    void SetLinkState(bool awaitingStatus) {
        if (Form1->Session->AwaitingStatus() == awaitingStatus)
            return;
        if (awaitingStatus) {
            ASSERT_TRUE(Deliver(QByteArray::fromHex("01013B")));
        } else {
            Form1->Session->ReadParameters();
            ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
        }
        ASSERT_EQ(Form1->Session->AwaitingStatus(), awaitingStatus);
    }

    // Sends bytes and waits until the tool has traced them.
    bool Deliver(const QByteArray& bytes) {
        const qsizetype before = TracedLength();
        peer.Send(bytes);
        return WaitFor([&] { return TracedLength() >= before + 4 * bytes.size(); });
    }
    // Four characters of trace per byte received.
    static qsizetype TracedLength() { return Form1->Memo->toPlainText().remove('\n').size(); }

    ScriptedPeer peer;
};

TEST_F(Framing, LoneTerminatorOnlyRestartsTheTimers) {
    SetLinkState(true);
    Form1->Timeout->stop();
    Form1->Status->SetPanelText(0, "unchanged");
    ASSERT_TRUE(Deliver(";"));
    EXPECT_TRUE(Form1->Session->RxBuffer().isEmpty());
    EXPECT_TRUE(Form1->Session->AwaitingStatus());
    EXPECT_EQ(Panel0(), "unchanged");
    EXPECT_TRUE(Form1->Timeout->isActive());
    EXPECT_TRUE(Form1->Timer->isActive());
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
        Form1->Status->SetPanelText(0, "before");
        ASSERT_TRUE(Deliver(frame));
        EXPECT_TRUE(Form1->Session->RxBuffer().isEmpty());
        EXPECT_EQ(Panel0(),
                  c.accepted ? Form1->Comm->PortName() + ": Connected" : "Checksum ERROR");
        EXPECT_EQ(Form1->Session->AwaitingStatus(), c.accepted);
    }
}

TEST_F(Framing, StatusReplyWhileAwaitingParametersSwitchesToStatusUndecoded) {
    Form1->ClearEditBoxes();
    ASSERT_TRUE(Deliver(QByteArray::fromHex("01FF30303B")));
    EXPECT_TRUE(Form1->Session->AwaitingStatus());
    EXPECT_EQ(Panel0(), Form1->Comm->PortName() + ": Connected");
    // Not read as a parameter record: the boxes keep what they showed.
    for (QLineEdit* box : {Form1->eb1, Form1->eb2, Form1->eb3})
        EXPECT_EQ(box->text(), "-");
}

TEST_F(Framing, PartialFrameSurvivesCloseAndReopenAndJoinsTheFirstReply) {
    ASSERT_TRUE(Deliver(QByteArray::fromHex("0102")));
    Form1->ConnectClick();
    // A poll on the wire is finished first.
    ASSERT_TRUE(WaitFor([] { return !Form1->Comm->Connected(); }, 1000));
    EXPECT_EQ(Form1->Session->RxBuffer(), QByteArray::fromHex("0102"));

    Form1->ConnectClick();
    ASSERT_TRUE(Form1->Comm->Connected());
    ASSERT_TRUE(peer.WaitForReceived(":d"));
    EXPECT_EQ(Form1->Session->RxBuffer(), QByteArray::fromHex("0102"));
    // A good record on its own, but checked together with what was left over.
    ASSERT_TRUE(Deliver(QByteArray::fromHex("01C701FF003200FA3B")));
    EXPECT_TRUE(Form1->Session->RxBuffer().isEmpty());
    EXPECT_EQ(Panel0(), "Checksum ERROR");
    EXPECT_FALSE(Form1->Session->AwaitingStatus());
}

} // namespace
