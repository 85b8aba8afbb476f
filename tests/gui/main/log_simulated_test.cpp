// Logging end to end: live readings from the simulated board, one line per second.
#include "board_fixture.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "window_driver.h"

#include <QAction>
#include <QFile>
#include <QTime>
#include <QTimer>

namespace {

using namespace window;

class LogWithBoard : public BoardFixture {};

TEST_F(LogWithBoard, WritesOneLinePerSecondFromLiveReadings) {
    constexpr int reading = 480; // between the board's setpoints 455 and 511: relay on
    host->WithBoard([](sim::Board& b) { b.SetReading(reading); });
    // The expected text comes from the program's own conversion of the same reading, so this test
    // checks the way into the log and not the thermistor arithmetic.
    const QString temperature = FormatOneDecimal(*Thermistor().AdcToTemperature(reading));
    const QString logFile = folder.File("live.log");
    LogSetup->Filename->setText(logFile);
    LogSetup->ModalAnswer = [](TLogSetup& dialog) {
        dialog.Interval->setText("1");
        dialog.cbSetpoints->setChecked(true);
    };
    Click("LogSetup1");
    EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), 1000);
    ASSERT_TRUE(ConnectToBoard());
    Click("EnableLogging");

    auto lines = [&] {
        // The file is opened afresh on each poll, and one that can't be opened yet counts as
        // having no lines.
        QFile f(logFile);
        if (!f.open(QIODevice::ReadOnly))
            return QList<QByteArray>{};
        QList<QByteArray> all = f.readAll().split('\n');
        // Each line ends in a newline, so the split leaves an empty last piece that would be
        // counted as a line.
        all.removeAll(QByteArray());
        return all;
    };
    // Four lines leave at least three to compare once the first is skipped, and so two steps
    // between times.
    ASSERT_TRUE(WaitFor([&] { return lines().size() >= 4; }, 8000)) << lines().size();
    const QList<QByteArray> written = lines();
    const QByteArray expected =
        QStringLiteral(";%1;deg C;20.0;25.0;Range (ON);Relay ON\r").arg(temperature).toLatin1();
    QTime previous;
    // The first line may come before the first status reply; the later ones are live.
    for (qsizetype i = 1; i < written.size(); ++i) {
        const QByteArray& line = written[i];
        // Finds the second semicolon: in "date;12:00:05;23.5;deg C" the rest starts at ";23.5",
        // which is why the expected text opens with a semicolon.
        const qsizetype afterTime = line.indexOf(';', line.indexOf(';') + 1);
        EXPECT_EQ(line.mid(afterTime), expected) << line.toStdString();
        const QTime at = QTime::fromString(QString::fromLatin1(line.mid(line.indexOf(';') + 1, 8)),
                                           QStringLiteral("HH:mm:ss"));
        ASSERT_TRUE(at.isValid()) << line.toStdString();
        if (previous.isValid()) {
            // Stamps drop the fraction, so ticks at 5.99 s and 7.01 s read 5 and 7, a step of 2.
            const int step = previous.secsTo(at);
            EXPECT_TRUE(step >= 0 && step <= 2) << line.toStdString();
        }
        previous = at;
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

} // namespace
