#include "core/log/log_writer.h"
#include "core/platform/timers.h"
#include "core/view/board_view.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int LogPanel = 2;
} // namespace

void TForm1::EnableLoggingClick() {
    // The menu item is checkable, so its trigger has already inverted the check mark. A failure
    // said in the panel is said again at the next failing tick, over the menu's new text.
    log = LogWriter();
    Status->Panel(LogPanel)->setToolTip(QString());
    Status->SetPanelText(LogPanel, EnableLogging->isChecked() ? QStringLiteral("Logging ENABLED")
                                                              : QString());
}

void TForm1::LogSetup1Click() {
    const QString fileName = LogSetup->FilenameText();
    const qsizetype cut = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    LogSetup->SaveDialog.InitialDir = fileName.left(cut);
    LogSetup->SaveDialog.FileName = fileName.mid(cut);
    LogSetup->ShowModal();
    SetTimerInterval(LogTimer, LogIntervalMilliseconds(LogSetup->IntervalText()));
}

void TForm1::LogTimerTimer() {
    if (!EnableLogging->isChecked())
        return;
    log.SetFileName(LogSetup->FilenameText());
    const QString fileName = log.FileName();
    const bool failingBefore = log.Failing();
    const LogWriter::Outcome outcome = log.Append(LogLineOf(
        *View, QDateTime::currentDateTime(), LogSetup->IncludesSetpoints(), LogValues::AsShown));
    if (outcome.written) {
        if (failingBefore) {
            Status->Panel(LogPanel)->setToolTip(QString());
            Status->SetPanelText(LogPanel, logPanelBeforeFailure);
        }
        return;
    }
    // The tick comes again, so no box: the panel says what is wrong until a write succeeds.
    if (!failingBefore)
        logPanelBeforeFailure = Status->PanelText(LogPanel);
    const QString message = QStringLiteral("Log write failed: ") +
                            (fileName.isEmpty() ? outcome.reason
                                                : QDir::toNativeSeparators(fileName) +
                                                      QStringLiteral(": ") + outcome.reason);
    Status->SetPanelText(LogPanel, message, message);
}
