// The board session without any window: the real serial component on a pseudo-terminal with
// the simulated board on the other side, measured with the clock.
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "pacing.h"
#include "scripted_peer.h"
#include "sim/sim_host.h"
#include "temp_program_folder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A reply frame around these data bytes: the 8-bit sum, then ';'.
QByteArray Frame(const QByteArray& data) {
    uint8_t sum = 0;
    for (char c : data)
        sum = uint8_t(sum + uint8_t(c));
    return data + QByteArray(1, char(sum)) + ";";
}

QByteArray Bytes(const std::vector<sim::ReceivedByte>& log) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : log)
        bytes.append(char(r.byte));
    return bytes;
}

// Brings a link just opened to await status replies, as a good frame does, and says so.
bool AwaitStatus(BoardSession& s, ScriptedPeer& peer) {
    peer.Send(Frame(QByteArray::fromHex("01")));
    return QTest::qWaitFor([&] { return s.AwaitingStatus(); }, 5000);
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

// Connecting, the poll, the pacing and the commands' bytes: session_lines_test.cpp, on this
// line and on a loopback line.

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

TEST_F(Session, ACloseWhileACommandIsOnTheWireComesRightAfterItsLastByte) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }));
    host->ClearReceived();
    WriteClock writes(&session);
    QSignalSpy sent(&session, &BoardSession::BytesSent);
    QSignalSpy closed(&session, &BoardSession::Closed);
    Clock::time_point lastByte;
    Clock::time_point closedAt;
    QObject::connect(&session, &BoardSession::BytesSent, [&] { lastByte = Clock::now(); });
    QObject::connect(&session, &BoardSession::Closed, [&] { closedAt = Clock::now(); });
    session.WriteRecord(FactoryDefaults[1]);
    ASSERT_TRUE(WaitFor([&] { return sent.count() >= 3; }));
    session.Close();
    // Still open: the rest of the command follows at the usual pace, then the port closes.
    EXPECT_TRUE(session.IsOpen());
    EXPECT_TRUE(session.ClosePending());
    ASSERT_TRUE(WaitFor([&] { return !closed.isEmpty(); }, 1000));
    EXPECT_EQ(sent.count(), 9);
    writes.ExpectPaced();
    EXPECT_LT(closedAt - lastByte, milliseconds(20));
    EXPECT_FALSE(session.Busy());
    EXPECT_FALSE(session.ClosePending());
    EXPECT_FALSE(session.PollClock()->isActive());
    EXPECT_FALSE(session.TimeoutClock()->isActive());
    ASSERT_TRUE(WaitFor([&] { return host->Received().size() >= 9; }));
    // The whole record and nothing after it: the read-back was never started.
    EXPECT_EQ(Bytes(host->Received()),
              QByteArray(":w") + EncodeParameterRecord(FactoryDefaults[1]));
    EXPECT_EQ(host->Snapshot().Record().setpoint1, FactoryDefaults[1].Setpoint1);

    // A request after the close is refused as on any closed port; reopened, nothing of the
    // write goes out again.
    ASSERT_TRUE(session.Open());
    EXPECT_FALSE(WaitFor([&] { return sent.count() > 9; }, 200));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(Session, ACloseBetweenCommandsOnTheWireDropsTheRestAtOnce) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(WaitFor([&] { return !session.Busy(); }));
    host->ClearReceived();
    QSignalSpy sent(&session, &BoardSession::BytesSent);
    // ":o" then the status request: closed after "o", the status request never starts.
    QObject::connect(&session, &BoardSession::BytesSent, &session, [&](const QByteArray& b) {
        if (b == "o")
            session.Close();
    });
    session.ToggleRelay();
    ASSERT_TRUE(WaitFor([&] { return !session.IsOpen(); }, 1000));
    EXPECT_EQ(sent.count(), 2);
    EXPECT_FALSE(session.Busy());
    ASSERT_TRUE(WaitFor([&] { return host->Received().size() >= 2; }));
    EXPECT_FALSE(WaitFor([&] { return host->Received().size() > 2; }, 100));
}

