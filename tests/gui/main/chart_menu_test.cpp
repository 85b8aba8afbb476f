// The main window's Chart item: the chart of what the window's own session read.
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "gui/chart/chart_window.h"
#include "gui/main/main_form.h"

#include <QAction>
#include <QPushButton>

namespace {

using ChartMenu = BoardFixture;

TEST_F(ChartMenu, ItemShowsTheSessionsReadingsInTheWindowsUnitWithWritesMarked) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitFor([] {
        size_t readings = 0;
        for (const HistorySample& s : Form1->Chart->SessionHistory().Samples())
            readings += s.Has(HistorySample::HasTemperature);
        return readings >= 2;
    }));
    EXPECT_FALSE(Form1->Chart->isVisible());
    Form1->Chart1->trigger();
    EXPECT_TRUE(Form1->Chart->isVisible());

    Form1->Fahrenheit->trigger();
    EXPECT_TRUE(Form1->Chart->Fahrenheit());
    Form1->Celcius->trigger();
    EXPECT_FALSE(Form1->Chart->Fahrenheit());

    ASSERT_TRUE(WaitFor([] { return !Form1->Session->Busy(); }));
    const size_t writesBefore = Form1->Chart->SessionHistory().Writes().size();
    Form1->Write->click();
    EXPECT_EQ(Form1->Chart->SessionHistory().Writes().size(), writesBefore + 1);
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

} // namespace
