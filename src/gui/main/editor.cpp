// The "Settings" group: the range check, the steps and checks of the setpoint and short-cycle
// boxes, the auto-repeat of the spin buttons, the mode picture and the lockout rules.
#include "gui/main/main_form.h"
#include "gui/widgets/mode_pictures.h"

#include "core/link/parameter_edit.h"
#include "core/link/readings.h"
#include "core/platform/number_format.h"
#include "core/platform/timers.h"
#include "core/view/board_view.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QTimer>
#include <limits>

namespace {
constexpr int StepUp = 256;
constexpr int StepDown = 512;
constexpr int ShortCycleTag = 3;
constexpr double Step = 0.5;
constexpr int FirstRepeatMs = 500;
constexpr int RepeatMs = 100;

// A box's text by the editor's check: digits and points that are still no number end the
// handler with the general error report.
NumberCheck CheckBoxText(const QString& text, double min, double max) {
    const NumberCheck check = CheckNumberRange(text, min, max, DecimalSeparators::Regional);
    if (check.conversionError)
        RaiseConversionError(TrimControls(text));
    return check;
}

// The value of a text that the range check has passed.
double NumberOf(const QString& text) {
    constexpr double unbounded = std::numeric_limits<double>::infinity();
    return CheckBoxText(text, -unbounded, unbounded).value;
}

bool CelsiusSelected() {
    return !Form1 || Form1->Celcius->isChecked();
}
} // namespace

int CheckValueRange(const QString& text, double min, double max) {
    return int(CheckBoxText(text, min, max).result);
}

double MinTemperatureLimit() {
    return TemperatureLimits(!CelsiusSelected()).min;
}
double MaxTemperatureLimit() {
    return TemperatureLimits(!CelsiusSelected()).max;
}

QString ConvertTemperatureText(const QString& text, const QString& direction, bool appendUnit,
                               double min, double max) {
    if (CheckValueRange(text, min, max) != 0)
        return {};
    const long double value = NumberOf(text);
    const bool toFahrenheit = direction == QStringLiteral("C2F");
    const long double converted =
        toFahrenheit ? CelsiusToFahrenheit(value) : FahrenheitToCelsius(value);
    QString result = FormatOneDecimal(converted);
    if (appendUnit)
        result += toFahrenheit ? QStringLiteral("°F") : QStringLiteral("°C");
    return result;
}

QString TForm1::ConvertCtoF(const QString& text, const QString& direction, bool appendUnit) {
    return ConvertTemperatureText(text, direction, appendUnit, MinTemperatureLimit(),
                                  MaxTemperatureLimit());
}

namespace {
// A box takes the pointer away from a held spin button, whose release may then never come
// back: the repeat ends before any box of the editor opens.
void ShowEditorError(QTimer* repeat, const QString& text) {
    StopTimer(repeat);
    ShowErrorBox(text);
}
} // namespace

void TForm1::ebChange(QObject* sender) {
    auto* box = qobject_cast<EditBox*>(sender);
    if (!box)
        return;
    SetChangeMark(box, true);
    // What the setpoint boxes show is what the window shows of the board (its log, say).
    if (box == eb1 || box == eb2)
        View->ShowSetpointText(Tag(box), box->text());
}

