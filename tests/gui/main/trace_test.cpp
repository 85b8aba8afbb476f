#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "gui/main/main_form.h"
#include "window_driver.h"

#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>

namespace {

using namespace window;

// The trace box itself, reached without formatting what it keeps.
QPlainTextEdit* Box() {
    return Find<QPlainTextEdit>("Memo");
}

// Chunks of one to six bytes without a frame's end, each of its own.
QByteArray Chunk(int i) {
    QByteArray chunk;
    for (int b = 0; b <= i % 6; ++b)
        chunk.append(char((i * 7 + b * 13) % 0x3B));
    return chunk;
}

class Trace : public BoardFixture {
protected:
    // Each chunk goes the received bytes' way, and into a box that takes every line at once,
    // as the trace did before it kept chunks: the box it must look like.
    void Receive(int from, int to) {
        for (int i = from; i < to; ++i) {
            Session()->GatherReceived(Chunk(i));
            reference->appendPlainText(FormatHexTrace(Chunk(i)));
        }
    }
    void SetUp() override {
        BoardFixture::SetUp();
        reference = new QPlainTextEdit(Box()->parentWidget());
        reference->setGeometry(Box()->geometry());
        reference->setFont(QFont("Monospace", 8));
        reference->setReadOnly(true);
        // Shown with the window before start-up hid it, as the trace was.
        reference->show();
        QCoreApplication::processEvents();
        reference->hide();
    }
    // Shows or hides the trace through its menu item, and the reference box alike.
    void ShowComms(bool show) {
        ASSERT_NE(Checked("ShowComms"), show);
        Click("ShowComms");
        reference->setGeometry(Box()->geometry());
        reference->setVisible(show);
    }
    // Once the event loop has shown or hidden the scroll bars.
    void ExpectAsReference() {
        QCoreApplication::processEvents();
        EXPECT_EQ(TraceText(), reference->toPlainText());
        EXPECT_EQ(window::Trace()->blockCount(), reference->blockCount());
        EXPECT_EQ(window::Trace()->verticalScrollBar()->value(),
                  reference->verticalScrollBar()->value());
    }

    QPlainTextEdit* reference = nullptr;
};

TEST_F(Trace, HiddenItKeepsTheChunksAndShownItHoldsTheLinesTheyMake) {
    Receive(0, 300);
    EXPECT_TRUE(Box()->document()->isEmpty()); // nothing formatted
    EXPECT_EQ(TraceLineCount(), 300);

    ShowComms(true);
    EXPECT_EQ(Box()->font(), reference->font());
    ExpectAsReference();
    ASSERT_EQ(Box()->blockCount(), 300);
    // Shown, each chunk is appended as it comes.
    Receive(300, 320);
    EXPECT_EQ(Box()->blockCount(), 320);
    ExpectAsReference();

    ShowComms(false);
    Receive(320, 340);
    EXPECT_EQ(Box()->blockCount(), 320);
    // Read while hidden, the box holds every line.
    ExpectAsReference();
    Receive(340, 345);
    ShowComms(true);
    ExpectAsReference();

    // Shown with its window: the window was hidden while chunks came.
    Window()->hide();
    Receive(345, 360);
    EXPECT_EQ(Box()->blockCount(), 345);
    Window()->show();
    ExpectAsReference();
}

TEST_F(Trace, TheThousandLinesIncludeKeptChunksAndClearEmptiesThemToo) {
    struct Case {
        int shown, kept;
        bool emptied;
    };
    const Case cases[] = {{0, 1000, false}, {0, 1001, true}, {600, 400, false},
                          {600, 401, true}, {1001, 0, true}, {1000, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shown << " shown, " << c.kept << " kept");
        Click("Clear");
        reference->clear();
        ShowComms(true);
        Receive(0, c.shown);
        ShowComms(false);
        Receive(c.shown, c.shown + c.kept);
        PollTick();
        if (c.emptied)
            reference->clear();
        ExpectAsReference();
    }

    Receive(0, 5);
    Click("Clear");
    EXPECT_EQ(TraceLineCount(), 0);
    EXPECT_TRUE(TraceText().isEmpty());
}

// A chunk as the serial port hands it out shares the port's whole read block; the trace keeps
// its bytes apart, or a day of chunks of five bytes would each hold such a block.
TEST_F(Trace, AKeptChunkHoldsItsOwnBytesNotTheBlockTheyCameIn) {
    QByteArray block(32 * 1024, Qt::Uninitialized);
    const QByteArray frame("\x01\x02\x30\x33\x3B", 5);
    block.resize(frame.size()); // keeps the block
    std::copy(frame.begin(), frame.end(), block.begin());
    ASSERT_GT(block.capacity(), 30 * 1024);
    Session()->GatherReceived(block);
    EXPECT_EQ(TraceLineCount(), 1);
    EXPECT_TRUE(block.isDetached()); // nothing else holds the block
    EXPECT_EQ(TraceText(), FormatHexTrace(frame));
}

} // namespace
