#include "core/log/log_line.h"
#include "core/platform/locale_format.h"
#include "core/platform/timers.h"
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

// Appends bytes to the file, creating it when missing; the file is closed again either way.
bool AppendToFile(const QString& fileName, const QByteArray& bytes, QString* reason) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *reason = file.errorString();
        return false;
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written)
        *reason = file.errorString();
    file.close();
    return written;
}
} // namespace

void TForm1::EnableLoggingClick() {
    // The menu item is checkable, so its trigger has already inverted the check mark.
    logWriteFailing = false;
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
    const QString fileName = LogSetup->FilenameText();
    const QDateTime now = QDateTime::currentDateTime();
    const int mode = Mode->ItemIndex();
    // Tag -1: the relay state is not known while the port is away.
    const std::optional<bool> relay =
        Tag(Relay) < 0 ? std::nullopt : std::optional<bool>(Tag(Relay) == 1);
    const QString line =
        FormatLogLine(ShortDateText(now.date()), LongTimeText(now.time()), TempLabel->text(),
                      LogSetup->IncludesSetpoints(), eb1->text(), eb2->text(),
                      mode >= 0 ? Mode->ItemText(mode) : QString(), relay);

    QString reason;
    const bool failingBefore = logWriteFailing;
    if (AppendToFile(fileName, LogLineBytes(line), &reason)) {
        if (failingBefore) {
            logWriteFailing = false;
            Status->Panel(LogPanel)->setToolTip(QString());
            Status->SetPanelText(LogPanel, logPanelBeforeFailure);
        }
        return;
    }
    // The tick comes again, so no box: the panel says what is wrong until a write succeeds.
    if (!failingBefore) {
        logWriteFailing = true;
        logPanelBeforeFailure = Status->PanelText(LogPanel);
    }
    const QString message =
        QStringLiteral("Log write failed: ") +
        (fileName.isEmpty() ? reason
                            : QDir::toNativeSeparators(fileName) + QStringLiteral(": ") + reason);
    Status->SetPanelText(LogPanel, message, message);
}