// Whatever byte of a command a close request lands on, the board ends up holding either the
// old settings (nothing sent) or the new ones (all sent), and the next command works.
TEST_F(Session, ACloseAtAnyByteOffsetLeavesTheOldOrTheNewRecordNeverAMix) {
    struct Row {
        const char* name;
        std::function<void(BoardSession&)> command;
        int bytes; // of the part that changes the board
        std::function<bool(const sim::Board&)> changed;
    };
    const ParameterRecord written{0x0200, 0x0280, 0x0064, 0};
    const std::vector<Row> rows = {
        {"parameter write", [&](BoardSession& s) { s.WriteRecord(written); }, 9,
         [&](const sim::Board& b) {
             return b.Record().setpoint1 == written.Setpoint1 &&
                    b.Record().setpoint2 == written.Setpoint2 &&
                    b.Record().shortCycle == written.ShortCycle && b.Record().mode == written.Mode;
         }},
        {"relay", [](BoardSession& s) { s.ToggleRelay(); }, 2,
         [](const sim::Board& b) {
             return b.RelayOn();
         }},
        {"factory set", [](BoardSession& s) { s.WriteFactoryDefaults(1); }, 9,
         [](const sim::Board& b) {
             return b.Record().setpoint1 == FactoryDefaults[1].Setpoint1;
         }},
    };
    for (const Row& row : rows) {
        // -1: the close comes before the command is asked for.
        for (int offset = -1; offset < row.bytes; ++offset) {
            SCOPED_TRACE(std::string(row.name) + ", close after byte " + std::to_string(offset));
            ASSERT_TRUE(StartBoard());
            BoardSession s;
            s.SetPortName(host->SlavePath());
            ASSERT_TRUE(s.Connect());
            ASSERT_TRUE(WaitFor([&] { return s.AwaitingStatus() && !s.Busy(); }));
            const sim::StoredRecord before = host->Snapshot().Record();
            int sentCount = 0;
            QObject::connect(&s, &BoardSession::BytesSent, &s, [&] {
                if (sentCount++ == offset)
                    s.Close();
            });
            if (offset < 0)
                s.Close();
            row.command(s);
            ASSERT_TRUE(WaitFor([&] { return !s.IsOpen(); }, 1000));
            EXPECT_EQ(sentCount, offset < 0 ? 0 : row.bytes);
            // The board has had every byte that was written, and acted on it.
            ASSERT_TRUE(WaitFor([&] { return int(host->Received().size()) >= sentCount; }));
            if (offset < 0) {
                EXPECT_FALSE(row.changed(host->Snapshot()));
                EXPECT_EQ(host->Snapshot().Record(), before);
            } else {
                EXPECT_TRUE(WaitFor([&] { return row.changed(host->Snapshot()); }, 1000));
            }
            // The next command works: the record comes back whole.
            QSignalSpy back(&s, &BoardSession::RecordReceived);
            QSignalSpy bad(&s, &BoardSession::ChecksumError);
            ASSERT_TRUE(s.Connect());
            ASSERT_TRUE(WaitFor([&] { return !back.isEmpty(); }));
            EXPECT_TRUE(bad.isEmpty());
            s.Close();
        }
    }
}

