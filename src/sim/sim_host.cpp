/*
 * Puts a Board behind the master side of a pseudo-terminal, served by a Worker on a QThread. Start
 * opens both sides and runs Begin there; from then on bytes go from ReadMaster through
 * Board::Receive into a queue of timed chunks that Flush writes back. The board, the log of
 * received bytes and the split settings sit in Shared under one mutex, so the host can use them
 * before Start and after Unplug. Begin and End reach the board thread by blocking calls, which
 * would deadlock if made from that thread.
 */
#include "sim/sim_host.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr int kTickMs = 100;

// Reads errno when called, so a cleanup call such as close, which may overwrite it, has to come
// afterwards.
QString SystemError(const char* what) {
    return QString::fromLatin1(what) + ": " + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// State touched by both the caller's thread and the board thread.
struct SimHost::Shared {
    mutable std::mutex lock;
    Board board;
    std::vector<ReceivedByte> received;
    std::vector<int> splitOffsets;
    int splitDelayMs = 0;
    // Replies still to be cut; a burst that the board doesn't answer uses none up.
    int splitCount = 0;
};

// Lives on the board thread: owns the master side and every timer.
class SimHost::Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> s, int master, int slave)
        : shared(std::move(s)), masterFd(master), slaveFd(slave) {}

    // Runs on the board thread after moveToThread, because notifiers and timers belong to the
    // thread that creates them and need its event loop.
    void Begin() {
        notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { ReadMaster(); });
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

    // Closes both sides; the board thread keeps running until the host ends it.
    void End() {
        // Runs a second time when the host is destroyed after Unplug; the null pointers and -1
        // descriptors make that pass do nothing. The notifier goes before its descriptor is
        // closed, so it never watches a number the system may hand out again.
        delete notifier;
        notifier = nullptr;
        delete tick;
        tick = nullptr;
        delete sendTimer;
        sendTimer = nullptr;
        pending.clear();
        if (masterFd >= 0)
            ::close(masterFd);
        if (slaveFd >= 0)
            ::close(slaveFd);
        masterFd = slaveFd = -1;
    }

