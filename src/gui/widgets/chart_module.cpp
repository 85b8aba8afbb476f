#include "gui/widgets/chart_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace {
QString& ChosenFile() {
    static QString file;
    return file;
}

ChartModule*& Loaded() {
    static ChartModule* module = nullptr;
    return module;
}

const QString ModuleName = QStringLiteral(ZAVO_CHART_MODULE_NAME);
} // namespace

void SetChartModuleFile(const QString& path) {
    ChosenFile() = path;
    // Looked up again; a module loaded before stays loaded for the windows it made.
    Loaded() = nullptr;
}

QString ChartModuleFile() {
    if (!ChosenFile().isEmpty())
        return ChosenFile();
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(ModuleName);
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(
        programDir.filePath(QStringLiteral(ZAVO_CHART_MODULE_DIR "/") + ModuleName));
}

ChartModule* LoadChartModule(QString* error) {
    if (Loaded())
        return Loaded();
    const QString file = ChartModuleFile();
    // Kept loaded for the rest of the run: its windows and their code live as long.
    auto* loader = new QPluginLoader(file, QCoreApplication::instance());
    QObject* instance = loader->instance();
    auto* module = qobject_cast<ChartModule*>(instance);
    if (!module) {
        if (error)
            *error = QDir::toNativeSeparators(file) + QStringLiteral(": ") +
                     (instance ? QStringLiteral("not the chart module") : loader->errorString());
        delete loader;
        return nullptr;
    }
    Loaded() = module;
    return module;
}
