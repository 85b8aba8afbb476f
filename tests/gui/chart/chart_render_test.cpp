/*
 * Checks the Chart window by its picture and its reported state, without a board: readings come
 * from generated logs or are put straight into the live history. Shot settles the layout and grabs
 * the plot, and Pixel turns a time and temperature into a point of that picture, so colours can be
 * probed where a value should be drawn. Pixel uses the axes as they stand, so it has to follow the
 * redraw for the span in question. Other tests send wheel, key and mouse events and compare the
 * resulting view, label texts and span box.
 */
#include "core/platform/number_format.h"
#include "gui/chart/chart_bars.h"
#include "gui/chart/chart_legend.h"
#include "gui/chart/chart_window.h"
#include "gui/widgets/message_box.h"
#include "log_text_support.h"
#include "thermistor_test_support.h"

#include <QAreaSeries>
#include <QChart>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QProgressDialog>
#include <QScatterSeries>
#include <QSet>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

constexpr int64_t MinuteMs = 60'000;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;

// A week logged every 10 s under Range (ON) between 18 and 30 °C, ending at 06:00: a daily
// swing of ±2.5 °C around 24 °C with a 20-minute sawtooth and some noise, the relay on for 80 % of
// each sawtooth at night and 20 % by day.
QByteArray WeekLog(const QDateTime& start) {
    QByteArray log;
    // A reading every 10 s makes 8640 a day; about 70 bytes are set aside for each line so that
    // the array seldom has to grow.
    log.reserve(7 * 8640 * 70);
    for (int i = 0; i < 7 * 8640; ++i) {
        const QDateTime t = start.addSecs(i * 10);
        const double hour = double(t.time().msecsSinceStartOfDay()) / HourMs;
        const double day = std::sin((hour - 9) / 24 * 2 * std::numbers::pi); // 1 at 15:00
        // 120 readings of 10 s make one 20-minute tooth, with the phase running from 0 up to just
        // below 1.
        const double phase = double(i % 120) / 120;
        // At 15:00 day is 1 and the duty 0.2; at 03:00 day is -1 and the duty 0.8.
        const double duty = 0.5 - 0.3 * day;
        const bool on = phase < duty;
        // Noise of ±0.4 °C from one reading to the next, so that columns have a range.
        const double noise = double((i * 7919) % 17 - 8) / 20;
        // The tooth climbs from 0 to 1 while the relay is on and falls back while it is off;
        // taking off 0.5 centres it. With swing, tooth and noise at their extremes the result
        // stays between 20.6 and 27.4 °C, clear of both setpoints, which the colour probes for the
        // lines and the band rely on.
        const double celsius =
            24 + 2.5 * day + (on ? phase / duty : 1 - (phase - duty) / (1 - duty)) - 0.5 + noise;
        log += LogBytes(t, FormatOneDecimal(celsius) + DegreeC, true, "18.0", "30.0", "Range (ON)",
                        on);
    }
    return log;
}

class ChartRenderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadDefaultTable(model, folder));
        // Held by pointer so that a test can replace it with a window built under other
        // conditions, as the one for the regional separator does.
        window = std::make_unique<ChartWindow>(nullptr, &live);
        window->resize(1200, 720);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // True means that the load ended within 30 s, not that it succeeded: a missing file also
    // returns true. Callers that need the data check the message boxes as well. The signal is
    // connected before the load starts, so an early end is not missed.
    bool Open(const QString& path) {
        bool ended = false;
        QObject::connect(window.get(), &ChartWindow::LogLoaded, [&ended] { ended = true; });
        window->OpenLog(path);
        return QTest::qWaitFor([&ended] { return ended; }, 30000);
    }

    // Redraws with the chart's layout settled and takes the plot's picture.
    QImage Shot() {
        // The first redraw can change what the layout has to fit, such as the legend's entries.
        // The pending layout requests are then delivered without running the whole event loop, and
        // the second redraw draws for the final plot area.
        window->RedrawNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->RedrawNow();
        return window->PlotView()->grab().toImage();
    }

    // The view's pixel of a time and temperature.
    QPoint Pixel(double timeMs, double celsius) const {
        // The series is passed only to pick the axes to map with. The point then goes from chart
        // to scene to view coordinates, the last being those of the grabbed picture.
        const QPointF inChart =
            window->Chart()->mapToPosition(QPointF(timeMs, celsius), window->Setpoint1Series());
        return window->PlotView()->mapFromScene(window->Chart()->mapToScene(inChart));
    }

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
    ThermistorModel model;
    LiveHistory live{model};
    std::unique_ptr<ChartWindow> window;
};

