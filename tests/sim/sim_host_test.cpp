#include "core/platform/serial_port.h"
#include "sim/sim_host.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 5000;

// A started host and a real serial port on its slave side (through a link, as users set it up).
class SimHostTest : public testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(host.Start(&error)) << error.toStdString();
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath("ttyZAVO");
        ASSERT_TRUE(host.CreateLink(link, &error)) << error.toStdString();
        port.setPortName(link);
        port.setBaudRate(QSerialPort::Baud9600);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        // Each read is kept as its own chunk, because the split-reply test needs to see where the
        // reply was cut.
        QObject::connect(&port, &QSerialPort::readyRead,
                         [this] { chunks.push_back(port.readAll()); });
    }

    // Waits until the byte has left Qt's buffer, so two calls in a row make two separate writes.
    void Send(char byte) {
        port.write(&byte, 1);
        ASSERT_TRUE(port.waitForBytesWritten(kWaitMs));
    }

    QByteArray Gathered() const { return chunks.join(); }

    // Members are destroyed in reverse order, so the port closes before the folder and the host go
    // away.
    sim::SimHost host;
    QTemporaryDir dir;
    QString link;
    QSerialPort port;
    QByteArrayList chunks;
};

TEST_F(SimHostTest, AnswersRecordReadAndRecordsWhatArrived) {
    Send(':');
    // The tool's pause between command bytes.
    QThread::msleep(20);
    Send('d');
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gathered().size() >= 9; }, kWaitMs));
    EXPECT_EQ(Gathered(), QByteArray::fromHex("01C701FF003200FA3B"));

    // Exactly the two command bytes, read one at a time: nothing echoed back into the board.
    const std::vector<sim::ReceivedByte> received = host.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].byte, ':');
    EXPECT_EQ(received[1].byte, 'd');
    EXPECT_GT(received[1].at, received[0].at);
}

TEST_F(SimHostTest, SplitReplyArrivesInChunksCutAfter3BDataByte) {
    host.WithBoard([](sim::Board& board) { board.SetReading(0x013B); });
    // The cut falls after two of the five bytes, 01 3B. A reader that took the first 3B for the
    // terminator would end the frame there.
    host.SplitNextReplies({2}, 200);
    Send(':');
    Send('a');
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gathered().size() >= 5; }, kWaitMs));
    EXPECT_EQ(Gathered(), QByteArray::fromHex("013B306C3B"));
    // At least two, since the remaining three bytes may themselves arrive in more than one read.
    ASSERT_GE(chunks.size(), 2);
    EXPECT_EQ(chunks[0], QByteArray::fromHex("013B"));

    // Only the next reply was split.
    chunks.clear();
    Send(':');
    Send('a');
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gathered().size() >= 5; }, kWaitMs));
    EXPECT_EQ(chunks.size(), 1);
}

TEST_F(SimHostTest, UnplugMakesOpenPortFailAndRemovesLink) {
    bool failed = false;
    // Connected before the cable is pulled, so the error cannot be missed. `failed` stays set once
    // a matching error was seen, whatever is reported afterwards.
    QObject::connect(&port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
        failed = failed || e == QSerialPort::ReadError || e == QSerialPort::ResourceError;
    });
    host.Unplug();
    EXPECT_FALSE(host.IsPlugged());
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed; }, kWaitMs));
    // isSymLink is true even for a link whose target is gone, so false shows that the link itself
    // was removed.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    port.close();
}

// Where there are no pseudo-terminals the board is on a loopback line, which the platform's own
// serial port opens by name (or a link's): the same replies, cut into the same chunks, and a
// loss on unplug.
TEST(SimHostOnLoopback, AnswersThroughThePortByItsNameAndIsLostWhenUnplugged) {
    sim::SimHost host;
    QString error;
    ASSERT_TRUE(host.Start(&error, sim::Line::Loopback)) << error.toStdString();
    sim::SimHost other;
    ASSERT_TRUE(other.Start(&error, sim::Line::Loopback));
    EXPECT_NE(other.SlavePath(), host.SlavePath());
    // A link is another name of the line, one line's only, gone with the plug.
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyZAVO");
    ASSERT_TRUE(host.CreateLink(link, &error)) << error.toStdString();
    EXPECT_FALSE(other.CreateLink(link, &error));

    SerialPort port;
    port.SetPortName(link);
    QByteArrayList chunks;
    QObject::connect(&port, &SerialPort::RxChar,
                     [&](int count) { chunks.push_back(port.ReadStr(count)); });
    QSignalSpy lost(&port, &SerialPort::Lost);
    ASSERT_TRUE(port.Open(&error)) << error.toStdString();
    ASSERT_TRUE(port.WriteStr(":"));
    ASSERT_TRUE(port.WriteStr("d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.join().size() >= 9; }, kWaitMs));
    EXPECT_EQ(chunks.join(), QByteArray::fromHex("01C701FF003200FA3B"));

    chunks.clear();
    host.WithBoard([](sim::Board& board) { board.SetReading(0x013B); });
    host.SplitNextReplies({2}, 200);
    ASSERT_TRUE(port.WriteStr(":a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.join().size() >= 5; }, kWaitMs));
    EXPECT_EQ(chunks, QByteArrayList({QByteArray::fromHex("013B"), QByteArray::fromHex("306C3B")}));

    host.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.isEmpty(); }, kWaitMs));
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.LastOpenFailure(), SerialPort::OpenFailure::NotFound);
}

} // namespace
