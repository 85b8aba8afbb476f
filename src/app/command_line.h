#pragma once

#include <QString>
#include <QStringList>

// What the command line of zavo asks for. Parsing needs no application object, so --help and
// --version answer before anything graphical starts.
struct CommandLine {
    bool help = false;
    bool version = false;
    bool simulate = false;
    // "--chart FILE": a log file to show as a chart; empty when not given.
    QString chartFile;
    // "--server SOCKET": the socket of a board server to attach to (a forwarded one, say).
    QString serverSocket;
    // The arguments the windows see: everything except the options above, in their order.
    QStringList arguments;
    // Problems worth telling the user about (unknown "--" options, a missing FILE); the
    // program still starts, so these are reports, not errors.
    QStringList warnings;
};

// Splits the arguments after the program's name. Never fails: anything it does not know is
// left in `arguments`, and unknown "--" options are also named in `warnings`.
CommandLine ParseCommandLine(const QStringList& arguments);

// "zavo 1.0.0".
QString VersionText();
// The --help text; `programFolder` is the folder the settings are kept in.
QString HelpText(const QString& programFolder);
