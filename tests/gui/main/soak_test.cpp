// A long run of the receive handling: many frames, cut at random, with bad checksums,
// silences and stray bytes mixed in. The link must come back every time and nothing may pile up.
#include "app/application.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "temp_program_folder.h"
#include "window_driver.h"

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#define ZAVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAVO_ASAN 1
#endif
#endif

namespace {

using namespace window;

// Frames in all, the first of them a warm-up before memory is measured.
constexpr long Frames = 100'000;
constexpr long WarmUpFrames = 10'000;
constexpr uint32_t Seed = 20240611;

// Resident memory in KiB, or -1 where /proc is not there.
long ResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

uint8_t ByteSum(const QByteArray& bytes) {
    uint8_t sum = 0;
    for (char b : bytes)
        sum = uint8_t(sum + uint8_t(b));
    return sum;
}

QByteArray WithChecksum(QByteArray data) {
    data.append(char(ByteSum(data)));
    data.append(';');
    return data;
}

class Soak : public testing::Test {
protected:
    void SetUp() override {
        CreateApplicationWindows();
        window::StartUp();
        ASSERT_TRUE(window::StartedUp());
        port = Port()->PortName();
    }
    void TearDown() override { DestroyApplicationWindows(); }

    QByteArray RandomBytes(int n, bool mayEndFrame) {
        QByteArray bytes(n, '\0');
        for (char& b : bytes)
            b = char(Pick(0, 255));
        if (!mayEndFrame && !bytes.isEmpty() && bytes.back() == ';')
            bytes.back() = '\0';
        return bytes;
    }
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // Feeds the bytes in random pieces. No piece but the last ends in ';', so the bytes form
    // one frame (or, without a final ';', stay gathered).
    void Deliver(const QByteArray& bytes) {
        qsizetype from = 0;
        while (from < bytes.size()) {
            qsizetype to = std::min<qsizetype>(bytes.size(), from + Pick(1, 6));
            while (to < bytes.size() && bytes[to - 1] == ';')
                ++to;
            Feed(bytes.mid(from, to - from));
            from = to;
        }
        if (bytes.endsWith(';'))
            ++frames;
    }
    void Feed(const QByteArray& chunk) {
        Session()->GatherReceived(chunk);
        ++chunks;
        maxBuffer = std::max(maxBuffer, Session()->RxBuffer().size());
        maxTraceLines = std::max(maxTraceLines, Trace()->blockCount());
        // The poll's tick comes now and then; with the port closed it only minds the trace.
        if (chunks % 300 == 0) {
            const bool overfull = Trace()->blockCount() > 1000;
            PollTick();
            if (overfull) {
                ASSERT_TRUE(TraceText().isEmpty()) << "trace not emptied";
            }
            QCoreApplication::processEvents();
        }
    }

    // The reply to the link's current request, with a good checksum.
    QByteArray GoodReply(uint16_t* reading) {
        QByteArray data;
        if (Session()->AwaitingStatus()) {
            *reading = uint16_t(Pick(0, 1023));
            data.append(char(*reading >> 8))
                .append(char(*reading & 0xFF))
                .append(char(Pick(0, 255)));
        } else {
            data = RandomBytes(ParameterRecordLength, true);
        }
        return WithChecksum(data);
    }

    void ExpectConnectedAfterGoodFrame(bool wasAwaitingStatus, uint16_t reading) {
        ASSERT_TRUE(Session()->RxBuffer().isEmpty());
        ASSERT_TRUE(Session()->AwaitingStatus()) << "a good frame must lead to status requests";
        ASSERT_EQ(Panel(0), port + ": Connected");
        ASSERT_TRUE(TimeoutClock()->isActive());
        if (wasAwaitingStatus) {
            ASSERT_EQ(Find<QProgressBar>("Thermometer")->value(),
                      std::clamp<int>(reading, Find<QProgressBar>("Thermometer")->minimum(),
                                      Find<QProgressBar>("Thermometer")->maximum()));
        }
    }
    void ExpectBackToParameters(const QString& panel) {
        ASSERT_TRUE(Session()->RxBuffer().isEmpty());
        ASSERT_FALSE(Session()->AwaitingStatus()) << "a fault must lead back to the parameter read";
        ASSERT_EQ(Panel(0), panel);
    }