// Compares channels and not an exact colour, so a dash blended with the background still counts,
// while white, grey and the reddish band don't.
bool Greenish(const QColor& c) {
    return c.green() > c.red() + 30 && c.green() > c.blue() + 20;
}

TEST_F(ChartRenderTest, AWeekAtAllAtADayAndAtFiveMinutes) {
    const QDateTime start(QDate(2026, 3, 2), QTime(6, 0));
    folder.Write(QStringLiteral("week.log"), WeekLog(start));
    ASSERT_TRUE(Open(folder.File(QStringLiteral("week.log"))));
    ASSERT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
    const ReadingHistory& history = window->ShownHistory();
    const int64_t lastMs = history.Samples().back().timeMs;

    // The last field tells whether readings are merged into columns. In a window 1200 pixels wide,
    // a week has about 50 readings per pixel and a day about 7, but five minutes have only some 30
    // readings in all.
    const struct {
        ChartWindow::Span span;
        const char* name;
        bool enveloped;
    } cases[] = {
        {ChartWindow::Span::All, "All", true},
        {ChartWindow::Span::OneDay, "24 hours", true},
        {ChartWindow::Span::FiveMinutes, "5 minutes", false},
    };
    // One window goes through all the spans, so a series left over from the previous span would
    // also fail the checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->SetSpan(c.span);
        const QImage image = Shot();
        const TimeSpan view = window->View();
        EXPECT_EQ(window->findChild<QComboBox*>(QStringLiteral("SpanBox"))->currentText(),
                  QString::fromLatin1(c.name));
        const double middleMs = double(view.fromMs + (view.toMs - view.fromMs) * 2 / 5);

        // The envelope zoomed out (light blue between a column's extremes), the readings
        // themselves zoomed in.
        const std::vector<ColumnBars::Bar>& envelope = window->Envelope()->Bars();
        EXPECT_EQ(!envelope.empty(), c.enveloped);
        EXPECT_EQ(window->RelayAsDutyCycle(), c.enveloped);
        if (c.enveloped) {
            // Samples every 25th column. Columns narrower than 0.6 °C are passed over, as the
            // probe 0.15 °C above the low end needs room to stay inside the bar and off the mean
            // curve.
            int blue = 0, probed = 0;
            for (size_t i = 10; i < envelope.size(); i += 25) {
                const ColumnBars::Bar& bar = envelope[i];
                if (bar.high - bar.low < 0.6)
                    continue;
                // Any pixel of a small square, so a grid line does not hide it.
                const QPoint at = Pixel((bar.fromX + bar.toX) / 2, bar.low + 0.15);
                bool found = false;
                for (int dx = -2; dx <= 2; ++dx)
                    for (int dy = -2; dy <= 2; ++dy) {
                        const QColor pixel = image.pixelColor(at + QPoint(dx, dy));
                        // The fill is pale, so a lead of 8 over red and green is enough; white and
                        // grey have none.
                        found |= pixel.blue() > pixel.red() + 8 && pixel.blue() > pixel.green() + 8;
                    }
                blue += found;
                ++probed;
            }
            // Without a minimum of probes the next check would pass on nothing, as 0 is at least
            // 0. That check then leaves a fifth of the columns for probes hidden by other lines.
            EXPECT_GT(probed, 5);
            EXPECT_GE(blue, probed * 8 / 10);
            // Day and night differ in the relay strip's height, drawn in the relay's red.
            QList<double> heights;
            // Collects the distinct bar tops. If the strip showed plain on and off there could be
            // no more than two, so three prove a graded share.
            for (const ColumnBars::Bar& bar : window->RelayDutyBars()->Bars())
                if (!heights.contains(bar.high))
                    heights.append(bar.high);
            EXPECT_GE(heights.size(), 3);
            // The tallest bar gives the probe at its middle the most distance from the edges.
            const ColumnBars::Bar& tallest = *std::max_element(
                window->RelayDutyBars()->Bars().begin(), window->RelayDutyBars()->Bars().end(),
                [](const auto& a, const auto& b) { return a.high < b.high; });
            const QColor red = image.pixelColor(
                Pixel((tallest.fromX + tallest.toX) / 2, (tallest.low + tallest.high) / 2));
            EXPECT_GT(red.red(), red.blue() + 60) << red.name().toStdString();
        } else {
            EXPECT_GT(window->TemperatureSeries().front()->count(), 20);
        }

        // The setpoint lines: green dashes along 18 and 30 °C.
        for (const double setpoint : {18.0, 30.0}) {
            // Walks along the line and counts a column once if any of three pixels is green, which
            // allows for rounding of its height. A third is enough since dashes leave gaps. The
            // walk ends at the last reading when the view reaches further, because the lines end
            // there too.
            int green = 0, columns = 0;
            const QPoint left = Pixel(double(view.fromMs), setpoint);
            const QPoint right = Pixel(double(std::min(view.toMs, lastMs)), setpoint);
            for (int x = left.x() + 2; x < right.x() - 2; ++x, ++columns)
                for (int dy = -1; dy <= 1; ++dy)
                    if (Greenish(image.pixelColor(x, left.y() + dy))) {
                        ++green;
                        break;
                    }
            EXPECT_GT(green, columns / 3) << setpoint;
        }
        // The band's red tint above the readings, below Setpoint 2.
        const QColor band = image.pixelColor(Pixel(middleMs, 29.3));
        EXPECT_GT(band.red(), band.blue() + 12) << band.name().toStdString();
        EXPECT_LT(band.blue(), 245);
        // Nothing past the last reading.
        EXPECT_LE(window->Setpoint1Series()->points().back().x(), double(lastMs));

        // The legend: the entries drawn, none overlapping another.
        const QList<QRect> rects = window->Legend()->EntryRects();
        const QStringList names = window->Legend()->VisibleNames();
        // The two lists must match entry for entry, since the rectangles checked below are those
        // of the named entries.
        ASSERT_EQ(rects.size(), names.size());
        for (const char* name : {"Setpoint 1", "Setpoint 2", "Band: Range (ON)"})
            EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
        EXPECT_EQ(names.contains(QStringLiteral("Minimum to maximum")), c.enveloped);
        EXPECT_TRUE(names.contains(c.enveloped ? QStringLiteral("Temperature (mean)")
                                               : QStringLiteral("Temperature")));
        if (c.enveloped) {
            EXPECT_TRUE(names.contains(QStringLiteral("Relay ON")));
        }
        for (int i = 0; i < rects.size(); ++i) {
            EXPECT_TRUE(window->Legend()->rect().contains(rects[i])) << i;
            for (int j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " " << j;
        }

        // Ticks on round times, with the date at the first and where the day changes.
        const TimeTicks& ticks = window->Ticks();
        ASSERT_GE(ticks.ticks.size(), 3u);
        // Starts as a null date, which equals no real one, so the first tick is required to carry
        // its date.
        QDate previous;
        int dated = 0;
        for (const TimeTick& tick : ticks.ticks) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(tick.timeMs);
            EXPECT_GE(tick.timeMs, view.fromMs);
            EXPECT_LE(tick.timeMs, view.toMs);
            // With steps of a day or more the label is the date itself. With shorter steps, ticks
            // are counted from local midnight: at a step of 15 minutes, 06:15 is 22,500,000 ms
            // into the day, exactly 25 steps of 900,000.
            if (ticks.stepMs >= DayMs) {
                EXPECT_EQ(at.time(), QTime(0, 0));
                EXPECT_EQ(tick.label, ShortDateText(at.date()));
            } else {
                EXPECT_EQ(at.time().msecsSinceStartOfDay() % ticks.stepMs, 0);
                EXPECT_EQ(tick.date.isEmpty(), at.date() == previous);
                dated += !tick.date.isEmpty();
            }
            previous = at.date();
        }
        if (c.span == ChartWindow::Span::OneDay) {
            // The last 24 hours of a log that ends at about 06:00 cross one midnight.
            EXPECT_EQ(dated, 2); // the first tick, and midnight
        }
    }
}

