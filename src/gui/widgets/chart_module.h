#pragma once

#include <QString>
#include <QtPlugin>

class LiveHistory;
class QWidget;

// The Chart window as the main window knows it: the window itself is in the chart module,
// which the program loads the first time a chart is asked for.
class LiveChart {
public:
    virtual ~LiveChart() = default;
    virtual QWidget* Window() = 0;
    // The unit the main window shows; what is drawn is converted.
    virtual void SetFahrenheit(bool on) = 0;
    virtual bool Fahrenheit() const = 0;
};

// What the chart module offers.
class ChartModule {
public:
    virtual ~ChartModule() = default;
    // A Chart window (hidden, a window of its own owned by `parent`) drawing `readings`, which
    // were recorded before it was made and go on being fed by their owner.
    virtual LiveChart* MakeLiveChart(QWidget* parent, LiveHistory* readings) = 0;
    // `zavo --chart FILE`: a viewer of the log file, shown and deleted when closed; the load
    // runs on (a file that cannot be read is reported in an error box over the window).
    virtual QWidget* ShowLogViewer(const QString& path) = 0;
};

#define ZavoChartModuleIid "org.zavo.Zavo.ChartModule/1"
Q_DECLARE_INTERFACE(ChartModule, ZavoChartModuleIid)

// The chart module, loaded on the first call; null when it cannot be, with `error` saying
// which file was tried and why it failed. A failed load is tried again on the next call.
ChartModule* LoadChartModule(QString* error = nullptr);
// The module file to load from now on instead of looking for it (tests); empty looks for it.
void SetChartModuleFile(const QString& path);
// The file LoadChartModule loads: beside the program (a build tree), else in the program's
// private library folder.
QString ChartModuleFile();
