// The actions that change the board, byte for byte as the simulated board received them.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "pacing.h"
#include "under_wine.h"
#include "window_driver.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using namespace window;

// Drops the rest of what the log keeps for each entry and leaves the bytes in order of arrival, so
// a whole command can be compared at once.
QByteArray Bytes(const std::vector<sim::ReceivedByte>& log) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : log)
        bytes.append(char(r.byte));
    return bytes;
}

// Two bytes, high byte first. Each half is built as a length of 1 and a character, so a zero byte
// is kept: 455 is 0x01C7 and gives 01 C7, and 22 gives 00 16.
QByteArray Word(int value) {
    return QByteArray{1, char((value >> 8) & 0xFF)} + QByteArray{1, char(value & 0xFF)};
}

int AdcOfZeroCelsius() {
    return Thermistor().TemperatureToAdc(0).value_or(-1);
}

// One row is what the user leaves in the controls and what must then reach the board. The mode
// appears twice because the item's position in the list is not its code on the wire: item 1 is
// sent as 4 and item 4 as 3.
struct WriteCase {
    const char* name;
    bool celsius;
    const char* eb1;
    const char* eb2;
    const char* eb3;
    bool lockout;
    int modeItem;
    // Setpoint ADC values; -1 stands for the ADC value of 0 °C.
    int setpoint1;
    int setpoint2;
    int tenths;
    int modeCode;
};

class Write : public BoardFixture, public testing::WithParamInterface<WriteCase> {};

