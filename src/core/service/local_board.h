#pragma once

#include "core/platform/library_api.h"
#include "core/service/board.h"

#include <deque>

class BoardService;
class BoardSession;

// The board whose session runs in this process: the session's events, and requests run by the
// board service on it. A plain command (RequestKind::Send) of the owner goes to the session at
// once, as its button writes it, unless another client's transaction is running: then it
// follows that transaction's end, so that nothing falls between its commands.
class ZAVO_SERVICE_API LocalBoard : public Board {
    Q_OBJECT
public:
    // The service, its session and its thermistor model must outlive the board.
    explicit LocalBoard(BoardService* service, QObject* parent = nullptr);

    QString PortName() const override;
    bool IsOpen() const override;
    void Submit(const BoardRequest& request, Done done) override;

    BoardService* Service() const { return service; }
    BoardSession* Session() const { return session; }

private:
    struct Pending {
        BoardRequest request;
        Done done;
    };
    void Run(const BoardRequest& request, Done done);

    BoardService* service;
    BoardSession* session;
    quint64 client = 0; // the owner as the service's client, made on first use
    bool transactionShown = false;
    std::deque<Pending> pending; // the owner's commands waiting for a transaction's end
};
