// The chart module: what the program loads the first time a chart is asked for, so that the
// chart library is loaded only by the runs that show one.
#include "gui/chart/chart_window.h"
#include "gui/widgets/chart_module.h"

#include <QObject>

class ChartModulePlugin : public QObject, public ChartModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZavoChartModuleIid)
    Q_INTERFACES(ChartModule)
public:
    LiveChart* MakeLiveChart(QWidget* parent, LiveHistory* readings) override {
        return new ChartWindow(parent, readings);
    }
    QWidget* ShowLogViewer(const QString& path) override { return ::ShowLogViewer(path); }
};

#include "chart_module_plugin.moc"