    // One reply, or one fault followed by a good reply; every outcome is checked.
    void Step() {
        uint16_t reading = 0;
        const int dice = Pick(0, 99);
        if (dice < 60) {
            const bool was = Session()->AwaitingStatus();
            Deliver(GoodReply(&reading));
            ExpectConnectedAfterGoodFrame(was, reading);
            return;
        }
        if (dice < 75) {
            // The reply arrives with a wrong checksum.
            QByteArray frame = GoodReply(&reading);
            frame[frame.size() - 2] = char(uint8_t(frame[frame.size() - 2]) + Pick(1, 255));
            Deliver(frame);
            ExpectBackToParameters("Checksum ERROR");
        } else if (dice < 88) {
            // Part of a reply, or nothing, and then the board falls silent.
            const QByteArray frame = GoodReply(&reading);
            Deliver(RandomBytes(Pick(0, int(frame.size()) - 1), false));
            Session()->TimeoutElapsed();
            ExpectBackToParameters(port + ": Timeout");
            ASSERT_FALSE(TimeoutClock()->isActive());
            ASSERT_EQ(Text("TempLabel"), "Timeout");
        } else if (dice < 94) {
            // Stray bytes in front of a reply: checked together with it, the sum is off.
            QByteArray stray = RandomBytes(Pick(1, 8), false);
            if (ByteSum(stray) == 0)
                stray.append('\x01');
            Deliver(stray + GoodReply(&reading));
            ExpectBackToParameters("Checksum ERROR");
        } else {
            // Line noise ending in a terminator: a frame of its own with a wrong sum.
            const QByteArray noise = RandomBytes(Pick(0, 11), true);
            Deliver(noise + char(ByteSum(noise) + Pick(1, 255)) + ';');
            ExpectBackToParameters("Checksum ERROR");
        }
        // Whatever went wrong, the next good reply brings the link back.
        const bool was = Session()->AwaitingStatus();
        Deliver(GoodReply(&reading));
        ExpectConnectedAfterGoodFrame(was, reading);
    }

    void RunUntil(long total) {
        while (frames < total) {
            Step();
            if (HasFatalFailure()) {
                ADD_FAILURE() << "at frame " << frames << " of seed " << Seed;
                return;
            }
        }
    }

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
    QString port;
    std::mt19937 random{Seed};
    long chunks = 0;
    long frames = 0;
    qsizetype maxBuffer = 0;
    int maxTraceLines = 0;
};

TEST_F(Soak, HundredThousandFramesWithFaultsKeepTheLinkConsistentAndMemoryFlat) {
    RunUntil(WarmUpFrames);
    ASSERT_FALSE(HasFatalFailure());
    QCoreApplication::processEvents();
    const long residentBefore = ResidentKiB();
    const auto objectsBefore = Window()->findChildren<QObject*>().size();

    RunUntil(Frames);
    ASSERT_FALSE(HasFatalFailure());
    QCoreApplication::processEvents();

    // Nothing piles up: the buffer holds at most one frame's worth, the trace is emptied by
    // the poll's rule, and no objects are left behind per frame.
    EXPECT_LE(maxBuffer, 16);
    EXPECT_LE(maxTraceLines, 1000 + 300);
    EXPECT_EQ(Window()->findChildren<QObject*>().size(), objectsBefore);
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
#ifndef ZAVO_ASAN
    // The sanitizer holds freed memory back for a while, so resident size says nothing there.
    const long residentAfter = ResidentKiB();
    if (residentBefore > 0 && residentAfter > 0) {
        EXPECT_LT(residentAfter - residentBefore, 8 * 1024)
            << "resident memory grew from " << residentBefore << " KiB to " << residentAfter
            << " KiB";
    }
#else
    (void)residentBefore;
#endif
}

} // namespace
