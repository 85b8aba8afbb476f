// The session on the simulated board, whether the board sits behind a pseudo-terminal or a
// loopback line (the way it gets a board where there are no pseudo-terminals): the same
// events, pacing, poll and bytes on the wire, measured with the clock.
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/pseudo_terminal.h"
#include "core/platform/serial_port.h"
#include "pacing.h"
#include "sim/sim_host.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace sim {
// The line's name in the test's name.
void PrintTo(Line line, std::ostream* out) {
    *out << (line == Line::Loopback ? "loopback" : "pseudo-terminal");
}
} // namespace sim

namespace {

QByteArray Bytes(const std::vector<sim::ReceivedByte>& log) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : log)
        bytes.append(char(r.byte));
    return bytes;
}

class SessionOnEitherLine : public testing::TestWithParam<sim::Line> {
protected:
    void SetUp() override {
        if (GetParam() == sim::Line::PseudoTerminal && !PseudoTerminal::Available())
            GTEST_SKIP() << "this system has no pseudo-terminals";
        QString error;
        ASSERT_TRUE(host.Start(&error, GetParam())) << error.toStdString();
        host.WithBoard([](sim::Board& b) {
            sim::StoredRecord record;
            record.mode = uint8_t(sim::BoardMode::Manual);
            b.Store(record);
            b.SetReading(511);
        });
        session.SetPortName(host.SlavePath());
    }

    // Connected, the record read and the link awaiting status replies.
    bool Connect() {
        return session.Connect() && QTest::qWaitFor([&] { return session.AwaitingStatus(); }, 5000);
    }

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    sim::SimHost host;
    BoardSession session;
    QSignalSpy records{&session, &BoardSession::RecordReceived};
    QSignalSpy replies{&session, &BoardSession::StatusReceived};
    QSignalSpy lost{&session, &BoardSession::PortLost};
};

TEST_P(SessionOnEitherLine, ConnectReturnsAtOnceThenPacesEachByteAndPollsOncePerSecond) {
    WriteClock writes(&session);
    QSignalSpy sent(&session, &BoardSession::BytesSent);
    ASSERT_TRUE(session.Connect());
    // Nothing sleeps: the first byte is out, the second waits for its pause.
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(session.Busy());
    EXPECT_TRUE(session.PollClock()->isActive());

    ASSERT_TRUE(WaitFor([&] { return CommandTimes(host.Received(), 'a').size() >= 3; }, 6000));
    EXPECT_TRUE(Bytes(host.Received()).startsWith(":d:a:a"));
    writes.ExpectPaced();
    ASSERT_GE(records.count(), 1);
    const auto record = records[0][0].value<ParameterRecord>();
    EXPECT_EQ(record.Mode, uint8_t(sim::BoardMode::Manual));
    ASSERT_GE(replies.count(), 2);
    EXPECT_EQ(replies.last()[0].value<StatusReply>().Reading, 511);

    const auto polls = CommandTimes(host.Received(), 'a');
    for (size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], milliseconds(950));
        EXPECT_LT(polls[i] - polls[i - 1], milliseconds(2000));
    }
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_FALSE(session.PollClock()->isActive());
    EXPECT_FALSE(session.TimeoutClock()->isActive());
    EXPECT_TRUE(session.AwaitingStatus()); // the link state survives a close
}

TEST_P(SessionOnEitherLine, AReplyArrivingDuringTheCommandIsReadAfterItsStateChange) {
    ASSERT_TRUE(Connect());
    // The board answers ":d" within the pause after "d"; the read clears AwaitingStatus only
    // after that pause. The reply must still be read as the record.
    QSignalSpy checked(&session, &BoardSession::FrameChecked);
    const int recordsBefore = records.count();
    session.ReadParameters();
    EXPECT_TRUE(session.AwaitingStatus()); // changes after the command's bytes
    ASSERT_TRUE(WaitFor([&] { return records.count() > recordsBefore; }));
    ASSERT_GE(checked.count(), 1);
    EXPECT_EQ(checked[0][0].value<CheckedFrame>().kind, CheckedFrame::Kind::Record);
    EXPECT_TRUE(session.AwaitingStatus());
}

TEST_P(SessionOnEitherLine, WriteRecordSendsTheExactBytesPacedThenReadsBack) {
    ASSERT_TRUE(Connect());
    WriteClock writes(&session);
    host.ClearReceived();
    const ParameterRecord written{0x01C7, 0x01FF, 0x0032, 4};
    const int recordsBefore = records.count();
    session.WriteRecord(written);
    ASSERT_TRUE(WaitFor([&] { return records.count() > recordsBefore; }));
    const std::vector<sim::ReceivedByte> log = host.Received();
    const QByteArray expected = QByteArray(":w") + QByteArray::fromHex("01C701FF003204") + ":d";
    ASSERT_TRUE(Bytes(log).startsWith(expected)) << Bytes(log).toHex().toStdString();
    writes.ExpectPaced();
    // The extra pause before the parameter read: two pauses after the record's last byte
    // (timed where the bytes are written: the board's wake-ups may blur it by milliseconds).
    ASSERT_GE(writes.Count(), 10u);
    EXPECT_GE(writes.Gap(9), milliseconds(38)) << Ms(writes.Gap(9)) << " ms";
    const auto back = records.last()[0].value<ParameterRecord>();
    EXPECT_EQ(back.Setpoint1, written.Setpoint1);
    EXPECT_EQ(back.Setpoint2, written.Setpoint2);
    EXPECT_EQ(back.ShortCycle, written.ShortCycle);
    EXPECT_EQ(back.Mode, written.Mode);
}

TEST_P(SessionOnEitherLine, TheOtherCommandsSendTheirBytesWithoutInterleaving) {
    ASSERT_TRUE(Connect());
    host.ClearReceived();
    session.ToggleRelay();
    session.WriteFactoryDefaults(1);
    session.WriteFactoryDefaults(7); // no such row: nothing
    ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }));
    EXPECT_TRUE(
        Bytes(host.Received())
            .startsWith(QByteArray(":o:a:w") + QByteArray::fromHex("03330351003201") + ":d"))
        << Bytes(host.Received()).toHex().toStdString();
}

TEST_P(SessionOnEitherLine, ALineHeldIsBusyAndAnUnpluggedOneIsALostPort) {
    ASSERT_TRUE(Connect());
    SerialPort other;
    other.SetPortName(host.SlavePath());
    QString error;
    EXPECT_FALSE(other.Open(&error));
    EXPECT_EQ(other.LastOpenFailure(), SerialPort::OpenFailure::Busy);
    EXPECT_TRUE(error.contains("Another program is using this port")) << error.toStdString();

    host.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !lost.isEmpty(); }));
    EXPECT_TRUE(
        lost[0][0].toString().startsWith("The connection on " + host.SlavePath() + " was lost"))
        << lost[0][0].toString().toStdString();
    // Waited for (what comes back is not looked at here: a terminal's number may be taken
    // again meanwhile by another program's terminal).
    EXPECT_TRUE(lost[0][1].toBool());
}

INSTANTIATE_TEST_SUITE_P(Lines, SessionOnEitherLine,
                         testing::Values(sim::Line::PseudoTerminal, sim::Line::Loopback),
                         [](const testing::TestParamInfo<sim::Line>& line) {
                             return line.param == sim::Line::Loopback ? "Loopback"
                                                                      : "PseudoTerminal";
                         });

} // namespace
