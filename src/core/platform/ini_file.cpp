/*
 * Reads an INI file into a list of lines, answers lookups from that list and writes it back on
 * request. Each line keeps its raw bytes and its own line end, so lines that are not changed come
 * back byte for byte, comments included. Nothing is indexed: every lookup scans the lines again
 * for the section and then the key. The write methods change only the list and set dirty;
 * UpdateFile puts the result on disk.
 */
#include "core/platform/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <limits>

namespace {
constexpr int MaxValueLength = 2047;

// Removes one pair of equal quotes. A lone quote or a mixed pair such as "a' stays in the value.
QString Unquote(QString value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}
} // namespace

IniFile::IniFile(const QString& name) : fileName(name) {
    QFile f(fileName);
    // A file that cannot be opened leaves the list empty, so reads give their defaults.
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype lf = all.indexOf('\n', start);
        Line line;
        // The last line may lack a line end; its end then stays empty, which the write methods
        // look for.
        if (lf < 0) {
            line.raw = all.mid(start);
            start = all.size();
        } else {
            line.raw = all.mid(start, lf - start);
            line.end = "\n";
            if (line.raw.endsWith('\r')) {
                line.raw.chop(1);
                line.end = "\r\n";
            }
            start = lf + 1;
        }
        lines.append(line);
    }
    // Lines added later follow the style of the file's first line.
    if (!lines.isEmpty() && lines.first().end == "\r\n")
        newline = "\r\n";
}

// Text after the first closing bracket is ignored: "[Main] x" is the section Main. *name is set
// only on success.
bool IniFile::IsSectionHeader(const QByteArray& raw, QString* name) {
    const QByteArray t = raw.trimmed();
    if (t.size() < 2 || t.front() != '[')
        return false;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    *name = QString::fromUtf8(t.mid(1, close - 1)).trimmed();
    return true;
}

// Splits at the first equals sign, so "a = b=c" gives the key a and the value "b=c". A line that
// starts with the sign has no key and is refused.
bool IniFile::IsKeyLine(const QByteArray& raw, QString* key, QString* value) {
    const QByteArray t = raw.trimmed();
    if (t.isEmpty() || t.front() == ';' || t.front() == '[')
        return false;
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0)
        return false;
    *key = QString::fromUtf8(t.left(eq)).trimmed();
    *value = QString::fromUtf8(t.mid(eq + 1)).trimmed();
    return !key->isEmpty();
}

// The first section of that name wins, without regard to case.
int IniFile::FindSection(const QString& section) const {
    for (int i = 0; i < lines.size(); ++i) {
        QString name;
        if (IsSectionHeader(lines[i].raw, &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int IniFile::FindKey(int sectionLine, const QString& key) const {
    for (int i = sectionLine + 1; i < lines.size(); ++i) {
        QString name, value;
        // Stops at the next header, so keys of a second section with the same name are not found.
        if (IsSectionHeader(lines[i].raw, &name))
            return -1;
        if (IsKeyLine(lines[i].raw, &name, &value) && name.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const int s = FindSection(section);
    if (s < 0)
        return def;
    const int k = FindKey(s, key);
    if (k < 0)
        return def;
    QString name, value;
    IsKeyLine(lines[k].raw, &name, &value);
    // Cut after unquoting, so the enclosing quotes do not count towards the limit.
    return Unquote(value).left(MaxValueLength);
}

// Takes an optional sign, then decimal digits or 0x with hex digits: "-0x10" gives -16. On failure
// *value is left untouched.
bool IniFile::ParseInteger(const QString& text, int* value) {
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        negative = t.front() == '-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith("0x", Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    // Refuses a sign or a 0x prefix with nothing after it.
    if (t.isEmpty())
        return false;
    for (QChar c : t) {
        // isDigit also accepts the digits of other scripts, hence the ASCII limit. A second sign
        // fails here too.
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return false;
    }
    bool ok = false;
    const qlonglong magnitude = t.toLongLong(&ok, base);
    if (!ok)
        return false;
    const qlonglong v = negative ? -magnitude : magnitude;
    // Compared after the sign is applied, in 64 bits, so that -2147483648 is still accepted.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    *value = int(v);
    return true;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = 0;
    // An absent key and a text that is no integer both give def.
    return ParseInteger(ReadString(section, key, QString()), &v) ? v : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any number but 0 counts as true; a word such as "yes" is no integer and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QByteArray text = key.toUtf8() + "=" + value.toUtf8();
    dirty = true;
    int s = FindSection(section);
    if (s < 0) {
        // Without this the new header would be glued to the end of the last line.
        if (!lines.isEmpty() && lines.last().end.isEmpty())
            lines.last().end = newline;
        lines.append({"[" + section.toUtf8() + "]", newline});
        lines.append({text, newline});
        return;
    }
    const int k = FindKey(s, key);
    if (k >= 0) {
        // Only the text is replaced, so the line keeps its own line end.
        lines[k].raw = text;
        return;
    }
    // After the section's last key, not after trailing blank lines or comments before the next.
    int insertAt = s + 1;
    // With [A], x=1, a blank line and [B], insertAt goes from 1 to 2, and the new key lands before
    // the blank line.
    for (int i = s + 1; i < lines.size(); ++i) {
        QString name, v;
        if (IsSectionHeader(lines[i].raw, &name))
            break;
        if (IsKeyLine(lines[i].raw, &name, &v))
            insertAt = i + 1;
    }
    if (insertAt == lines.size() && !lines.isEmpty() && lines.last().end.isEmpty())
        lines.last().end = newline;
    lines.insert(insertAt, {text, newline});
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::UpdateFile() {
    error.clear();
    if (!dirty)
        return true;
    QByteArray all;
    for (const Line& line : lines)
        all += line.raw + line.end;
    // QSaveFile writes to a temporary file that replaces the old one on commit, so a failure
    // leaves the old file as it was.
    QSaveFile f(fileName);
    // commit() does not report a short write of the buffered rest (a full disk): flush first.
    if (!f.open(QIODevice::WriteOnly) || f.write(all) != all.size() || !f.flush() || !f.commit()) {
        error = f.errorString();
        // dirty stays set, so a later call tries the write again.
        return false;
    }
    dirty = false;
    return true;
}
