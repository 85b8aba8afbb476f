// The board service's engine on a real session: the simulated board on a pseudo-terminal, the
// requests of several clients, measured with the clock.
#include "core/link/board_session.h"
#include "core/service/board_service.h"
#include "core/thermistor/thermistor_unit.h"
#include "sim/sim_host.h"
#include "thermistor_test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

BoardRequest Write(std::optional<QString> t1, std::optional<QString> t2, int id = 0) {
    BoardRequest request;
    request.kind = RequestKind::Write;
    request.t1 = std::move(t1);
    request.t2 = std::move(t2);
    request.id = id;
    return request;
}

BoardRequest Status(int id = 0) {
    BoardRequest request;
    request.id = id;
    return request;
}

class Service : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadDefaultTable(model, folder));
        QString error;
        ASSERT_TRUE(host.Start(&error)) << error.toStdString();
        // By a link of the test's own: a pseudo-terminal number is soon another program's.
        ASSERT_TRUE(host.CreateLink(folder.File(QStringLiteral("ttyZAVO")), &error))
            << error.toStdString();
        host.WithBoard([this](sim::Board& b) {
            sim::StoredRecord record;
            record.setpoint1 = uint16_t(*model.TemperatureToAdc(20));
            record.setpoint2 = uint16_t(*model.TemperatureToAdc(25));
            record.mode = uint8_t(sim::BoardMode::RangeOn);
            b.Store(record);
            b.SetReading(511);
        });
        session.SetPortName(folder.File(QStringLiteral("ttyZAVO")));
        ASSERT_TRUE(session.Connect());
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.AwaitingStatus(); }, 5000));
    }

    // Submits and keeps the result in `results` under the request's id.
    void Submit(BoardService::ClientId client, const BoardRequest& request) {
        service.Submit(client, request,
                       [this, id = request.id.toInt()](const BoardResult& r) { results[id] = r; });
    }

    bool WaitForResults(size_t count, int timeoutMs = 15000) {
        return QTest::qWaitFor([&] { return results.size() >= count; }, timeoutMs);
    }

    sim::StoredRecord Stored() {
        sim::StoredRecord record;
        host.WithBoard([&](sim::Board& b) { record = b.Record(); });
        return record;
    }

    TempProgramFolder folder;
    ThermistorModel model;
    sim::SimHost host;
    BoardSession session;
    // What the results are written to outlives the service, which answers what it still holds
    // when it ends.
    std::map<int, BoardResult> results;
    int refused = 0;
    int written = 0;
    std::function<void()> next;
    BoardService service{&session, model};
};

// Writes waiting behind a running one merge field by field, newest wins, and run as one write
// checked as one: a band moved up low-first ends where it was asked, and every client hears
// that its write was applied.
TEST_F(Service, WaitingWritesMergeFieldByFieldAndRunAsOne) {
    const auto a = service.AddClient(Transport::Mqtt);
    const auto b = service.AddClient(Transport::Local);
    QSignalSpy started(&service, &BoardService::TransactionStarted);
    Submit(a, Status(1)); // runs first; the writes below wait behind it
    Submit(a, Write(QStringLiteral("26"), std::nullopt, 2));
    Submit(b, Write(QStringLiteral("27"), std::nullopt, 3));
    Submit(a, Write(std::nullopt, QStringLiteral("30"), 4));
    EXPECT_EQ(service.Waiting(), 2); // the status and one merged write
    ASSERT_TRUE(WaitForResults(4)) << results.size();
    for (int id : {2, 3, 4}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(results[id].Ok()) << results[id].error.toStdString();
        EXPECT_TRUE(results[id].sent);
        EXPECT_TRUE(results[id].confirmed);
    }
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(Stored().setpoint1, *model.TemperatureToAdc(27));
    EXPECT_EQ(Stored().setpoint2, *model.TemperatureToAdc(30));
    // Each hears what it asked beside what the board holds.
    EXPECT_EQ(results[3].asked.value("t1").toString(), QStringLiteral("27"));
    EXPECT_FALSE(results[3].asked.contains("t2"));
    EXPECT_TRUE(results[3].stored.contains("t2"));
}

// A band moved up from MQTT as two messages, low first: alone the first would be refused (it
// passes the stored high setpoint), merged the band lands where it was asked, and a burst of
// one field ends at its last value.
TEST_F(Service, MqttWritesWaitToMergeSoABandMovedLowFirstLands) {
    const auto mqtt = service.AddClient(Transport::Mqtt);
    Submit(mqtt, Write(QStringLiteral("26"), std::nullopt, 1));
    QTest::qWait(50);
    Submit(mqtt, Write(std::nullopt, QStringLiteral("30"), 2));
    for (int i = 0; i < 20; ++i)
        Submit(mqtt, Write(QString::number(26 + i * 0.1, 'f', 1), std::nullopt, 10 + i));
    ASSERT_TRUE(WaitForResults(22));
    for (auto& [id, result] : results)
        EXPECT_TRUE(result.Ok()) << id << ": " << result.error.toStdString();
    EXPECT_EQ(Stored().setpoint1, *model.TemperatureToAdc(27.9));
    EXPECT_EQ(Stored().setpoint2, *model.TemperatureToAdc(30));
}

