// The user actions that change the board: the parameter write, the relay, the factory sets.
#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/link/parameter_edit.h"
#include "core/link/protocol.h"
#include "core/platform/number_format.h"
#include "core/server/board_link.h"
#include "core/service/board_request.h"
#include "core/service/board_result.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace {
// Exactly bold: the change mark, not some other emphasis.
bool FontExactlyBold(const QWidget* control) {
    const QFont f = control->font();
    return f.bold() && !f.italic() && !f.underline() && !f.strikeOut();
}
} // namespace

void TForm1::Ask(const BoardRequest& request) {
    const QPointer<TForm1> window(this);
    Link->Submit(request, [window](const BoardResult& result) {
        // Only what never reached the wire: a command cut on the wire is told by the board's
        // own events (the lost port, the warning with the record read back). After the board
        // has returned: a box runs an event loop of its own.
        if (window && !result.Ok() && !result.sent)
            QMetaObject::invokeMethod(
                window, [message = result.error] { ShowErrorBox(message); }, Qt::QueuedConnection);
    });
}

void TForm1::WriteClick() {
    if (!Link->IsOpen()) {
        ShowNotConnectedWarning();
        return;
    }
    // What the window shows of such a record is no setting the board had: said once before
    // it is written over.
    if (!recordNotice.isEmpty() && !std::exchange(recordNoticeWarned, true)) {
        ShowWarningBox(recordNotice +
                       QStringLiteral(". The window shows other settings in its place: check "
                                      "them and click Write again to store them."));
        return;
    }
    const bool fahrenheit = !Celcius->isChecked();
    std::optional<uint16_t> setpoints[2];
    for (int i = 0; i < 2; ++i) {
        const QString text = (i == 0 ? eb1 : eb2)->text();
        setpoints[i] = SetpointAdc(Thermistor, text, fahrenheit);
        if (!setpoints[i])
            RaiseConversionError(TrimControls(text));
    }
    ParameterRecord record;
    record.Setpoint1 = *setpoints[0];
    record.Setpoint2 = *setpoints[1];
    record.ShortCycle = ShortCycleField(eb3->text(), Lockout->isChecked());
    record.Mode = ModeCodeFromItem(Mode->ItemIndex());

    // Sent and not yet confirmed: the record read back clears the marks.
    for (QWidget* control : std::initializer_list<QWidget*>{eb1, eb2, eb3, Mode, Lockout})
        SetChangeMark(control, true);

    // The record, a pause, the parameter read and the poll restarted, wherever the board is.
    Ask(CommandRequest(BoardCommand::WriteRecord, record));
    Readings->MarkWrite(QDateTime::currentDateTime());
}

void TForm1::RelayClick() {
    // A mode changed in the window but not yet confirmed by the board does not count.
    if (Mode->ItemIndex() != ManualItem || FontExactlyBold(Mode)) {
        ShowWarningBox(QStringLiteral("Relay may only be controlled in MANUAL mode"));
        return;
    }
    // No port test: a closed port fails at the first write, reported as the request's failure.
    Ask(CommandRequest(BoardCommand::ToggleRelay));
}

void TForm1::DefaultsClick(QObject* sender) {
    const int row = Tag(sender);
    if (row < 0 || row >= int(FactoryDefaults.size()))
        return;
    // No port test, no change marks, no poll restart: the record read back shows the values.
    Ask(CommandRequest(BoardCommand::WriteDefaults, {}, row));
    Readings->MarkWrite(QDateTime::currentDateTime());
}
