#pragma once

#include "core/service/board_result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One option on the command line: "--name" alone, or "--name VALUE" / "--name=VALUE" when it
// has a value name.
struct OptionSpec {
    QString name;
    QString valueName;
    bool TakesValue() const { return !valueName.isEmpty(); }
};

// The command line split into positional arguments and options. Options may stand anywhere;
// an option's value is the next argument whatever it looks like (so "--t1 -5" works), and an
// argument that reads as a negative number is positional (so "convert X -2000" works). "--"
// ends the options: every argument after it is positional.
class Arguments {
public:
    // False with a reason for an unknown option or a value missing.
    bool Parse(const QStringList& arguments, const QList<OptionSpec>& specs, QString* error);

    const QStringList& Positional() const { return positional; }
    bool IsSet(const QString& name) const { return set.contains(name); }
    // The value given (the last one when given twice); empty when not set.
    QString Value(const QString& name) const { return values.value(name); }
    // The options given, in order of first appearance.
    const QStringList& Given() const { return given; }

private:
    QStringList positional;
    QSet<QString> set;
    QHash<QString, QString> values;
    QStringList given;
};

// The usage text printed by --help.
QString UsageText();
// Reports a usage problem on standard error with a pointer to --help; returns ExitUsage.
int UsageError(const QString& problem);
// "zavo-cli: " + text on standard error.
void PrintError(const QString& text);
// Text on standard output, written out at once. A failure is kept (StandardOutputError).
void PrintOut(const QString& text);
