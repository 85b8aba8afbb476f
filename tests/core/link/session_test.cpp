// The board session without any window: the real serial component on a pseudo-terminal with
// the simulated board on the other side, measured with the clock.
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "pacing.h"
#include "sim/sim_host.h"
#include "temp_program_folder.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray Bytes(const std::vector<sim::ReceivedByte>& log) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : log)
        bytes.append(char(r.byte));
    return bytes;
}

class Session : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartBoard());
        session.SetPortName(host->SlavePath());
    }

    bool StartBoard(const QString& link = {}) {
        auto fresh = std::make_unique<sim::SimHost>();
        QString error;
        if (!fresh->Start(&error) || (!link.isEmpty() && !fresh->CreateLink(link, &error))) {
            ADD_FAILURE() << "the simulated board does not start: " << error.toStdString();
            return false;
        }
        fresh->WithBoard([](sim::Board& b) {
            sim::StoredRecord record;
            record.mode = uint8_t(sim::BoardMode::Manual);
            b.Store(record);
            b.SetReading(511);
        });
        host = std::move(fresh);
        return true;
    }

    // Connected, the record read and the link awaiting status replies.
    bool Connect() {
        return session.Connect() && QTest::qWaitFor([&] { return session.AwaitingStatus(); }, 5000);
    }

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    TempProgramFolder folder;
    std::unique_ptr<sim::SimHost> host;
    BoardSession session;
    QSignalSpy records{&session, &BoardSession::RecordReceived};
    QSignalSpy replies{&session, &BoardSession::StatusReceived};
    QSignalSpy failures{&session, &BoardSession::WriteFailed};
    QSignalSpy lost{&session, &BoardSession::PortLost};
};

TEST_F(Session, ConnectReturnsAtOnceThenPacesEachByteAndPollsOncePerSecond) {
    WriteClock writes(&session);
    QSignalSpy sent(&session, &BoardSession::BytesSent);
    ASSERT_TRUE(session.Connect());
    // Nothing sleeps: the first byte is out, the second waits for its pause.
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(session.Busy());
    EXPECT_TRUE(session.PollTimer()->isActive());

    ASSERT_TRUE(WaitFor([&] { return CommandTimes(host->Received(), 'a').size() >= 3; }, 6000));
    EXPECT_TRUE(Bytes(host->Received()).startsWith(":d:a:a"));
    writes.ExpectPaced();
    ASSERT_GE(records.count(), 1);
    const auto record = records[0][0].value<ParameterRecord>();
    EXPECT_EQ(record.Mode, uint8_t(sim::BoardMode::Manual));
    ASSERT_GE(replies.count(), 2);
    EXPECT_EQ(replies.last()[0].value<StatusReply>().Reading, 511);

    const auto polls = CommandTimes(host->Received(), 'a');
    for (size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], milliseconds(950));
        EXPECT_LT(polls[i] - polls[i - 1], milliseconds(2000));
    }
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_FALSE(session.PollTimer()->isActive());
    EXPECT_FALSE(session.TimeoutTimer()->isActive());
    EXPECT_TRUE(session.AwaitingStatus()); // the link state survives a close
}

TEST_F(Session, AReplyArrivingDuringTheCommandIsReadAfterItsStateChange) {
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

TEST_F(Session, WriteRecordSendsTheExactBytesPacedThenReadsBack) {
    ASSERT_TRUE(Connect());
    WriteClock writes(&session);
    host->ClearReceived();
    const ParameterRecord written{0x01C7, 0x01FF, 0x0032, 4};
    const int recordsBefore = records.count();
    session.WriteRecord(written);
    ASSERT_TRUE(WaitFor([&] { return records.count() > recordsBefore; }));
    const std::vector<sim::ReceivedByte> log = host->Received();
    const QByteArray expected = QByteArray(":w") + QByteArray::fromHex("01C701FF003204") + ":d";
    ASSERT_TRUE(Bytes(log).startsWith(expected)) << Bytes(log).toHex().toStdString();
    writes.ExpectPaced();
    // The extra pause before the parameter read: two pauses after the record's last byte.
    EXPECT_GE(log[9].at - log[8].at, milliseconds(38));
    const auto back = records.last()[0].value<ParameterRecord>();
    EXPECT_EQ(back.Setpoint1, written.Setpoint1);
    EXPECT_EQ(back.Setpoint2, written.Setpoint2);
    EXPECT_EQ(back.ShortCycle, written.ShortCycle);
    EXPECT_EQ(back.Mode, written.Mode);
}

TEST_F(Session, TheOtherCommandsSendTheirBytesWithoutInterleaving) {
    ASSERT_TRUE(Connect());
    host->ClearReceived();
    session.ToggleRelay();
    session.WriteFactoryDefaults(1);
    session.WriteFactoryDefaults(7); // no such row: nothing
    ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }));
    EXPECT_TRUE(
        Bytes(host->Received())
            .startsWith(QByteArray(":o:a:w") + QByteArray::fromHex("03330351003201") + ":d"))
        << Bytes(host->Received()).toHex().toStdString();
}

