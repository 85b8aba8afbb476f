// The main window's Chart item: the chart of what the window's own session read, the window
// made, and the chart module loaded, only when first opened.
#include "board_fixture.h"
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "gui/main/main_form.h"
#include "gui/widgets/chart_module.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>
#include <set>

namespace {

class ChartMenu : public BoardFixture {
protected:
    void SetUp() override {
        SetChartModuleFile(QStringLiteral(ZAVO_CHART_MODULE_PATH));
        BoardFixture::SetUp();
    }
    void TearDown() override {
        BoardFixture::TearDown();
        SetChartModuleFile(QString());
    }

    static QWidget* ChartWindow() { return Form1->Chart ? Form1->Chart->Window() : nullptr; }
    // The x of every point the chart draws, setpoint lines included.
    static std::set<qint64> DrawnTimes() {
        std::set<qint64> drawn;
        auto* view = ChartWindow()->findChild<QChartView*>();
        for (QAbstractSeries* series : view->chart()->series())
            if (auto* line = qobject_cast<QLineSeries*>(series))
                for (const QPointF& p : line->points())
                    drawn.insert(qint64(p.x()));
        return drawn;
    }
};

size_t Readings(const ReadingHistory& history) {
    size_t readings = 0;
    for (const HistorySample& s : history.Samples())
        readings += s.Has(HistorySample::HasTemperature);
    return readings;
}

TEST_F(ChartMenu, FirstOpenedAfterReadingsHoldsAndDrawsThemAll) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitFor([] { return Readings(Form1->Readings->History()) >= 3; }, 10000));
    EXPECT_EQ(Form1->Chart, nullptr);

    // No events between the readings counted and the chart opened: nothing new comes in
    // until it has drawn them.
    const std::vector<HistorySample> recorded = Form1->Readings->History().Samples();
    Form1->Chart1->trigger();
    ASSERT_NE(Form1->Chart, nullptr) << boxes.Texts().join('\n').toStdString();
    EXPECT_TRUE(ChartWindow()->isVisible());
    EXPECT_EQ(ChartWindow()->parent(), Form1);

    size_t readings = 0;
    for (const HistorySample& s : recorded)
        readings += s.Has(HistorySample::HasTemperature);
    EXPECT_GE(readings, 3u);
    ASSERT_TRUE(WaitFor([&] {
        const std::set<qint64> drawn = DrawnTimes();
        for (const HistorySample& s : recorded)
            if (s.Has(HistorySample::HasTemperature) && !drawn.count(s.timeMs))
                return false;
        return true;
    })) << "a reading recorded before the module was loaded is not drawn";

    // Opened again: the same window, still fed.
    QWidget* first = ChartWindow();
    first->close();
    Form1->Chart1->trigger();
    EXPECT_EQ(ChartWindow(), first);
    const qint64 newest = recorded.back().timeMs;
    ASSERT_TRUE(WaitFor([&] { return *DrawnTimes().rbegin() > newest; }));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(ChartMenu, WritesBeforeTheFirstOpeningAreMarkedAndTheUnitIsTheWindows) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
    const size_t writesBefore = Form1->Readings->History().Writes().size();
    Form1->Write->click();
    EXPECT_EQ(Form1->Readings->History().Writes().size(), writesBefore + 1);
    EXPECT_EQ(Form1->Chart, nullptr);

    // The unit chosen before the chart exists is the one it opens in.
    Form1->Fahrenheit->trigger();
    Form1->Chart1->trigger();
    ASSERT_NE(Form1->Chart, nullptr);
    EXPECT_TRUE(Form1->Chart->Fahrenheit());
    // The write is drawn: a marker series with a point at its time.
    auto* view = ChartWindow()->findChild<QChartView*>();
    ASSERT_NE(view, nullptr);
    const int64_t writtenAt = Form1->Readings->History().Writes().back();
    EXPECT_TRUE(WaitFor([&] {
        for (QAbstractSeries* series : view->chart()->series())
            if (series->type() == QAbstractSeries::SeriesTypeScatter)
                for (const QPointF& p : static_cast<QXYSeries*>(series)->points())
                    if (qint64(p.x()) == writtenAt)
                        return true;
        return false;
    }));
    Form1->Celcius->trigger();
    EXPECT_FALSE(Form1->Chart->Fahrenheit());
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// Without the module the program runs on: the item says why, and the rest works.
TEST_F(ChartMenu, MissingModuleIsReportedAndTheRestWorks) {
    SetChartModuleFile(folder.File(QStringLiteral("no-such-chart-module.so")));
    ASSERT_TRUE(ConnectToBoard());
    Form1->Chart1->trigger();
    EXPECT_EQ(Form1->Chart, nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Boxes()[0].text.startsWith(
        QStringLiteral("The chart cannot be shown: its module is missing or cannot be loaded")))
        << boxes.Boxes()[0].text.toStdString();
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("no-such-chart-module.so")));

    // Still polling, and the readings are still recorded for a chart that may come later.
    const size_t before = Readings(Form1->Readings->History());
    EXPECT_TRUE(WaitFor([&] { return Readings(Form1->Readings->History()) > before; }));
    Form1->Chart1->trigger();
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

} // namespace
