#include "gui/main/main_form.h"

#include "core/link/readings.h"
#include "core/view/board_view.h"
#include "gui/widgets/chart_module.h"
#include <QAction>
#include <algorithm>

void TForm1::FahrenheitClick() {
    if (Fahrenheit->isChecked() && fahrenheitShown)
        return;
    Fahrenheit->setChecked(true);
    Celcius->setChecked(false);
    fahrenheitShown = true;
    if (Chart)
        Chart->SetFahrenheit(true);
    UpdateCtoF();
    ReadClick();
}

void TForm1::CelciusClick() {
    if (Celcius->isChecked() && !fahrenheitShown)
        return;
    Celcius->setChecked(true);
    Fahrenheit->setChecked(false);
    fahrenheitShown = false;
    if (Chart)
        Chart->SetFahrenheit(false);
    UpdateCtoF();
    ReadClick();
}

void TForm1::UpdateCtoF() {
    const bool toCelsius = Celcius->isChecked();
    const QString unit = toCelsius ? QStringLiteral("°C") : QStringLiteral("°F");
    const QString direction = toCelsius ? QStringLiteral("F2C") : QStringLiteral("C2F");
    // The texts handed over are still in the unit being left, so they are checked against
    // that unit's range: a valid -20.0 °C must become -4.0 °F, not vanish.
    const TemperatureRange leaving = TemperatureLimits(toCelsius);
    const double min = leaving.min, max = leaving.max;

    LabelEB1->setText(QStringLiteral("(%1)").arg(unit));
    LabelEB2->setText(QStringLiteral("(%1)").arg(unit));
    const ThermometerEnds ends = ThermometerEndCaptions(!toCelsius);
    LabelThermLow->setText(ends.low);
    LabelThermHigh->setText(ends.high);
    for (QLabel* label : {LabelEB1, LabelEB2, LabelThermLow, LabelThermHigh})
        label->adjustSize();

    View->ConvertTemperatureText(!toCelsius);
    TempLabel->setText(View->TemperatureText());
    // A conversion error ends the switch here, leaving the remaining texts as they were.
    eb1->setText(ConvertTemperatureText(eb1->text(), direction, false, min, max));
    eb2->setText(ConvertTemperatureText(eb2->text(), direction, false, min, max));

    // The new texts marked the boxes; the colour stays to show which changed.
    SetBold(eb1, false);
    SetBold(eb2, false);
}
