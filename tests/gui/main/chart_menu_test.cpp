// The main window's Chart item: the chart of what the window's own session read, the window
// made, and the chart module loaded, only when first opened.
#include "board_fixture.h"
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "gui/main/main_form.h"
#include "gui/widgets/chart_module.h"
#include "window_driver.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>
#include <set>

namespace {

using namespace window;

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

    static QWidget* ChartWindow() { return window::Chart() ? window::Chart()->Window() : nullptr; }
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
    ASSERT_TRUE(WaitFor([] { return Readings(History()->History()) >= 3; }, 10000));
    EXPECT_EQ(window::Chart(), nullptr);

    // No events between the readings counted and the chart opened: nothing new comes in
    // until it has drawn them.
    const std::vector<HistorySample> recorded = History()->History().Samples();
    Click("Chart1");
    ASSERT_NE(window::Chart(), nullptr) << boxes.Texts().join('\n').toStdString();
    EXPECT_TRUE(ChartWindow()->isVisible());
    EXPECT_EQ(ChartWindow()->parent(), Window());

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
    Click("Chart1");
    EXPECT_EQ(ChartWindow(), first);
    const qint64 newest = recorded.back().timeMs;
    ASSERT_TRUE(WaitFor([&] { return *DrawnTimes().rbegin() > newest; }));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

TEST_F(ChartMenu, WritesBeforeTheFirstOpeningAreMarkedAndTheUnitIsTheWindows) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitFor([] { return !Session()->Busy(); }));
    const size_t writesBefore = History()->History().Writes().size();
    Click("Write");
    EXPECT_EQ(History()->History().Writes().size(), writesBefore + 1);
    EXPECT_EQ(window::Chart(), nullptr);

    // The unit chosen before the chart exists is the one it opens in.
    Click("Fahrenheit");
    Click("Chart1");
    ASSERT_NE(window::Chart(), nullptr);
    EXPECT_TRUE(window::Chart()->Fahrenheit());
    // The write is drawn: a marker series with a point at its time.
    auto* view = ChartWindow()->findChild<QChartView*>();
    ASSERT_NE(view, nullptr);
    const int64_t writtenAt = History()->History().Writes().back();
    EXPECT_TRUE(WaitFor([&] {
        for (QAbstractSeries* series : view->chart()->series())
            if (series->type() == QAbstractSeries::SeriesTypeScatter)
                for (const QPointF& p : static_cast<QXYSeries*>(series)->points())
                    if (qint64(p.x()) == writtenAt)
                        return true;
        return false;
    }));
    Click("Celcius");
    EXPECT_FALSE(window::Chart()->Fahrenheit());
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

// Without the module the program runs on: the item says why, and the rest works.
TEST_F(ChartMenu, MissingModuleIsReportedAndTheRestWorks) {
    SetChartModuleFile(folder.File(QStringLiteral("no-such-chart-module.so")));
    ASSERT_TRUE(ConnectToBoard());
    Click("Chart1");
    EXPECT_EQ(window::Chart(), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Boxes()[0].text.startsWith(
        QStringLiteral("The chart cannot be shown: its module is missing or cannot be loaded")))
        << boxes.Boxes()[0].text.toStdString();
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("no-such-chart-module.so")));

    // Still polling, and the readings are still recorded for a chart that may come later.
    const size_t before = Readings(History()->History());
    EXPECT_TRUE(WaitFor([&] { return Readings(History()->History()) > before; }));
    Click("Chart1");
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

} // namespace