TEST_F(ChartRenderTest, ANarrowLegendWrapsIntoRowsItHasRoomFor) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    window->Live().AddRecord(start, ParameterRecord{455, 511, 50, 0});
    // Readings, changing relay states, a record, a failure and a write together fill the legend
    // with at least seven entries, enough to need a second row when narrow. The failure and the
    // write are added after readings with later times.
    for (int i = 0; i < 600; ++i)
        window->Live().AddStatus(
            start.addSecs(i), StatusReply{uint16_t(480 + i % 40), uint8_t(0x30 | (i % 50 < 20))});
    window->Live().AddFailure(start.addSecs(300), LinkCondition::Timeout);
    window->Live().MarkWrite(start.addSecs(200));
    window->SetSpan(ChartWindow::Span::OneHour);
    for (const int width : {1200, 700, 420}) {
        SCOPED_TRACE(width);
        window->resize(width, 600);
        Shot();
        // Shot ends with a redraw, which may post another layout request; the rectangles are read
        // only after that one is delivered too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QList<QRect> rects = window->Legend()->EntryRects();
        ASSERT_GE(rects.size(), 7);
        // Entries in one row share their top edge, so the number of distinct tops is the number of
        // rows. Two rows are demanded only at 420 pixels; at 700 and 1200 either outcome is
        // accepted.
        QSet<int> rows;
        for (int i = 0; i < rects.size(); ++i) {
            rows.insert(rects[i].top());
            EXPECT_TRUE(window->Legend()->rect().contains(rects[i])) << i;
            for (int j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " " << j;
        }
        if (width < 700) {
            EXPECT_GE(rows.size(), 2);
        }
    }
}

