/*
 * Runs the whole path from a simulated board to drawn series: the host answers on a
 * pseudo-terminal, the session polls it, the board objects pass replies to the history, and the
 * window turns that history into curves, setpoint lines and gaps. Readings arrive asynchronously,
 * so the tests wait on conditions that run the event loop, then call RedrawNow before looking at a
 * series. Faults and writes are injected halfway, and the tests check where the curve breaks and
 * where the setpoints step.
 */
#include "core/link/board_session.h"
#include "core/link/readings.h"
#include "core/service/board_service.h"
#include "core/service/local_board.h"
#include "gui/chart/chart_window.h"
#include "gui/widgets/message_box.h"
#include "sim/sim_host.h"
#include "thermistor_test_support.h"

#include <QAreaSeries>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The Chart window fed by a board session on a pseudo-terminal, the simulated board on the
// other side.
class ChartLiveTest : public testing::Test {
protected:
    // The order matters: the host must run before its port path can be given to the session, and
    // the window is attached before Connect so that the first replies already reach the history.
    void SetUp() override {
        ASSERT_TRUE(LoadDefaultTable(model, folder));
        QString error;
        ASSERT_TRUE(host.Start(&error)) << error.toStdString();
        session.SetPortName(host.SlavePath());
        window.Live().Attach(&board);
        window.SetSpan(ChartWindow::Span::FiveMinutes);
        window.resize(900, 560);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(session.Connect());
    }
    void TearDown() override { session.Close(); }

    // Counts only samples that carry a temperature. Samples for a bad checksum or a closed port
    // are in the same list, so its plain size would not do.
    size_t Readings() const {
        size_t count = 0;
        for (const HistorySample& s : window.SessionHistory().Samples())
            count += s.Has(HistorySample::HasTemperature);
        return count;
    }

    // Members are destroyed in reverse order, so the window goes before the history it shows, and
    // the service before the session it points to. Keep users below what they use.
    TempProgramFolder folder;
    MessageBoxRecorder boxes;
    sim::SimHost host;
    BoardSession session;
    ThermistorModel model;
    BoardService service{&session, model};
    LocalBoard board{&service};
    LiveHistory live{model};
    ChartWindow window{nullptr, &live};
};

TEST_F(ChartLiveTest, SeriesHoldTheReadingsAndTheRecord) {
    host.WithBoard([](sim::Board& board) { board.SetReading(480); });
    ASSERT_TRUE(QTest::qWaitFor([this] { return Readings() >= 3; }, 15000));
    window.RedrawNow();

    // The temperature curve is one line series per unbroken run, so the points are joined before
    // counting. At five minutes each reading is a point of its own, which makes the counts equal.
    QList<QPointF> curve;
    for (QLineSeries* s : window.TemperatureSeries())
        curve += s->points();
    ASSERT_EQ(size_t(curve.size()), Readings());
    for (const QPointF& p : curve)
        EXPECT_NEAR(p.y(), double(*ReadingCelsius(model, 480)), 1e-4);
    // The board's record as it starts: setpoints 455 and 511.
    ASSERT_FALSE(window.Setpoint1Series()->points().isEmpty());
    EXPECT_NEAR(window.Setpoint1Series()->points().front().y(),
                double(*model.AdcToTemperature(455)), 1e-4);
    EXPECT_NEAR(window.Setpoint2Series()->points().front().y(),
                double(*model.AdcToTemperature(511)), 1e-4);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(ChartLiveTest, ChecksumErrorIsAGapAndAWriteChangesTheSetpointsFromThen) {
    ASSERT_TRUE(QTest::qWaitFor([this] { return Readings() >= 2; }, 15000));
    // Exactly one reply is spoiled, so the checks below can expect one gap sample and one break in
    // the curve.
    host.WithBoard([](sim::Board& board) { board.CorruptNextReplies(1); });
    auto gaps = [this] {
        size_t count = 0;
        for (const HistorySample& s : window.SessionHistory().Samples())
            count += s.Link() == LinkCondition::Checksum;
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&gaps] { return gaps() == 1; }, 15000));
    // Counted after the gap has appeared, so the two further readings lie behind it and form the
    // second piece of the curve.
    const size_t before = Readings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Readings() >= before + 2; }, 15000));
    window.RedrawNow();
    EXPECT_EQ(window.TemperatureSeries().size(), 2); // broken at the bad reply
    EXPECT_GT(window.GapSeries()->upperSeries()->count(), 0);

    // Taken before the write is sent, so the change found in the history can't carry an earlier
    // time.
    const int64_t writtenAt = QDateTime::currentMSecsSinceEpoch();
    window.Live().MarkWrite(QDateTime::fromMSecsSinceEpoch(writtenAt));
    session.WriteRecord(ParameterRecord{400, 600, 50, 1});
    // The first change is the record the board started with; the second appears once the written
    // one is known.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return window.SessionHistory().SetpointChanges().size() == 2; }, 15000));
    const SetpointChange& change = window.SessionHistory().SetpointChanges().back();
    EXPECT_GE(change.timeMs, writtenAt);
    EXPECT_EQ(change.mode, 1);
    EXPECT_FLOAT_EQ(change.t2Celsius, float(*model.AdcToTemperature(600)));
    // Drawn up to the last reading, so the new setpoints show from the next one on.
    const size_t changed = Readings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Readings() > changed; }, 15000));
    window.RedrawNow();
    EXPECT_EQ(window.WriteSeries()->count(), 1);
    // The old setpoints up to the write, the new ones after it.
    const QList<QPointF> t2 = window.Setpoint2Series()->points();
    // A step takes four points: 511 at the start and at the write, then 600 at the write and at
    // the last reading. Points 1 and 2 are the two sides of the step.
    ASSERT_EQ(t2.size(), 4);
    EXPECT_NEAR(t2[1].y(), double(*model.AdcToTemperature(511)), 1e-4);
    EXPECT_NEAR(t2[2].y(), double(*model.AdcToTemperature(600)), 1e-4);
}

TEST_F(ChartLiveTest, ClosingThePortIsAGapUntilTheNextReading) {
    ASSERT_TRUE(QTest::qWaitFor([this] { return Readings() >= 2; }, 15000));
    session.Close();
    // No wait comes before this check: Close itself must have added the gap sample by the time it
    // returns.
    ASSERT_EQ(window.SessionHistory().Samples().back().Link(), LinkCondition::NoReading);
    ASSERT_TRUE(session.Connect());
    const size_t before = Readings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Readings() >= before + 1; }, 15000));
    window.RedrawNow();
    EXPECT_EQ(window.TemperatureSeries().size(), 2);
}

} // namespace