// Clients act on the session from inside its own signals; each row is one such slot and what
// must hold afterwards.
TEST_F(Session, ClientsThatActFromInsideItsSignalsLeaveItConsistent) {
    struct Row {
        const char* name;
        // Wires the slot and starts what makes the signal come; true once the row has run.
        std::function<void(BoardSession&, ScriptedPeer&, bool& done)> run;
        std::function<void(BoardSession*, ScriptedPeer&)> check;
        int replies = -1;  // status replies read by the time the row has run; -1: any
        int timeouts = -1; // TimedOut by the time the row has run; -1: any
        int badFrames = 0;
    };
    const QByteArray statusFrame = Frame(QByteArray::fromHex("01FF03"));
    std::unique_ptr<ScriptedPeer> second; // a port that comes back as another terminal
    const std::vector<Row> rows = {
        {"Close() from StatusReceived: no timeout, no poll after the close",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             QObject::connect(&s, &BoardSession::StatusReceived, &s, [&] {
                 s.Close();
                 done = true;
             });
             s.RetryStatus();
             peer.Send(statusFrame);
         },
         [](BoardSession* s, ScriptedPeer&) {
             ASSERT_NE(s, nullptr);
             EXPECT_FALSE(s->IsOpen());
             EXPECT_FALSE(s->TimeoutClock()->isActive());
             EXPECT_FALSE(s->PollClock()->isActive());
             QSignalSpy timedOut(s, &BoardSession::TimedOut);
             EXPECT_FALSE(QTest::qWaitFor([&] { return !timedOut.isEmpty(); }, 3500));
         },
         1},
        {"Close() from the first byte's BytesSent: the command ends, then nothing is written",
         [](BoardSession& s, ScriptedPeer&, bool& done) {
             QObject::connect(&s, &BoardSession::BytesSent, &s, [&] {
                 s.Close();
                 done = true;
             });
             s.ToggleRelay();
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !s->IsOpen(); }, 1000));
             EXPECT_FALSE(QTest::qWaitFor([&] { return peer.Received().size() > 2; }, 200));
             EXPECT_EQ(peer.Received(), ":o");
         }},
        {"Connect() from Closed: the link runs again",
         [](BoardSession& s, ScriptedPeer&, bool& done) {
             QObject::connect(&s, &BoardSession::Closed, &s, [&] {
                 if (!done) {
                     done = true;
                     s.Connect();
                 }
             });
             s.Close();
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             EXPECT_TRUE(s->IsOpen());
             EXPECT_TRUE(s->PollClock()->isActive());
             EXPECT_TRUE(peer.WaitForReceived(":d"));
         }},
        {"a write error while a reply is held: the reply is read on its own",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             // The reply lands while the record is being paced; the write then fails.
             auto sentCount = std::make_shared<int>(0);
             QObject::connect(&s, &BoardSession::BytesSent, &s, [&, sentCount] {
                 ++*sentCount;
                 if (*sentCount == 2) {
                     peer.Send(statusFrame);
                 } else if (*sentCount == 6) {
                     done = true;
                     Q_EMIT s.Port()->WriteError(QStringLiteral("Cannot write: test"));
                 }
             });
             ASSERT_TRUE(AwaitStatus(s, peer));
             s.WriteRecord(FactoryDefaults[0]);
         },
         [&](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             QSignalSpy replies(s, &BoardSession::StatusReceived);
             QSignalSpy bad(s, &BoardSession::ChecksumError);
             // The held reply was read when the command stopped, before this check.
             EXPECT_EQ(s->RxBuffer(), QByteArray());
             EXPECT_FALSE(s->Busy());
             EXPECT_TRUE(s->AwaitingStatus());
             peer.Send(statusFrame);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }));
             EXPECT_TRUE(bad.isEmpty());
         },
         1},
        {"a reply and the timeout both held by a command: the timeout does not follow the frame",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             // Both fall due while the record is being paced; the frame is read first when the
             // command ends, and a frame restarts the timeout.
             auto sentCount = std::make_shared<int>(0);
             QObject::connect(&s, &BoardSession::BytesSent, &s, [&, sentCount] {
                 if (++*sentCount == 2) {
                     s.TimeoutElapsed();
                     peer.Send(statusFrame);
                 }
             });
             QObject::connect(&s, &BoardSession::FrameChecked, &s, [&] { done = true; });
             s.WriteRecord(FactoryDefaults[0]);
         },
         [](BoardSession* s, ScriptedPeer&) {
             ASSERT_NE(s, nullptr);
             EXPECT_TRUE(s->AwaitingStatus());
             EXPECT_TRUE(s->Quiet());
         },
         -1, 0},
        {"a nested event loop in WriteFailed: polls go out on time, a close there is carried out",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             // The slot runs its own loop for 2.5 s, as a modal box would. Meanwhile the poll
             // asks once a second; the second poll command is closed while on the wire.
             auto starts = std::make_shared<std::vector<Clock::time_point>>();
             auto nested = std::make_shared<bool>(false);
             auto sentCount = std::make_shared<int>(0);
             QObject::connect(&s, &BoardSession::BytesSent, &s,
                              [&, starts, nested, sentCount](const QByteArray& b) {
                                  if (++*sentCount == 2)
                                      Q_EMIT s.Port()->WriteError(
                                          QStringLiteral("Cannot write: test"));
                                  if (b != ":" || !*nested)
                                      return;
                                  starts->push_back(Clock::now());
                                  if (starts->size() == 2) {
                                      s.Close();
                                      EXPECT_TRUE(s.ClosePending());
                                      EXPECT_TRUE(s.IsOpen());
                                  }
                              });
             QObject::connect(&s, &BoardSession::WriteFailed, &s, [&, starts, nested] {
                 *nested = true;
                 QEventLoop loop;
                 QTimer::singleShot(2500, &loop, &QEventLoop::quit);
                 loop.exec();
                 *nested = false;
                 // The close came right after the command's last byte, inside the loop.
                 EXPECT_EQ(starts->size(), 2u);
                 if (starts->size() == 2) {
                     EXPECT_GE(starts->at(1) - starts->at(0), milliseconds(900));
                 }
                 EXPECT_FALSE(s.IsOpen());
                 EXPECT_FALSE(s.ClosePending());
                 peer.ClearReceived();
                 done = true;
             });
             s.ToggleRelay();
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             // Nothing was left over to go out after the loop.
             EXPECT_FALSE(s->Busy());
             EXPECT_FALSE(QTest::qWaitFor([&] { return !peer.Received().isEmpty(); }, 300));
         }},
        {"RetryStatus() from ChecksumError: the reply is read as a status reply",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             // A bad frame leaves the link awaiting parameters; the retry asks for status and
             // reads its reply as one.
             QObject::connect(&s, &BoardSession::ChecksumError, &s, [&] { s.RetryStatus(); });
             QObject::connect(&s, &BoardSession::BytesSent, &s, [&](const QByteArray& b) {
                 if (b == "a")
                     peer.Send(statusFrame);
             });
             QObject::connect(&s, &BoardSession::StatusReceived, &s, [&] { done = true; });
             ASSERT_TRUE(AwaitStatus(s, peer));
             peer.Send(QByteArray::fromHex("01FF0300") + ";");
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(peer.Received(), ":a");
             EXPECT_TRUE(s->AwaitingStatus());
         },
         1, -1, 1},
        {"Connect() whose Opened slot closes: it stops there, nothing written, nothing failed",
         [](BoardSession& s, ScriptedPeer& peer, bool& done) {
             s.Close();
             peer.ClearReceived();
             auto failed = std::make_shared<int>(0);
             QObject::connect(&s, &BoardSession::WriteFailed, &s, [failed] { ++*failed; });
             QObject::connect(&s, &BoardSession::Opened, &s, [&] { s.Close(); });
             EXPECT_FALSE(s.Connect());
             EXPECT_EQ(*failed, 0);
             done = true;
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             EXPECT_FALSE(s->IsOpen());
             EXPECT_FALSE(s->Busy());
             EXPECT_FALSE(QTest::qWaitFor([&] { return !peer.Received().isEmpty(); }, 200));
         }},
        {"a lost port: Closed sees the wait; back, with an Opened slot that closes, nothing runs",
         [&](BoardSession& s, ScriptedPeer& peer, bool& done) {
             const QString link = folder.File("ttyRow");
             ASSERT_TRUE(QFile::link(peer.SlavePath(), link));
             s.Close();
             s.SetPortName(link);
             ASSERT_TRUE(s.Open());
             auto waitingAtClose = std::make_shared<int>(-1);
             auto failed = std::make_shared<int>(0);
             QObject::connect(&s, &BoardSession::Closed, &s, [&, waitingAtClose] {
                 if (*waitingAtClose < 0) {
                     *waitingAtClose = s.IsWaitingForPort();
                 } else {
                     done = true; // the second close: the one from the Opened slot
                 }
             });
             QObject::connect(&s, &BoardSession::WriteFailed, &s, [failed] { ++*failed; });
             QObject::connect(&s, &BoardSession::Reconnected, &s, [failed] { ++*failed; });
             peer.Unplug();
             ASSERT_TRUE(QTest::qWaitFor([&] { return s.IsWaitingForPort(); }, 5000));
             EXPECT_EQ(*waitingAtClose, 1);
             QObject::connect(&s, &BoardSession::Opened, &s, [&, failed] {
                 // The link leads to another terminal now.
                 EXPECT_FALSE(s.SameDeviceAsBefore());
                 s.Close();
                 EXPECT_EQ(*failed, 0);
             });
             second = std::make_unique<ScriptedPeer>();
             ASSERT_TRUE(QFile::remove(link) && QFile::link(second->SlavePath(), link));
             ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 3000));
             QTest::qWait(50);
             EXPECT_EQ(*failed, 0);
         },
         [&](BoardSession* s, ScriptedPeer&) {
             ASSERT_NE(s, nullptr);
             EXPECT_FALSE(s->IsOpen());
             EXPECT_FALSE(s->IsWaitingForPort());
             EXPECT_TRUE(second->Received().isEmpty());
         }},
        {"a settle after open: nothing goes out for it, what was asked meanwhile follows in order",
         [](BoardSession& s, ScriptedPeer& peer, bool& done) {
             s.Close();
             peer.ClearReceived();
             s.SetSettleAfterOpenMs(600);
             auto opened = std::make_shared<Clock::time_point>();
             QObject::connect(&s, &BoardSession::Opened, &s, [opened] { *opened = Clock::now(); });
             QObject::connect(&s, &BoardSession::BytesSent, &s, [&, opened] {
                 if (!done) {
                     EXPECT_GE(Clock::now() - *opened, milliseconds(600));
                 }
                 done = true;
             });
             ASSERT_TRUE(s.Connect());
             s.ToggleRelay();
             EXPECT_TRUE(s.Busy());
             EXPECT_TRUE(s.Settling());
         },
         [](BoardSession* s, ScriptedPeer& peer) {
             ASSERT_NE(s, nullptr);
             EXPECT_FALSE(s->Settling());
             ASSERT_TRUE(peer.WaitForReceived(":d:o:a"));
             EXPECT_TRUE(peer.Received().startsWith(":d:o:a"));
         }},
        {"deleteLater() from RecordReceived: gone cleanly",
         [](BoardSession& s, ScriptedPeer& peer, bool& done) {
             QObject::connect(&s, &BoardSession::RecordReceived, &s, [&] {
                 s.deleteLater();
                 done = true;
             });
             peer.Send(Frame(EncodeParameterRecord(FactoryDefaults[0])));
         },
         [](BoardSession* s, ScriptedPeer&) {
             EXPECT_EQ(s, nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        QPointer<BoardSession> s = new BoardSession;
        s->SetPortName(peer.SlavePath());
        ASSERT_TRUE(s->Open());
        bool done = false;
        QSignalSpy bad(s.data(), &BoardSession::ChecksumError);
        QSignalSpy statusReplies(s.data(), &BoardSession::StatusReceived);
        QSignalSpy timedOut(s.data(), &BoardSession::TimedOut);
        row.run(*s, peer, done);
        ASSERT_TRUE(WaitFor([&] { return done; }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        if (s) {
            EXPECT_EQ(bad.count(), row.badFrames);
            if (row.replies >= 0) {
                EXPECT_EQ(statusReplies.count(), row.replies);
            }
            if (row.timeouts >= 0) {
                EXPECT_EQ(timedOut.count(), row.timeouts);
            }
        }
        row.check(s.data(), peer);
        delete s.data();
    }
}

// A program that died in the middle of a command leaves its first bytes in the board, which
// drops them only after a second of silence: the settle after open keeps the next program's
// bytes from completing them.
TEST_F(Session, TheSettleAfterOpenLetsTheBoardDropAHalfCommandLeftByAnotherProgram) {
    const sim::StoredRecord before = host->Snapshot().Record();
    {
        const QByteArray path = QFile::encodeName(host->SlavePath());
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray half = QByteArray(":w") + QByteArray::fromHex("01C701");
        EXPECT_EQ(::write(fd, half.constData(), size_t(half.size())), half.size());
        ::close(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return host->Received().size() >= 5; }));
    session.SetSettleAfterOpenMs(1100);
    ASSERT_TRUE(session.Connect());
    ASSERT_TRUE(WaitFor([&] { return !records.isEmpty(); }));
    // The record read is the one the board held all along, and it still holds it.
    const auto read = records[0][0].value<ParameterRecord>();
    EXPECT_EQ(read.Setpoint1, before.setpoint1);
    EXPECT_EQ(read.Mode, before.mode);
    EXPECT_EQ(host->Snapshot().Record(), before);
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
    EXPECT_TRUE(session.SameDeviceAsBefore());
    QSignalSpy reconnected(&session, &BoardSession::Reconnected);
    QSignalSpy changed(&session, &BoardSession::DeviceChanged);
    QStringList order;
    QObject::connect(&session, &BoardSession::Reconnected, [&] { order << "reconnected"; });
    QObject::connect(&session, &BoardSession::DeviceChanged, [&] { order << "changed"; });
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
    // The link now leads to another terminal: said right after the reconnect.
    EXPECT_FALSE(session.SameDeviceAsBefore());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(order, QStringList({"reconnected", "changed"}));
    EXPECT_TRUE(changed[0][0].toString().startsWith(link + " came back as another device"))
        << changed[0][0].toString().toStdString();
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
