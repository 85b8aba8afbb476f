/*
 * Drives the serial port chooser through the MenuCOM item and checks which names it offers, which
 * name the port takes, and what happens to an open connection. The dialog's hooks are replaced:
 * PortList returns `present`, and ModalAnswer acts for the user, recording the offer and entering
 * `typed`. A test therefore sets those members first, clicks, then reads `offered`, `preselected`
 * and the port. The switching tests add two simulated hosts, so that opening, closing and writing
 * go through pseudo-terminals.
 */
#include "core/platform/serial_port.h"
#include "gui/dialogs/comm_unit.h"
#include "sim/sim_host.h"
#include "window_driver.h"
#include "windows_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using namespace window;

class PortChooserTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // Both hooks capture the fixture and read its members when called, so a test may change
        // `present` or `typed` after SetUp and before each click.
        COMPort->PortList = [this] {
            return present;
        };
        // The user's answer: note what the window offered, then leave `typed` in the box.
        COMPort->ModalAnswer = [this](TCOMPort& dialog) {
            offered.clear();
            for (int i = 0; i < dialog.Ports->count(); ++i)
                offered.append(dialog.Ports->itemText(i));
            preselected = dialog.Ports->currentText();
            // An empty `typed` leaves the box untouched, so the answer is then the preselected
            // name.
            if (!typed.isEmpty())
                dialog.Ports->setEditText(typed);
        };
    }

    QStringList present;
    QStringList offered;
    QString preselected;
    QString typed;
};

TEST_F(PortChooserTest, ListsThePortsSortedWithoutRegardToCaseAndPreselectsTheCurrent) {
    // Names compare as text, not by number: COM10 comes before COM2 because '1' sorts before '2'.
    // In the second case a comparison by character code would put com10 last, since lower case
    // sorts after upper case.
    const std::pair<QStringList, QStringList> cases[] = {
        {{"COM2", "COM10", "COM1"}, {"COM1", "COM10", "COM2"}},
        {{"COM2", "com10", "COM1"}, {"COM1", "com10", "COM2"}},
        {{"ttyUSB0", "ttyS0", "ttyACM0"}, {"ttyACM0", "ttyS0", "ttyUSB0"}},
        {{}, {}},
    };
    // The last two lists lack COM10 and the second spells it com10, yet the box must show the
    // port's own name each time without adding it to the list.
    Port()->SetPortName("COM10");
    for (const auto& [ports, sorted] : cases) {
        present = ports;
        Click("MenuCOM");
        EXPECT_EQ(offered, sorted);
        EXPECT_EQ(preselected, "COM10");
        EXPECT_EQ(Port()->PortName(), "COM10");
        EXPECT_EQ(Text("MenuCOM"), "COM10");
    }
}

// Each port's description, as the system gives it, is its hint in the list.
TEST_F(PortChooserTest, EachPortListedIsDescribed) {
    present = {"COM3", "COM1", "COM2"};
    // COM2 is present without a description and must get an empty hint; COM9 is described but not
    // present and must not appear. The hints follow the sorted order COM1, COM2, COM3.
    COMPort->PortDescriptions = [] {
        return QHash<QString, QString>{
            {"COM1", "Communications Port"}, {"COM3", "USB Serial Port"}, {"COM9", "Not present"}};
    };
    QStringList hints;
    COMPort->ModalAnswer = [&](TCOMPort& dialog) {
        for (int i = 0; i < dialog.Ports->count(); ++i)
            hints.append(dialog.Ports->itemData(i, Qt::ToolTipRole).toString());
    };
    Click("MenuCOM");
    EXPECT_EQ(hints, QStringList({"Communications Port", "", "USB Serial Port"}));
}

