/*
 * Runs the simulated board on its own thread and carries bytes between it and a pseudo-terminal or
 * loopback line. Incoming bytes go to the board under a mutex; its reply is cut into timed chunks,
 * queued, and written after the mutex is released. Callers reach the same board through that
 * mutex, before or after Start. The setup and teardown of the line run on the board thread while
 * the caller waits, because Qt timers and notifiers belong to the thread they fire on.
 */
#include "sim/sim_host.h"

#include "core/platform/loopback_line.h"
#include "core/platform/pseudo_terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <mutex>

namespace sim {

namespace {

constexpr int kTickMs = 100;

} // namespace

// State touched by both the caller's thread and the board thread.
struct SimHost::Shared {
    // Guards every field below. It is not recursive, so a WithBoard callback that called Snapshot,
    // for example, would lock it a second time and hang.
    mutable std::mutex lock;
    Board board;
    std::vector<ReceivedByte> received;
    std::vector<int> splitOffsets;
    int splitDelayMs = 0;
    int splitCount = 0;
};

// Lives on the board thread: owns the master side (or the line's device end) and every timer.
class SimHost::Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> s, std::unique_ptr<PseudoTerminal> t,
           std::shared_ptr<LoopbackLine> l)
        : shared(std::move(s)), terminal(std::move(t)), line(std::move(l)) {}

    // Must run on the board thread, after moveToThread, so that the notifier and timers deliver
    // their events there.
    void Begin() {
        if (terminal) {
            notifier = new QSocketNotifier(terminal->Handle(), QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] { ReadTerminal(); });
        } else {
            line->SetDevice(this, [this](const QByteArray& bytes) { Take(bytes); });
        }
        tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] {
            std::lock_guard guard(shared->lock);
            shared->board.Tick(NowMs());
        });
        tick->start(kTickMs);
        sendTimer = new QTimer(this);
        sendTimer->setSingleShot(true);
        connect(sendTimer, &QTimer::timeout, this, [this] { Flush(); });
    }

    // Closes the line; the board thread keeps running until the host ends it.
    void End() {
        // The notifier goes before the terminal closes, so it does not watch a closed descriptor.
        // The pointers are cleared because this runs again in the destructor after an Unplug.
        delete notifier;
        notifier = nullptr;
        delete tick;
        tick = nullptr;
        delete sendTimer;
        sendTimer = nullptr;
        pending.clear();
        if (terminal)
            terminal->Close();
        if (line) {
            // The callback refers to this worker, so it is taken off the line before the line is
            // unplugged.
            line->SetDevice(nullptr, {});
            line->Unplug();
        }
    }

private:
    struct Chunk {
        int64_t dueMs;
        std::vector<uint8_t> bytes;
    };

    void ReadTerminal() {
        QByteArray bytes;
        // A failed read stops further notifications, but bytes delivered along with it are still
        // handled.
        if (!terminal->Read(&bytes))
            notifier->setEnabled(false);
        Take(bytes);
    }

    void Take(const QByteArray& received) {
        if (received.isEmpty())
            return;
        const std::vector<uint8_t> bytes(received.begin(), received.end());
        const auto at = std::chrono::steady_clock::now();
        const int64_t now = NowMs();
        std::vector<uint8_t> reply;
        std::vector<int> offsets;
        int delayMs = 0;
        {
            // Recording, answering and using up a split happen under one lock, so a caller sees
            // them together. Sending comes after it, so slow output does not hold callers up.
            std::lock_guard guard(shared->lock);
            for (uint8_t b : bytes)
                shared->received.push_back({b, at});
            reply = shared->board.Receive(bytes, now);
            // Only an actual reply uses up a split; bytes that the board leaves unanswered don't
            // count.
            if (!reply.empty() && shared->splitCount > 0) {
                --shared->splitCount;
                offsets = shared->splitOffsets;
                delayMs = shared->splitDelayMs;
            }
        }
        if (reply.empty())
            return;
        Queue(reply, offsets, delayMs, now);
        Flush();
    }

    // Cuts a reply and gives each piece its due time. Nine bytes at time 1000 with offsets 7,3 and
    // a delay of 50 become bytes 1 to 3 at 1000, 4 to 7 at 1050 and 8 to 9 at 1100.
    void Queue(const std::vector<uint8_t>& reply, std::vector<int> offsets, int delayMs,
               int64_t now) {
        std::sort(offsets.begin(), offsets.end());
        // Never overtake a chunk still waiting.
        int64_t due = pending.empty() ? now : std::max(now, pending.back().dueMs);
        size_t from = 0;
        for (int offset : offsets) {
            // Skips duplicates and cuts at or past the end, so no piece is empty. This relies on
            // the sort above: an unsorted 7,3 would lose the 3.
            if (offset <= static_cast<int>(from) || offset >= static_cast<int>(reply.size()))
                continue;
            pending.push_back({due, {reply.begin() + from, reply.begin() + offset}});
            from = static_cast<size_t>(offset);
            due += delayMs;
        }
        pending.push_back({due, {reply.begin() + from, reply.end()}});
    }

    // Due times do not decrease along the queue, so looking at the front is enough. If the timer
    // fires early, nothing is written and it is set again for the rest.
    void Flush() {
        const int64_t now = NowMs();
        while (!pending.empty() && pending.front().dueMs <= now) {
            Write(pending.front().bytes);
            pending.pop_front();
        }
        if (!pending.empty() && sendTimer)
            sendTimer->start(static_cast<int>(pending.front().dueMs - now));
    }

    void Write(const std::vector<uint8_t>& bytes) {
        const QByteArray out(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        if (terminal)
            terminal->Write(out);
        else
            line->SendToPort(out);
    }

    std::shared_ptr<Shared> shared;
    std::unique_ptr<PseudoTerminal> terminal;
    std::shared_ptr<LoopbackLine> line;
    QSocketNotifier* notifier = nullptr;
    QTimer* tick = nullptr;
    QTimer* sendTimer = nullptr;
    // Used on the board thread alone, so it needs no lock.
    std::deque<Chunk> pending;
};