TEST_P(Write, SendsTheRecordByteByByteMarksTheControlsAndReads) {
    const WriteCase& c = GetParam();
    ASSERT_TRUE(ConnectToBoard());
    // Set the controls as the user leaves them (the editor's own handling runs).
    if (!c.celsius) {
        // The switch reads the board again: its record comes before the user's edits.
        QSignalSpy read(Events(), &Board::RecordReceived);
        Click("Fahrenheit");
        ASSERT_TRUE(WaitFor([&] { return read.count() > 0 && Session()->AwaitingStatus(); }));
    }
    SetChecked("Lockout", c.lockout);
    PickMode(c.modeItem);
    Type("eb1", c.eb1);
    Type("eb2", c.eb2);
    Type("eb3", c.eb3);
    ASSERT_EQ(ModeShown(), c.modeItem);
    ASSERT_EQ(Checked("Lockout"), c.lockout);
    ASSERT_EQ(Checked("Fahrenheit"), !c.celsius);
    ASSERT_TRUE(WaitFor([] { return Session()->RxBuffer().isEmpty(); }));
    Board().ClearReceived();

    WriteClock writes(Session());
    Click("Write");
    // Nine writes, one more pause, then the two of the parameter read, paced by the session;
    // the poll is restarted last.
    EXPECT_TRUE(Session()->Busy());
    for (const char* control : {"eb1", "eb2", "eb3", "Mode", "Lockout"})
        EXPECT_TRUE(Marked(control)) << control;
    ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
    EXPECT_GT(PollClock()->remainingTime(), 900);
    EXPECT_TRUE(WaitFor([&] { return writes.Count() >= 11; }));

    const int setpoint1 = c.setpoint1 < 0 ? AdcOfZeroCelsius() : c.setpoint1;
    const int setpoint2 = c.setpoint2 < 0 ? AdcOfZeroCelsius() : c.setpoint2;
    const QByteArray record =
        Word(setpoint1) + Word(setpoint2) + Word(c.tenths) + QByteArray(1, char(c.modeCode));
    ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 11; }));
    const std::vector<sim::ReceivedByte> log = Board().Received();
    EXPECT_EQ(Bytes(log).left(11).toHex(' '), (":w" + record + ":d").toHex(' '));
    writes.ExpectPaced();
    // The board took it.
    const sim::StoredRecord stored = Board().Snapshot().Record();
    EXPECT_EQ(stored.setpoint1, setpoint1);
    EXPECT_EQ(stored.setpoint2, setpoint2);
    EXPECT_EQ(stored.shortCycle, c.tenths);
    EXPECT_EQ(stored.mode, c.modeCode);
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// The five cases use each mode item once. A cleared temperature box is sent as 0 °C in either unit
// and a cleared time box as 50 tenths, while the lockout sends 0xFFFF even with 12.5 in the box.
INSTANTIATE_TEST_SUITE_P(
    Cases, Write,
    testing::Values(
        // 22.5 tenths rounds to the even 22, 27.5 to 28.
        WriteCase{"HalfTenthDownToEven", true, "20.0", "25.0", "2.25", false, 1, 455, 511, 0x16, 4},
        WriteCase{"HalfTenthUpToEven", true, "60.0", "65.5", "2.75", false, 2, 819, 849, 0x1C, 1},
        WriteCase{"LockoutWhateverTheTime", true, "20.0", "25.0", "12.5", true, 0, 455, 511, 0xFFFF,
                  0},
        WriteCase{"ClearedBoxesCelsius", true, "-", "-", "-", false, 4, -1, -1, 50, 3},
        WriteCase{"ClearedBoxesFahrenheit", false, "-", "-", "3.0", false, 3, -1, -1, 30, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class Commands : public BoardFixture {};

TEST_F(Commands, SepticSendsItsFactoryRecordThenReads) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitFor([] { return Session()->RxBuffer().isEmpty(); }));
    Board().ClearReceived();
    WriteClock writes(Session());
    Find<QAction>("Normal1")->setEnabled(true); // as when the Defaults menu is revealed
    Click("Normal1");
    // Paced by the session: the click returns with the rest still to go.
    EXPECT_TRUE(Session()->Busy());
    EXPECT_TRUE(WaitFor([&] { return writes.Count() >= 11; }));
    ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 11; }));
    const std::vector<sim::ReceivedByte> log = Board().Received();
    EXPECT_EQ(Bytes(log).left(11).toHex(' '), QByteArray("3a 77 03 33 03 51 00 32 01 3a 64"));
    writes.ExpectPaced();
    EXPECT_EQ(Board().Snapshot().Record().mode, uint8_t(sim::BoardMode::SetpointHeating));
    // Neither marked nor a restart of the poll: the record coming back shows the new values.
    EXPECT_FALSE(IsBold(Find("Mode")));
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(Commands, RelayOnlyInConfirmedManualMode) {
    ASSERT_TRUE(ConnectToBoard());
    Board().WithBoard([](sim::Board& b) {
        sim::StoredRecord record;
        record.mode = uint8_t(sim::BoardMode::Manual);
        b.Store(record);
    });
    const QString refusal = "Relay may only be controlled in MANUAL mode";
    struct Case {
        int item;
        bool unconfirmed;
        bool sends;
    };
    for (const Case c : {Case{0, false, false}, Case{2, true, false}, Case{4, true, false},
                         Case{4, false, true}}) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << (c.unconfirmed ? " bold" : ""));
        PickMode(c.item);
        SetChangeMark(Find("Mode"), c.unconfirmed);
        ASSERT_TRUE(WaitFor([] { return Session()->RxBuffer().isEmpty(); }));
        Board().ClearReceived();
        boxes.Clear();
        const bool relayBefore = Board().Snapshot().RelayOn();

        Click("Relay");
        if (!c.sends) {
            ASSERT_EQ(boxes.Boxes().size(), 1);
            EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
            EXPECT_EQ(boxes.Boxes()[0].text, refusal);
            EXPECT_TRUE(Board().Received().empty());
            continue;
        }
        EXPECT_TRUE(boxes.Boxes().isEmpty());
        ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 4; }));
        EXPECT_EQ(Bytes(Board().Received()).left(4), ":o:a");
        EXPECT_NE(Board().Snapshot().RelayOn(), relayBefore);
    }
}

