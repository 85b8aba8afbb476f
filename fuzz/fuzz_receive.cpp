// The receive path on arbitrary bytes: chunks gathered into frames, the frame check and both
// record decoders, in both link states, in the board session alone (no window).
//
// Input: byte 0 chooses the link state (bit 0: awaiting status) and the chunking (bits 1-2);
// the rest is what the port delivers.
#include "core/link/board_session.h"
#include "core/link/protocol.h"

#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

enum class Chunking { ByteByByte, Whole, LengthPrefixed, AtEachTerminator };

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// One session for the whole run, with what it reports.
struct Observed {
    BoardSession session;
    int chunks = 0;
    int frames = 0;
    CheckedFrame last;
    Observed() {
        QObject::connect(&session, &BoardSession::BytesReceived, [this] { ++chunks; });
        QObject::connect(&session, &BoardSession::FrameChecked, [this](const CheckedFrame& f) {
            ++frames;
            last = f;
        });
    }
};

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
    static Observed* observed = new Observed; // lives for the process, as the port would
    BoardSession& session = observed->session;
    if (size == 0)
        return 0;

    const uint8_t mode = data[0];
    // An earlier input may have left a partial frame: a terminator empties it.
    session.GatherReceived(QByteArray(1, ';'));
    // The link state set as the board sets it: a frame that fails its check leaves the link
    // awaiting parameters, a short good one then makes it await status.
    session.GatherReceived(QByteArrayLiteral("\x01\x00;"));
    if ((mode & 0x01) != 0)
        session.GatherReceived(QByteArrayLiteral("\x01\x01;"));
    Check(session.AwaitingStatus() == ((mode & 0x01) != 0), "the link state set by frames");

    for (const QByteArray& chunk : Chunks(Chunking((mode >> 1) & 0x03), data + 1, size - 1)) {
        const QByteArray before = session.RxBuffer();
        const bool awaitingBefore = session.AwaitingStatus();
        const int chunksBefore = observed->chunks;
        const int framesBefore = observed->frames;

        session.GatherReceived(chunk);

        if (chunk.isEmpty()) {
            Check(session.RxBuffer() == before && session.AwaitingStatus() == awaitingBefore &&
                      observed->chunks == chunksBefore,
                  "empty read is nothing");
            continue;
        }
        Check(observed->chunks == chunksBefore + 1, "one trace report per chunk");
        if (chunk.back() != ';') {
            Check(session.RxBuffer() == before + chunk, "chunk gathered");
            Check(session.AwaitingStatus() == awaitingBefore, "no frame, no state change");
            Check(observed->frames == framesBefore, "no frame, no check");
            continue;
        }
        Check(observed->frames == framesBefore + 1, "one check per frame");
        Check(session.RxBuffer().isEmpty(), "buffer emptied at a terminator");
        Check(session.TimeoutClock()->isActive(), "a frame leaves the timeout counting");
        const QByteArray frame = before + chunk;
        Check(observed->last.bytes == frame, "the frame checked is the bytes gathered");
        if (frame.size() <= 1) {
            Check(session.AwaitingStatus() == awaitingBefore, "a lone terminator changes no state");
            Check(observed->last.kind == CheckedFrame::Kind::TooShort,
                  "a lone terminator is short");
            continue;
        }
        const bool accepted = AcceptedFrame(frame, awaitingBefore);
        Check(session.AwaitingStatus() == accepted,
              "good frame leads to status, bad one to parameters");
        const CheckedFrame::Kind kind = observed->last.kind;
        if (!accepted) {
            Check(kind == CheckedFrame::Kind::BadChecksum, "a bad frame is reported as such");
        } else if (awaitingBefore) {
            Check(kind == CheckedFrame::Kind::Status, "a good frame awaited as status is one");
            Check(observed->last.status.Reading == (uint8_t(frame[0]) << 8 | uint8_t(frame[1])),
                  "reading decoded from bytes 1-2");
        } else if (frame.size() > StatusReplyLength + 2) {
            Check(kind == CheckedFrame::Kind::Record, "a long good frame is the record");
            Check(observed->last.record.Mode == uint8_t(frame[6]), "mode decoded from byte 7");
        } else {
            Check(kind == CheckedFrame::Kind::Accepted, "a short good frame is only accepted");
        }
    }
    return 0;
}