private:
    struct Chunk {
        int64_t dueMs;
        std::vector<uint8_t> bytes;
    };

    // Drains the terminal, gives the whole burst to the board in one call and sends the answer.
    // The loop relies on the O_NONBLOCK that Start sets: on a blocking descriptor it would hang
    // once the bytes ran out.
    void ReadMaster() {
        std::vector<uint8_t> bytes;
        uint8_t buffer[256];
        for (;;) {
            const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.insert(bytes.end(), buffer, buffer + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // EAGAIN ends the burst; anything else (no slave left) would repeat forever.
            if (n == 0 || errno != EAGAIN)
                notifier->setEnabled(false);
            break;
        }
        if (bytes.empty())
            return;
        const auto at = std::chrono::steady_clock::now();
        const int64_t now = NowMs();
        std::vector<uint8_t> reply;
        std::vector<int> offsets;
        int delayMs = 0;
        {
            std::lock_guard guard(shared->lock);
            for (uint8_t b : bytes)
                shared->received.push_back({b, at});
            reply = shared->board.Receive(bytes, now);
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

    // Cuts a reply at the sorted offsets and spaces the chunks by delayMs. Ten bytes with offsets
    // {7, 3} and a delay of 50 become bytes 0-2 at due, 3-6 at due + 50 and 7-9 at due + 100;
    // without offsets the reply stays whole.
    void Queue(const std::vector<uint8_t>& reply, std::vector<int> offsets, int delayMs,
               int64_t now) {
        std::sort(offsets.begin(), offsets.end());
        // Never overtake a chunk still waiting.
        int64_t due = pending.empty() ? now : std::max(now, pending.back().dueMs);
        size_t from = 0;
        for (int offset : offsets) {
            // Skips negative, zero and repeated offsets and those at or past the end, so no chunk
            // is empty or reaches outside the reply.
            if (offset <= static_cast<int>(from) || offset >= static_cast<int>(reply.size()))
                continue;
            pending.push_back({due, {reply.begin() + from, reply.begin() + offset}});
            from = static_cast<size_t>(offset);
            due += delayMs;
        }
        pending.push_back({due, {reply.begin() + from, reply.end()}});
    }

    // Writes the chunks that are due, then arms the one-shot timer for the next. If the timer
    // fires a little early, nothing is due yet and it is simply armed again for the rest.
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
        size_t done = 0;
        while (masterFd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(masterFd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // a full terminal buffer: nobody reads, the rest is lost like on a wire
        }
    }

    std::shared_ptr<Shared> shared;
    int masterFd;
    int slaveFd;
    QSocketNotifier* notifier = nullptr;
    QTimer* tick = nullptr;
    QTimer* sendTimer = nullptr;
    std::deque<Chunk> pending;
};

SimHost::SimHost(QObject* parent) : QObject(parent), shared(std::make_shared<Shared>()) {}

SimHost::~SimHost() {
    if (!worker)
        return;
    QThread* thread = worker->thread();
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->End(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    // The event loop has ended after this, so the worker can be deleted from the host's thread.
    thread->wait();
    delete worker;
    delete thread;
    // A link that has since been pointed elsewhere is left alone.
    if (!linkPath.isEmpty() && QFileInfo(linkPath).symLinkTarget() == slavePath)
        ::unlink(QFile::encodeName(linkPath).constData());
}

bool SimHost::Start(QString* error) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (started)
        return fail(QStringLiteral("the simulated board is already running"));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return fail(SystemError("posix_openpt"));
    // Raw before anything can be written, or the terminal echoes commands back as replies.
    termios settings{};
    char name[128];
    bool ready = ::tcgetattr(master, &settings) == 0;
    if (ready) {
        ::cfmakeraw(&settings);
        ready = ::cfsetspeed(&settings, B9600) == 0 && ::tcsetattr(master, TCSANOW, &settings) == 0;
    }
    // ReadMaster needs the non-blocking flag to see the end of a burst; close-on-exec keeps child
    // processes from holding the master open after Unplug.
    ready = ready && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0 &&
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0 &&
            ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0;
    if (!ready) {
        const QString reason = SystemError("setting up the pseudo-terminal");
        ::close(master);
        return fail(reason);
    }
    // Holding the slave open keeps the master from reporting a hang-up whenever the tool
    // closes its port, which would otherwise wake the notifier without end.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const QString reason = SystemError("opening the slave side");
        ::close(master);
        return fail(reason);
    }

    slavePath = QString::fromLocal8Bit(name);
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("simulated board"));
    worker = new Worker(shared, master, slave);
    worker->moveToThread(thread);
    thread->start();
    // Waits until the notifier is in place, so the terminal is being served when Start returns.
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->Begin(); }, Qt::BlockingQueuedConnection);
    // started stays true after Unplug, which is why Start refuses to run again on the same host.
    started = plugged = true;
    return true;
}

QString SimHost::SlavePath() const {
    return slavePath;
}

bool SimHost::CreateLink(const QString& path, QString* error) {
    if (!started) {
        if (error)
            *error = QStringLiteral("the simulated board is not running");
        return false;
    }
    const QByteArray target = QFile::encodeName(slavePath);
    const QByteArray link = QFile::encodeName(path);
    // Only a symbolic link is removed; an ordinary file at the path makes symlink fail and is
    // kept.
    const QFileInfo existing(path);
    if (existing.isSymLink())
        ::unlink(link.constData());
    if (::symlink(target.constData(), link.constData()) != 0) {
        if (error)
            *error = SystemError(("linking " + link).constData());
        return false;
    }
    // Absolute, so that removing the link later doesn't depend on the working directory.
    linkPath = existing.absoluteFilePath();
    return true;
}

bool SimHost::UseStateFile(const QString& path, QString* error) {
    std::string reason;
    std::lock_guard guard(shared->lock);
    const bool ok = shared->board.UseStateFile(QFile::encodeName(path).toStdString(), &reason);
    if (!ok && error)
        *error = QString::fromStdString(reason);
    return ok;
}

void SimHost::Unplug() {
    if (!worker)
        return;
    // End drops the chunks still waiting, so a split reply may be cut off here. The thread itself
    // runs on until the destructor.
    QMetaObject::invokeMethod(
        worker, [w = worker] { w->End(); }, Qt::BlockingQueuedConnection);
    if (!linkPath.isEmpty() && QFileInfo(linkPath).symLinkTarget() == slavePath)
        ::unlink(QFile::encodeName(linkPath).constData());
    linkPath.clear();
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

void SimHost::SplitNextReplies(std::vector<int> offsets, int delayMs, int count) {
    std::lock_guard guard(shared->lock);
    // Replaces any earlier request; a count of zero or less turns splitting off. With a delay of
    // zero the chunks are still separate writes, made back to back.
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
