// Draws the README's pictures of the Chart window: a week of a heating loop whose load follows
// the day (cold nights make the relay run longer), with setpoint changes, parameter writes and
// a few timeouts, shown at "All" and at one hour with the values under the pointer; offscreen.
//
//   chart_screenshot WEEK.png HOUR.png
#include "core/link/protocol.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/chart/chart_window.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <iostream>
#include <numbers>

namespace {
// A temperature the model cannot convert becomes 0, so a gap in the table shows up as a reading of
// 0 and does not stop the run.
uint16_t Adc(const ThermistorModel& model, double celsius) {
    return uint16_t(model.TemperatureToAdc(celsius).value_or(0));
}

// The redraw and the event pass come before the grab, so that changes still waiting in the event
// queue are in the picture.
bool Save(ChartWindow& window, const char* path) {
    window.RedrawNow();
    QCoreApplication::processEvents();
    if (window.grab().save(QString::fromLocal8Bit(path), "PNG"))
        return true;
    std::cerr << "chart_screenshot: cannot write " << path << "\n";
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: chart_screenshot WEEK.png HOUR.png\n";
        return 2;
    }
    // Set before the QApplication is made, since its constructor picks the platform; a platform
    // the caller has chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QTemporaryDir folder;
    ThermistorModel model;
    if (!model.LoadThermistorTable(
            QFile::encodeName(folder.filePath("thermistor.txt")).toStdString()))
        return 1;

    LiveHistory live(model);
    ChartWindow window(nullptr, &live);
    window.Live().SetPortName(QStringLiteral("ttyUSB0"));
    window.resize(1100, 640);
    constexpr int64_t WeekS = 7 * 24 * 3600;
    const QDateTime end = QDateTime::currentDateTime();
    const QDateTime start = end.addSecs(-WeekS);
    // Setpoint (Heating): on below 20 °C, off above 23 °C; raised to 21-24 °C mid-week.
    ParameterRecord record{Adc(model, 20), Adc(model, 23), 300, 1};
    window.Live().AddRecord(start, record);
    double celsius = 21;
    bool relay = false;
    for (int64_t s = 0; s < WeekS; ++s) {
        const QDateTime at = start.addSecs(s);
        const double hour = double(at.time().msecsSinceStartOfDay()) / 3600000.0;
        // A daily sine between 4 °C at 03:00 and 20 °C at 15:00: at 15:00 the angle is 6/24 of a
        // turn, so 12 + 8 * 1 = 20.
        const double ambient = 12 + 8 * std::sin((hour - 9) / 24 * 2 * std::numbers::pi);
        // One step per second towards 40 °C when heating, else towards ambient. At 20 °C the relay
        // adds 20/900, about 0.022 °C; a 4 °C night takes off 16/2400, about 0.007 °C.
        celsius += ((relay ? 40.0 : ambient) - celsius) / (relay ? 900.0 : 2400.0);
        const double low = s < WeekS / 2 ? 20 : 21;
        // Between the two limits the relay keeps its state. The limits 20/23 and later 21/24 must
        // match the setpoints in the records.
        if (!relay && celsius <= low)
            relay = true;
        else if (relay && celsius >= low + 3)
            relay = false;
        if (s == WeekS / 2) {
            window.Live().MarkWrite(at);
            record = ParameterRecord{Adc(model, 21), Adc(model, 24), 300, 1};
            window.Live().AddRecord(at.addMSecs(300), record);
        }
        // Fifteen seconds of the week fail, the first at s = 39999. Skipping the status leaves
        // that second without a reading, while the temperature has already moved on.
        if (s % 40000 == 39999) {
            window.Live().AddFailure(at, LinkCondition::Timeout);
            continue;
        }
        window.Live().AddStatus(at,
                                StatusReply{Adc(model, celsius), uint8_t(0x30 | (relay ? 1 : 0))});
    }
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.SetSpan(ChartWindow::Span::All);
    if (!Save(window, argv[1]))
        return 1;

    // The new span is drawn before the pointer moves, so the move meets the one-hour plot and not
    // the whole week.
    window.SetSpan(ChartWindow::Span::OneHour);
    window.RedrawNow();
    QCoreApplication::processEvents();
    QWidget* viewport = window.PlotView()->viewport();
    const QPoint pointer(viewport->width() * 3 / 5, viewport->height() / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(pointer), viewport->mapToGlobal(QPointF(pointer)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Delivered directly, so it is handled before the call returns and may live on the stack.
    QApplication::sendEvent(viewport, &move);
    return Save(window, argv[2]) ? 0 : 1;
}
