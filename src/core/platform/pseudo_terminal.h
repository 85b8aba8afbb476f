#pragma once

// The master side of a pseudo-terminal in raw mode, for a device (the simulated board) that a
// serial port opens on the slave side as it would real hardware. Windows has none: there
// Open says so, and a loopback line stands in (loopback_line.h).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The system has pseudo-terminals.
    static bool Available();

    // Opens a new terminal, raw at 9600 baud, reads not blocking. False with a reason when it
    // cannot be set up, or when one is open already.
    bool Open(QString* error = nullptr);
    bool IsOpen() const { return master >= 0; }
    // The path to open as a serial port (such as /dev/pts/3); empty while closed.
    QString SlavePath() const { return slavePath; }
    // The master's descriptor, for a notifier of its readiness to be read; -1 while closed.
    qintptr Handle() const { return master; }

    // Appends what is waiting to `bytes` without blocking. False when nothing more can come
    // (the terminal is closed or broken), so that nobody waits on it any longer.
    bool Read(QByteArray* bytes);
    // Writes as much as the terminal takes; the rest is lost, as on a wire nobody reads.
    void Write(const QByteArray& bytes);
    // Closes both sides: a port open on the slave sees a hang-up.
    void Close();

private:
    int master = -1;
    // Held open, so that the port closing its side is no hang-up for the master, which
    // would otherwise report one without end.
    int slave = -1;
    QString slavePath;
};
