// The main window's Chart item: the chart of the session's readings, fed from the start.
#include "gui/chart/chart_window.h"
#include "gui/main/main_form.h"

void TForm1::Chart1Click() {
    Chart->show();
    Chart->raise();
    Chart->activateWindow();
}
