/*
 * Joins two ends of an in-process serial line and lets either be found by name. A registry of weak
 * pointers maps names to lines, so it never keeps a line alive; one mutex guards that map, while
 * each line's own mutex guards its buffer and callbacks. Bytes for the port collect in a buffer
 * that the port drains after a queued notice, whereas bytes for the device travel inside the
 * queued call itself. Because callbacks are queued, they run after the lock is released and may
 * call back into the line.
 */
#include "core/platform/loopback_line.h"

#include "core/platform/serial_device.h"

#include <QMetaObject>
#include <chrono>
#include <iterator>
#include <map>

namespace {
std::mutex registryLock;
std::map<QString, std::weak_ptr<LoopbackLine>>& Registry() {
    static std::map<QString, std::weak_ptr<LoopbackLine>> lines;
    return lines;
}
} // namespace

LoopbackLine::LoopbackLine(QString name, qint64 madeNs) : name(std::move(name)), madeNs(madeNs) {}

LoopbackLine::~LoopbackLine() {
    // This line's names, and those of any other line gone meanwhile.
    std::lock_guard guard(registryLock);
    auto& lines = Registry();
    for (auto entry = lines.begin(); entry != lines.end();)
        entry = entry->second.expired() ? lines.erase(entry) : std::next(entry);
}

std::shared_ptr<LoopbackLine> LoopbackLine::Create(const QString& baseName) {
    std::lock_guard guard(registryLock);
    auto& lines = Registry();
    QString name = baseName;
    // With "sim" and "sim2" both held, the result is "sim3". An expired entry counts as free and
    // is overwritten below.
    for (int n = 2; lines.count(name) && !lines[name].expired(); ++n)
        name = baseName + QString::number(n);
    const qint64 made = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::shared_ptr<LoopbackLine> line(new LoopbackLine(name, made));
    lines[name] = line;
    return line;
}

std::shared_ptr<LoopbackLine> LoopbackLine::Find(const QString& name) {
    std::lock_guard guard(registryLock);
    const auto& lines = Registry();
    const auto found = lines.find(name);
    // An entry can outlast its line until the destructor sweeps it; lock() then gives null, the
    // same answer as for an unknown name.
    return found == lines.end() ? nullptr : found->second.lock();
}

bool LoopbackLine::AddName(const QString& other) {
    std::lock_guard guard(registryLock);
    auto& lines = Registry();
    const auto found = lines.find(other);
    // Adding a name that already leads here succeeds and changes nothing.
    if (found != lines.end() && !found->second.expired())
        return found->second.lock().get() == this;
    // Copied from the line's own entry, so the new name expires together with the line.
    const std::weak_ptr<LoopbackLine> self = lines[name];
    if (self.expired())
        return false;
    lines[other] = self;
    return true;
}

void LoopbackLine::RemoveName(const QString& other) {
    std::lock_guard guard(registryLock);
    auto& lines = Registry();
    const auto found = lines.find(other);
    // The line's own name stays, since AddName copies from that entry.
    if (other != name && found != lines.end() &&
        (found->second.expired() || found->second.lock().get() == this))
        lines.erase(found);
}

void LoopbackLine::SetDevice(QObject* context, std::function<void(const QByteArray&)> take) {
    std::lock_guard guard(lock);
    device = context;
    receive = context ? std::move(take) : nullptr;
}

void LoopbackLine::SendToPort(const QByteArray& bytes) {
    std::lock_guard guard(lock);
    if (!plugged || !port || bytes.isEmpty())
        return;
    // Keeps the front of what arrives: with room for 10 bytes, a delivery of 25 loses its last 15.
    toPort.append(bytes.left(qMax<qint64>(0, SerialReadBufferBytes - toPort.size())));
    // One event per delivery, as a port has one for each arrival.
    QMetaObject::invokeMethod(port, readable, Qt::QueuedConnection);
}

void LoopbackLine::Unplug() {
    std::lock_guard guard(lock);
    if (!plugged)
        return;
    // Nothing sets this back, so every later Attach and WriteFromPort fails.
    plugged = false;
    toPort.clear();
    if (port)
        QMetaObject::invokeMethod(port, gone, Qt::QueuedConnection);
}

bool LoopbackLine::Plugged() const {
    std::lock_guard guard(lock);
    return plugged;
}

bool LoopbackLine::Attach(QObject* by, std::function<void()> onReadable,
                          std::function<void()> onGone) {
    std::lock_guard guard(lock);
    // The current holder may attach again, which replaces its callbacks and empties the buffer.
    if (!plugged || (port && port != by))
        return false;
    port = by;
    readable = std::move(onReadable);
    gone = std::move(onGone);
    // Bytes that came while no port was open answer nobody's request.
    toPort.clear();
    return true;
}

void LoopbackLine::Detach(QObject* by) {
    std::lock_guard guard(lock);
    if (port != by)
        return;
    port = nullptr;
    readable = nullptr;
    gone = nullptr;
    toPort.clear();
}

bool LoopbackLine::WriteFromPort(const QByteArray& bytes) {
    std::lock_guard guard(lock);
    if (!plugged)
        return false;
    // With no device set the bytes are dropped, yet the write still succeeds. The queued call
    // carries its own copy of the callback, so a later SetDevice does not change deliveries
    // already posted.
    if (device && receive && !bytes.isEmpty())
        QMetaObject::invokeMethod(
            device, [take = receive, bytes] { take(bytes); }, Qt::QueuedConnection);
    return true;
}

QByteArray LoopbackLine::ReadFromPort(qint64 count) {
    std::lock_guard guard(lock);
    const QByteArray bytes = toPort.left(count);
    toPort.remove(0, bytes.size());
    return bytes;
}

qint64 LoopbackLine::Available() const {
    std::lock_guard guard(lock);
    return toPort.size();
}