TEST_F(PortChooserTest, TypedNameIsTakenAsItStands) {
    present = {"COM1", "COM2"};
    // The name is not among the listed ports, and the port is closed, so it is stored without an
    // attempt to open it and no error box appears.
    typed = "/dev/ttyLater";
    Click("MenuCOM");
    EXPECT_EQ(Port()->PortName(), "/dev/ttyLater");
    EXPECT_EQ(Text("MenuCOM"), "/dev/ttyLater");
    EXPECT_FALSE(Port()->Connected());
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(PortChooserTest, ShownModallyItClosesOnlyThroughOk) {
    // Without an answer hook the dialog really runs modally and Click returns only when it closes.
    // The timer must be queued beforehand, so that it fires inside the dialog's own event loop.
    COMPort->ModalAnswer = nullptr;
    present = {"COM3"};
    bool wasModal = false, stayedOnEscape = false;
    QTimer::singleShot(0, COMPort, [&] {
        wasModal = COMPort->isVisible() && COMPort->isModal();
        // Escape would normally reject a QDialog and hide it.
        QTest::keyClick(COMPort, Qt::Key_Escape);
        stayedOnEscape = COMPort->isVisible();
        COMPort->Ports->setCurrentIndex(0);
        COMPort->BitBtn1->click();
    });
    Click("MenuCOM");
    EXPECT_TRUE(wasModal);
    EXPECT_TRUE(stayedOnEscape);
    EXPECT_FALSE(COMPort->isVisible());
    EXPECT_EQ(Port()->PortName(), "COM3");
    EXPECT_EQ(Text("MenuCOM"), "COM3");
}

// Two simulated boards, each behind a pseudo-terminal, the first one connected.
class PortSwitchTest : public PortChooserTest {
protected:
    void SetUp() override {
        PortChooserTest::SetUp();
        QString error;
        // A failed assertion here skips the test body, but TearDown still runs, so its Close may
        // meet a port that was not opened.
        ASSERT_TRUE(first.Start(&error)) << error.toStdString();
        ASSERT_TRUE(second.Start(&error)) << error.toStdString();
        Port()->SetPortName(first.SlavePath());
        Port()->Open();
        ASSERT_TRUE(Port()->Connected());
    }
    void TearDown() override {
        // The hosts are members and outlive TearDown, so the port is closed before they are
        // destroyed.
        Port()->Close();
        PortChooserTest::TearDown();
    }

    // Compares the tail of what arrived, so bytes received earlier do not matter.
    static bool ReceivedEnds(const sim::SimHost& host, const QByteArray& bytes) {
        QByteArray received;
        for (const sim::ReceivedByte& b : host.Received())
            received.append(char(b.byte));
        return received.endsWith(bytes);
    }

    sim::SimHost first, second;
};

TEST_F(PortSwitchTest, SamePortLeavesTheConnectionAlone) {
    QSignalSpy closed(Port(), &SerialPort::AfterClose);
    QSignalSpy opened(Port(), &SerialPort::AfterOpen);
    typed = first.SlavePath();
    Click("MenuCOM");
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_TRUE(Port()->Connected());
}

TEST_F(PortSwitchTest, AnotherPortWhileConnectedReconnectsAtOnce) {
    QSignalSpy closed(Port(), &SerialPort::AfterClose);
    QSignalSpy opened(Port(), &SerialPort::AfterOpen);
    typed = second.SlavePath();
    Click("MenuCOM");
    // The counts are read straight after the click with no wait, so the whole switch must be done
    // when Click returns.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(opened.count(), 1);
    ASSERT_TRUE(Port()->Connected());
    EXPECT_EQ(Port()->PortName(), second.SlavePath());
    EXPECT_EQ(Text("MenuCOM"), second.SlavePath());

    // The first host may hold bytes from its time as the connected one; once they are cleared, an
    // empty log shows that the write went to the second host alone.
    first.ClearReceived();
    Port()->WriteStr(":a");
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedEnds(second, ":a"), 5000);
    EXPECT_TRUE(first.Received().empty());
}

TEST_F(PortSwitchTest, APortThatCannotBeOpenedIsReportedAndStaysChosen) {
    typed = folder.File("no-such-port");
    Click("MenuCOM");
    EXPECT_FALSE(Port()->Connected());
    // A failed opening does not bring back the previous name: the port and the menu item both keep
    // the new one.
    EXPECT_EQ(Port()->PortName(), typed);
    EXPECT_EQ(Text("MenuCOM"), typed);
    // The box comes once the session has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 2000));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(typed)) << boxes.Boxes()[0].text.toStdString();
}

} // namespace
