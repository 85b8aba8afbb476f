#include "cli/served_command.h"

#include "cli/arguments.h"
#include "core/platform/termination.h"
#include "core/server/board_client.h"

#include <QEventLoop>
#include <QTimer>

namespace {
// The request's own time limit at the server: past it, unsent, it is dropped.
constexpr int RequestTimeoutMs = 15000;
// The longest a transaction takes once started, with its retries.
constexpr int TransactionMs = 15000;
// How long a cancel's answer is awaited.
constexpr int CancelMs = 2000;
} // namespace

void PrintCommandResult(const BoardResult& result, OutputFormat format) {
    if (!result.fields.isEmpty()) {
        switch (format) {
        case OutputFormat::Json:
        case OutputFormat::JsonLines:
            PrintOut(CompactJson(result.fields, FieldOrder()) + QLatin1Char('\n'));
            break;
        case OutputFormat::Csv:
            PrintOut(RecordCsv(result.fields));
            break;
        case OutputFormat::Text:
            PrintOut(result.text);
            break;
        }
    }
    if (!result.error.isEmpty())
        PrintError(result.error);
    if (!result.note.isEmpty())
        PrintError(result.note);
}

int RunThroughServer(const QString& path, const QString& port, BoardRequest request,
                     OutputFormat format) {
    const QString unanswered =
        QStringLiteral("the monitor serving %1 did not answer; run `zavo-cli read` (or `status`) "
                       "to check what the board holds")
            .arg(port);
    BoardClient client;
    QString error;
    if (!client.Connect(path, &error)) {
        PrintError(QStringLiteral("cannot reach the monitor serving %1: %2").arg(port, error));
        return ExitBoard;
    }
    const QJsonValue id = 1;
    request.id = id;
    request.timeoutMs = RequestTimeoutMs;
    QEventLoop loop;
    std::optional<BoardResult> result;
    int signalNumber = 0;
    bool gaveUp = false;
    const auto cancel = [&] {
        BoardRequest cancelRequest;
        cancelRequest.kind = RequestKind::Cancel;
        cancelRequest.id = 2;
        cancelRequest.target = id;
        client.Send(cancelRequest);
    };
    QObject::connect(&client, &BoardClient::ResultReceived, &loop, [&](const BoardResult& got) {
        // A server that refuses the connection itself (too many) answers before it reads the
        // request, so its refusal carries no id: this connection's only request was refused.
        if (got.id == id || (got.id.isNull() && !got.Ok())) {
            result = got;
            loop.quit();
        }
    });
    QObject::connect(&client, &BoardClient::Disconnected, &loop, &QEventLoop::quit);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] {
        if (gaveUp || signalNumber) {
            loop.quit();
            return;
        }
        // Cancelled so that it never runs later; the answer to that is still awaited briefly.
        gaveUp = true;
        cancel();
        giveUp.start(CancelMs);
    });
    TerminationWatcher watcher;
    QObject::connect(&watcher, &TerminationWatcher::Received, &loop, [&](int number) {
        if (signalNumber)
            return;
        signalNumber = number;
        cancel();
        giveUp.start(CancelMs);
    });
    // A server that refused the connection may have closed it already: its reason is still
    // there to read.
    giveUp.start(client.Send(request) ? RequestTimeoutMs + TransactionMs : CancelMs);
    loop.exec();
    if (result && (signalNumber || gaveUp) && !result->sent) {
        if (signalNumber) {
            if (ChangesTheBoard(request.kind))
                PrintError(QStringLiteral("interrupted: nothing was sent to the board"));
            return 128 + signalNumber;
        }
        PrintError(unanswered + QStringLiteral(": nothing was sent to the board"));
        return ExitBoard;
    }
    if (!result) {
        if (signalNumber) {
            PrintError(QStringLiteral("interrupted: the monitor serving %1 did not answer; run "
                                      "`zavo-cli read` (or `status`) to check")
                           .arg(port));
            return 128 + signalNumber;
        }
        PrintError(unanswered);
        return ExitBoard;
    }
    PrintCommandResult(*result, format);
    return result->exitCode;
}
