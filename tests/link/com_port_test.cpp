// The serial component on real pseudo-terminals, without windows.
#include "platform/com_port.h"
#include "platform/guard.h"
#include "platform/message_box.h"
#include "scripted_peer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

QString OpenFailure(ComPort& port) {
    try {
        port.Open();
    } catch (const PlatformError& e) {
        return e.message;
    }
    return {};
}

class ComPortTest : public testing::Test {
protected:
    void SetUp() override { port.SetPortName(peer.SlavePath()); }

    ScriptedPeer peer;
    ComPort port;
    QSignalSpy opened{&port, &ComPort::AfterOpen};
    QSignalSpy closed{&port, &ComPort::AfterClose};
    QSignalSpy rx{&port, &ComPort::RxChar};
    MessageBoxRecorder boxes;
};

TEST_F(ComPortTest, OpensATerminalWithoutModemLinesReadsWritesAndCloses) {
    // A pseudo-terminal refuses DTR and RTS as unsupported: harmless, the port opens.
    port.Open();
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(opened.count(), 1);

    peer.Send("xyz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.isEmpty(); }, 5000));
    EXPECT_EQ(rx.first().first().toInt(), 3);
    EXPECT_EQ(port.ReadStr(3), "xyz");

    port.WriteStr(":a");
    EXPECT_TRUE(peer.WaitForReceived(":a"));

    port.Open(); // already open: nothing happens
    EXPECT_EQ(opened.count(), 1);
    port.Close();
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(ComPortTest, BytesThatCameDuringAWriteAreAnnouncedAfterIt) {
    port.Open();
    peer.Send("abc");
    bool writing = true;
    bool announcedDuringWrite = false;
    QObject::connect(&port, &ComPort::RxChar, [&] { announcedDuringWrite |= writing; });
    // The bytes wait at the port, unannounced, while the write blocks; they must not re-enter
    // the caller from inside the write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer.Waiting() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(peer.Waiting(), 3);
    port.WriteStr("d");
    writing = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.isEmpty(); }, 5000));
    EXPECT_FALSE(announcedDuringWrite);
    EXPECT_EQ(port.ReadStr(rx.last().first().toInt()), "abc");
}

TEST_F(ComPortTest, DeviceGoneWhileOpenClosesOnceAndTellsTheUserOnce) {
    port.Open();
    peer.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 5000));
    EXPECT_EQ(closed.count(), 1);
    // The error burst that follows a hang-up brings no second close and no second box.
    EXPECT_FALSE(QTest::qWaitFor([&] { return boxes.Boxes().size() > 1; }, 500));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(
        boxes.Boxes()[0].text.startsWith("The connection on " + peer.SlavePath() + " was lost"))
        << boxes.Boxes()[0].text.toStdString();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(ComPortTest, WriteToAVanishedDeviceClosesAndRaisesTheOnlyReport) {
    port.Open();
    peer.Unplug();
    QString message;
    try {
        port.WriteStr(":");
    } catch (const PlatformError& e) {
        message = e.message;
    }
    EXPECT_TRUE(message.contains("was lost")) << message.toStdString();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(closed.count(), 1);
    // The raised error is the report (the guard shows it): no box of the port's own follows.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 500));
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(ComPortTest, OpenFailuresSayWhatToDo) {
    // A name of this run alone: the port's lock is taken before the device is looked for.
    const QString name = QStringLiteral("COM%1").arg(QCoreApplication::applicationPid());
    ComPort missing;
    missing.SetPortName(name);
    const QString notFound = OpenFailure(missing);
    EXPECT_TRUE(notFound.startsWith("Cannot open " + name + ": ")) << notFound.toStdString();
    EXPECT_TRUE(notFound.endsWith("Check the port name in the COM menu."));
    EXPECT_FALSE(missing.Connected());

    port.Open();
    ComPort second;
    second.SetPortName(peer.SlavePath());
    QSignalSpy secondOpened(&second, &ComPort::AfterOpen);
    const QString busy = OpenFailure(second);
    EXPECT_TRUE(busy.contains("Another program is using this port")) << busy.toStdString();
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(secondOpened.count(), 0);

    // Once the holder lets go, the port opens.
    port.Close();
    EXPECT_TRUE(OpenFailure(second).isEmpty());
    EXPECT_TRUE(second.Connected());
}

TEST(OpenFailureMessage, APermissionRefusalNamesTheGroupFix) {
    // Tests run as any user (root never meets the refusal), so the wording is checked here.
    const QString denied =
        OpenFailureMessage("/dev/ttyUSB0", QSerialPort::PermissionError, "Permission denied", true);
    EXPECT_TRUE(denied.startsWith("Cannot open /dev/ttyUSB0: Permission denied\n"));
    EXPECT_TRUE(denied.contains("dialout"));
    EXPECT_TRUE(denied.contains("log out and in again"));

    const QString other = OpenFailureMessage("COM3", QSerialPort::OpenError, "Busy?", false);
    EXPECT_EQ(other, "Cannot open COM3: Busy?");
}

} // namespace
