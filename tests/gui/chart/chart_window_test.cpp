/*
 * Drives a chart window with log files, live readings and synthetic mouse, wheel and button
 * events, and compares what it draws, counts and exports with data built in the tests. The fixture
 * gives each test a fresh window, a live history, a temporary folder and a recorder of message
 * boxes. Loading a log needs the event loop, so a test calls OpenLog and then waits for LogLoaded
 * before it looks at the outcome. Before the series are read, a test either calls RedrawNow or
 * waits for the window to redraw by itself.
 */
#include "core/link/readings.h"
#include "core/platform/number_format.h"
#include "gui/chart/chart_window.h"
#include "gui/widgets/message_box.h"
#include "log_text_support.h"
#include "thermistor_test_support.h"

#include <QAreaSeries>
#include <QChart>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScatterSeries>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

class ChartWindowTest : public testing::Test {
protected:
    // If the thermistor table cannot be loaded, ASSERT_TRUE returns here with `window` still null.
    // Googletest then skips the test body but still calls TearDown, where resetting a null pointer
    // does nothing.
    void SetUp() override {
        ASSERT_TRUE(LoadDefaultTable(model, folder));
        window = std::make_unique<ChartWindow>(nullptr, &live);
        // A fixed size keeps the plot's width steady. The number of points drawn is checked
        // against that width, and the drag test moves the mouse by a number of pixels.
        window->resize(900, 560);
    }
    // Destroys the window while the live history it was given a pointer to still exists.
    void TearDown() override { window.reset(); }

    // Opens the log and waits until its load has ended.
    bool Open(const QString& path) {
        bool ended = false;
        // Disconnected before `ended` goes: a log followed as it grows reports later loads too.
        const QMetaObject::Connection connection =
            QObject::connect(window.get(), &ChartWindow::LogLoaded, [&ended] { ended = true; });
        window->OpenLog(path);
        // The wait runs the event loop for up to 20 s. True means only that LogLoaded came, which
        // also happens for a file that cannot be read, so callers check LastLoad, ShowingLog or
        // the recorded boxes for the outcome.
        const bool loaded = QTest::qWaitFor([&ended] { return ended; }, 20000);
        QObject::disconnect(connection);
        return loaded;
    }

    // Joins the points of the temperature series in their order. A curve broken at a gap comes
    // back as one list, so the break can be seen only in the number of series.
    static QList<QPointF> Curve(const ChartWindow& w) {
        QList<QPointF> points;
        for (QLineSeries* s : w.TemperatureSeries())
            points += s->points();
        return points;
    }

    // The order of these members matters: `live` is built from `model`, and the window is given
    // the address of `live`. Members are destroyed in reverse, so the window would go first even
    // without TearDown.
    TempProgramFolder folder;
    MessageBoxRecorder boxes;
    ThermistorModel model;
    LiveHistory live{model};
    std::unique_ptr<ChartWindow> window;
};

// Two hours of a heating run logged every 10 s: Range (ON) with the relay switching, a
// timeout in the middle, one broken line.
QByteArray RecordedRun(const QDateTime& start) {
    QByteArray log;
    // Each step adds one reading line, the last at start + 7190 s. Step 100 adds a broken line
    // too, which makes 721 lines of which 720 can be read.
    for (int i = 0; i < 720; ++i) {
        const QDateTime t = start.addSecs(i * 10);
        // The timeout stands in for reading 360, one hour in (360 * 10 s). Its line is valid but
        // holds no temperature, hence 720 lines read and only 719 temperatures in the statistics.
        if (i == 360) {
            log += LogBytes(t, "Timeout", true, "20.0", "25.0", "Range (ON)", false);
            continue;
        }
        if (i == 100)
            log += "25/03/2009;14:0\r\n";
        // Swings between 18 and 28 °C with a hump about every 188 steps (pi * 60), so the relay
        // switches several times. At i = 0 the value is 18.0 and the relay is off; at i = 30 it is
        // 18 + 10 * sin(0.5), about 22.8, and the relay is on.
        const double celsius = 18 + 10 * std::abs(std::sin(i / 60.0));
        const bool on = celsius >= 20 && celsius <= 25;
        log += LogBytes(t, FormatOneDecimal(celsius) + DegreeC, true, "20.0", "25.0", "Range (ON)",
                        on);
    }
    return log;
}