SimHost::SimHost(QObject* parent) : QObject(parent), shared(std::make_shared<Shared>()) {}

// The line is closed on the board thread first, then its event loop ends, and the worker is
// deleted only once the thread has finished and can no longer call into it.
SimHost::~SimHost() {
    if (!worker)
        return;
    QThread* thread = worker->thread();
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->End(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
    RemoveLink();
}

bool SimHost::Start(QString* error, Line kind) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (started)
        return fail(QStringLiteral("the simulated board is already running"));
    if (kind == Line::Default)
        kind = PseudoTerminal::Available() ? Line::PseudoTerminal : Line::Loopback;

    // Until the worker exists, a failure leaves started false, so Start may be called again.
    std::unique_ptr<PseudoTerminal> terminal;
    if (kind == Line::PseudoTerminal) {
        terminal = std::make_unique<PseudoTerminal>();
        QString reason;
        if (!terminal->Open(&reason))
            return fail(reason);
        slavePath = terminal->SlavePath();
    } else {
        line = LoopbackLine::Create(QStringLiteral("SIM"));
        slavePath = line->Name();
    }

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("simulated board"));
    // The worker gets no parent, because Qt refuses to move an object with a parent to another
    // thread; the destructor deletes it instead.
    worker = new Worker(shared, std::move(terminal), line);
    worker->moveToThread(thread);
    thread->start();
    // Waiting for Begin means that the board is already listening when Start returns.
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->Begin(); }, Qt::BlockingQueuedConnection);
    started = plugged = true;
    return true;
}

QString SimHost::SlavePath() const {
    return slavePath;
}

bool SimHost::CreateLink(const QString& path, QString* error) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!started)
        return fail(QStringLiteral("the simulated board is not running"));
    if (line) {
        if (!line->AddName(path))
            return fail(QStringLiteral("%1 is another loopback line's name").arg(path));
        linkPath = path;
        return true;
    }
    const QFileInfo existing(path);
    // Only a symbolic link is replaced. An ordinary file at that path makes the link call fail and
    // is kept.
    if (existing.isSymLink())
        QFile::remove(path);
    if (!QFile::link(slavePath, path))
        return fail(QStringLiteral("cannot link %1 to %2").arg(path, slavePath));
    // Stored as an absolute path, so that the link is still found if the working directory
    // changes.
    linkPath = existing.absoluteFilePath();
    return true;
}

void SimHost::RemoveLink() {
    // A link on disk is deleted only while it still points to this terminal, so one that has since
    // been redirected stays.
    if (line && !linkPath.isEmpty())
        line->RemoveName(linkPath);
    else if (!linkPath.isEmpty() && QFileInfo(linkPath).symLinkTarget() == slavePath)
        QFile::remove(linkPath);
    linkPath.clear();
}

bool SimHost::UseStateFile(const QString& path, QString* error) {
    std::string reason;
    std::lock_guard guard(shared->lock);
    const bool ok = shared->board.UseStateFile(QFile::encodeName(path).toStdString(), &reason);
    if (!ok && error)
        *error = QString::fromStdString(reason);
    return ok;
}

// Closes the line but keeps the worker and its thread for the destructor. The tick timer is gone,
// so the board's time stands still from here on.
void SimHost::Unplug() {
    if (!worker)
        return;
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->End(); }, Qt::BlockingQueuedConnection);
    RemoveLink();
    plugged = false;
}

bool SimHost::IsPlugged() const {
    return plugged;
}

void SimHost::WithBoard(const std::function<void(Board&)>& change) {
    std::lock_guard guard(shared->lock);
    change(shared->board);
}

Board SimHost::Snapshot() const {
    std::lock_guard guard(shared->lock);
    return shared->board;
}

// Replaces an earlier split even if some of its replies are still to come; a count of 0 or less
// turns splitting off.
void SimHost::SplitNextReplies(std::vector<int> offsets, int delayMs, int count) {
    std::lock_guard guard(shared->lock);
    shared->splitOffsets = std::move(offsets);
    shared->splitDelayMs = std::max(delayMs, 0);
    shared->splitCount = std::max(count, 0);
}

std::vector<ReceivedByte> SimHost::Received() const {
    std::lock_guard guard(shared->lock);
    return shared->received;
}

void SimHost::ClearReceived() {
    std::lock_guard guard(shared->lock);
    shared->received.clear();
}

int64_t SimHost::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace sim
