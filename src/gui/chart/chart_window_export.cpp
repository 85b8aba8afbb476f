/*
 * Writes what the window shows to a file: a PNG of the plot panel, one CSV row of statistics for
 * the visible span, or a CSV row for each reading. Picture and statistics depend on the last
 * redraw, so a pending one runs first. Readings come from the history, or from the log file again
 * where the history holds summed-up buckets. Both CSV exports go through a QSaveFile, so an
 * existing target is replaced only by a successful commit and an early return leaves it untouched.
 */
#include "gui/chart/chart_window.h"

#include "core/platform/number_format.h"
#include "gui/chart/chart_series.h"

#include <QApplication>
#include <QLayout>
#include <QSaveFile>
#include <QScopeGuard>

// The chart as a picture, its readings and the statistics of what is in view as CSV.

bool ChartWindow::ExportPng(const QString& path) {
    // The layouts of the window, the chart and the legend settle before the picture is taken.
    if (redrawPending)
        RedrawNow();
    // Null means all receivers: layout requests still queued are delivered now, because the grab
    // happens before the event loop runs again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout())
        layout()->activate();
    // Band labels are anchored to a time and a temperature, so their pixel positions must follow
    // any change the layout just made to the plot.
    PlaceBandLabels();
    return plotPanel->grab().save(path, "PNG");
}

bool ChartWindow::ExportStatistics(const QString& path, QString* error) {
    if (redrawPending)
        RedrawNow();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Fields are joined by commas without quoting, so a number must not bring a decimal comma of
    // its own.
    auto number = [this](double celsius) {
        return QString::fromStdString(OneDecimalAscii(InUnit(celsius, fahrenheit)));
    };
    // Qt::ISODate prints an offset such as +02:00 only for a time that carries one. It is looked
    // up for that very moment, so both sides of a clock change come out right.
    auto time = [](int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms)
            .toOffsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc())
            .toString(Qt::ISODate);
    };
    const bool any = stats.readings > 0;
    // The order must match the header below. A figure without data becomes an empty field, not a
    // 0, which keeps the row at twelve columns.
    QStringList row = {
        time(shown.fromMs),
        time(shown.toMs),
        QString::number(stats.readings),
        any ? number(stats.low) : QString(),
        any ? number(stats.high) : QString(),
        any ? number(stats.mean) : QString(),
        fahrenheit ? QStringLiteral("F") : QStringLiteral("C"),
        QString::number(double(stats.relayOnMs) / 1000, 'f', 0),
        stats.relayKnownMs ? QString::number(stats.Duty() * 100, 'f', 1) : QString(),
        QString::number(stats.cycles),
        QString::number(stats.gaps),
        QString::number(double(stats.gapMs) / 1000, 'f', 0),
    };
    const QByteArray text =
        "from,to,readings,minimum,maximum,mean,unit,relay_on_s,duty_cycle_percent,relay_cycles,"
        "gaps,gap_s\n" +
        row.join(QLatin1Char(',')).toUtf8() + '\n';
    file.write(text);
    // commit() also fails after an earlier write error, so the result of write() needs no check.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool ChartWindow::ExportCsv(const QString& path, QString* error) {
    const ReadingHistory& history = ShownHistory();
    // A week of readings takes a few seconds to write.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QString port = showingLog ? QString() : live->PortName();
    QByteArray block = CsvHeader().toUtf8() + '\n';
    auto rows = [&](const ReadingHistory& from) {
        for (size_t i = 0; i < from.Size(); ++i) {
            block += from.CsvRow(live->Model(), i, port, fahrenheit).toUtf8() + '\n';
            // Rows go out once more than 1 MiB has gathered, and the final write takes the rest.
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
    };
    if (showingLog && log && !log->Buckets().empty()) {
        // The history summed the older lines up: the file is read again, a few pieces at a time.
        ReadingHistory piece;
        piece.SetFineLimit(size_t(1) << 24);
        piece.SetMaxJoinMs(log->MaxJoinMs());
        constexpr size_t PiecesAtOnce = 16;
        // With 40 pieces the rounds are 0 to 16, 16 to 32 and 32 to 40.
        for (size_t first = 0; first < shownLoad.index.size(); first += PiecesAtOnce) {
            const size_t end = std::min(shownLoad.index.size(), first + PiecesAtOnce);
            if (!LoadLogPieces(logPath, shownLoad, first, end, piece)) {
                if (error)
                    *error = QStringLiteral("the log can no longer be read");
                return false;
            }
            rows(piece);
        }
    } else {
        rows(history);
    }
    file.write(block);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
