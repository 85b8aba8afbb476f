#pragma once

#include "core/platform/line_end.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The configuration file's INI rules: sections and keys matched without regard to case,
// integers in decimal or 0x hexadecimal, booleans as integers, a key written in place with
// every other line untouched. Reads see the file as loaded plus the writes made since;
// UpdateFile() stores everything at once, atomically (write beside, then rename).
class IniFile {
public:
    explicit IniFile(const QString& fileName);

    QString FileName() const { return fileName; }

    // The value, up to 2047 characters; the default when the file, section or key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x"/"0X"; the default when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Read as an integer: any value but 0 is true; the default when missing or not a number.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // Stores the file when something was written. False, with ErrorString(), when it fails;
    // the file on disk is then left as it was.
    bool UpdateFile();
    QString ErrorString() const { return error; }

    // The integer syntax of the file (decimal, or 0x/0X hexadecimal); false when no number.
    static bool ParseInteger(const QString& text, int* value);

private:
    struct Line {
        QByteArray raw; // the line as read, without its line end
        QByteArray end; // its line end ("\r\n", "\n" or empty for a last line)
    };
    int FindSection(const QString& section) const;
    int FindKey(int sectionLine, const QString& key) const;
    static bool IsSectionHeader(const QByteArray& raw, QString* name);
    static bool IsKeyLine(const QByteArray& raw, QString* key, QString* value);

    QString fileName;
    QList<Line> lines;
    QByteArray newline = SystemLineEnd;
    bool dirty = false;
    QString error;
};
