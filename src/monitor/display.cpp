#include "monitor/main_form.h"

#include "platform/locale_format.h"
#include "platform/number_format.h"
#include "thermistor/thermistor_unit.h"
#include "windows/about_unit.h"

#include <QAction>
#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace {
constexpr int LowestSetpointAdc = 72;
constexpr int HighestSetpointAdc = 961;
constexpr int HighestWiringFaultAdc = 4;
constexpr int HighestAdc = 1024;
constexpr int CommStatusSteps = 19;

long double CelsiusToFahrenheit(long double celsius) {
    return celsius * 9 / 5 + 32;
}

// A temperature in the selected unit, one-decimal form, no unit.
QString ShownTemperature(const TForm1& form, long double celsius) {
    return FormatOneDecimal(form.Celcius->isChecked() ? celsius : CelsiusToFahrenheit(celsius));
}

QString TemperatureCaption(const TForm1& form, int adc) {
    if (adc <= HighestWiringFaultAdc)
        return QStringLiteral("Wiring Error");
    // A 10-bit converter cannot report more than 1024; such a reading has no temperature.
    const std::optional<long double> celsius =
        adc <= HighestAdc ? AdcToTemperature(adc) : std::nullopt;
    if (!celsius)
        return QStringLiteral("N/A");
    return ShownTemperature(form, *celsius) +
           (form.Celcius->isChecked() ? QStringLiteral("°C") : QStringLiteral("°F"));
}

QString SetpointText(const TForm1& form, int adc) {
    if (adc < LowestSetpointAdc || adc > HighestSetpointAdc)
        return FormatOneDecimal(0);
    return ShownTemperature(form, AdcToTemperature(adc).value_or(0));
}
} // namespace

void TForm1::ShowStatusReply(const StatusReply& reply) {
    const int adc = reply.Reading;
    TempLabel->setText(TemperatureCaption(*this, adc));
    UpdateApplicationTitle(TempLabel->text());

    // QProgressBar ignores a value outside its range; the bar is meant to sit at its end.
    Thermometer->setValue(std::clamp(adc, Thermometer->minimum(), Thermometer->maximum()));

    Relay->setIcon(reply.RelayOn() ? ImageLEDON : ImageLEDOFF);
    SetTag(Relay, reply.RelayOn() ? 1 : 0);

    const int minor = reply.HardwareMinor();
    AboutBox->HWver->setText(QStringLiteral("Hardware Version: v1.%1").arg(minor));
    if (minor == 0) {
        // Unchecking runs the lockout handling, so eb3 follows before Lockout disappears.
        Lockout->setChecked(false);
        Lockout->hide();
    } else if (minor <= 2) {
        Mode->SetItemText(1, QStringLiteral("Range (OFF) -- Requires HW. Ver >= 1.3"));
    } else {
        Lockout->show();
        Mode->SetItemText(1, QStringLiteral("Range (OFF)"));
    }

    const QDateTime now = QDateTime::currentDateTime();
    Status->SetPanelText(1, QStringLiteral("Last Update: ") + LongTimeText(now.time()) +
                                QStringLiteral(" ") + ShortDateText(now.date()));

    if (CommStatus->value() >= CommStatusSteps)
        CommStatus->setValue(0);
    CommStatus->setValue(CommStatus->value() + 1);
}

void TForm1::ShowParameterRecord(const ParameterRecord& record) {
    eb1->setText(SetpointText(*this, record.Setpoint1));
    eb2->setText(SetpointText(*this, record.Setpoint2));

    if (record.ShortCycle == LockoutTime) {
        eb3->setText(QStringLiteral("-"));
        Lockout->setChecked(true);
    } else {
        eb3->setText(FormatOneDecimal(record.ShortCycle / 10.0L));
        Lockout->setChecked(false);
    }
    // The check may not have changed, yet eb3's controls must follow it.
    LockoutClick();

    Mode->SetItemIndex(ModeItemFromCode(record.Mode));

    // Filling the controls marked them as edited; what they show now is the board's.
    for (QWidget* control : std::initializer_list<QWidget*>{eb1, eb2, eb3, Mode, Lockout})
        SetChangeMark(control, false);
}
