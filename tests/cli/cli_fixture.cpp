/*
 * Starts the real zavo-cli as a child process and hands its output, error text and exit code to
 * the tests. RunCli waits for the end and returns everything at once, while CliProcess leaves the
 * child running and gathers its output in buffers from which lines are taken. CliBoardTest puts a
 * simulated board behind a link path fixed in SetUp, and WithPort appends that path so that the
 * child opens the board.
 */
#include "cli_fixture.h"

#include <QElapsedTimer>

QProcessEnvironment CliEnvironment(const QString& locale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    return environment;
}

CliRun RunCli(const QStringList& arguments, const QString& locale) {
    QProcess process;
    process.setProcessEnvironment(CliEnvironment(locale));
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(ZAVO_CLI_PATH), arguments);
    CliRun result;
    // A timeout, a failed start and a crash all end here: the test is marked failed but goes on,
    // with exitCode still -1 and both outputs empty.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "zavo-cli did not finish: " << arguments.join(' ').toStdString();
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.elapsedMs = clock.elapsed();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray BytesOf(const std::vector<sim::ReceivedByte>& received) {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : received)
        bytes.append(char(r.byte));
    return bytes;
}

CliProcess::CliProcess(const QStringList& arguments, const QString& locale) {
    process.setProcessEnvironment(CliEnvironment(locale));
    process.start(QStringLiteral(ZAVO_CLI_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted(10000));
}

CliProcess::~CliProcess() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

std::optional<QByteArray> CliProcess::NextLine(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qsizetype end = pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            return line;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        // Checked only after the buffer, so whole lines already read are still handed out once the
        // child has ended. An unfinished line stays in pending.
        if (left <= 0 || process.state() == QProcess::NotRunning)
            return std::nullopt;
        // This wakes for standard output only, so waits are cut to 200 ms: standard error is still
        // collected while the output is quiet.
        process.waitForReadyRead(int(qMin<qint64>(left, 200)));
        pending += process.readAllStandardOutput();
        errors += process.readAllStandardError();
    }
}

QByteArray CliProcess::Errors() {
    errors += process.readAllStandardError();
    return errors;
}

int CliProcess::Finish(int timeoutMs) {
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // The unread output goes to pending, where Rest() shows whether the last line was cut short.
    pending += process.readAllStandardOutput();
    errors += process.readAllStandardError();
    return process.exitCode();
}

void CliBoardTest::SetUp() {
    link = folder.File(QStringLiteral("ttyZAVO"));
    PlugNewBoard();
}

void CliBoardTest::TearDown() {
    host.reset();
}

void CliBoardTest::PlugNewBoard() {
    if (host && host->IsPlugged())
        host->Unplug();
    // The assignment destroys the old host before CreateLink puts the new one behind the same
    // path.
    host = std::make_unique<sim::SimHost>();
    QString error;
    ASSERT_TRUE(host->Start(&error)) << error.toStdString();
    ASSERT_TRUE(host->CreateLink(link, &error)) << error.toStdString();
}

QStringList CliBoardTest::WithPort(QStringList arguments) const {
    arguments << QStringLiteral("--port") << link;
    return arguments;
}

CliRun CliBoardTest::Run(QStringList arguments, const QString& locale) {
    return RunCli(WithPort(std::move(arguments)), locale);
}
