// The serial component on real pseudo-terminals, without windows.
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "scripted_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

QString OpenFailure(SerialPort& port) {
    QString error;
    const bool opened = port.Open(&error);
    EXPECT_EQ(opened, error.isEmpty());
    return error;
}

class SerialPortTest : public testing::Test {
protected:
    void SetUp() override { port.SetPortName(peer.SlavePath()); }

    ScriptedPeer peer;
    SerialPort port;
    QSignalSpy opened{&port, &SerialPort::AfterOpen};
    QSignalSpy closed{&port, &SerialPort::AfterClose};
    QSignalSpy rx{&port, &SerialPort::RxChar};
    QSignalSpy lost{&port, &SerialPort::Lost};
};

TEST_F(SerialPortTest, OpensATerminalWithoutModemLinesReadsWritesAndCloses) {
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
    EXPECT_TRUE(lost.isEmpty());
}

TEST_F(SerialPortTest, DeviceGoneWhileOpenClosesOnceAndReportsOnce) {
    port.Open();
    peer.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 5000));
    EXPECT_EQ(closed.count(), 1);
    // The error burst that follows a hang-up brings no second close and no second report.
    EXPECT_FALSE(QTest::qWaitFor([&] { return lost.count() > 1; }, 500));
    ASSERT_EQ(lost.count(), 1);
    const QString message = lost[0][0].toString();
    EXPECT_TRUE(message.startsWith("The connection on " + peer.SlavePath() + " was lost"))
        << message.toStdString();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(SerialPortTest, WriteToAVanishedDeviceClosesAndReportsTheLossOnce) {
    port.Open();
    peer.Unplug();
    QString message;
    EXPECT_FALSE(port.WriteStr(":", &message));
    EXPECT_TRUE(message.contains("was lost")) << message.toStdString();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(QTest::qWaitFor([&] { return lost.count() > 1; }, 500));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(closed.count(), 1);

    // Written to a closed port: refused with the reason, nothing reported by the port.
    EXPECT_FALSE(port.WriteStr(":", &message));
    EXPECT_EQ(message, "Cannot write to " + peer.SlavePath() + ": the port is not open");
    EXPECT_EQ(lost.count(), 1);
}

TEST_F(SerialPortTest, OpenFailuresSayWhatToDo) {
    // A name of this run alone: the port's lock is taken before the device is looked for.
    const QString name = QStringLiteral("COM%1").arg(QCoreApplication::applicationPid());
    SerialPort missing;
    missing.SetPortName(name);
    const QString notFound = OpenFailure(missing);
    EXPECT_TRUE(notFound.startsWith("Cannot open " + name + ": ")) << notFound.toStdString();
    EXPECT_TRUE(notFound.endsWith("Check the port name in the COM menu."));
    EXPECT_FALSE(missing.Connected());
    // Each port advises its own owner's user: zavo-cli's beside the window's in one process.
    SerialPort missingFromCli;
    missingFromCli.SetAdvice(PortAdvice::CommandLine);
    missingFromCli.SetPortName(name);
    const QString cliNotFound = OpenFailure(missingFromCli);
    EXPECT_TRUE(
        cliNotFound.endsWith("Check the port name; zavo-cli ports lists the ports present."))
        << cliNotFound.toStdString();
    EXPECT_EQ(missing.Advice(), PortAdvice::Window);

    port.Open();
    SerialPort second;
    second.SetPortName(peer.SlavePath());
    QSignalSpy secondOpened(&second, &SerialPort::AfterOpen);
    const QString busy = OpenFailure(second);
    EXPECT_TRUE(busy.endsWith("Close it, or choose another port in the COM menu."))
        << busy.toStdString();
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(secondOpened.count(), 0);
    SerialPort secondFromCli;
    secondFromCli.SetAdvice(PortAdvice::CommandLine);
    secondFromCli.SetPortName(peer.SlavePath());
    const QString cliBusy = OpenFailure(secondFromCli);
    EXPECT_TRUE(cliBusy.endsWith("Close it, or give another port with --port."))
        << cliBusy.toStdString();

    // Once the holder lets go, the port opens.
    port.Close();
    EXPECT_TRUE(OpenFailure(second).isEmpty());
    EXPECT_TRUE(second.Connected());
}

