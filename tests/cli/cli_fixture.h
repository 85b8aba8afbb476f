#pragma once

#include "sim/sim_host.h"
#include "temp_program_folder.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

// The environment zavo-cli runs in: this process's (ZAVO_HOME included) with LC_ALL set.
QProcessEnvironment CliEnvironment(const QString& locale);

// Runs the built zavo-cli to its end.
CliRun RunCli(const QStringList& arguments, const QString& locale = QStringLiteral("C"));

// The bytes of a board's receive log.
QByteArray BytesOf(const std::vector<sim::ReceivedByte>& received);

// A zavo-cli that keeps running (monitor), read line by line as it writes.
class CliProcess {
public:
    CliProcess(const QStringList& arguments, const QString& locale = QStringLiteral("C"));
    ~CliProcess();
    // The next complete line of standard output without its line end; nullopt when none comes
    // within the time.
    std::optional<QByteArray> NextLine(int timeoutMs = 10000);
    // Reads lines until one satisfies the predicate; nullopt when none does in time.
    template <typename Predicate>
    std::optional<QByteArray> LineWhere(Predicate predicate, int timeoutMs = 15000);
    // Everything written to standard error so far.
    QByteArray Errors();
    // Waits for the end; the exit code, or -1 when it did not end normally in time.
    int Finish(int timeoutMs = 10000);
    qint64 Pid() const { return process.processId(); }
    // Standard output not yet returned as a line.
    QByteArray Rest() const { return pending; }

private:
    QProcess process;
    QByteArray pending;
    QByteArray errors;
};

template <typename Predicate>
std::optional<QByteArray> CliProcess::LineWhere(Predicate predicate, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const std::optional<QByteArray> line = NextLine(int(timeoutMs - clock.elapsed()));
        if (!line)
            return std::nullopt;
        if (predicate(*line))
            return line;
    }
    return std::nullopt;
}

// A simulated board on a pseudo-terminal behind a stable link in a temporary program folder.
class CliBoardTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs zavo-cli with the board's port added.
    CliRun Run(QStringList arguments, const QString& locale = QStringLiteral("C"));
    QStringList WithPort(QStringList arguments) const;
    QByteArray Received() const { return BytesOf(host->Received()); }
    // A fresh board plugged in behind the same link (the old one unplugged first).
    void PlugNewBoard();

    TempProgramFolder folder;
    std::unique_ptr<sim::SimHost> host;
    QString link;
};
