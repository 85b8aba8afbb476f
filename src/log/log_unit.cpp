/*
 * Builds the logging setup dialog, wraps the choice of a save path and turns the interval text
 * into a timer period.
 */
#include "log/log_unit.h"

#include "platform/number_format.h"

#include <QFileDialog>
#include <algorithm>

TLogSetup* LogSetup = nullptr;

bool SaveFileDialog::Execute(QWidget* parent) {
    // Folder and name are joined as they are, so a folder in InitialDir has to end with a
    // separator. An existing file is accepted without a question.
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), InitialDir + FileName,
                                                        QString(), nullptr,
                                                        QFileDialog::DontConfirmOverwrite);
    // An empty result means the user cancelled; FileName keeps its value.
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

TLogSetup::TLogSetup(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogSetup"));
    setWindowTitle(QStringLiteral("Logging Setup"));
    Filename = new QLineEdit(this);
    Filename->setObjectName(QStringLiteral("Filename"));
    Filename->setReadOnly(true);
    Interval = new EditBox(this);
    Interval->setObjectName(QStringLiteral("Interval"));
    Interval->setText(QStringLiteral("5"));
    cbSetpoints = new QCheckBox(QStringLiteral("Include Mode, Setpoints and Relay Status"), this);
    cbSetpoints->setObjectName(QStringLiteral("cbSetpoints"));
    resize(309, 158);
}

int LogIntervalMilliseconds(const QString& intervalText) {
    const std::optional<int> seconds = ParseWholeNumber(intervalText);
    if (!seconds)
        return 5000;
    // Clamping before multiplying keeps the product within int: 0 gives 1000, and 20000 gives
    // 10000000.
    return std::clamp(*seconds, 1, 10000) * 1000;
}
