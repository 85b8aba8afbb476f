// The main window's Chart item: the chart of the session's readings, recorded from the start
// and drawn by a window made the first time it is opened.
#include "gui/chart/chart_window.h"
#include "gui/main/main_form.h"

#include <QAction>

ChartWindow* TForm1::ChartMade() {
    if (!Chart) {
        Chart = new ChartWindow(this, Readings);
        Chart->SetFahrenheit(fahrenheitShown);
    }
    return Chart;
}

void TForm1::Chart1Click() {
    ChartWindow* chart = ChartMade();
    chart->show();
    chart->raise();
    chart->activateWindow();
}
