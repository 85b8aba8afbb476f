/*
 * Queues the requests of several clients and runs them one at a time on a shared board session.
 * Submit checks a request, then merges it into a waiting write or queues it as a job; TryStart,
 * reached from the event loop, the merge timer and the session's signals, picks a job through
 * NextJob and StartJob hands it to a transaction. Finish gives every waiter of the job its answer
 * and schedules the next one. The waiting jobs and the list of turns describe the same queue and
 * have to be kept in step. Nothing here locks, so calls belong on the thread that owns the
 * service.
 */
#include "core/service/board_service.h"

#include "core/link/board_session.h"
#include "core/link/parameter_edit.h"
#include "core/service/board_transaction.h"
#include "core/service/result_format.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {
// Milliseconds of a steady clock: a change of the system time moves no deadline, and the values
// only mean something compared with each other.
qint64 Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

BoardResult Dropped(const QString& message, const QJsonValue& id) {
    return RefusedResult(message, ExitBoard, id);
}

// Merges `newer`'s write fields into `into`: the newest value of each field wins.
void MergeFields(BoardRequest& into, const BoardRequest& newer) {
    // Only fields the newer request gives are copied: t1 = 60, then t2 = 70, then t1 = 62 end as
    // t1 = 62 and t2 = 70. The id, unit and names stay those of the first request.
    if (newer.t1)
        into.t1 = newer.t1;
    if (newer.t2)
        into.t2 = newer.t2;
    if (newer.shortCycleSeconds)
        into.shortCycleSeconds = newer.shortCycleSeconds;
    if (newer.lockout)
        into.lockout = newer.lockout;
    if (newer.mode)
        into.mode = newer.mode;
}
} // namespace

BoardService::BoardService(BoardSession* session, const ThermistorModel& model, QObject* parent)
    : QObject(parent), session(session), model(model), portWait(new QTimer(this)),
      mergeWait(new QTimer(this)) {
    // Both timers are single-shot and are armed anew for the earliest moment that matters, by
    // ArmPortWait and NextJob.
    portWait->setSingleShot(true);
    mergeWait->setSingleShot(true);
    connect(mergeWait, &QTimer::timeout, this, &BoardService::TryStart);
    connect(portWait, &QTimer::timeout, this, &BoardService::FailExpiredWhileAway);
    // Queued: the lease starts once the session has finished with what made it quiet.
    connect(session, &BoardSession::BecameQuiet, this, &BoardService::TryStart,
            Qt::QueuedConnection);
    connect(session, &BoardSession::Opened, this, &BoardService::Schedule, Qt::QueuedConnection);
    // Any status reply counts, also one that a client's request brought, so PollDue measures the
    // age of the last status and not the time since the last poll.
    connect(session, &BoardSession::StatusReceived, this, [this] { lastStatusAt = Now(); });
    connect(session, &BoardSession::Closed, this, [this] {
        // A poll cut off by the close gets no answer; with the flag cleared, a due poll can go out
        // again after the port is back.
        pollSent = false;
        ArmPortWait();
    });
    // What was asked of the device that went away never runs on another one that took its name.
    connect(session, &BoardSession::DeviceChanged, this, [this](const QString& message) {
        // The waiters are moved out and the queue is emptied before the first handler runs, so a
        // handler that calls back into the service does not change a container being walked. The
        // running job is not touched here.
        std::vector<Waiter> failed;
        for (Job& job : waiting)
            for (Waiter& waiter : job.waiters)
                failed.push_back(std::move(waiter));
        waiting.clear();
        turns.clear();
        for (Waiter& waiter : failed)
            waiter.done(
                Dropped(message + QStringLiteral(": nothing was sent to it"), waiter.request.id));
    });
}

