#pragma once

#include "core/platform/library_api.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class BoardSession;
class BoardTransaction;
class ThermistorModel;
class QTimer;

// The kinds of front end a request comes through; each has places of its own in the queue.
enum class Transport { Local, Mqtt };

// The board service: every front end's requests, run one transaction at a time on the owner's
// session. The session is leased for a transaction when it goes quiet (its own signal), and a
// poll that is due goes out between two transactions, so the owner's readings stay fresh
// whatever the clients do.
//
// The queue is fair and bounded: each client has a bound of its own, each transport places of
// its own, and clients take turns. Waiting writes in one unit merge field by field (the newest
// value of each field wins) and run as one write checked as one; each of their clients gets its
// result. A request carries its deadline from its arrival: one whose client is gone, or whose
// deadline passed before it reached the wire, is dropped, never run later. A port that is away
// fails each waiting request PortWaitMs after its arrival.
class BoardService : public QObject {
    Q_OBJECT
public:
    static constexpr int MostWaiting = 16;
    // Places that each transport always has, whatever the other takes.
    static constexpr int ReservedPlaces = 4;
    static constexpr int MostWaitingPerClient = 4;
    static constexpr int PortWaitMs = 3000;
    // The deadline of a request that gives none.
    static constexpr int DefaultTimeoutMs = 30000;
    // How long an MQTT write waits for others to merge with before it may run: a dashboard
    // sends a band as two messages, low first, and a dragged slider as a burst.
    static constexpr int MqttMergeWindowMs = 250;

    using ClientId = quint64;
    using Done = std::function<void(const BoardResult&)>;

    // The session and the thermistor model that converts its values are the owner's and must
    // outlive the service.
    BoardService(BoardSession* session, const ThermistorModel& model, QObject* parent = nullptr);
    ~BoardService() override;

    // A new client (a connection, the MQTT command topic, ...).
    ClientId AddClient(Transport transport);
    // The client went away: its requests that have not reached the wire are dropped without an
    // answer; one on the wire is finished and its answer dropped.
    void RemoveClient(ClientId client);

    // Takes a request. `done` gets its result exactly once: at once for a refusal, else when it
    // has run or was dropped. A cancel names the id of one of this client's requests: if that
    // has not reached the wire it ends with nothing sent; the cancel's own result says which.
    void Submit(ClientId client, const BoardRequest& request, Done done);

    // Stops taking requests: those waiting end with nothing sent, the one running finishes
    // whole, then `stopped` is called (at once when none runs).
    void Drain(std::function<void()> stopped);

    // Requests waiting (a merged write counts once), and whether one is running.
    int Waiting() const { return int(waiting.size()); }
    bool Running() const { return running != nullptr; }
    // The owner's session the requests run on, and the model that converts its values.
    BoardSession* Session() const { return session; }
    const ThermistorModel& Model() const { return model; }

Q_SIGNALS:
    // A transaction is about to lease the session, and one has ended (for tests and traces).
    // Imported one by one, so that the class's constants stay the including program's own.
    ZAVO_SERVICE_API void TransactionStarted(const BoardRequest& request);
    ZAVO_SERVICE_API void TransactionFinished(const BoardResult& result);

private:
    struct Waiter {
        ClientId client = 0;
        BoardRequest request;
        Done done;
        qint64 deadline = 0;
    };
    struct Job {
        Transport transport = Transport::Local;
        ClientId owner = 0;          // whose turn it takes
        qint64 arrived = 0;          // the first request's arrival
        qint64 eligible = 0;         // not started before this (a write open to merging)
        std::vector<Waiter> waiters; // more than one: merged writes, oldest first
        bool IsWrite() const { return waiters.front().request.kind == RequestKind::Write; }
    };
    struct Client {
        Transport transport = Transport::Local;
    };

    bool HasPlace(ClientId client, Transport transport) const;
    int WaitingOf(Transport transport) const;
    int WaitingOfClient(ClientId client) const;
    bool MergeWrite(ClientId client, const BoardRequest& request, Done& done, qint64 deadline);
    void Cancel(ClientId client, const BoardRequest& request, const Done& done);
    void Schedule();
    void TryStart();
    std::optional<size_t> NextJob();
    void StartJob(Job job);
    void Finish(const BoardResult& result);
    void FailExpiredWhileAway();
    void ArmPortWait();
    bool PollDue() const;

    BoardSession* session;
    const ThermistorModel& model;
    std::map<ClientId, Client> clients;
    ClientId nextClient = 1;
    std::deque<Job> waiting;
    std::deque<ClientId> turns; // clients with waiting jobs, next first
    std::unique_ptr<Job> running;
    BoardTransaction* transaction = nullptr;
    QTimer* portWait;
    QTimer* mergeWait;       // the next job whose merge window is still open
    qint64 lastStatusAt = 0; // the last status reply the session received (ms)
    bool pollSent = false;   // a due poll went out and its answer is awaited
    bool draining = false;
    std::function<void()> drained;
};