void TForm1::ebExit(QObject* sender) {
    auto* box = qobject_cast<EditBox*>(sender);
    if (!box)
        return;
    if (CheckValueRange(box->text(), MinTemperatureLimit(), MaxTemperatureLimit()) == 0 ||
        box->text() == QStringLiteral("-")) {
        ebSpinTempClick(box);
        return;
    }
    ShowEditorError(SpinClickTimer, TemperatureRangeMessage(!Celcius->isChecked()));
    // Taking the focus back is no move of the user's: the control that had it for a moment
    // must not run its own exit check.
    box->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm1::eb3Exit() {
    if (CheckValueRange(eb3->text(), ShortCycleMinSeconds, ShortCycleMaxSeconds) > 0)
        ShowEditorError(SpinClickTimer, ShortCycleRangeMessage());
}

void TForm1::ebSpinTempClick(QObject* sender) {
    const int tag = Tag(sender);
    const int boxNumber = tag & 15;
    const int direction = tag & 3840;
    EditBox* edited = findChild<EditBox*>(QStringLiteral("eb") + QString::number(boxNumber));
    EditBox* other = boxNumber == 1 ? eb2 : eb1;
    if (!edited)
        return;
    const double min = MinTemperatureLimit();
    const double max = MaxTemperatureLimit();

    if (CheckValueRange(edited->text(), min, max) == 0) {
        if (CheckValueRange(other->text(), min, max) != 0)
            other->setText(edited->text());
        if (direction == StepUp)
            edited->setText(FormatOneDecimal(NumberOf(edited->text()) + Step));
        else if (direction == StepDown)
            edited->setText(FormatOneDecimal(NumberOf(edited->text()) - Step));
        if (!SetpointsInOrder(NumberOf(eb1->text()), NumberOf(eb2->text())))
            ShowEditorError(SpinClickTimer, SetpointOrderMessage());
    }

    switch (CheckValueRange(edited->text(), min, max)) {
    case 1:
        edited->setText(FormatOneDecimal(0));
        other->setText(FormatOneDecimal(0));
        break;
    case 2:
        edited->setText(FormatOneDecimal(min));
        break;
    case 3:
        edited->setText(FormatOneDecimal(max));
        break;
    default:
        break;
    }
}

void TForm1::ebSpinTimeClick(QObject* sender) {
    EditBox* edited = findChild<EditBox*>(QStringLiteral("eb") + QString::number(Tag(sender)));
    auto* button = qobject_cast<QWidget*>(sender);
    if (!edited || !button)
        return;
    if (CheckValueRange(edited->text(), ShortCycleMinSeconds, ShortCycleMaxSeconds) == 0) {
        if (button->toolTip() == QStringLiteral("Up"))
            edited->setText(FormatOneDecimal(NumberOf(edited->text()) + Step));
        else if (button->toolTip() == QStringLiteral("Down"))
            edited->setText(FormatOneDecimal(NumberOf(edited->text()) - Step));
    }
    switch (CheckValueRange(edited->text(), ShortCycleMinSeconds, ShortCycleMaxSeconds)) {
    case 1:
        edited->setText(FormatOneDecimal(DefaultShortCycleSeconds));
        break;
    case 2:
        edited->setText(FormatOneDecimal(ShortCycleMinSeconds));
        break;
    case 3:
        edited->setText(FormatOneDecimal(ShortCycleMaxSeconds));
        break;
    default:
        break;
    }
}

void TForm1::SpinMouseDown(QObject* sender) {
    // Counting starts at this press, whatever the timer was doing.
    SetTimerInterval(SpinClickTimer, FirstRepeatMs);
    RestartTimer(SpinClickTimer);
    SpinButtonName = sender ? sender->objectName() : QString();
}

void TForm1::SpinMouseUp(QObject*) {
    StopTimer(SpinClickTimer);
}

void TForm1::SpinClickTimerTimer() {
    // Setting the same period again would restart the count and slow the repeat down.
    if (SpinClickTimer->interval() != RepeatMs)
        SetTimerInterval(SpinClickTimer, RepeatMs);
    if (SpinButtonName.isEmpty())
        return;
    SpeedButton* button = findChild<SpeedButton*>(SpinButtonName);
    if (!button)
        return;
    try {
        if (Tag(button) == ShortCycleTag)
            ebSpinTimeClick(button);
        else
            ebSpinTempClick(button);
    } catch (...) {
        // The general error report opens a box too.
        StopTimer(SpinClickTimer);
        throw;
    }
}

void TForm1::ModeClick() {
    View->ShowModeItem(Mode->ItemIndex());
    SetChangeMark(Mode, true);
    ModeImage->show();
    for (QWidget* control : std::initializer_list<QWidget*>{eb1, eb2, eb3, Lockout})
        control->setEnabled(true);
    // Each picture drawn the first time it is needed: start-up draws only the first.
    auto picture = [](QPixmap& slot, ModePicture which) -> const QPixmap& {
        if (slot.isNull())
            slot = DrawModePicture(which);
        return slot;
    };
    switch (Mode->ItemIndex()) {
    case 0:
        ModeImage->setPixmap(picture(ImageRangeON, ModePicture::RangeOn));
        break;
    case 1:
        ModeImage->setPixmap(picture(ImageRangeOFF, ModePicture::RangeOff));
        break;
    case 2:
        ModeImage->setPixmap(picture(ImageSetpointHeat, ModePicture::SetpointHeat));
        break;
    case 3:
        ModeImage->setPixmap(picture(ImageSetpointCool, ModePicture::SetpointCool));
        break;
    default: // Manual: the board's parameters do not act
        ModeImage->hide();
        for (QWidget* control : std::initializer_list<QWidget*>{eb1, eb2, eb3, Lockout})
            control->setEnabled(false);
        break;
    }
    LockoutClick();
}

void TForm1::LockoutClick() {
    // eb3 and the lockout share the board's one short-cycle field.
    const bool timeEditable = Lockout->isEnabled() && !Lockout->isChecked();
    for (QWidget* control :
         std::initializer_list<QWidget*>{Label3, eb3, SpeedButton6, SpeedButton5})
        control->setEnabled(timeEditable);
}

void TForm1::LockoutMouseDown() {
    SetChangeMark(Lockout, true);
}