TEST_F(ChartRenderTest, ValuesUnderThePointer) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-120);
    window->Live().AddRecord(start, ParameterRecord{455, 511, 50, 0});
    for (int i = 0; i < 100; ++i)
        window->Live().AddStatus(start.addSecs(i),
                                 StatusReply{uint16_t(480 + i % 9), uint8_t(0x30 | (i % 3 == 0))});
    window->Live().MarkWrite(start.addSecs(60));
    // The record with the new mode comes 400 ms after the write mark, between readings 60 and 61.
    // The readings probed below stay clear of that moment: 10 and 33 come before it, 75 after.
    window->Live().AddRecord(start.addSecs(60).addMSecs(400), ParameterRecord{455, 520, 50, 4});
    window->SetSpan(ChartWindow::Span::FiveMinutes);
    Shot();
    const ReadingHistory& history = window->SessionHistory();

    // Each reading's time gives that reading; the label under the pointer tells it.
    QWidget* viewport = window->PlotView()->viewport();
    // 10 is not divisible by 3 while 33 and 75 are, so the low status bit differs between the
    // probes.
    for (const size_t index : {10u, 33u, 75u}) {
        SCOPED_TRACE(index);
        const HistorySample& s = history.Samples()[index];
        // At this width one second covers more than one pixel, so rounding to a whole pixel still
        // leaves the intended reading the nearest. The values are compared exactly because the
        // stored sample is expected, not a value interpolated between two.
        const QPoint at = Pixel(double(s.timeMs), double(s.celsius));
        const PointValues v = window->ValuesAtX(at.x());
        ASSERT_TRUE(v.nearest);
        EXPECT_EQ(v.nearest->timeMs, s.timeMs);
        EXPECT_EQ(v.nearest->celsius, s.celsius);
        QTest::mouseMove(viewport, at);
        ASSERT_TRUE(window->ValuesLabel()->isVisible());
        const QString text = window->ValuesLabel()->text();
        EXPECT_TRUE(
            text.contains(QStringLiteral("Temperature ") + FormatOneDecimal(s.celsius) + DegreeC))
            << text.toStdString();
        EXPECT_TRUE(text.contains(s.Has(HistorySample::RelayOn) ? QStringLiteral("Relay ON")
                                                                : QStringLiteral("Relay OFF")));
        EXPECT_TRUE(text.contains(index < 60 ? QStringLiteral("Range (ON)")
                                             : QStringLiteral("Range (OFF)")));
    }
    // Over the write marker: the record before and after.
    const QPointF mark = window->WriteSeries()->at(0);
    QTest::mouseMove(viewport, Pixel(mark.x(), mark.y()));
    const QString text = window->ValuesLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Parameter write"))) << text.toStdString();
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Before:")) && lines[1].contains("Range (ON)"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("After:")) && lines[2].contains("Range (OFF)"));
    // Leaving the plot hides it.
    QTest::mouseMove(viewport, QPoint(1, 1));
    EXPECT_FALSE(window->ValuesLabel()->isVisible());
}