TEST_F(ChartWindowTest, RecordedLogRendersToAnImageOfTheViewsSize) {
    const QDateTime start(QDate(2009, 3, 25), QTime(12, 0, 0));
    folder.Write(QStringLiteral("run.log"), RecordedRun(start));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(Open(folder.File(QStringLiteral("run.log"))));
    ASSERT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
    EXPECT_TRUE(window->ShowingLog());
    // The timeout line counts as a reading here; only the broken line is skipped.
    EXPECT_EQ(window->LastLoad().readings, 720);
    EXPECT_EQ(window->LastLoad().skipped, 1);
    EXPECT_TRUE(window->StatusLabel()->text().contains(QStringLiteral("1 skipped (line 101)")))
        << window->StatusLabel()->text().toStdString();
    window->RedrawNow();

    // The whole log, broken at the timeout; the setpoints and the relay periods drawn.
    EXPECT_EQ(window->CurrentSpan(), ChartWindow::Span::All);
    // One series on each side of the timeout.
    EXPECT_EQ(window->TemperatureSeries().size(), 2);
    const QList<QPointF> curve = Curve(*window);
    EXPECT_GT(curve.size(), 100);
    // The curve is thinned to the plot's width: about two points for each pixel column, with 4 to
    // spare. A plot 800 pixels wide may hold up to 1604 points.
    EXPECT_LE(curve.size(), 2 * int(window->Chart()->plotArea().width()) + 4);
    EXPECT_EQ(window->Setpoint1Series()->points().front().y(), 20.0);
    EXPECT_EQ(window->Setpoint2Series()->points().front().y(), 25.0);
    EXPECT_GT(window->RelaySeries()->upperSeries()->count(), 0);
    EXPECT_GT(window->GapSeries()->upperSeries()->count(), 0);

    const QString png = folder.File(QStringLiteral("run.png"));
    ASSERT_TRUE(window->ExportPng(png));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // The picture is measured in device pixels: with a ratio of 2, a panel of 900 by 500 gives
    // 1800 by 1000.
    EXPECT_EQ(image.size(), window->PlotPanel()->size() * window->PlotPanel()->devicePixelRatio());
    // The relay strip is there in the mode pictures' red.
    int red = 0;
    // Samples a quarter of the pixels. Red has to exceed 180 and lead both green and blue by more
    // than 80, so white and greys, whose three parts are equal, do not count.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.red() - c.green() > 80 && c.red() - c.blue() > 80;
        }
    EXPECT_GT(red, 50);
}

TEST_F(ChartWindowTest, ViewerShowsTheLogInTheUnitMostOfItUses) {
    const QDateTime start(QDate(2009, 3, 25), QTime(12, 0, 0));
    // One Celsius line against three in Fahrenheit: the majority decides, not the first line.
    QByteArray log = LogBytes(start, "21.0" + DegreeC);
    for (int i = 1; i < 4; ++i)
        log += LogBytes(start.addSecs(i * 5), "70.0" + DegreeF);
    folder.Write(QStringLiteral("f.log"), log);
    window.reset();
    QPointer<ChartWindow> viewer = ShowLogViewer(folder.File(QStringLiteral("f.log")));
    // Polling Loading() works whether the load ends before or after this line, where a connection
    // to LogLoaded made only now could miss the signal.
    ASSERT_TRUE(QTest::qWaitFor([&viewer] { return !viewer->Loading(); }, 20000));
    EXPECT_TRUE(viewer->Fahrenheit());
    EXPECT_TRUE(viewer->ShowingLog());
    EXPECT_FALSE(viewer->findChild<QPushButton*>(QStringLiteral("LiveButton"))->isVisible());
    viewer->RedrawNow();
    const QList<QPointF> curve = Curve(*viewer);
    ASSERT_EQ(curve.size(), 4);
    EXPECT_NEAR(curve[0].y(), 69.8, 1e-4); // 21.0 °C shown in °F
    EXPECT_NEAR(curve[1].y(), 70.0, 1e-4);
    viewer->close();
    // A QPointer turns null when its object is destroyed, so this shows that closing the viewer
    // also deletes it.
    EXPECT_TRUE(QTest::qWaitFor([&viewer] { return viewer.isNull(); }, 5000));
}

