// Two owners in one process, each with its board on a pseudo-terminal of its own and a
// thermistor table of its own: every value each one shows or writes goes through its own table.
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/service/board_service.h"
#include "core/service/local_board.h"
#include "core/thermistor/thermistor_unit.h"
#include "sim/sim_host.h"
#include "thermistor_test_support.h"

#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The default curve 10 °C warmer: each resistance stands for a temperature 10 °C higher.
QByteArray WarmerCurve() {
    QByteArray bytes;
    for (const char* line : DefaultThermistorLines) {
        const QByteArray text(line);
        const qsizetype equals = text.indexOf('=');
        if (text.startsWith(';') || equals < 0)
            bytes += text;
        else
            bytes += QByteArray::number(text.left(equals).toInt() + 10) + text.mid(equals);
        bytes += "\r\n";
    }
    return bytes;
}

// One program's share: its table, its board, its session, its history and its service.
struct Owner {
    ThermistorModel model;
    sim::SimHost host;
    BoardSession session;
    LiveHistory readings{model};
    BoardService service{&session, model};
    LocalBoard board{&service};
    BoardService::ClientId client = 0;
    std::optional<BoardResult> result;

    void Submit(const BoardRequest& request) {
        result.reset();
        service.Submit(client, request, [this](const BoardResult& r) { result = r; });
    }
    sim::StoredRecord Stored() {
        sim::StoredRecord record;
        host.WithBoard([&](sim::Board& b) { record = b.Record(); });
        return record;
    }
    std::optional<float> LastCelsius() const {
        const auto& samples = readings.History().Samples();
        if (samples.empty() || !samples.back().Has(HistorySample::HasTemperature))
            return std::nullopt;
        return samples.back().celsius;
    }
};

class TwoTables : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadDefaultTable(standard.model, folder));
        ASSERT_TRUE(LoadBytes(warmer.model, folder, WarmerCurve(), QStringLiteral("warmer.txt")));
        Connect(standard, QStringLiteral("ttyStandard"));
        Connect(warmer, QStringLiteral("ttyWarmer"));
    }

    void Connect(Owner& owner, const QString& link) {
        QString error;
        ASSERT_TRUE(owner.host.Start(&error)) << error.toStdString();
        ASSERT_TRUE(owner.host.CreateLink(folder.File(link), &error)) << error.toStdString();
        // The same reading and record on both boards.
        owner.host.WithBoard([](sim::Board& b) {
            b.Store(sim::StoredRecord{455, 511, 50, uint8_t(sim::BoardMode::RangeOn)});
            b.SetReading(511);
        });
        owner.readings.Attach(&owner.board);
        owner.client = owner.service.AddClient(Transport::Local);
        owner.session.SetPortName(folder.File(link));
        ASSERT_TRUE(owner.session.Connect());
        ASSERT_TRUE(QTest::qWaitFor([&] { return owner.session.AwaitingStatus(); }, 5000));
    }

    bool WaitForBoth() {
        return QTest::qWaitFor([&] { return standard.result && warmer.result; }, 15000);
    }

    TempProgramFolder folder;
    Owner standard;
    Owner warmer;
};

TEST_F(TwoTables, EachSessionReadsAndWritesThroughItsOwnTable) {
    ASSERT_NE(standard.model.AdcToTemperature(511), warmer.model.AdcToTemperature(511));

    // The same ADC reading is two temperatures, in the service's answer and in the history.
    standard.Submit(BoardRequest{});
    warmer.Submit(BoardRequest{});
    ASSERT_TRUE(WaitForBoth());
    ASSERT_TRUE(standard.result->Ok()) << standard.result->error.toStdString();
    ASSERT_TRUE(warmer.result->Ok()) << warmer.result->error.toStdString();
    EXPECT_EQ(standard.result->fields.value("adc").toInt(), 511);
    EXPECT_EQ(warmer.result->fields.value("adc").toInt(), 511);
    EXPECT_EQ(standard.result->fields.value("temperature").toDouble(), 25.0);
    EXPECT_EQ(warmer.result->fields.value("temperature").toDouble(), 35.0);
    EXPECT_EQ(standard.result->fields.value("text").toString(), QStringLiteral("25.0°C"));
    EXPECT_EQ(warmer.result->fields.value("text").toString(), QStringLiteral("35.0°C"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return standard.LastCelsius() && warmer.LastCelsius(); }, 5000));
    EXPECT_FLOAT_EQ(*standard.LastCelsius(), 25.0f);
    EXPECT_FLOAT_EQ(*warmer.LastCelsius(), 35.0f);

    // The same temperatures written are two ADC values on the two wires, and each board's
    // record reads back as what was asked.
    BoardRequest write;
    write.kind = RequestKind::Write;
    write.t1 = QStringLiteral("20");
    write.t2 = QStringLiteral("30");
    standard.Submit(write);
    warmer.Submit(write);
    ASSERT_TRUE(WaitForBoth());
    for (Owner* owner : {&standard, &warmer}) {
        ASSERT_TRUE(owner->result->Ok()) << owner->result->error.toStdString();
        EXPECT_TRUE(owner->result->confirmed);
        EXPECT_EQ(owner->result->stored.value("t1").toDouble(), 20.0);
        EXPECT_EQ(owner->result->stored.value("t2").toDouble(), 30.0);
        EXPECT_EQ(owner->Stored().setpoint1, *owner->model.TemperatureToAdc(20));
        EXPECT_EQ(owner->Stored().setpoint2, *owner->model.TemperatureToAdc(30));
    }
    EXPECT_EQ(standard.Stored().setpoint1, 455);
    EXPECT_NE(standard.Stored().setpoint1, warmer.Stored().setpoint1);
    EXPECT_NE(standard.Stored().setpoint2, warmer.Stored().setpoint2);
    // 20 °C on the warmer curve is where 10 °C is on the standard one.
    EXPECT_EQ(warmer.Stored().setpoint1, *standard.model.TemperatureToAdc(10));
}

} // namespace