BoardService::~BoardService() {
    // Those still waiting hear why they get no answer; the one on the wire is finished by the
    // session's close, and its answer cannot wait for that.
    const BoardResult stopping =
        Dropped(QStringLiteral("the server stopped before the request was sent: nothing was sent "
                               "to the board"),
                {});
    for (Job& job : waiting)
        for (Waiter& waiter : job.waiters) {
            BoardResult result = stopping;
            result.id = waiter.request.id;
            waiter.done(result);
        }
    if (running) {
        // Whether the command went out decides both the message and the sent flag; confirmed stays
        // false either way.
        const bool sent = transaction && transaction->Sent();
        for (Waiter& waiter : running->waiters) {
            BoardResult result = Dropped(
                sent ? QStringLiteral("the server stopped while the command was on its way: it "
                                      "was sent but not confirmed; run `zavo-cli read` (or "
                                      "`status`) to check")
                     : QStringLiteral("the server stopped before the request was sent: nothing "
                                      "was sent to the board"),
                waiter.request.id);
            result.sent = sent;
            waiter.done(result);
        }
        // Gives back the hold StartJob took, since Finish will not run for this job any more.
        session->HoldPoll(false);
    }
}

BoardService::ClientId BoardService::AddClient(Transport transport) {
    // Ids count up and are not handed out again, so a late call with a removed client's id cannot
    // reach a newer client.
    const ClientId id = nextClient++;
    clients[id] = Client{transport};
    return id;
}

void BoardService::RemoveClient(ClientId client) {
    clients.erase(client);
    for (auto job = waiting.begin(); job != waiting.end();) {
        auto& waiters = job->waiters;
        // Only this client's waiters leave a merged write. The job stays while others wait on it,
        // even with the departed client as its owner; NextJob has a second pass for such jobs.
        waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                     [client](const Waiter& w) { return w.client == client; }),
                      waiters.end());
        job = waiters.empty() ? waiting.erase(job) : std::next(job);
    }
    turns.erase(std::remove(turns.begin(), turns.end(), client), turns.end());
    // The waiter stays in the running job, because its fields are part of the command already
    // started. Its handler becomes one that does nothing, as Finish still calls it and calling an
    // empty std::function throws.
    if (running)
        for (Waiter& waiter : running->waiters)
            if (waiter.client == client)
                waiter.done = [](const BoardResult&) {
                };
}

int BoardService::WaitingOf(Transport transport) const {
    // Counts jobs, not waiters: a merged write takes one place, charged to the transport of its
    // first request.
    return int(std::count_if(waiting.begin(), waiting.end(),
                             [transport](const Job& job) { return job.transport == transport; }));
}

int BoardService::WaitingOfClient(ClientId client) const {
    // Goes by the job's owner, so a client whose write joined another client's job is not charged
    // for it.
    return int(std::count_if(waiting.begin(), waiting.end(),
                             [client](const Job& job) { return job.owner == client; }));
}

bool BoardService::HasPlace(ClientId client, Transport transport) const {
    if (WaitingOfClient(client) >= MostWaitingPerClient)
        return false;
    // Places the other transport has not yet used of its reserve are held back. With 12 local jobs
    // and no MQTT job, 16 - 12 = 4 places are free and 4 are reserved, so another local request is
    // refused; an MQTT one gets in, because Local is past its reserve and holds back 0.
    const int free = MostWaiting - int(waiting.size());
    int reservedForOthers = 0;
    for (Transport other : {Transport::Local, Transport::Mqtt})
        if (other != transport)
            reservedForOthers += std::max(0, ReservedPlaces - WaitingOf(other));
    return free > reservedForOthers;
}