TEST_F(ChartWindowTest, FilesWithoutLogLinesGiveAMessageAndChangeNothing) {
    // One live reading gives the window something to lose: after each failed load the history
    // shown must still have a size of 1.
    window->Live().AddStatus(QDateTime::currentDateTime(), StatusReply{511, 0x30});
    folder.Write(QStringLiteral("empty.log"), QByteArray());
    // The length of 10 is passed because the data holds zero bytes, at which a plain C string
    // would end after 7. The literal is split after \x7f because the E that follows is a hex digit
    // and would become part of the escape.
    folder.Write(QStringLiteral("binary.log"), QByteArray("\x7f"
                                                          "ELF\x02\x01\x01\0\0\0",
                                                          10));
    const struct {
        QString file;
        QString message;
    } cases[] = {
        {QStringLiteral("empty.log"), QStringLiteral("holds no log lines")},
        {QStringLiteral("binary.log"), QStringLiteral("(1 lines skipped)")},
        {QStringLiteral("missing.log"), QStringLiteral("Cannot read")},
    };
    for (const auto& c : cases) {
        // Clearing per case ties the single box expected below to this file.
        boxes.Clear();
        ASSERT_TRUE(Open(folder.File(c.file)));
        ASSERT_EQ(boxes.Boxes().size(), 1) << c.file.toStdString();
        EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
        EXPECT_TRUE(boxes.Boxes()[0].text.contains(c.message))
            << boxes.Boxes()[0].text.toStdString();
        EXPECT_FALSE(window->ShowingLog());
        EXPECT_EQ(window->ShownHistory().Size(), 1u);
    }
}

TEST_F(ChartWindowTest, LargeLogLoadsBehindAProgressBarAndCanBeCancelled) {
    // The test's locale (en_GB) writes dates and times in this form.
    QByteArray log;
    const QDateTime start(QDate(2009, 3, 25), QTime(0, 0, 0));
    // The lines below are made from a date format instead of by LogBytes; this check pins both to
    // the same bytes.
    ASSERT_EQ(LogBytes(start, "23.5" + DegreeC), "25/03/2009;00:00:00;23.5;deg C\r\n");
    // One line a second, 32 bytes each, 12.8 MB in all. The single quotes mark literal text for
    // QDateTime::toString; without them the d in "deg" would be replaced by the day.
    for (int i = 0; i < 400000; ++i)
        log += start.addSecs(i)
                   .toString(QStringLiteral("dd/MM/yyyy;HH:mm:ss;'23.5;deg C'\r\n"))
                   .toLatin1();
    folder.Write(QStringLiteral("big.log"), log);
    window->show();

    bool ended = false;
    QObject::connect(window.get(), &ChartWindow::LogLoaded, [&ended] { ended = true; });
    window->OpenLog(folder.File(QStringLiteral("big.log")));
    // No events have run since OpenLog, so the load must already count as running and its progress
    // dialog must exist by the time the call returns.
    EXPECT_TRUE(window->Loading());
    auto* progress = window->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 20000));
    EXPECT_TRUE(window->LastLoad().cancelled);
    EXPECT_FALSE(window->ShowingLog());
    EXPECT_TRUE(boxes.Boxes().isEmpty());

    // The same file in full: the window stays responsive while it loads.
    int ticks = 0;
    // The timer can tick only while the event loop runs, so ticks counted by the end of Open show
    // that the loop had turns during the load.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(Open(folder.File(QStringLiteral("big.log"))));
    EXPECT_EQ(window->LastLoad().readings, 400000);
    EXPECT_TRUE(window->ShowingLog());
    EXPECT_GT(ticks, 0);
}

