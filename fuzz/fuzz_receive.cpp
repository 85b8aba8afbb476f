// The receive path on arbitrary bytes: chunks gathered into frames, the frame check and both
// record decoders, in both link states, on the real main window.
//
// Input: byte 0 chooses the link state (bit 0: awaiting status), the chunking (bits 1-2) and
// the unit (bit 3: Fahrenheit); the rest is what the port delivers.
#include "link/protocol.h"
#include "monitor/main_form.h"
#include "platform/com_port.h"
#include "platform/controls.h"
#include "platform/message_box.h"
#include "shell/application.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum class Chunking { ByteByByte, Whole, LengthPrefixed, AtEachTerminator };

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The windows of one program run, started up once in a private program folder.
void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    static QTemporaryDir home;
    Check(home.isValid(), "temporary program folder");
    qputenv("ZAVO_HOME", home.path().toLocal8Bit());
    CreateApplicationWindows();
    Form1->FormShow();
    Check(Form1->StartedUp(), "start-up");
}

// The chunks the port would deliver, cut as the first byte says.
std::vector<QByteArray> Chunks(Chunking how, const uint8_t* data, size_t size) {
    std::vector<QByteArray> chunks;
    const auto bytes = [&](size_t from, size_t n) {
        return QByteArray(reinterpret_cast<const char*>(data + from), qsizetype(n));
    };
    switch (how) {
    case Chunking::ByteByByte:
        for (size_t i = 0; i < size; ++i)
            chunks.push_back(bytes(i, 1));
        break;
    case Chunking::Whole:
        chunks.push_back(bytes(0, size));
        break;
    case Chunking::LengthPrefixed:
        // Each chunk is preceded by its length; a zero length is an empty read.
        for (size_t i = 0; i < size;) {
            const size_t n = std::min<size_t>(data[i] % 16, size - i - 1);
            chunks.push_back(bytes(i + 1, n));
            i += 1 + n;
        }
        break;
    case Chunking::AtEachTerminator: {
        size_t from = 0;
        for (size_t i = 0; i < size; ++i)
            if (data[i] == ';') {
                chunks.push_back(bytes(from, i + 1 - from));
                from = i + 1;
            }
        if (from < size)
            chunks.push_back(bytes(from, size - from));
        break;
    }
    }
    return chunks;
}

// The link state a checked frame should leave, worked out from the frame alone.
bool AcceptedFrame(const QByteArray& frame, bool awaitingStatus) {
    uint8_t sum = 0;
    for (qsizetype i = 0; i + 2 < frame.size(); ++i)
        sum = uint8_t(sum + uint8_t(frame[i]));
    if (sum != uint8_t(frame[frame.size() - 2]))
        return false;
    if (awaitingStatus)
        return frame.size() >= StatusReplyLength;
    return frame.size() <= StatusReplyLength + 2 || frame.size() >= ParameterRecordLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MessageBoxRecorder boxes; // a unit switch may warn; nothing may block
    StartOnce();
    if (size == 0)
        return 0;

    const uint8_t mode = data[0];
    const bool fahrenheit = (mode & 0x08) != 0;
    if (fahrenheit != Form1->Fahrenheit->isChecked())
        (fahrenheit ? Form1->Fahrenheit : Form1->Celcius)->trigger();
    boxes.Clear();
    Form1->ClearClick();
    RxBuffer.clear();
    AwaitingStatus = (mode & 0x01) != 0;
    const QString port = Form1->Comm->PortName();

    for (const QByteArray& chunk : Chunks(Chunking((mode >> 1) & 0x03), data + 1, size - 1)) {
        const QByteArray before = RxBuffer;
        const bool awaitingBefore = AwaitingStatus;
        const int linesBefore = Form1->Memo->document()->isEmpty() ? 0 : Form1->Memo->blockCount();
        const QString panelBefore = Form1->Status->PanelText(0);

        Form1->GatherReceived(chunk);

        if (chunk.isEmpty()) {
            Check(RxBuffer == before && AwaitingStatus == awaitingBefore, "empty read is nothing");
            continue;
        }
        Check(Form1->Memo->blockCount() == linesBefore + 1, "one trace line per chunk");
        Check(Form1->Memo->document()->lastBlock().text() == FormatHexTrace(chunk),
              "trace line shows the chunk");
        if (chunk.back() != ';') {
            Check(RxBuffer == before + chunk, "chunk gathered");
            Check(AwaitingStatus == awaitingBefore, "no frame, no state change");
            continue;
        }
        Check(RxBuffer.isEmpty(), "buffer emptied at a terminator");
        Check(Form1->Timeout->isActive(), "a frame leaves the timeout counting");
        const QByteArray frame = before + chunk;
        if (frame.size() <= 1) {
            Check(AwaitingStatus == awaitingBefore, "a lone terminator changes no state");
            Check(Form1->Status->PanelText(0) == panelBefore, "a lone terminator shows nothing");
            continue;
        }
        const bool accepted = AcceptedFrame(frame, awaitingBefore);
        Check(AwaitingStatus == accepted, "good frame leads to status, bad one to parameters");
        Check(Form1->Status->PanelText(0) == (accepted ? port + QStringLiteral(": Connected")
                                                       : QStringLiteral("Checksum ERROR")),
              "panel 0 tells the frame's fate");
        Check(Form1->CommStatus->value() >= 0 && Form1->CommStatus->value() <= 19,
              "indicator within its range");
    }
    return 0;
}
