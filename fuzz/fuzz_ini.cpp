// The INI reader and writer: read any file, write one key, read back. The key must read as
// written and every other line must be unchanged.
#include "core/platform/ini_file.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {
QList<QByteArray> Lines(const QByteArray& all) {
    // A stray CR at the end of the last line may become part of the line end that a write
    // adds after it; the reader trims it either way.
    QList<QByteArray> lines = all.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        while (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// True when `after` is `before` with at most one line replaced and up to two added.
bool OnlyOneKeyChanged(const QList<QByteArray>& before, const QList<QByteArray>& after) {
    if (after.size() < before.size() || after.size() > before.size() + 2)
        return false;
    qsizetype i = 0, j = 0, skips = 0;
    while (i < before.size() && j < after.size()) {
        if (before[i] == after[j]) {
            ++i;
            ++j;
        } else if (after.size() > before.size()) {
            ++j;
            if (++skips > 2)
                return false;
        } else {
            ++i;
            ++j;
            if (++skips > 1)
                return false;
        }
    }
    return i == before.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString name =
        QStringLiteral("/tmp/zavo-fuzz-ini-%1.ini").arg(QString::number(getpid()));
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(content);
    }
    IniFile ini(name);
    (void)ini.ReadString(QStringLiteral("ZAVO"), QStringLiteral("Title"), QStringLiteral("x"));
    (void)ini.ReadInteger(QStringLiteral("Logging"), QStringLiteral("Interval"), 5);
    (void)ini.ReadBool(QStringLiteral("ZAVO"), QStringLiteral("AppendInfo"), true);
    ini.WriteString(QStringLiteral("Logging"), QStringLiteral("Interval"), QStringLiteral("42"));
    if (!ini.UpdateFile())
        std::abort();

    const IniFile back(name);
    if (back.ReadInteger(QStringLiteral("Logging"), QStringLiteral("Interval"), -1) != 42)
        std::abort();
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray written = f.readAll();
    f.close();
    QFile::remove(name);
    if (!OnlyOneKeyChanged(Lines(content), Lines(written)))
        std::abort();
    return 0;
}
