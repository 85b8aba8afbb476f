/*
 * Turns the session's signals into BoardEvents for Deliver and routes the owner's requests.
 * Requests other than Send go to the service, which runs them for all its clients. A Send runs as
 * a BoardTransaction directly on the session, or waits in pending while the service has a
 * transaction running. The end of that transaction sends the waiting commands off in order; the
 * closing of the port answers them with a refusal.
 */
#include "core/service/local_board.h"

#include "core/link/board_session.h"
#include "core/service/board_service.h"
#include "core/service/board_transaction.h"

LocalBoard::LocalBoard(BoardService* service, QObject* parent)
    : Board(parent), service(service), session(service->Session()) {
    using Kind = BoardEvent::Kind;
    auto simple = [this](Kind kind) {
        return [this, kind] {
            BoardEvent event;
            event.kind = kind;
            Deliver(event);
        };
    };
    auto bytes = [this](Kind kind) {
        return [this, kind](const QByteArray& chunk) {
            BoardEvent event;
            event.kind = kind;
            event.bytes = chunk;
            Deliver(event);
        };
    };
    connect(session, &BoardSession::Opened, this, simple(Kind::Opened));
    connect(session, &BoardSession::Closed, this, simple(Kind::Closed));
    connect(session, &BoardSession::Closed, this, [this] {
        // What waited for another program's transaction has no port to go to now.
        std::deque<Pending> dropped = std::exchange(pending, {});
        // The queue was emptied before this loop, so a callback that submits again adds to a fresh
        // queue and not to the list being walked.
        for (Pending& waiting : dropped)
            waiting.done(RefusedResult(
                QStringLiteral("Cannot write to %1: the port is not open").arg(PortName()),
                ExitBoard, waiting.request.id));
    });
    connect(session, &BoardSession::BytesReceived, this, bytes(Kind::Received));
    connect(session, &BoardSession::BytesSent, this, bytes(Kind::Sent));
    connect(session, &BoardSession::FrameChecked, this, [this](const CheckedFrame& frame) {
        BoardEvent event;
        event.kind = Kind::Frame;
        event.frameKind = frame.kind;
        event.bytes = frame.bytes;
        Deliver(event);
    });
    connect(session, &BoardSession::TimedOut, this, simple(Kind::Timeout));
    connect(session, &BoardSession::PollTick, this, simple(Kind::Poll));
    connect(session, &BoardSession::PortLost, this, [this](const QString& message, bool waiting) {
        BoardEvent event;
        event.kind = Kind::Lost;
        event.message = message;
        event.waiting = waiting;
        Deliver(event);
    });
    connect(session, &BoardSession::Reconnected, this, simple(Kind::Reconnected));
    connect(session, &BoardSession::CommandCut, this, simple(Kind::CommandCut));

    // A plain command is no transaction: its answer is the board's, for every client alike.
    connect(service, &BoardService::TransactionStarted, this, [this](const BoardRequest& request) {
        if (request.kind == RequestKind::Send)
            return;
        transactionShown = true;
        BoardEvent event;
        event.kind = Kind::Transaction;
        event.running = true;
        Deliver(event);
    });
    connect(service, &BoardService::TransactionFinished, this, [this] {
        // The flag pairs the two events: the end of a Send, whose start was not delivered,
        // delivers nothing here.
        if (std::exchange(transactionShown, false)) {
            BoardEvent event;
            event.kind = Kind::Transaction;
            Deliver(event);
        }
        // Direct: the owner's commands go to the session before the service can lease it for
        // the next transaction (that waits for the session's quiet signal, from the loop).
        while (!pending.empty() && !this->service->Running()) {
            // Taken off the queue before it runs, so that whatever Run sets off finds the queue
            // without it.
            Pending next = std::move(pending.front());
            pending.pop_front();
            Run(next.request, std::move(next.done));
        }
    });
}

QString LocalBoard::PortName() const {
    return session->PortName();
}

bool LocalBoard::IsOpen() const {
    return session->IsOpen();
}

void LocalBoard::Submit(const BoardRequest& request, Done done) {
    if (request.kind != RequestKind::Send) {
        // Zero means that the owner has not been registered with the service yet.
        if (!client)
            client = service->AddClient(Transport::Local);
        service->Submit(client, request, std::move(done));
        return;
    }
    // A waiting queue also holds back a new command, even with the service idle; otherwise it
    // would overtake the earlier ones.
    if (service->Running() || !pending.empty()) {
        pending.push_back({request, std::move(done)});
        return;
    }
    Run(request, std::move(done));
}

void LocalBoard::Run(const BoardRequest& request, Done done) {
    auto* transaction = new BoardTransaction(session, service->Model(), request, true, this);
    // Finished is emitted by the transaction itself, so it is deleted later from the event loop,
    // and Result() is still valid when done reads it. The connection is made before Start so that
    // the answer cannot be missed.
    connect(transaction, &BoardTransaction::Finished, this, [transaction, done = std::move(done)] {
        transaction->deleteLater();
        done(transaction->Result());
    });
    transaction->Start();
}