void BoardService::Submit(ClientId client, const BoardRequest& request, Done done) {
    const auto known = clients.find(client);
    if (known == clients.end()) {
        done(Dropped(QStringLiteral("the client is gone"), request.id));
        return;
    }
    // Handled ahead of the draining check and the queue limits, so a cancel is still answered by
    // its own rules when the queue is full.
    if (request.kind == RequestKind::Cancel) {
        Cancel(client, request, done);
        return;
    }
    if (draining) {
        done(Dropped(QStringLiteral("the server is stopping: nothing was sent to the board"),
                     request.id));
        return;
    }
    // Numbers are checked alone before the board is asked or anything is merged, so that one
    // client's mistake never spoils another's write.
    if (request.kind == RequestKind::Write) {
        QString error;
        if (!CheckChanges(ChangesOf(request), request.fahrenheit, request.names, &error)) {
            done(RefusedResult(error, ExitUsage, request.id));
            return;
        }
    }
    const Transport transport = known->second.transport;
    const qint64 now = Now();
    // Limits the wait, not the run: TryStart compares it just before a job starts. A request
    // arriving at 100000 with a timeout of 5000 may start up to 105000.
    const qint64 deadline = now + request.timeoutMs.value_or(DefaultTimeoutMs);
    // Tried before HasPlace, because joining a waiting write needs no new place. The handler is
    // moved away only when the merge succeeds, so it is still usable below.
    if (request.kind == RequestKind::Write && MergeWrite(client, request, done, deadline))
        return;
    if (!HasPlace(client, transport)) {
        done(Dropped(QStringLiteral("the board is busy: too many requests are waiting; try again "
                                    "later"),
                     request.id));
        return;
    }
    Job job;
    job.transport = transport;
    job.owner = client;
    job.arrived = now;
    // The window runs from the first write and is not extended by those that join: writes at 0,
    // 100 and 200 ms become ready together at 250 ms. Other jobs keep 0 and are ready at once.
    if (transport == Transport::Mqtt && request.kind == RequestKind::Write)
        job.eligible = now + MqttMergeWindowMs;
    job.waiters.push_back(Waiter{client, request, std::move(done), deadline});
    waiting.push_back(std::move(job));
    // The client on the wire takes its next turn when its transaction ends, behind those that
    // came meanwhile.
    if (!(running && running->owner == client) &&
        std::find(turns.begin(), turns.end(), client) == turns.end())
        turns.push_back(client);
    ArmPortWait();
    Schedule();
}

bool BoardService::MergeWrite(ClientId client, const BoardRequest& request, Done& done,
                              qint64 deadline) {
    // Comparing with the first waiter is enough, since every later one joined under the same test.
    // Client and transport are not compared, so writes from different front ends can share a job.
    // A running write is no longer in the queue and takes no more fields.
    const auto job = std::find_if(waiting.begin(), waiting.end(), [&request](const Job& j) {
        return j.IsWrite() && j.waiters.front().request.fahrenheit == request.fahrenheit;
    });
    if (job == waiting.end())
        return false;
    job->waiters.push_back(Waiter{client, request, std::move(done), deadline});
    return true;
}

void BoardService::Cancel(ClientId client, const BoardRequest& request, const Done& done) {
    for (auto job = waiting.begin(); job != waiting.end(); ++job) {
        auto& waiters = job->waiters;
        const auto found = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) {
            // Ids are chosen by the clients, so the client has to match too; otherwise one could
            // cancel another's request that carries the same id.
            return w.client == client && w.request.id == request.target;
        });
        if (found == waiters.end())
            continue;
        // Moved out before the erase destroys it; its handler is called once the queue and the
        // turns are consistent again.
        Waiter cancelled = std::move(*found);
        waiters.erase(found);
        if (waiters.empty())
            waiting.erase(job);
        // A client that owns no waiting job must not keep a turn.
        if (WaitingOfClient(client) == 0)
            turns.erase(std::remove(turns.begin(), turns.end(), client), turns.end());
        cancelled.done(Dropped(QStringLiteral("cancelled: nothing was sent to the board"),
                               cancelled.request.id));
        // The exit code keeps its default, ExitDone, so the cancel succeeds: confirmed, with
        // nothing sent. The cancelled request has had its own answer just before.
        BoardResult result;
        result.id = request.id;
        result.sent = false;
        result.confirmed = true;
        done(result);
        return;
    }
    const bool onWire =
        running &&
        std::any_of(running->waiters.begin(), running->waiters.end(), [&](const Waiter& w) {
            return w.client == client && w.request.id == request.target;
        });
    done(Dropped(onWire ? QStringLiteral("the request is on its way to the board already")
                        : QStringLiteral("no waiting request has that id"),
                 request.id));
}

void BoardService::Drain(std::function<void()> stopped) {
    // Set before the handlers run, so one that submits again is refused instead of adding to the
    // queue being walked.
    draining = true;
    for (Job& job : waiting)
        for (Waiter& waiter : job.waiters)
            waiter.done(
                Dropped(QStringLiteral("the server is stopping: nothing was sent to the board"),
                        waiter.request.id));
    waiting.clear();
    turns.clear();
    if (!running) {
        stopped();
        return;
    }
    // Kept for Finish, which calls it after the running job's clients have their answers.
    drained = std::move(stopped);
}