// Requests of one client never hold another's for longer than one transaction.
TEST_F(Service, ClientsTakeTurns) {
    const auto flood = service.AddClient(Transport::Local);
    const auto other = service.AddClient(Transport::Local);
    QList<int> order;
    for (int id = 1; id <= 4; ++id)
        service.Submit(flood, Status(id), [&order, id](const BoardResult&) { order << id; });
    service.Submit(other, Status(9), [&order](const BoardResult&) { order << 9; });
    // A fifth waiting request of one client is refused at once.
    Submit(flood, Status(5));
    ASSERT_TRUE(results.count(5));
    EXPECT_TRUE(results[5].error.contains("busy")) << results[5].error.toStdString();
    EXPECT_FALSE(results[5].sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 5; }, 15000));
    EXPECT_LE(order.indexOf(9), 1) << "the other client waited behind the flood";
}

// Each transport keeps places of its own: local clients filling the queue leave MQTT's.
TEST_F(Service, EachTransportKeepsItsPlaces) {
    for (int c = 0; c < 8; ++c) {
        const auto client = service.AddClient(Transport::Local);
        for (int i = 0; i < BoardService::MostWaitingPerClient; ++i)
            service.Submit(client, Status(), [this](const BoardResult& r) {
                refused += r.error.contains("busy") ? 1 : 0;
            });
    }
    EXPECT_EQ(service.Waiting(), BoardService::MostWaiting - BoardService::ReservedPlaces);
    const auto mqtt = service.AddClient(Transport::Mqtt);
    for (int id = 1; id <= BoardService::ReservedPlaces; ++id) {
        BoardRequest relay;
        relay.kind = RequestKind::Relay;
        relay.id = id;
        Submit(mqtt, relay);
    }
    EXPECT_EQ(service.Waiting(), BoardService::MostWaiting);
    EXPECT_TRUE(results.empty()) << "an MQTT request was refused";
    EXPECT_GT(refused, 0);
}

// A request whose time limit passed before it reached the wire, or whose client went away, is
// dropped and never runs later; a cancel before the wire says nothing was sent.
TEST_F(Service, LateGoneAndCancelledRequestsNeverReachTheWire) {
    const auto a = service.AddClient(Transport::Local);
    const auto gone = service.AddClient(Transport::Local);
    Submit(a, Status(1));
    BoardRequest late = Write(QStringLiteral("10"), std::nullopt, 2);
    late.timeoutMs = 1;
    Submit(a, late);
    service.Submit(gone, Write(QStringLiteral("11"), std::nullopt, 3),
                   [](const BoardResult&) { ADD_FAILURE() << "a gone client was answered"; });
    service.RemoveClient(gone);
    const auto c = service.AddClient(Transport::Local);
    Submit(c, Write(std::nullopt, QStringLiteral("33"), 4));
    BoardRequest cancel;
    cancel.kind = RequestKind::Cancel;
    cancel.id = 5;
    cancel.target = 4;
    Submit(c, cancel);
    ASSERT_TRUE(results.count(4) && results.count(5));
    EXPECT_FALSE(results[4].sent);
    EXPECT_TRUE(results[4].error.contains("cancelled"));
    EXPECT_TRUE(results[5].confirmed);
    ASSERT_TRUE(WaitForResults(4));
    EXPECT_TRUE(results[2].error.contains("time limit")) << results[2].error.toStdString();
    EXPECT_FALSE(results[2].sent);
    QTest::qWait(1500);
    EXPECT_EQ(Stored().setpoint1, *model.TemperatureToAdc(20));
    EXPECT_EQ(Stored().setpoint2, *model.TemperatureToAdc(25));
}

// With the port away each waiting request fails PortWaitMs after its own arrival, not one
// after another.
TEST_F(Service, RequestsWaitingForAPortAwayFailTogether) {
    host.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.IsOpen(); }, 5000));
    const auto a = service.AddClient(Transport::Local);
    QElapsedTimer clock;
    clock.start();
    for (int id = 1; id <= 3; ++id)
        Submit(service.AddClient(Transport::Local), Status(id));
    Submit(a, Write(QStringLiteral("21"), std::nullopt, 4));
    ASSERT_TRUE(WaitForResults(4, 10000));
    EXPECT_GE(clock.elapsed(), BoardService::PortWaitMs - 50);
    EXPECT_LT(clock.elapsed(), 2 * BoardService::PortWaitMs);
    for (auto& [id, result] : results) {
        EXPECT_TRUE(result.error.contains("not reachable")) << id << result.error.toStdString();
        EXPECT_FALSE(result.sent);
    }
}

// Clients writing back to back never starve the owner's poll: a status reply at least about
// once a second.
TEST_F(Service, StreamOfWritesLeavesThePollItsTurn) {
    QSignalSpy replies(&session, &BoardSession::StatusReceived);
    const auto a = service.AddClient(Transport::Local);
    next = [this, a] {
        const QString t2 = written % 2 ? QStringLiteral("30") : QStringLiteral("31");
        ++written;
        service.Submit(a, Write(std::nullopt, t2), [this](const BoardResult&) { next(); });
    };
    next();
    QTest::qWait(5000);
    next = [] {
    };
    EXPECT_GT(written, 5);
    EXPECT_GE(replies.count(), 4) << "status replies in 5 s of back-to-back writes";
}

} // namespace
