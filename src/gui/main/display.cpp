#include "gui/main/main_form.h"

#include "core/link/protocol.h"
#include "core/link/readings.h"
#include "core/platform/locale_format.h"
#include "core/platform/number_format.h"
#include "core/thermistor/thermistor_unit.h"
#include "core/view/board_view.h"
#include "gui/dialogs/about_unit.h"
#include "gui/widgets/controls.h"

#include <QAction>
#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace {
constexpr int CommStatusSteps = 19;

// QProgressBar::setValue repaints at once, outside the event loop's paint of the pass, so a
// bar that moves each second was painted twice. With updates held it is only marked, and
// painted once with everything else that changed.
void SetBarValue(QProgressBar* bar, int value) {
    if (bar->value() == value)
        return;
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true); // marks the bar for the next paint
}
} // namespace

void TForm1::ShowStatusReply(const StatusReply& reply) {
    TempLabel->setText(View->TemperatureText());
    UpdateApplicationTitle(TempLabel->text());

    // QProgressBar ignores a value outside its range; the bar is meant to sit at its end.
    const int adc = reply.Reading;
    SetBarValue(Thermometer, std::clamp(adc, Thermometer->minimum(), Thermometer->maximum()));

    // A new icon relays out and repaints the button: only when the relay switched.
    const bool on = View->RelayOn().value_or(false);
    if (Tag(Relay) != (on ? 1 : 0)) {
        Relay->setIcon(on ? ImageLEDON : ImageLEDOFF);
        SetTag(Relay, on ? 1 : 0);
    }

    if (AboutBox)
        AboutBox->SetHardwareVersion(View->HardwareText());
    const int minor = View->HardwareMinor().value_or(0);
    if (minor == 0) {
        // Unchecking runs the lockout handling, so eb3 follows before Lockout disappears.
        Lockout->setChecked(false);
        Lockout->hide();
    } else if (minor >= 3) {
        Lockout->show();
    }
    Mode->SetItemText(RangeOffItem, View->ModeCaptions().value(RangeOffItem));

    const QDateTime update = View->LastUpdate();
    Status->SetPanelText(1, QStringLiteral("Last Update: ") + LongTimeText(update.time()) +
                                QStringLiteral(" ") + ShortDateText(update.date()));

    if (CommStatus->value() >= CommStatusSteps)
        SetBarValue(CommStatus, 0);
    SetBarValue(CommStatus, CommStatus->value() + 1);
}

void TForm1::ShowRecordNotice() {
    // The mode box shows Manual for any code it has no item for: only this tells it apart.
    Status->SetNotice(recordNotice.isEmpty() ? QString() : InvalidRecordCaption(), recordNotice);
}

void TForm1::ShowParameterRecord(const ParameterRecord& record) {
    recordNotice = RecordValid(record) ? QString() : InvalidRecordNotice(record);
    recordNoticeWarned = false;
    ShowRecordNotice();
    // Asked before anything is filled in: filling a control marks it as edited.
    const bool keep1 = KeepsUserEdit(eb1);
    const bool keep2 = KeepsUserEdit(eb2);
    const bool keepTime = KeepsUserEdit(eb3) || KeepsUserEdit(Lockout);
    const bool keepMode = KeepsUserEdit(Mode);
    // The view shows the record; a box the user goes on editing shows the edit.
    for (auto [box, keep] : {std::pair{eb1, keep1}, std::pair{eb2, keep2}}) {
        if (keep)
            View->ShowSetpointText(Tag(box), box->text());
        else
            box->setText(View->SetpointText(Tag(box)));
    }

    if (!keepTime) {
        if (record.ShortCycle == LockoutTime) {
            eb3->setText(QStringLiteral("-"));
            Lockout->setChecked(true);
        } else {
            eb3->setText(FormatOneDecimal(record.ShortCycle / 10.0L));
            Lockout->setChecked(false);
        }
        // The check may not have changed, yet eb3's controls must follow it.
        LockoutClick();
    }

    if (keepMode)
        View->ShowModeItem(Mode->ItemIndex());
    else
        Mode->SetItemIndex(View->ModeItem());

    // Filling the controls marked them as edited; what they show now is the board's.
    for (auto [control, keep] : std::initializer_list<std::pair<QWidget*, bool>>{
             {eb1, keep1}, {eb2, keep2}, {eb3, keepTime}, {Mode, keepMode}, {Lockout, keepTime}})
        if (!keep)
            SetChangeMark(control, false);
}