bool BoardService::PollDue() const {
    return Now() - lastStatusAt >= BoardSession::PollIntervalMs;
}

void BoardService::Schedule() {
    // From the event loop, so that a result's handler never runs inside Submit's caller.
    QMetaObject::invokeMethod(this, &BoardService::TryStart, Qt::QueuedConnection);
}

void BoardService::TryStart() {
    // Returning is enough here: the end of a job, a new request, the port opening and the session
    // going quiet each lead back to this method.
    if (running || waiting.empty() || !session->IsOpen() || !session->Quiet())
        return;
    {
        // Nothing may start yet while every waiting job is still open to merging.
        const qint64 now = Now();
        // NextJob is called only for its side effect of arming the merge timer.
        if (std::none_of(waiting.begin(), waiting.end(),
                         [now](const Job& job) { return job.eligible <= now; })) {
            NextJob();
            return;
        }
    }
    // The owner's poll goes first when it is due: clients never starve the readings. A plain
    // command asks the board itself, as the poll would.
    const std::optional<size_t> first = NextJob();
    const bool plain = first && waiting[*first].waiters.front().request.kind == RequestKind::Send;
    // One poll is let in ahead of the job. If the status is still old when control comes back,
    // pollSent lets the job run instead of polling again.
    if (!plain && PollDue() && !pollSent) {
        pollSent = true;
        if (session->AwaitingStatus())
            session->RequestStatus();
        else
            session->ReadParameters();
        return; // BecameQuiet brings us back
    }
    pollSent = false;
    // Each pass either discards a job whose waiters all ran out of time or starts one and returns.
    // The index from NextJob holds only until the queue changes, so the job is moved out at once.
    while (const std::optional<size_t> next = NextJob()) {
        Job job = std::move(waiting[*next]);
        waiting.erase(waiting.begin() + qsizetype(*next));
        // Whoever is gone or out of time is dropped now, before anything reaches the wire.
        const qint64 now = Now();
        auto& waiters = job.waiters;
        for (auto w = waiters.begin(); w != waiters.end();) {
            // In a merged write only the late waiters go, and their values go with them, because
            // the fields are merged later, in StartJob.
            if (now > w->deadline) {
                w->done(Dropped(QStringLiteral("the request waited longer than its time limit: "
                                               "nothing was sent to the board"),
                                w->request.id));
                w = waiters.erase(w);
            } else {
                ++w;
            }
        }
        if (waiters.empty())
            continue;
        StartJob(std::move(job));
        return;
    }
}

std::optional<size_t> BoardService::NextJob() {
    // Clients take turns; each one's requests run in the order they came. A write still open
    // to merging holds back its client's later requests, not the others'.
    const qint64 now = Now();
    qint64 soonest = std::numeric_limits<qint64>::max();
    // Only the first job of each client is looked at, which keeps its requests in order. If A has
    // a write open for another 200 ms and a read behind it, A is passed over and B's ready job is
    // returned.
    for (ClientId client : turns)
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].owner != client)
                continue;
            if (waiting[i].eligible <= now)
                return i;
            soonest = std::min(soonest, waiting[i].eligible);
            break;
        }
    // A job left to another client of a merge whose first client went away.
    for (size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i].eligible <= now &&
            std::find(turns.begin(), turns.end(), waiting[i].owner) == turns.end())
            return i;
    // Comes back when the earliest held write is ready: with soonest at 1250 and now at 1100 the
    // timer runs 150 ms.
    if (soonest != std::numeric_limits<qint64>::max())
        mergeWait->start(int(std::max<qint64>(1, soonest - now)));
    return std::nullopt;
}

