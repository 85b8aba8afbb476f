#include "gui/chart/chart_window.h"

#include "gui/widgets/message_box.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <limits>

// Loading a log file on a worker thread behind a progress bar, and showing it.

ChartWindow* ShowLogViewer(const QString& path) {
    // The window deletes itself when closed, so the returned pointer is good only until then.
    auto* window = new ChartWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->SetViewerOnly(true);
    window->show();
    window->OpenLog(path);
    return window;
}

void ChartWindow::SetViewerOnly(bool on) {
    // The flag also makes FinishLoad take the temperature unit from the log.
    viewerOnly = on;
    UpdateControls();
}

void ChartWindow::OpenLogClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Log"), logPath.isEmpty() ? QString() : QFileInfo(logPath).path(),
        QStringLiteral("Log files (*.log *.txt);;All files (*)"));
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty())
        OpenLog(path);
}

void ChartWindow::OpenLog(const QString& path) {
    if (loader)
        return; // one load at a time; the progress dialog offers cancelling the running one
    auto history = std::make_shared<ReadingHistory>();
    history->SetFineLimit(logFineLimit);
    history->SetBucketLimit(logBucketLimit);
    auto result = std::make_shared<LogLoadResult>();
    loadControl = std::make_shared<LogLoadControl>();
    const QLocale locale;
    std::shared_ptr<LogLoadControl> control = loadControl;
    ChartWindow* window = this;
    loader = QThread::create([window, path, history, result, control, locale] {
        // The whole span at a glance first, drawn while the file is read in full.
        auto glance = std::make_shared<ReadingHistory>();
        if (LoadLogPreview(path, *glance, 512, locale) > 0 && !control->cancel)
            QMetaObject::invokeMethod(
                window,
                [window, control, glance] {
                    if (window->loadControl == control && window->isVisible()) {
                        window->preview = glance;
                        window->RedrawNow();
                    }
                },
                Qt::QueuedConnection);
        *result = LoadLogFile(path, *history, control.get(), locale);
    });
    viewBeforeLoad = shown;
    connect(loader, &QThread::finished, this, [this, path, history, result] {
        loader->deleteLater();
        loader = nullptr;
        progressTimer->stop();
        if (progress) {
            // Gone before any message about the load, not left behind it at 0 %.
            progress->hide();
            progress->deleteLater();
            progress = nullptr;
        }
        const bool previewed = preview != nullptr;
        preview.reset();
        UpdateControls();
        FinishLoad(path, history, *result);
        if (previewed && log != history) {
            shown = viewBeforeLoad; // as it was before the glance
            ScheduleRedraw();
        }
    });

    progress = new QProgressDialog(QStringLiteral("Reading ") + QFileInfo(path).fileName() +
                                       QStringLiteral("..."),
                                   QStringLiteral("Cancel"), 0, 1000, this);
    progress->setWindowTitle(QStringLiteral("Open Log"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(400);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    connect(progress, &QProgressDialog::canceled, this, [control] { control->cancel = true; });
    progress->setValue(0);
    progressTimer->start();
    UpdateControls();
    loader->start();
}

void ChartWindow::FinishLoad(const QString& path, std::shared_ptr<ReadingHistory> history,
                             const LogLoadResult& result) {
    lastLoad = result;
    const QString name = QDir::toNativeSeparators(path);
    if (!result.error.isEmpty() && result.readings == 0) {
        ShowErrorBox(QStringLiteral("Cannot read ") + name + QStringLiteral(": ") + result.error);
    } else if (result.cancelled) {
        // Shown beside the reading count until the next load.
    } else if (result.readings == 0) {
        ShowErrorBox(
            result.lines == 0
                ? name + QStringLiteral(" holds no log lines.")
                : name + QStringLiteral(" holds no line that can be read as a log line (") +
                      QLocale().toString(result.skipped) + QStringLiteral(" lines skipped)."));
    } else {
        log = std::move(history);
        shownLoad = result;
        detail.reset();
        statsKey = {}; // a new history may take the old one's place in memory
        logPath = path;
        showingLog = true;
        if (viewerOnly)
            SetFahrenheit(result.MostlyFahrenheit());
        span = Span::All;
        fitFirst = false;
        temperatureRange.reset();
        following = true;
        setWindowTitle(QStringLiteral("Chart - ") + QFileInfo(path).fileName());
        logFollower->start();
        ScheduleRedraw();
    }
    UpdateControls();
    Q_EMIT LogLoaded(path);
}

void ChartWindow::SetLogHistoryLimits(size_t fineEntries, size_t buckets) {
    logFineLimit = fineEntries;
    logBucketLimit = buckets;
}

void ChartWindow::SetLogFollowInterval(int ms) {
    logFollower->setInterval(ms);
}

void ChartWindow::FollowLog() {
    if (!showingLog || !log || loader)
        return;
    const int64_t size = QFileInfo(logPath).size();
    if (size == shownLoad.end.offset)
        return;
    // More than a few minutes of lines at once (the file was replaced, or much was added while
    // the machine slept): read again behind the progress bar.
    constexpr int64_t MostReadInPlace = 16 << 20;
    if (size - shownLoad.end.offset > MostReadInPlace ||
        ReadLogLinesAdded(logPath, *log, shownLoad) < 0) {
        // Once: a file that is gone or cannot be read is reported, and no longer looked at.
        logFollower->stop();
        OpenLog(logPath);
        return;
    }
    // Lines read again up to the end lack the new ones: read again when needed.
    if (detail && detailSpan.toMs == std::numeric_limits<int64_t>::max())
        detail.reset();
    UpdateControls();
    ScheduleRedraw();
}

void ChartWindow::ShowSession() {
    logFollower->stop();
    showingLog = false;
    setWindowTitle(QStringLiteral("Chart"));
    following = true;
    UpdateControls();
    ScheduleRedraw();
}
