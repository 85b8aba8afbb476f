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

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

QByteArray Bytes(const std::vector<sim::ReceivedByte>& log) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : log)
        bytes.append(char(r.byte));
    return bytes;
}

QByteArray Word(int value) {
    return QByteArray{1, char((value >> 8) & 0xFF)} + QByteArray{1, char(value & 0xFF)};
}

int AdcOfZeroCelsius() {
    return Form1->Thermistor.TemperatureToAdc(0).value_or(-1);
}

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
    (c.celsius ? Form1->Celcius : Form1->Fahrenheit)->setChecked(true);
    Form1->Lockout->setChecked(c.lockout);
    Form1->Mode->SetItemIndex(c.modeItem);
    Form1->eb1->setText(c.eb1);
    Form1->eb2->setText(c.eb2);
    Form1->eb3->setText(c.eb3);
    ASSERT_EQ(Form1->Mode->ItemIndex(), c.modeItem);
    ASSERT_EQ(Form1->Lockout->isChecked(), c.lockout);
    ASSERT_TRUE(WaitFor([] { return Form1->Session->RxBuffer().isEmpty(); }));
    Board().ClearReceived();

    WriteClock writes(Form1->Session);
    Form1->Write->click();
    // Nine writes, one more pause, then the two of the parameter read, paced by the session;
    // the poll is restarted last.
    EXPECT_TRUE(Form1->Session->Busy());
    for (QWidget* control : std::initializer_list<QWidget*>{Form1->eb1, Form1->eb2, Form1->eb3,
                                                            Form1->Mode, Form1->Lockout}) {
        EXPECT_TRUE(IsBold(control)) << control->objectName().toStdString();
        EXPECT_TRUE(IsMarkColour(control)) << control->objectName().toStdString();
    }
    ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
    EXPECT_GT(Form1->Timer->remainingTime(), 900);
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
    ASSERT_TRUE(WaitFor([] { return Form1->Session->RxBuffer().isEmpty(); }));
    Board().ClearReceived();
    WriteClock writes(Form1->Session);
    Form1->Normal1->setEnabled(true); // as when the Defaults menu is revealed
    Form1->Normal1->trigger();
    // Paced by the session: the click returns with the rest still to go.
    EXPECT_TRUE(Form1->Session->Busy());
    EXPECT_TRUE(WaitFor([&] { return writes.Count() >= 11; }));
    ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 11; }));
    const std::vector<sim::ReceivedByte> log = Board().Received();
    EXPECT_EQ(Bytes(log).left(11).toHex(' '), QByteArray("3a 77 03 33 03 51 00 32 01 3a 64"));
    writes.ExpectPaced();
    EXPECT_EQ(Board().Snapshot().Record().mode, uint8_t(sim::BoardMode::SetpointHeating));
    // Neither marked nor a restart of the poll: the record coming back shows the new values.
    EXPECT_FALSE(IsBold(Form1->Mode));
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
        Form1->Mode->SetItemIndex(c.item);
        SetChangeMark(Form1->Mode, c.unconfirmed);
        ASSERT_TRUE(WaitFor([] { return Form1->Session->RxBuffer().isEmpty(); }));
        Board().ClearReceived();
        boxes.Clear();
        const bool relayBefore = Board().Snapshot().RelayOn();

        Form1->Relay->click();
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
    const QString port = Form1->Comm->PortName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board().WithBoard([&c](sim::Board& b) { b.Store(c.record); });
        Form1->Read->click();
        const QString notice =
            QStringLiteral("The board holds a record that is not valid (%1)").arg(c.raw);
        ASSERT_TRUE(WaitFor([&] { return Form1->RecordNotice() == notice; }));
        // It stands through the status replies after it, readable whole at the window's size.
        ASSERT_TRUE(WaitFor([&] { return Form1->Session->AwaitingStatus(); }));
        Board().ClearReceived();
        ASSERT_TRUE(WaitFor([&] { return Board().Received().size() >= 2; }, 2500));
        ASSERT_TRUE(WaitFor([] { return Form1->Session->RxBuffer().isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(Form1->Status->PanelText(0), port + ": Connected");
        const QLabel* shown = Form1->Status->NoticePanel();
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
        Form1->Write->click();
        ASSERT_EQ(boxes.Boxes().size(), 1);
        EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
        EXPECT_EQ(boxes.Boxes()[0].text,
                  notice + ". The window shows other settings in its place: check them and "
                           "click Write again to store them.");
        EXPECT_FALSE(Bytes(Board().Received()).contains(":w"));
        EXPECT_EQ(Board().Snapshot().Record(), c.record);

        // Warned once: Write again stores what the window shows, a valid record.
        Form1->Write->click();
        EXPECT_EQ(boxes.Boxes().size(), 1);
        ASSERT_TRUE(WaitFor([&] { return Board().Snapshot().Record() != c.record; }));
        ASSERT_TRUE(WaitFor([&] { return Form1->RecordNotice().isEmpty(); }));
        EXPECT_FALSE(shown->isVisible());
    }
}

TEST_F(Commands, ClosedPortRefusesOrFailsAtTheFirstWrite) {
    Form1->Mode->SetItemIndex(4);
    SetChangeMark(Form1->Mode, false);
    struct Case {
        const char* name;
        std::function<void()> click;
        BoxKind kind;
    };
    const Case cases[] = {
        {"Read", [] { Form1->Read->click(); }, BoxKind::Warning},
        {"Update", [] { Form1->Update->click(); }, BoxKind::Warning},
        {"Write", [] { Form1->Write->click(); }, BoxKind::Warning},
        // These two do not test the port: the write fails and the guard reports it.
        {"Relay", [] { Form1->Relay->click(); }, BoxKind::Error},
        {"Septic",
         [] {
             Form1->Normal1->setEnabled(true); // as when the Defaults menu is revealed
             Form1->Normal1->trigger();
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
    EXPECT_FALSE(IsBold(Form1->eb1)); // the write stopped before marking
    EXPECT_TRUE(Board().Received().empty());
}

} // namespace