TEST_F(ChartRenderTest, ZoomedOutTheLabelGivesTheColumnsRange) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-6 * 3600);
    // Six hours of one reading a second are 21,600 readings, which puts roughly 20 of them on each
    // pixel of the plot.
    for (int i = 0; i < 6 * 3600; ++i)
        window->Live().AddStatus(
            start.addSecs(i), StatusReply{uint16_t(470 + i % 40), uint8_t(0x30 | (i % 100 < 30))});
    window->SetSpan(ChartWindow::Span::All);
    Shot();
    const double x = window->PlotView()->width() / 2.0;
    const PointValues v = window->ValuesAtX(x);
    const TimeSpan view = window->View();
    const double msPerPx = double(view.toMs - view.fromMs) / window->Chart()->plotArea().width();
    // Makes sure that the pointer is on a merged column, and that the loop below has readings to
    // find.
    ASSERT_GT(v.column.readings, 8u);
    // The column against the readings themselves: half a pixel either side of the pointer.
    const double sceneX = window->PlotView()->mapToScene(QPoint(int(x), 0)).x();
    // The chart's mapping done backwards: the distance from the plot's left edge in pixels, times
    // the milliseconds per pixel, added to the start of the view.
    const int64_t at =
        view.fromMs +
        int64_t(std::llround((sceneX - window->Chart()->plotArea().left()) * msPerPx));
    const auto half = int64_t(msPerPx / 2);
    uint32_t count = 0, on = 0;
    // Both start beyond any real temperature, so the first reading in the column replaces them.
    float low = 1e9f, high = -1e9f;
    for (const HistorySample& s : window->SessionHistory().Samples())
        if (s.timeMs >= at - half && s.timeMs < at + half) {
            ++count;
            on += s.Has(HistorySample::RelayOn);
            low = std::min(low, s.celsius);
            high = std::max(high, s.celsius);
        }
    EXPECT_EQ(v.column.readings, count);
    EXPECT_EQ(v.column.relayOn, on);
    EXPECT_EQ(v.column.low, low);
    EXPECT_EQ(v.column.high, high);
    // The same x as for ValuesAtX, so the label must describe the column just counted.
    QTest::mouseMove(window->PlotView()->viewport(),
                     QPoint(int(x), window->PlotView()->height() / 2));
    const QString text = window->ValuesLabel()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Minimum ") + FormatOneDecimal(low) + DegreeC))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("maximum ") + FormatOneDecimal(high) + DegreeC));
}

// Two hours logged every 10 s.
QByteArray TwoHours(const QDateTime& start) {
    QByteArray log;
    // 720 readings, the last one 7190 s after the start; the navigation test takes its right limit
    // from that.
    for (int i = 0; i < 720; ++i)
        log +=
            LogBytes(start.addSecs(i * 10), FormatOneDecimal(20 + 5 * std::sin(i / 50.0)) + DegreeC,
                     true, "20.0", "25.0", "Range (ON)", i % 30 < 10);
    return log;
}