// A large log: its whole span at a glance while it loads; cancelled, the chart is as before.
TEST_F(ChartWindowTest, WhileALargeLogLoadsAGlanceAtItsWholeSpanIsDrawn) {
    const QDateTime start(QDate(2009, 3, 25), QTime(0, 0, 0));
    QByteArray log;
    for (int i = 0; i < 300000; ++i) {
        const QByteArray line =
            start.addSecs(2 * i).toString(QStringLiteral("dd/MM/yyyy;HH:mm:ss;")).toLatin1() +
            QByteArray::number(20 + i / 30000) +
            ".5;deg C;20.0;25.0;Setpoint (Heating);Relay ON\r\n";
        log += line;
    }
    // Each line has 70 bytes, 21,000,000 in all, against a bound of 16,777,216.
    ASSERT_GT(log.size(), 4 * 512 * 8192);
    folder.Write(QStringLiteral("big.log"), log);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->RedrawNow();
    ASSERT_TRUE(Curve(*window).isEmpty());

    bool ended = false;
    QObject::connect(window.get(), &ChartWindow::LogLoaded, [&ended] { ended = true; });
    window->OpenLog(folder.File(QStringLiteral("big.log")));
    // Ends on whichever comes first. On a fast machine the load may be over before a glance is
    // seen, and the block below is then skipped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended || !Curve(*window).isEmpty(); }, 20000));
    if (!ended) {
        // The glance, from the first line to the last (the columns' means), before the load
        // has ended.
        const QList<QPointF> glance = Curve(*window);
        const double first = double(start.toMSecsSinceEpoch());
        const double last = double(start.addSecs(2 * 299999).toMSecsSinceEpoch());
        // The times are means over a column, so the ends may lie a little inside the log: 1 % of
        // the span is allowed, about 100 minutes of nearly 7 days.
        EXPECT_NEAR(glance.front().x(), first, (last - first) / 100);
        EXPECT_NEAR(glance.back().x(), last, (last - first) / 100);
        // Exact despite the averaging, since the first tenth of the lines holds 20.5 throughout
        // and the last tenth 29.5.
        EXPECT_EQ(glance.front().y(), 20.5);
        EXPECT_EQ(glance.back().y(), 29.5);
        EXPECT_TRUE(window->Loading());
        auto* progress = window->findChild<QProgressDialog*>();
        ASSERT_NE(progress, nullptr);
        progress->findChild<QPushButton*>()->click();
        ASSERT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 20000));
    }
    // The load may also finish before the click on Cancel takes effect, so both outcomes are
    // accepted, each with its own state of the window.
    if (window->LastLoad().cancelled) {
        EXPECT_FALSE(window->ShowingLog());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Curve(*window).isEmpty(); }, 5000));
    } else {
        EXPECT_TRUE(window->ShowingLog());
        EXPECT_EQ(window->ShownLoad().readings, 300000);
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(ChartWindowTest, UnitSwitchConvertsWhatIsDrawn) {
    // Starts 10 s in the past so that the five readings fall inside the five minutes shown.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-10);
    for (int i = 0; i < 5; ++i)
        window->Live().AddStatus(start.addSecs(i), StatusReply{uint16_t(500 + i), 0x30});
    window->Live().AddRecord(start, ParameterRecord{455, 511, 50, 0});
    window->SetSpan(ChartWindow::Span::FiveMinutes);
    window->show();
    window->RedrawNow();
    const QList<QPointF> celsius = Curve(*window);
    ASSERT_EQ(celsius.size(), 5);
    EXPECT_NEAR(celsius[0].y(), double(*ReadingCelsius(model, 500)), 1e-4);

    window->SetFahrenheit(true);
    window->RedrawNow();
    const QList<QPointF> fahrenheit = Curve(*window);
    ASSERT_EQ(fahrenheit.size(), 5);
    // Compares with the Celsius points taken before the switch, so both units must be drawn from
    // the same readings: 25 °C would become 25 * 9 / 5 + 32 = 77 °F.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(fahrenheit[i].y(), celsius[i].y() * 9 / 5 + 32, 1e-4);
    EXPECT_NEAR(window->Setpoint1Series()->points().front().y(),
                double(CelsiusToFahrenheit(*model.AdcToTemperature(455))), 1e-4);
}

TEST_F(ChartWindowTest, WheelZoomsDragPansAndFollowReturns) {
    // Ten minutes of readings under a view of five, which leaves room to drag towards earlier
    // times.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    for (int i = 0; i < 600; ++i)
        window->Live().AddStatus(start.addSecs(i), StatusReply{uint16_t(500 + i % 7), 0x30});
    window->SetSpan(ChartWindow::Span::FiveMinutes);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->RedrawNow();
    const TimeSpan before = window->View();
    EXPECT_EQ(before.toMs - before.fromMs, 5 * 60 * 1000);
    EXPECT_TRUE(window->Following());

    QWidget* viewport = window->PlotView()->viewport();
    const QPointF middle = window->Chart()->plotArea().center();
    // An angle of 120 is one notch of an ordinary wheel, turned away from the user. The event goes
    // to the viewport, since that is the widget in which a scroll area receives its mouse input.
    QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    window->RedrawNow();
    EXPECT_FALSE(window->Following());
    const TimeSpan zoomed = window->View();
    EXPECT_LT(zoomed.toMs - zoomed.fromMs, before.toMs - before.fromMs);

    QTest::mousePress(viewport, Qt::LeftButton, {}, middle.toPoint());
    QTest::mouseMove(viewport, middle.toPoint() + QPoint(100, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle.toPoint() + QPoint(100, 0));
    window->RedrawNow();
    EXPECT_LT(window->View().fromMs, zoomed.fromMs); // dragged right: earlier times

    // New readings do not move a panned view; Follow shows the newest again.
    const TimeSpan panned = window->View();
    // This reading is stamped about 100 s ahead of the clock. The panned view must ignore it, and
    // Follow must go by the newest reading's time rather than by the present.
    window->Live().AddStatus(start.addSecs(700), StatusReply{500, 0x30});
    window->RedrawNow();
    EXPECT_EQ(window->View(), panned);
    auto* follow = window->findChild<QPushButton*>(QStringLiteral("FollowButton"));
    ASSERT_TRUE(follow->isEnabled());
    follow->click();
    window->RedrawNow();
    EXPECT_TRUE(window->Following());
    // The right edge lies past the newest reading, but by less than one second.
    EXPECT_GT(window->View().toMs, start.addSecs(700).toMSecsSinceEpoch());
    EXPECT_LT(window->View().toMs, start.addSecs(701).toMSecsSinceEpoch());
}

TEST_F(ChartWindowTest, WritesAreMarkedAndCsvHasZavoCliColumns) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-20);
    window->Live().SetPortName(QStringLiteral("ttyUSB0"));
    window->Live().AddRecord(start, ParameterRecord{455, 511, 50, 0});
    for (int i = 0; i < 10; ++i)
        window->Live().AddStatus(start.addSecs(i), StatusReply{511, 0x31});
    window->Live().AddFailure(start.addSecs(10), LinkCondition::Timeout);
    window->Live().MarkWrite(start.addSecs(5));
    window->show();
    window->RedrawNow();
    ASSERT_EQ(window->WriteSeries()->count(), 1);
    EXPECT_EQ(window->WriteSeries()->at(0).x(), double(start.addSecs(5).toMSecsSinceEpoch()));

    const QString csv = folder.File(QStringLiteral("readings.csv"));
    ASSERT_TRUE(window->ExportCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The header, ten status readings and the timeout make 12 lines; the parameter record and the
    // write mark add none.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], CsvHeader());
    EXPECT_EQ(lines[1],
              window->SessionHistory().CsvRow(model, 0, QStringLiteral("ttyUSB0"), false));
    EXPECT_TRUE(lines[11].contains(QStringLiteral(",timeout,")));
}

} // namespace