TEST_F(Session, SilentBoardTimesOutAfterThreeSecondsAndAgainEveryThreeToFour) {
    ASSERT_TRUE(Connect());
    std::vector<Clock::time_point> timeouts;
    QObject::connect(&session, &BoardSession::TimedOut, [&] { timeouts.push_back(Clock::now()); });
    host->WithBoard([](sim::Board& b) { b.SetSilent(true); });
    const Clock::time_point silenced = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return timeouts.size() >= 2; }, 10000));
    EXPECT_GE(timeouts[0] - silenced, milliseconds(2900));
    EXPECT_LT(timeouts[0] - silenced, milliseconds(4200));
    EXPECT_GE(timeouts[1] - timeouts[0], milliseconds(2950));
    EXPECT_LT(timeouts[1] - timeouts[0], milliseconds(4200));
    EXPECT_FALSE(session.AwaitingStatus());
    EXPECT_TRUE(session.RxBuffer().isEmpty());
    // While silent, the poll asks for the record.
    const QByteArray tail = Bytes(host->Received()).right(4);
    EXPECT_EQ(tail, ":d:d");

    host->WithBoard([](sim::Board& b) { b.SetSilent(false); });
    EXPECT_TRUE(WaitFor([&] { return session.AwaitingStatus(); }, 3000));
}

TEST_F(Session, ClosingWhileACommandIsPacedDropsTheRestAndSendsNothingLater) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }));
    host->ClearReceived();
    QSignalSpy sent(&session, &BoardSession::BytesSent);
    session.WriteRecord(FactoryDefaults[0]);
    ASSERT_TRUE(WaitFor([&] { return sent.count() >= 3; }));
    session.Close();
    EXPECT_FALSE(session.Busy());
    const int sentAtClose = sent.count();
    ASSERT_TRUE(session.Open());
    // Reopened: only what is asked now goes out, nothing of the dropped write.
    EXPECT_FALSE(WaitFor([&] { return sent.count() > sentAtClose; }, 200));
    EXPECT_EQ(Bytes(host->Received()),
              QByteArray(":w") + EncodeParameterRecord(FactoryDefaults[0]).left(sentAtClose - 2));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(Session, CommandsOnAClosedPortFailOnceWithTheReason) {
    session.ToggleRelay();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(),
              "Cannot write to " + host->SlavePath() + ": the port is not open");
    EXPECT_FALSE(session.Busy());
    EXPECT_TRUE(host->Received().empty());

    QSignalSpy openFailed(&session, &BoardSession::OpenFailed);
    session.SetPortName(folder.File("no-such-port"));
    EXPECT_FALSE(session.Connect());
    ASSERT_EQ(openFailed.count(), 1);
    EXPECT_TRUE(openFailed[0][0].toString().endsWith("Check the port name in the COM menu."));
}

TEST_F(Session, ALostPortIsTriedEverySecondAndTheLinkRunsAgainWhenItReturns) {
    const QString link = folder.File("ttyZAVO");
    ASSERT_TRUE(StartBoard(link));
    session.SetPortName(link);
    ASSERT_TRUE(Connect());
    QSignalSpy reconnected(&session, &BoardSession::Reconnected);
    host->Unplug();
    ASSERT_TRUE(WaitFor([&] { return !lost.isEmpty(); }));
    EXPECT_TRUE(lost[0][1].toBool());
    EXPECT_TRUE(session.IsWaitingForPort());
    EXPECT_FALSE(session.IsOpen());

    // Gone for a while: still waiting, reported once.
    EXPECT_FALSE(WaitFor([&] { return lost.count() > 1 || !session.IsWaitingForPort(); }, 1500));
    ASSERT_TRUE(StartBoard(link));
    const Clock::time_point returned = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return !reconnected.isEmpty(); }, 3000));
    // Tried once a second: open again within a second or so of the port's return.
    EXPECT_LT(Clock::now() - returned, milliseconds(1500));
    ASSERT_TRUE(WaitFor([&] { return CommandTimes(host->Received(), 'a').size() >= 1; }, 3000));
    EXPECT_TRUE(Bytes(host->Received()).startsWith(":d:a"));
    EXPECT_FALSE(session.IsWaitingForPort());

    // Off: one report and the link stays closed.
    session.SetAutoReconnect(false);
    host->Unplug();
    ASSERT_TRUE(WaitFor([&] { return lost.count() == 2; }));
    EXPECT_FALSE(lost[1][1].toBool());
    EXPECT_FALSE(session.IsWaitingForPort());
    ASSERT_TRUE(StartBoard(link));
    EXPECT_FALSE(WaitFor([&] { return session.IsOpen(); }, 1500));
    EXPECT_TRUE(host->Received().empty());
}

TEST_F(Session, ClosingWhileWaitingForTheLostPortStopsTheWait) {
    const QString link = folder.File("ttyZAVO");
    ASSERT_TRUE(StartBoard(link));
    session.SetPortName(link);
    ASSERT_TRUE(Connect());
    QSignalSpy closed(&session, &BoardSession::Closed);
    host->Unplug();
    ASSERT_TRUE(WaitFor([&] { return session.IsWaitingForPort(); }));
    session.Close();
    EXPECT_FALSE(session.IsWaitingForPort());
    EXPECT_EQ(closed.count(), 2); // the loss, then the end of the wait
    ASSERT_TRUE(StartBoard(link));
    EXPECT_FALSE(WaitFor([&] { return session.IsOpen(); }, 1500));
}

} // namespace