// One lock per device: whichever names two ports are given for one device, the second finds it
// in use, root included, with the words a port held under the same name gets.
TEST_F(SerialPortTest, EveryNameOfAnOpenDeviceFindsItInUse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("ttyLink");
    const QString direct = peer.SlavePath();
    ASSERT_TRUE(QFile::link(direct, link));
    QString sameName;
    {
        SerialPort holder;
        SerialPort other;
        holder.SetPortName(direct);
        other.SetPortName(direct);
        ASSERT_TRUE(OpenFailure(holder).isEmpty());
        sameName = OpenFailure(other);
        ASSERT_TRUE(sameName.contains("Another program is using this port"))
            << sameName.toStdString();
    }
    struct Row {
        QString first, second;
    };
    for (const Row& row : {Row{link, direct}, Row{direct, link}, Row{link, link}}) {
        SCOPED_TRACE((row.first + " then " + row.second).toStdString());
        SerialPort holder;
        SerialPort other;
        holder.SetPortName(row.first);
        other.SetPortName(row.second);
        ASSERT_TRUE(OpenFailure(holder).isEmpty());
        EXPECT_EQ(holder.PortName(), row.first);
        const QString busy = OpenFailure(other);
        EXPECT_EQ(busy, QString(sameName).replace(direct, row.second)) << busy.toStdString();
        EXPECT_EQ(other.LastOpenFailure(), SerialPort::OpenFailure::Busy);
        EXPECT_FALSE(other.Connected());
        // Let go, the other name opens it.
        holder.Close();
        EXPECT_TRUE(OpenFailure(other).isEmpty());
        EXPECT_EQ(other.PortName(), row.second);
    }
}

TEST_F(SerialPortTest, TheDeviceOpenIsKnownByItsNodeAndNumber) {
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyLink");
    ASSERT_TRUE(QFile::link(peer.SlavePath(), link));
    port.SetPortName(link);
    EXPECT_TRUE(port.OpenDevice().path.isEmpty());
    ASSERT_TRUE(OpenFailure(port).isEmpty());
    const SerialPort::Device device = port.OpenDevice();
    EXPECT_EQ(device.path, peer.SlavePath());
    EXPECT_NE(device.number, 0u);
    EXPECT_TRUE(device.stableName.isEmpty()); // no terminal of ours has a by-id link
    EXPECT_NE(device.madeNs, 0);
    port.Close();
    EXPECT_TRUE(port.OpenDevice().path.isEmpty());

    // The same by-id link is the same adapter wherever it turns up; without one the number
    // (and a terminal's node) tells.
    using D = SerialPort::Device;
    struct Row {
        D a, b;
        bool same;
    };
    for (const Row& row : {
             Row{D{"/dev/ttyUSB0", 10, "usb-A-if00", 0}, D{"/dev/ttyUSB1", 11, "usb-A-if00", 0},
                 true},
             Row{D{"/dev/ttyUSB0", 10, "usb-A-if00", 0}, D{"/dev/ttyUSB0", 10, "usb-B-if00", 0},
                 false},
             Row{D{"/dev/ttyUSB0", 10, "usb-A-if00", 0}, D{"/dev/ttyUSB0", 10, "", 0}, false},
             Row{D{"/dev/ttyS0", 20, "", 0}, D{"/dev/ttyS0", 20, "", 0}, true},
             Row{D{"/dev/ttyS0", 20, "", 0}, D{"/dev/ttyS1", 21, "", 0}, false},
             Row{D{"/dev/pts/3", 30, "", 5}, D{"/dev/pts/3", 30, "", 6}, false},
         }) {
        SCOPED_TRACE((row.a.path + " / " + row.b.path).toStdString());
        EXPECT_EQ(SerialPort::SameDevice(row.a, row.b), row.same);
        EXPECT_EQ(SerialPort::SameDevice(row.b, row.a), row.same);
    }
}

// A port that delivers far faster than 9600 baud (a pseudo-terminal pushing all it can): what
// the session and the port hold stays bounded, no chunk pins a larger block than its bytes,
// and the link reads frames again once the flood ends.
TEST(FastPort, TheSessionsBuffersStayBoundedAndTheLinkGoesOn) {
    ScriptedPeer peer;
    BoardSession session;
    session.SetPortName(peer.SlavePath());
    qsizetype largestChunk = 0;
    qsizetype mostUnused = 0;
    QObject::connect(&session, &BoardSession::BytesReceived, [&](const QByteArray& chunk) {
        largestChunk = qMax(largestChunk, chunk.size());
        mostUnused = qMax(mostUnused, chunk.capacity() - chunk.size());
    });
    QSignalSpy replies(&session, &BoardSession::StatusReceived);
    ASSERT_TRUE(session.Connect());

    constexpr qint64 FloodBytes = 16 << 20;
    std::atomic<qint64> sent{0};
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray block(512, 'x');
        while (!stop && sent < FloodBytes)
            if (peer.TrySend(block))
                sent += block.size();
            else
                std::this_thread::yield(); // the terminal is full until the port reads
    });
    qsizetype largestBuffer = 0;
    qint64 mostWaiting = 0;
    // Events handled as fast as they come, as the program's own loop does.
    QDeadlineTimer deadline(60000);
    while (sent < FloodBytes && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        largestBuffer = qMax(largestBuffer, session.RxBuffer().size());
        mostWaiting = qMax(mostWaiting, session.Port()->BytesAvailable());
    }
    const bool flooded = sent >= FloodBytes;
    stop = true;
    flood.join();
    ASSERT_TRUE(flooded) << sent << " bytes pushed";
    EXPECT_LE(largestBuffer, BoardSession::RxBufferLimit);
    EXPECT_LE(mostWaiting, SerialReadBufferBytes);
    EXPECT_LE(largestChunk, SerialReadBufferBytes);
    EXPECT_LT(mostUnused, 1024);

    // The flood ends in a frame of its own; after it, the next frame is read. Whatever the
    // noise did to the link state, a status request and a parameter read are both answered.
    // The terminal may still be full of the flood: each byte waits until it is taken.
    auto send = [&](const QByteArray& bytes) {
        for (char byte : bytes)
            EXPECT_TRUE(QTest::qWaitFor([&] { return peer.TrySend(QByteArray(1, byte)); }, 5000));
    };
    send(";");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.RxBuffer().isEmpty(); }, 5000));
    peer.ClearReceived();
    auto frame = [](const QByteArray& data) {
        char sum = 0;
        for (char byte : data)
            sum = char(sum + byte);
        return data + sum + ';';
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (peer.Received().endsWith(":a") || peer.Received().endsWith(":d")) {
                peer.ClearReceived();
                send(frame(
                    QByteArray::fromHex(session.AwaitingStatus() ? "01FF30" : "01C701FF003203")));
            }
            return replies.count() >= 2;
        },
        10000));
    EXPECT_EQ(replies.last()[0].value<StatusReply>().Reading, 0x1FF);
}