namespace {
// Returns void because ASSERT_TRUE needs that; on failure it leaves only this function, not the
// calling test. The file is closed on return, so the bytes are written out by then.
void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}
} // namespace

// A log larger than the history keeps whole is drawn from its first to its last reading, and
// lines the monitor appends while it is shown are drawn as they come.
TEST_F(ChartWindowTest, ALogShownFollowsTheLinesAppendedToIt) {
    const QDateTime start(QDate(2009, 3, 25), QTime(12, 0, 0));
    const QString path = folder.File(QStringLiteral("run.log"));
    folder.Write(QStringLiteral("run.log"), RecordedRun(start));
    // Limits this small make the history sum up part of the 720 readings in buckets, which is
    // checked after the load.
    window->SetLogHistoryLimits(256, 16);
    window->SetLogFollowInterval(20);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(Open(path));
    ASSERT_FALSE(window->ShownHistory().Buckets().empty());
    window->RedrawNow();
    const QDateTime last = start.addSecs(719 * 10);
    // The ends of the curve must match the first and last line to the millisecond, even though
    // older readings are summed up.
    EXPECT_EQ(Curve(*window).front().x(), double(start.toMSecsSinceEpoch()));
    EXPECT_EQ(Curve(*window).back().x(), double(last.toMSecsSinceEpoch()));
    const SpanStatistics before = window->VisibleStatistics();
    EXPECT_EQ(before.readings, 719u);

    QByteArray more;
    // Thirty lines from 10 s to 300 s after the last one. Their 30.5 °C lies above the recorded
    // peak of 28, so the statistics' high has to change too.
    for (int i = 1; i <= 30; ++i)
        more += LogBytes(last.addSecs(i * 10), "30.5" + DegreeC, true, "20.0", "25.0", "Range (ON)",
                         false);
    Append(path, more);
    const double newest = double(last.addSecs(300).toMSecsSinceEpoch());
    // RedrawNow is not called here: the window must notice the added lines and redraw by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Curve(*window).back().x() == newest; }, 5000))
        << Curve(*window).back().x() - newest;
    EXPECT_EQ(Curve(*window).back().y(), 30.5);
    // 720 + 30 lines read; the statistics show one fewer because the timeout has no temperature.
    EXPECT_EQ(window->ShownLoad().readings, 750);
    EXPECT_EQ(window->VisibleStatistics().readings, 749u);
    EXPECT_EQ(window->VisibleStatistics().high, 30.5);
    EXPECT_TRUE(window->StatusLabel()->text().contains(QLocale().toString(750)))
        << window->StatusLabel()->text().toStdString();
    EXPECT_TRUE(boxes.Boxes().isEmpty());

    // The file removed: told once, the chart left as it was.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 5000));
    // Keeps the event loop running for ten more ticks, during which a repeated message would show
    // up as a second box.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 10; }, 5000));
    EXPECT_EQ(boxes.Boxes().size(), 1) << boxes.Texts().join('\n').toStdString();
    EXPECT_TRUE(window->ShowingLog());
    EXPECT_EQ(window->ShownLoad().readings, 750);
    EXPECT_TRUE(window->StatusLabel()->text().contains(QLocale().toString(750)));
}

