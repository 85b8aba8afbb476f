/*
 * Lets a command reach the board through a monitor that already holds the serial port. FindMonitor
 * tries the possible socket paths and returns the first that settles the matter, as Found or
 * Refused. RunThroughMonitor then makes its own connection to that path, sends one JSON line,
 * blocks until one line comes back, and rebuilds a CommandResult from it, so the output and exit
 * code match a command run in this process.
 */
#include "cli/board_client.h"

#include "cli/arguments.h"
#include "cli/board_commands.h"
#include "cli/board_socket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <sys/stat.h>

namespace {
constexpr int ConnectMs = 2000;
// Longer than anything the monitor does for one request: waiting for the port (3 s), for the
// board to go quiet (3 s) and the longest command with its retries.
constexpr int AnswerMs = 30000;
} // namespace

FoundMonitor FindMonitor(const QString& port) {
    FoundMonitor found;
    QStringList paths;
    for (const QString& folder : BoardSocketSearchFolders())
        for (const QString& name : BoardSocketNames(port, folder))
            paths << folder + QLatin1Char('/') + name;
    for (const QString& path : paths) {
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a socket is passed over just like a
        // missing path or a plain file.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(ConnectMs)) {
            found.state = FoundMonitor::State::Found;
            found.path = path;
            found.process = SocketPeerProcess(socket.socketDescriptor()).value_or(0);
            return found;
        }
        // Reported as Refused and not passed over: None would tell the caller to open a port that
        // another process is using.
        if (socket.error() == QLocalSocket::SocketAccessError) {
            found.state = FoundMonitor::State::Refused;
            found.path = path;
            found.error =
                QStringLiteral("a monitor serves %1 at %2, but this user may not use it: join the "
                               "socket's group (zavo for the service), or run as the monitor's "
                               "user")
                    .arg(port, path);
            return found;
        }
    }
    return found;
}

int RunThroughMonitor(const QString& path, const QString& port, const QJsonObject& request,
                      OutputFormat format) {
    const QString unanswered =
        QStringLiteral("the monitor serving %1 did not answer; run `zavo-cli read` (or `status`) "
                       "to check what the board holds")
            .arg(port);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ConnectMs)) {
        PrintError(QStringLiteral("cannot reach the monitor serving %1: %2")
                       .arg(port, socket.errorString()));
        return ExitBoard;
    }
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine()) {
        // The time is a budget for the whole answer, not for each piece: after 12000 ms the next
        // wait gets at most 18000.
        const qint64 left = AnswerMs - clock.elapsed();
        if (left <= 0 || socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(int(left))) {
            // The last bytes can arrive together with the disconnect, so a complete line still
            // counts when the wait fails.
            if (socket.canReadLine())
                break;
            PrintError(unanswered);
            return ExitBoard;
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(socket.readLine());
    QJsonObject reply = document.object();
    // Without a numeric "exit" the reply proves nothing, and toInt() would turn the gap into 0.
    if (!document.isObject() || !reply.value(QStringLiteral("exit")).isDouble()) {
        PrintError(unanswered);
        return ExitBoard;
    }
    CommandResult result;
    // take() removes each envelope key, so what is left in the reply is the command's own fields.
    result.exitCode = reply.take(QStringLiteral("exit")).toInt();
    result.error = reply.take(QStringLiteral("message")).toString();
    result.text = reply.take(QStringLiteral("output")).toString();
    reply.remove(QStringLiteral("ok"));
    result.fields = reply;
    PrintCommandResult(result, format);
    return result.exitCode;
}
