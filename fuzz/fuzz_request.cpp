// The board service's codec on arbitrary bytes, as every transport feeds it: the request parser
// of the local socket and of MQTT commands never crashes, what it accepts is what the board's
// commands can take, and a request written back reads as the same request; the result decoder
// never crashes and what it reads is written back and read again unchanged.
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

namespace {
void Check(bool condition) {
    if (!condition)
        std::abort();
}

// A text handed to the editor's checks: a number's plain decimal digits (an optional sign, digits,
// at most one '.'), or a short text given as typed.
bool CheckableText(const std::optional<QString>& text) {
    if (!text || text->size() <= LongestNumberText)
        return true;
    int points = 0;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (c == u'-' && i == 0)
            continue;
        if (c == u'.' && ++points == 1)
            continue;
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text->isEmpty();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (RequestSource source : {RequestSource::Socket, RequestSource::Mqtt}) {
        QString error;
        const std::optional<BoardRequest> request = ParseBoardRequest(bytes, source, &error);
        Check(request.has_value() == error.isEmpty());
        if (!request)
            continue;
        Check(size_t(LongestBoardRequest) >= size);
        if (source == RequestSource::Mqtt)
            Check(request->kind == RequestKind::Write || request->kind == RequestKind::Relay ||
                  request->kind == RequestKind::Defaults);
        // Written as a socket line and read back: the same request.
        const QJsonObject written = BoardRequestObject(*request);
        const QByteArray line = QJsonDocument(written).toJson(QJsonDocument::Compact);
        QString again;
        const std::optional<BoardRequest> reread =
            ParseBoardRequest(line, RequestSource::Socket, &again);
        Check(reread.has_value() || line.size() > LongestBoardRequest);
        if (reread)
            Check(BoardRequestObject(*reread) == written);
        if (request->kind == RequestKind::Write)
            Check(request->t1 || request->t2 || request->shortCycleSeconds || request->lockout ||
                  request->mode);
        Check(CheckableText(request->t1) && CheckableText(request->t2) &&
              CheckableText(request->shortCycleSeconds));
        Check(!request->mode || *request->mode <= 4);
        Check(request->defaultsRow == 0 || request->defaultsRow == 1);
    }
    if (const std::optional<BoardResult> result = DecodeBoardResult(bytes)) {
        const QByteArray line = EncodeBoardResult(*result);
        Check(line.endsWith('\n') && line.count('\n') == 1);
        const std::optional<BoardResult> again = DecodeBoardResult(line);
        Check(again && EncodeBoardResult(*again) == line);
    }
    return 0;
}