// Zoomed in among the readings a small history summed up, the view is drawn from the log's
// lines read again: the same curve and figures as a history that kept them all.
TEST_F(ChartWindowTest, ZoomedAmongSummedUpReadingsTheLinesAreReadAgain) {
    const QDateTime start(QDate(2009, 3, 25), QTime(12, 0, 0));
    const QString path = folder.File(QStringLiteral("run.log"));
    folder.Write(QStringLiteral("run.log"), RecordedRun(start));
    // The reference window keeps its default limits, under which 720 readings are not summed up.
    // Both windows open the same file, so differences can come only from the limits.
    ChartWindow whole(nullptr, &live);
    whole.resize(900, 560);
    whole.show();
    window->SetLogHistoryLimits(256, 16);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(Open(path));
    bool ended = false;
    QObject::connect(&whole, &ChartWindow::LogLoaded, [&ended] { ended = true; });
    whole.OpenLog(path);
    ASSERT_TRUE(QTest::qWaitFor([&ended] { return ended; }, 20000));
    ASSERT_FALSE(window->ShownHistory().Buckets().empty());
    ASSERT_TRUE(whole.ShownHistory().Buckets().empty());

    const int64_t from = start.addSecs(600).toMSecsSinceEpoch();
    // The first view covers 600 s to 1800 s of the log, before the timeout. The second is three
    // hours long, takes in the timeout at 3600 s and reaches past the last line at 7190 s.
    for (const int64_t to : {from + 1200 * 1000, from + 3 * 3600 * 1000}) {
        SCOPED_TRACE((to - from) / 1000);
        window->SetView(from, to);
        whole.SetView(from, to);
        window->RedrawNow();
        whole.RedrawNow();
        // Compared without a wait, so the lines have to be read back by the time RedrawNow
        // returns.
        EXPECT_EQ(Curve(*window), Curve(whole));
        const SpanStatistics a = window->VisibleStatistics(), b = whole.VisibleStatistics();
        EXPECT_EQ(a.readings, b.readings);
        EXPECT_EQ(a.relayOnMs, b.relayOnMs);
        EXPECT_EQ(a.cycles, b.cycles);
        EXPECT_EQ(a.gaps, b.gaps);
        EXPECT_DOUBLE_EQ(a.mean, b.mean);
        EXPECT_EQ(window->StatisticsLabel()->text(), whole.StatisticsLabel()->text());
    }
    // The CSV holds every line, those summed up read again.
    ASSERT_TRUE(window->ExportCsv(folder.File(QStringLiteral("a.csv"))));
    ASSERT_TRUE(whole.ExportCsv(folder.File(QStringLiteral("b.csv"))));
    QFile a(folder.File(QStringLiteral("a.csv"))), b(folder.File(QStringLiteral("b.csv")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Kept in a variable because a second readAll would start at the end of the file and return
    // nothing.
    const QByteArray rows = a.readAll();
    // One header and 720 rows; the broken line gets no row.
    EXPECT_EQ(rows.count('\n'), 721);
    EXPECT_EQ(rows, b.readAll());
}