// A record no mode code or range allows: the mode box shows Manual for it, so the status bar
// says what it is in a notice panel of its own (the link's panel goes on saying "Connected"),
// and the first Write warns instead of writing over it unseen.
TEST_F(Commands, ARecordThatIsNotValidIsShownAsSuchAndWriteWarnsOnce) {
    struct Case {
        const char* name;
        sim::StoredRecord record;
        const char* raw;
    };
    // The first as a half command completed by a window left it: 01 AE 01 3A 64 3A 64.
    const Case cases[] = {
        {"mode code 100", {430, 314, 25658, 100}, "setpoints ADC 430 and 314, mode code 100"},
        {"setpoint below the range", {71, 511, 50, 0}, "setpoints ADC 71 and 511, mode code 0"},
    };
    ASSERT_TRUE(ConnectToBoard());
    const QString port = Port()->PortName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board().WithBoard([&c](sim::Board& b) { b.Store(c.record); });
        Click("Read");
        const QString notice =
            QStringLiteral("The board holds a record that is not valid (%1)").arg(c.raw);
        ASSERT_TRUE(WaitFor([&] { return NoticeTip() == notice; }));
        // It stands through the status replies after it, readable whole at the window's size.
        ASSERT_TRUE(WaitFor([&] { return Session()->AwaitingStatus(); }));
        Board().ClearReceived();
        ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 2; }, 2500));
        ASSERT_TRUE(WaitFor([] { return Session()->RxBuffer().isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(Panel(0), port + ": Connected");
        const QLabel* shown = NoticePanel();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->text(), "Record not valid");
        EXPECT_EQ(shown->toolTip(), notice);
        // Wine's stand-ins for the fonts of Windows measure wider than they do.
        if (!UnderWine()) {
            EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()),
                      shown->contentsRect().width());
        }

        boxes.Clear();
        Board().ClearReceived();
        Click("Write");
        ASSERT_EQ(boxes.Boxes().size(), 1);
        EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
        EXPECT_EQ(boxes.Boxes()[0].text,
                  notice + ". The window shows other settings in its place: check them and "
                           "click Write again to store them.");
        EXPECT_FALSE(Bytes(Board().Received()).contains(":w"));
        EXPECT_EQ(Board().Snapshot().Record(), c.record);

        // Warned once: Write again stores what the window shows, a valid record.
        Click("Write");
        EXPECT_EQ(boxes.Boxes().size(), 1);
        ASSERT_TRUE(WaitFor([&] { return Board().Snapshot().Record() != c.record; }));
        ASSERT_TRUE(WaitFor([&] { return NoticeTip().isEmpty(); }));
        EXPECT_FALSE(shown->isVisible());
    }
}

TEST_F(Commands, ClosedPortRefusesOrFailsAtTheFirstWrite) {
    PickMode(4);
    SetChangeMark(Find("Mode"), false);
    struct Case {
        const char* name;
        std::function<void()> click;
        BoxKind kind;
    };
    const Case cases[] = {
        {"Read", [] { Click("Read"); }, BoxKind::Warning},
        {"Update", [] { Click("Update"); }, BoxKind::Warning},
        {"Write", [] { Click("Write"); }, BoxKind::Warning},
        // These two do not test the port: the write fails and the guard reports it.
        {"Relay", [] { Click("Relay"); }, BoxKind::Error},
        {"Septic",
         [] {
             Find<QAction>("Normal1")->setEnabled(true); // as when the Defaults menu is revealed
             Click("Normal1");
         },
         BoxKind::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        c.click();
        // An error of the session's comes once it has returned.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 2000));
        ASSERT_EQ(boxes.Boxes().size(), 1);
        EXPECT_EQ(boxes.Boxes()[0].kind, c.kind);
        if (c.kind == BoxKind::Warning) {
            EXPECT_EQ(boxes.Boxes()[0].text, "COM Port Not Connected");
        }
    }
    EXPECT_FALSE(IsBold(Find("eb1"))); // the write stopped before marking
    EXPECT_TRUE(Board().Received().empty());
}

} // namespace