TEST_F(ChartRenderTest, NavigationKeepsToTheDataAndTellsCustom) {
    const QDateTime start(QDate(2026, 3, 2), QTime(10, 0));
    folder.Write(QStringLiteral("two.log"), TwoHours(start));
    ASSERT_TRUE(Open(folder.File(QStringLiteral("two.log"))));
    Shot();
    const int64_t first = start.toMSecsSinceEpoch();
    const int64_t last = start.addSecs(7190).toMSecsSinceEpoch();
    auto* box = window->findChild<QComboBox*>(QStringLiteral("SpanBox"));
    EXPECT_EQ(box->currentText(), QStringLiteral("All"));
    ChartPlotView* view = window->PlotView();
    QWidget* viewport = view->viewport();
    // The wheel turns at the plot's centre, so the zoom has equal room on both sides.
    const QPointF middle = view->mapFromScene(window->Chart()->plotArea().center());
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // An angle delta of 120 is one notch of a common wheel. The event is sent directly to the
        // viewport and the redraw follows at once, so the view can be read straight after the
        // call.
        QWheelEvent event(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        window->RedrawNow();
    };
    auto inLimits = [&] {
        const TimeSpan v = window->View();
        // The view may pass the data by a twentieth of its own width at either end; the extra
        // millisecond is for rounding.
        const int64_t margin = (v.toMs - v.fromMs) / 20 + 1;
        return v.fromMs >= first - margin && v.toMs <= last + margin;
    };

    // Zooming out stops at the data; the box says "Custom".
    for (int i = 0; i < 10; ++i)
        wheel(-120, Qt::NoModifier);
    // With a twentieth of the view free on each side, the data fill nine tenths of it, so the
    // widest view is 10/9 of the data: 7,190,000 ms of log allow 7,988,888 ms.
    EXPECT_LE(window->View().toMs - window->View().fromMs, (last - first) * 10 / 9 + 1);
    EXPECT_TRUE(inLimits());
    EXPECT_EQ(box->currentText(), QStringLiteral("Custom"));

    // Home fits all again; + zooms in; the arrows pan by a tenth, within the limits.
    QTest::keyClick(viewport, Qt::Key_Home);
    window->RedrawNow();
    EXPECT_EQ(box->currentText(), QStringLiteral("All"));
    const int64_t all = window->View().toMs - window->View().fromMs;
    QTest::keyClick(viewport, Qt::Key_Plus);
    QTest::keyClick(viewport, Qt::Key_Plus);
    window->RedrawNow();
    const TimeSpan zoomed = window->View();
    // Each key press leaves 0.8 of the width, and 0.8 times 0.8 is 0.64.
    EXPECT_NEAR(double(zoomed.toMs - zoomed.fromMs), all * 0.64, all * 0.01);
    QTest::keyClick(viewport, Qt::Key_Left);
    window->RedrawNow();
    EXPECT_NEAR(double(zoomed.fromMs - window->View().fromMs),
                double(zoomed.toMs - zoomed.fromMs) / 10, 1000);
    // Thirty steps of a tenth add up to three widths of the view, far more than the data left on
    // the right, so the pan has to run into its limit.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(viewport, Qt::Key_Right);
    window->RedrawNow();
    EXPECT_TRUE(inLimits());
    // At the limit the margin past the last reading is still shown.
    EXPECT_GT(window->View().toMs, last);
    // Zooming out while against the right limit: the view can't simply grow on both sides, it has
    // to stay within the data.
    QTest::keyClick(viewport, Qt::Key_Minus);
    window->RedrawNow();
    EXPECT_TRUE(inLimits());

    // Ctrl+wheel zooms the temperature axis; a Shift-drag box zooms into both.
    QTest::keyClick(viewport, Qt::Key_Home);
    window->RedrawNow();
    const auto* axis = qobject_cast<QValueAxis*>(window->Chart()->axes(Qt::Vertical).front());
    const double range = axis->max() - axis->min();
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(axis->max() - axis->min(), range * 0.8, 1e-6);
    // Taken after the temperature zoom, so the box is measured against the view it is drawn in.
    const TimeSpan before = window->View();
    const QRectF plot = window->Chart()->plotArea();
    // The box runs from 0.3 to 0.6 of the plot in both directions and so keeps 0.3 of each axis.
    // On the temperature axis this comes on top of the wheel's 0.8, leaving 0.24 of the first
    // range. The tolerances cover corners rounded to whole pixels.
    const QPoint from =
        view->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.3, plot.height() * 0.3));
    const QPoint to =
        view->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.6, plot.height() * 0.6));
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, to);
    window->RedrawNow();
    const TimeSpan boxed = window->View();
    EXPECT_NEAR(double(boxed.toMs - boxed.fromMs), double(before.toMs - before.fromMs) * 0.3,
                double(before.toMs - before.fromMs) * 0.02);
    EXPECT_NEAR(axis->max() - axis->min(), range * 0.8 * 0.3, range * 0.02);
    EXPECT_EQ(box->currentText(), QStringLiteral("Custom"));
    // A double-click fits all.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, to);
    window->RedrawNow();
    EXPECT_EQ(box->currentText(), QStringLiteral("All"));
    // The temperature axis must be back as well, not just the time span.
    EXPECT_NEAR(axis->max() - axis->min(), range, 1e-6);
}