void BoardService::StartJob(Job job) {
    const ClientId owner = job.owner;
    // The owner gives up its turn while its job runs; Finish puts it at the back if it has more
    // waiting.
    turns.erase(std::remove(turns.begin(), turns.end(), owner), turns.end());
    running = std::make_unique<Job>(std::move(job));
    // The oldest request is the base and the others are laid over it in order of arrival, which is
    // what makes the newest value win.
    BoardRequest request = running->waiters.front().request;
    for (size_t i = 1; i < running->waiters.size(); ++i)
        MergeFields(request, running->waiters[i].request);
    Q_EMIT TransactionStarted(request);
    // Keeps the owner's poll out of the transaction's exchange with the board until Finish or the
    // destructor releases it.
    session->HoldPoll(true);
    transaction = new BoardTransaction(session, model, request, true, this);
    connect(transaction, &BoardTransaction::Finished, this,
            [this] { Finish(transaction->Result()); });
    transaction->Start();
}

void BoardService::Finish(const BoardResult& result) {
    if (!running)
        return;
    // deleteLater, because this runs inside the transaction's own signal. Both members are cleared
    // before any handler is called, so the service already counts as idle, while the local job
    // keeps the waiters alive.
    std::exchange(transaction, nullptr)->deleteLater();
    const std::unique_ptr<Job> job = std::move(running);
    session->HoldPoll(false);
    // Going to the back is what makes the turns fair: with two jobs from A and one from B waiting,
    // the order is A, B, A.
    if (WaitingOfClient(job->owner) > 0 &&
        std::find(turns.begin(), turns.end(), job->owner) == turns.end())
        turns.push_back(job->owner);
    for (Waiter& waiter : job->waiters) {
        BoardResult own = result;
        own.id = waiter.request.id;
        // A failure, or a job with a single waiter, needs no tailoring beyond the id. After a
        // merge, if A asked for t1 = 60 and B later for t1 = 62, A gets its own 60 back as asked,
        // beside what was stored for 62.
        if (job->waiters.size() > 1 && result.Ok()) {
            // Each client hears what it asked beside what the merged write stored.
            const QJsonObject asked = BoardRequestObject(waiter.request);
            own.asked = {};
            for (auto it = result.asked.begin(); it != result.asked.end(); ++it)
                if (asked.contains(it.key()))
                    own.asked[it.key()] = asked.value(it.key());
            // Worked out again from this client's own values, since the note in the result was
            // based on the merged ones.
            own.note = StoredOtherwiseNote(model, own.asked, own.stored, waiter.request.fahrenheit,
                                           waiter.request.names);
        }
        waiter.done(own);
    }
    Q_EMIT TransactionFinished(result);
    // No next job is scheduled: Drain emptied the queue and Submit refuses new requests. The
    // callback is taken out before the call, so it runs once.
    if (draining) {
        if (drained)
            std::exchange(drained, nullptr)();
        return;
    }
    Schedule();
}

void BoardService::ArmPortWait() {
    if (session->IsOpen() || waiting.empty()) {
        portWait->stop();
        return;
    }
    // The oldest arrival sets the timer: jobs from 1000 and 2500 give 4000, so at 3000 it runs
    // 1000 ms. A job already older than PortWaitMs when the port closes gives 0 and fails on a
    // coming pass of the event loop.
    qint64 first = std::numeric_limits<qint64>::max();
    for (const Job& job : waiting)
        first = std::min(first, job.arrived + PortWaitMs);
    portWait->start(int(std::max<qint64>(0, first - Now())));
}

void BoardService::FailExpiredWhileAway() {
    // The port may have come back before the timer fired; the jobs then stay queued to run.
    if (session->IsOpen())
        return;
    const qint64 now = Now();
    const QString message =
        QStringLiteral("the board is not reachable: waiting for %1").arg(session->PortName());
    std::vector<Waiter> failed;
    for (auto job = waiting.begin(); job != waiting.end();) {
        if (now - job->arrived >= PortWaitMs) {
            for (Waiter& waiter : job->waiters)
                failed.push_back(std::move(waiter));
            job = waiting.erase(job);
        } else {
            ++job;
        }
    }
    // Has to follow the erasing above, as it drops the turns of clients left without a job. The
    // handlers come after it and find queue and turns in step.
    turns.erase(std::remove_if(turns.begin(), turns.end(),
                               [this](ClientId c) { return WaitingOfClient(c) == 0; }),
                turns.end());
    for (Waiter& waiter : failed)
        waiter.done(Dropped(message, waiter.request.id));
    // Jobs that arrived later still have time left and need the timer set for their own limit.
    ArmPortWait();
}
