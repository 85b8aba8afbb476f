// The main window's Chart item: the chart of the session's readings, recorded from the start
// and drawn by a window made the first time it is opened, from the chart module loaded then.
#include "core/history/live_history.h"
#include "gui/main/main_form.h"
#include "gui/widgets/chart_module.h"
#include "gui/widgets/message_box.h"

#include <QWidget>

LiveChart* TForm1::ChartMade(QString* error) {
    if (!Chart) {
        ChartModule* module = LoadChartModule(error);
        if (!module)
            return nullptr;
        Chart = module->MakeLiveChart(this, Readings);
        Chart->SetFahrenheit(fahrenheitShown);
    }
    return Chart;
}

void TForm1::Chart1Click() {
    QString error;
    LiveChart* chart = ChartMade(&error);
    if (!chart) {
        ShowErrorBox(QStringLiteral("The chart cannot be shown: its module is missing or "
                                    "cannot be loaded (") +
                     error + QStringLiteral(")."));
        return;
    }
    QWidget* window = chart->Window();
    window->show();
    window->raise();
    window->activateWindow();
}