TEST_F(ChartRenderTest, LiveOpensFittingWhatItHas) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
    for (int i = 0; i < 60; ++i)
        window->Live().AddStatus(start.addSecs(i), StatusReply{500, 0x30});
    window->RedrawNow();
    const TimeSpan first = window->View();
    // The view holds the whole minute with some margin, but is not stretched to five minutes of
    // mostly empty plot.
    EXPECT_GE(first.toMs - first.fromMs, 60 * 1000);
    EXPECT_LT(first.toMs - first.fromMs, 75 * 1000);
    // A longer session shows its last five minutes.
    window->Live().AddStatus(start.addSecs(-3600), StatusReply{500, 0x30});
    window->RedrawNow();
    EXPECT_NEAR(double(window->View().toMs - window->View().fromMs), 5 * MinuteMs, 1);
    // All holds everything, from the first entry to now, however long the board was silent.
    window->SetSpan(ChartWindow::Span::All);
    window->RedrawNow();
    EXPECT_LE(window->View().fromMs, start.addSecs(-3600).toMSecsSinceEpoch());
    EXPECT_GE(window->View().toMs, QDateTime::currentMSecsSinceEpoch() - 1000);
}

TEST_F(ChartRenderTest, DarkPaletteAndRegionalSeparator) {
    // Has to be in force before the window is built, which is why the one from SetUp is replaced.
    // It is a local, so it ends with this test.
    PinnedLocale german(QLocale(QLocale::German, QLocale::Germany));
    window = std::make_unique<ChartWindow>(nullptr, &live);
    window->resize(900, 560);
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    // Set before the window is first shown, so its first picture is already drawn with the dark
    // colours.
    window->setPalette(dark);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-30);
    for (int i = 0; i < 30; ++i)
        window->Live().AddStatus(start.addSecs(i), StatusReply{500, 0x30});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = Shot();
    const QRectF plot = window->Chart()->plotArea();
    // Five pixels in from the corner avoids the plot's border. The base colour has a lightness of
    // 30, and a light background would be far above the limit of 80.
    const QColor inside =
        image.pixelColor(window->PlotView()->mapFromScene(plot.topLeft() + QPointF(5, 5)));
    EXPECT_LT(inside.lightness(), 80) << inside.name().toStdString();
    EXPECT_EQ(window->Chart()->locale().decimalPoint(), QStringLiteral(","));
    EXPECT_TRUE(window->StatisticsLabel()->text().contains(QStringLiteral(",")));
}

TEST_F(ChartRenderTest, AFailedLoadLeavesNothingLoading) {
    bool checked = false;
    // Runs at the moment the error box appears, while the load is still being wound up. That is
    // when a leftover progress dialog or "Loading..." text would be seen behind the box, which the
    // checks after Open would be too late to notice.
    boxes.onShow = [this, &checked](const RecordedBox&) {
        checked = true;
        EXPECT_NE(window->StatusLabel()->text(), QStringLiteral("Loading..."));
        for (QProgressDialog* p : window->findChildren<QProgressDialog*>())
            EXPECT_FALSE(p->isVisible());
    };
    ASSERT_TRUE(Open(folder.File(QStringLiteral("missing.log"))));
    // Proves that the box was shown; otherwise the checks inside the callback would have been
    // skipped unnoticed.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(window->Loading());
    EXPECT_NE(window->StatusLabel()->text(), QStringLiteral("Loading..."));
}

} // namespace
