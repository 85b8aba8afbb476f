// The user actions that change the board: the parameter write, the relay, the factory sets.
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/platform/serial_port.h"
#include "core/platform/timers.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <optional>

namespace {
constexpr double DefaultShortCycleSeconds = 5;

// A number as the window writes it (regional separator) or as the editor admits it (".").
std::optional<double> ReadNumber(const QString& text) {
    bool ok = false;
    QLocale regional;
    regional.setNumberOptions(QLocale::RejectGroupSeparator);
    double value = regional.toDouble(text, &ok);
    if (!ok) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        value = c.toDouble(text, &ok);
    }
    return ok ? std::optional<double>(value) : std::nullopt;
}

uint16_t SetpointAdc(const QString& celsiusText) {
    // Colder than the table's coldest entry: its coldest ADC value, as hotter ones get 970.
    return static_cast<uint16_t>(TemperatureToAdc(ReadNumber(celsiusText).value_or(0)).value_or(1));
}

// Exactly bold: the change mark, not some other emphasis.
bool FontExactlyBold(const QWidget* control) {
    const QFont f = control->font();
    return f.bold() && !f.italic() && !f.underline() && !f.strikeOut();
}
} // namespace

void TForm1::WriteClick() {
    if (!Comm->Connected()) {
        ShowWarningBox(QStringLiteral("COM Port Not Connected"));
        return;
    }
    QString text1 = eb1->text();
    QString text2 = eb2->text();
    if (!Celcius->isChecked()) {
        text1 = ConvertCtoF(text1, QStringLiteral("F2C"), false);
        text2 = ConvertCtoF(text2, QStringLiteral("F2C"), false);
    }
    ParameterRecord record;
    record.Setpoint1 = SetpointAdc(text1);
    record.Setpoint2 = SetpointAdc(text2);
    record.ShortCycle =
        Lockout->isChecked()
            ? LockoutTime
            : ShortCycleTenths(ReadNumber(eb3->text()).value_or(DefaultShortCycleSeconds));
    record.Mode = ModeCodeFromItem(Mode->ItemIndex());

    // Sent and not yet confirmed: the record read back clears the marks.
    for (QWidget* control : std::initializer_list<QWidget*>{eb1, eb2, eb3, Mode, Lockout})
        SetChangeMark(control, true);

    // The record, a pause, the parameter read and the poll restarted, paced by the session.
    Session->WriteRecord(record, true);
    Readings->MarkWrite(QDateTime::currentDateTime());
}

void TForm1::RelayClick() {
    // A mode changed in the window but not yet confirmed by the board does not count.
    if (Mode->ItemIndex() != ManualItem || FontExactlyBold(Mode)) {
        ShowWarningBox(QStringLiteral("Relay may only be controlled in MANUAL mode"));
        return;
    }
    // No port test: a closed port fails at the first write, reported by the session.
    Session->ToggleRelay();
}

void TForm1::DefaultsClick(QObject* sender) {
    const int row = Tag(sender);
    if (row < 0 || row >= int(FactoryDefaults.size()))
        return;
    // No port test, no change marks, no poll restart: the record read back shows the values.
    Session->WriteFactoryDefaults(row);
    Readings->MarkWrite(QDateTime::currentDateTime());
}
