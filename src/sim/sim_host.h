#pragma once

// Runs a simulated Board behind a pseudo-terminal, on a thread of its own, so that a serial
// port opened on the slave side talks to it as to real hardware, even while the thread that
// owns the port sleeps between command bytes. Where the system has no pseudo-terminals the
// board is behind a loopback line of this process instead, with the same timing.

#include "sim/board.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class LoopbackLine;

namespace sim {

// One byte as the board received it; bytes read in one go share their time.
struct ReceivedByte {
    uint8_t byte;
    std::chrono::steady_clock::time_point at;
};

// What the board sits behind.
enum class Line {
    Default,        // a pseudo-terminal where the system has them, else a loopback line
    PseudoTerminal, // the slave side is opened as a serial port, by this process or another
    Loopback,       // a serial port of this process opens the line by its name
};

// Use it from the thread that created it, and end it before the application object.
class SimHost : public QObject {
    Q_OBJECT
public:
    explicit SimHost(QObject* parent = nullptr);
    // Stops the board thread, closes the pseudo-terminal and removes the link.
    ~SimHost() override;

    // Opens the pseudo-terminal in raw mode (or the loopback line) and starts the board.
    // Returns false with a reason when the line cannot be set up, or when already started.
    bool Start(QString* error = nullptr, Line line = Line::Default);
    // The name to open as a serial port: the slave path (such as /dev/pts/3) or the loopback
    // line's name; empty before Start.
    QString SlavePath() const;
    // Makes `linkPath` a symbolic link to the slave (an old link there is replaced); on a
    // loopback line, another name of the line. Returns false with a reason when not started
    // or the link cannot be made.
    bool CreateLink(const QString& linkPath, QString* error = nullptr);
    // Keeps the board's record in `path`; see Board::UseStateFile. False with a reason.
    bool UseStateFile(const QString& path, QString* error = nullptr);

    // Pulls the adapter: closes the master side or the line (the open port sees a loss) and
    // removes the link. The board stays reachable through WithBoard; the host cannot be replugged.
    void Unplug();
    bool IsPlugged() const;

    // Runs `change` on the board while the board thread is held off; `change` must not call
    // back into the host.
    void WithBoard(const std::function<void(Board&)>& change);
    // A copy of the board as it is now.
    Board Snapshot() const;

    // The next `count` replies are sent in chunks cut after each byte offset in `offsets`,
    // each chunk `delayMs` after the one before.
    void SplitNextReplies(std::vector<int> offsets, int delayMs, int count = 1);

    // Every byte received since Start or the last ClearReceived, with its arrival time.
    std::vector<ReceivedByte> Received() const;
    void ClearReceived();

    // The steady clock in milliseconds, as the board is driven with.
    static int64_t NowMs();

private:
    void RemoveLink();

    struct Shared;
    class Worker;
    std::shared_ptr<Shared> shared;
    Worker* worker = nullptr;
    std::shared_ptr<LoopbackLine> line; // the loopback line the board is on; null on a terminal
    QString slavePath;
    QString linkPath;
    bool started = false;
    bool plugged = false;
};

} // namespace sim
