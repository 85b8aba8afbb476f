// The main window's Chart item: the chart of what the window's own session read, the window
// made only when first opened.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "gui/chart/chart_window.h"
#include "gui/main/main_form.h"

#include <QAction>
#include <QLineSeries>
#include <QPushButton>
#include <set>

namespace {

using ChartMenu = BoardFixture;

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
    EXPECT_EQ(Form1->findChild<ChartWindow*>(), nullptr);

    // No events between the readings counted and the chart drawn: nothing new comes in.
    const std::vector<HistorySample> recorded = Form1->Readings->History().Samples();
    Form1->Chart1->trigger();
    ASSERT_NE(Form1->Chart, nullptr);
    EXPECT_TRUE(Form1->Chart->isVisible());
    EXPECT_EQ(Form1->Chart->SessionHistory().Samples().size(), recorded.size());
    Form1->Chart->SetSpan(ChartWindow::Span::All);
    Form1->Chart->RedrawNow();

    std::set<qint64> drawn;
    for (QLineSeries* series : Form1->Chart->TemperatureSeries())
        for (const QPointF& p : series->points())
            drawn.insert(qint64(p.x()));
    size_t readings = 0;
    for (const HistorySample& s : recorded) {
        if (!s.Has(HistorySample::HasTemperature))
            continue;
        ++readings;
        EXPECT_TRUE(drawn.count(s.timeMs)) << "reading at " << s.timeMs << " not drawn";
    }
    EXPECT_GE(readings, 3u);

    // Opened again: the same window, still fed.
    ChartWindow* first = Form1->Chart;
    Form1->Chart->close();
    Form1->Chart1->trigger();
    EXPECT_EQ(Form1->Chart, first);
    ASSERT_TRUE(WaitFor([&] { return Readings(first->SessionHistory()) > readings; }));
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
    EXPECT_EQ(Form1->Chart->SessionHistory().Writes().size(), writesBefore + 1);
    EXPECT_TRUE(Form1->Chart->Fahrenheit());
    Form1->Celcius->trigger();
    EXPECT_FALSE(Form1->Chart->Fahrenheit());
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

} // namespace
