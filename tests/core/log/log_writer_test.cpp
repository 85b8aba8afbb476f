// The log line of a board view, as the window's log and the monitor's both write it, and the
// writer that appends it: the board's frames go in through a session (no port needed), through
// the board interface, into one view.
#include "core/link/board_session.h"
#include "core/log/log_writer.h"
#include "core/service/board_service.h"
#include "core/service/local_board.h"
#include "core/view/board_view.h"
#include "thermistor_test_support.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Appends the checksum and the closing ';' to the payload. The sum is kept in one char, so only
// its low eight bits survive: the bytes 01 FF 31 add up to 0x131 and are sent with 0x31. An empty
// payload gets a zero checksum and is still a well-formed frame.
QByteArray Frame(const QByteArray& data) {
    char sum = 0;
    for (char byte : data)
        sum = char(sum + byte);
    return data + sum + ';';
}

class ViewLog : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test compares temperatures
        // without a loaded table.
        ASSERT_TRUE(LoadDefaultTable(model, folder));
        view.Attach(&board);
    }
    // Brings the session to the turn the next frame needs, since it takes a status and a record in
    // different states. One frame has to be enough to change turns: an empty one with a right
    // checksum leads to the status, and one whose checksum is wrong (0 where 1 is due) ends the
    // wait for it. The length 3 is given because the literal holds a zero byte.
    void Await(bool status) {
        if (session.AwaitingStatus() != status)
            session.GatherReceived(status ? Frame({}) : QByteArray("\x01\x00;", 3));
    }
    // The reading goes out high byte first, so 511 becomes 01 FF, followed by the status byte.
    void Status(int reading, int status) {
        Await(true);
        QByteArray data;
        data.append(char(reading >> 8)).append(char(reading & 0xFF)).append(char(status));
        session.GatherReceived(Frame(data));
    }
    void Record(const ParameterRecord& record) {
        Await(false);
        session.GatherReceived(Frame(EncodeParameterRecord(record)));
    }
    // The line after its date and time.
    QString Line(LogValues values) const {
        const QString line = LogLineOf(view, QDateTime::currentDateTime(), true, values);
        return line.section(QLatin1Char(';'), 2);
    }

    // Declaration order is construction order: the service needs the session and the model, the
    // board needs the service, and the view needs the model. Destruction runs the other way, so
    // users go before what they point to.
    TempProgramFolder folder;
    ThermistorModel model;
    BoardSession session;
    BoardService service{&session, model};
    LocalBoard board{&service};
    BoardView view{model};
};

TEST_F(ViewLog, AsShownAndCurrentOnlyFromOneView) {
    struct Step {
        const char* name;
        std::function<void()> event;
        QString asShown, currentOnly;
    };
    // With the default table 455 is shown as 20.0 and 511 as 25.0; the last field, 1, selects
    // Setpoint (Heating).
    const ParameterRecord heating{455, 511, 50, 1};
    // The steps build on each other in one view, so their order matters: the Relay ON still shown
    // after the timeout comes from the second step. CurrentOnly drops the relay whenever there is
    // no valid reading, while setpoints and mode stay in both forms.
    const Step steps[] = {
        {"nothing yet", [] {}, "N/A;-;-;Range (ON);Relay OFF", "N/A;-;-;Range (ON);Relay N/A"},
        {"record and status",
         [&] {
             Record(heating);
             Status(511, 0x31);
         },
         "25.0;deg C;20.0;25.0;Setpoint (Heating);Relay ON",
         "25.0;deg C;20.0;25.0;Setpoint (Heating);Relay ON"},
        // A checksum error leaves the display as it was; a headless log has no reading now.
        {"checksum", [this] { session.GatherReceived(QByteArray("\x05\x00;", 3)); },
         "25.0;deg C;20.0;25.0;Setpoint (Heating);Relay ON",
         "N/A;20.0;25.0;Setpoint (Heating);Relay N/A"},
        {"timeout", [this] { session.TimeoutElapsed(); },
         "Timeout;20.0;25.0;Setpoint (Heating);Relay ON",
         "Timeout;20.0;25.0;Setpoint (Heating);Relay N/A"},
        {"wiring", [this] { Status(2, 0x30); },
         "Wiring Error;20.0;25.0;Setpoint (Heating);Relay OFF",
         "Wiring Error;20.0;25.0;Setpoint (Heating);Relay N/A"},
        {"old hardware in Range (OFF)",
         [this] {
             Record({455, 511, 50, 4});
             Status(511, 0x11);
         },
         "25.0;deg C;20.0;25.0;Range (OFF) -- Requires HW. Ver >= 1.3;Relay ON",
         "25.0;deg C;20.0;25.0;Range (OFF) -- Requires HW. Ver >= 1.3;Relay ON"},
        {"the port lost", [this] { Q_EMIT session.PortLost("gone", true); },
         "N/A;20.0;25.0;Range (OFF) -- Requires HW. Ver >= 1.3;Relay N/A",
         "N/A;20.0;25.0;Range (OFF) -- Requires HW. Ver >= 1.3;Relay N/A"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.event();
        EXPECT_EQ(Line(LogValues::AsShown), step.asShown);
        EXPECT_EQ(Line(LogValues::CurrentOnly), step.currentOnly);
    }
}

// The status text goes from 20.0 to 20 * 9 / 5 + 32 = 68.0, while the setpoint text waits for a
// record.
TEST_F(ViewLog, TheUnitSwitchConvertsTheShownTemperatureOnly) {
    Record({455, 511, 50, 0});
    Status(455, 0x30);
    view.SetFahrenheit(true);
    view.ConvertTemperatureText(true);
    EXPECT_EQ(view.TemperatureText(), QStringLiteral("68.0°F"));
    // Setpoints are the editor's to convert; the next record comes in the new unit.
    EXPECT_EQ(view.SetpointText(1), QStringLiteral("20.0"));
    Record({455, 511, 50, 0});
    EXPECT_EQ(view.SetpointText(1), QStringLiteral("68.0"));
    // A text without a temperature cannot be converted and comes out empty.
    view.ShowTemperatureText(QStringLiteral("Timeout"));
    view.ConvertTemperatureText(false);
    EXPECT_EQ(view.TemperatureText(), QString());
}

TEST_F(ViewLog, TheWriterSaysWhenFailingStartsAndEnds) {
    LogWriter writer;
    // The folder "missing" does not exist, so the append fails.
    writer.SetFileName(folder.File(QStringLiteral("missing/x.log")));
    LogWriter::Outcome outcome = writer.Append(QStringLiteral("a"));
    EXPECT_FALSE(outcome.written);
    // A new writer counts as working, so its first failure is already a change; the second one is
    // not.
    EXPECT_TRUE(outcome.changed);
    EXPECT_FALSE(outcome.reason.isEmpty());
    EXPECT_FALSE(writer.Append(QStringLiteral("b")).changed);
    // A new file name does not reset the failing state, which is why the next success reports a
    // change.
    writer.SetFileName(folder.File(QStringLiteral("x.log")));
    outcome = writer.Append(QStringLiteral("c"));
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(outcome.changed);
    EXPECT_FALSE(writer.Append(QStringLiteral("d")).changed);
    // Lines that failed are not kept for later: "a" and "b" are absent.
    EXPECT_EQ(folder.Read(QStringLiteral("x.log")), QByteArray("c\r\nd\r\n"));
}

} // namespace
