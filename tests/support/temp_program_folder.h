#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh, empty program folder for one test: ZAVO_HOME points at it while the object lives.
// XDG_RUNTIME_DIR points at a private folder of the test's too, so that a monitor's socket is
// never met by a test running beside it (pseudo-terminal names are reused).
class TempProgramFolder {
public:
    TempProgramFolder();
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    // The folder with a trailing separator, as ProgramFolder() returns it.
    QString Path() const;
    QString File(const QString& name) const { return Path() + name; }

    void Write(const QString& name, const QByteArray& bytes) const;
    QByteArray Read(const QString& name) const;
    bool Exists(const QString& name) const;

private:
    QTemporaryDir dir;
    QTemporaryDir runtime;
    QByteArray previous;
    bool hadPrevious;
    QByteArray previousRuntime;
    bool hadPreviousRuntime;
};
