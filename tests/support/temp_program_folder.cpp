/*
 * Points ZAVO_HOME and XDG_RUNTIME_DIR at two temporary folders while the object lives, then
 * restores them. It must exist before the code under test reads these variables.
 */
#include "temp_program_folder.h"

#include <QFile>
#include <stdexcept>

// qgetenv returns an empty value for an unset variable too, so the flags record which of the two
// it was.
TempProgramFolder::TempProgramFolder()
    : previous(qgetenv("ZAVO_HOME")), hadPrevious(qEnvironmentVariableIsSet("ZAVO_HOME")),
      previousRuntime(qgetenv("XDG_RUNTIME_DIR")),
      hadPreviousRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    // Checked before the environment is touched, because no destructor runs to restore it after a
    // throwing constructor.
    if (!dir.isValid() || !runtime.isValid())
        throw std::runtime_error("cannot create a temporary program folder");
    qputenv("ZAVO_HOME", dir.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
}

TempProgramFolder::~TempProgramFolder() {
    if (hadPrevious)
        qputenv("ZAVO_HOME", previous);
    else
        qunsetenv("ZAVO_HOME");
    if (hadPreviousRuntime)
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

QString TempProgramFolder::Path() const {
    return dir.path() + "/";
}

void TempProgramFolder::Write(const QString& name, const QByteArray& bytes) const {
    QFile f(File(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray TempProgramFolder::Read(const QString& name) const {
    QFile f(File(name));
    // A file that cannot be opened reads as empty.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool TempProgramFolder::Exists(const QString& name) const {
    return QFile::exists(File(name));
}