// One rule for every caller: which port names are paths and which device each stands for.
TEST(PortName, APathOrASystemNameLeadsToItsDevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString node = dir.filePath("node");
    QFile file(node);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(node, link));
    struct Row {
        QString name;
        bool path;
        QString device, resolved;
    };
    const QString missing = dir.filePath("missing");
    const QString here = QDir::currentPath();
    for (const Row& row : {
#ifdef Q_OS_WIN
             Row{"COM3", false, "COM3", "COM3"},
             Row{"com3", false, "COM3", "COM3"},
             Row{"\\\\.\\COM12", false, "COM12", "COM12"},
#else
             Row{"ttyUSB0", false, "/dev/ttyUSB0", "/dev/ttyUSB0"},
             Row{"COM3", false, "/dev/COM3", "/dev/COM3"},
             Row{"./x/../ttyS9", true, here + "/ttyS9", here + "/ttyS9"},
             Row{"x/ttyS9", true, here + "/x/ttyS9", here + "/x/ttyS9"},
             Row{link, true, link, node},
#endif
             Row{missing, true, missing, missing},
         }) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(IsPortPath(row.name), row.path);
        EXPECT_EQ(PortDevice(row.name), row.device);
        EXPECT_EQ(ResolvedPortDevice(row.name), row.resolved);
    }
    EXPECT_TRUE(PortDeviceExists(node));
    EXPECT_FALSE(PortDeviceExists(missing));

    // The stable name is the link in the folder that leads to the device.
    const QString byId = dir.filePath("by-id");
    ASSERT_TRUE(QDir().mkpath(byId));
    EXPECT_EQ(StableLinkName(node, byId), "");
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::link(node, byId + "/usb-Adapter-if00"));
    EXPECT_EQ(StableLinkName(node, byId), "usb-Adapter-if00");
    EXPECT_EQ(StableLinkName(missing, byId), "");
#endif
}

TEST(OpenFailureMessage, APermissionRefusalNamesTheGroupFix) {
    // Tests run as any user (root never meets the refusal), so the wording is checked here.
    const QString denied = OpenFailureMessage("/dev/ttyUSB0", QSerialPort::PermissionError,
                                              "Permission denied", true, PortAdvice::CommandLine);
    EXPECT_TRUE(denied.startsWith("Cannot open /dev/ttyUSB0: Permission denied\n"));
    EXPECT_TRUE(denied.contains("dialout"));
    EXPECT_TRUE(denied.contains("log out and in again"));

    const QString other =
        OpenFailureMessage("COM3", QSerialPort::OpenError, "Busy?", false, PortAdvice::Window);
    EXPECT_EQ(other, "Cannot open COM3: Busy?");

    // A held port: the command line says so in its own words, the window keeps the port's.
    const QString locked = QStringLiteral("Permission error while locking the device");
    EXPECT_EQ(OpenFailureMessage("ttyUSB0", QSerialPort::PermissionError, locked, false,
                                 PortAdvice::CommandLine),
              "Cannot open ttyUSB0: Another program is using this port. Close it, or give "
              "another port with --port.");
    EXPECT_TRUE(OpenFailureMessage("ttyUSB0", QSerialPort::PermissionError, locked, false,
                                   PortAdvice::Window)
                    .startsWith("Cannot open ttyUSB0: " + locked + "\n"));
}

} // namespace
