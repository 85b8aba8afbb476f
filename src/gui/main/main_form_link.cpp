// The main window's side of the serial link: its buttons ask the board session, and it shows
// what the session reports (open, closed, frames, timeouts, the trace).
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/link/readings.h"
#include "core/platform/serial_port.h"
#include "core/server/board_link.h"
#include "core/service/board_request.h"
#include "core/view/board_view.h"
#include "gui/dialogs/about_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int TraceLineLimit = 1000;
} // namespace

void TForm1::ConnectClick() {
    // While a lost port (or its server) is waited for, the button still says "Disconnect" and
    // stops the wait. Connecting opens, sets the link to await parameters and reads them, or
    // attaches to the program that serves the port; a failure is shown by the board's report.
    if (Link->Active())
        Link->Disconnect();
    else
        Link->Connect();
    CommStatus->setValue(0);
}

void TForm1::CommAfterOpen() {
    Connect->setIcon(ImageDisconnect);
    Connect->setText(QStringLiteral("Disconnect"));
    Status->SetPanelText(0, Link->ConnectedText());
}

void TForm1::CommAfterClose() {
    StopServing();
    // The link state and the last readings stay: a partial frame survives a reconnect.
    if (AboutBox)
        AboutBox->SetHardwareVersion(View->HardwareText());
    Connect->setIcon(ImageConnect);
    Connect->setText(QStringLiteral("Connect"));
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Disconnected"));
}

void TForm1::CommLost(const QString& message, bool waiting) {
    if (!waiting) {
        // After the session has returned: a box runs an event loop of its own.
        QMetaObject::invokeMethod(
            this, [message] { ShowErrorBox(message); }, Qt::QueuedConnection);
        return;
    }
    // No box: the adapter may come back, and a click on the button stops the wait.
    Connect->setIcon(ImageDisconnect);
    Connect->setText(QStringLiteral("Disconnect"));
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Waiting for the port to return"));
    // Nothing comes from the board meanwhile: the last reading is no current one.
    TempLabel->setText(View->TemperatureText());
    UpdateApplicationTitle(TempLabel->text());
    Relay->setIcon(ImageLEDUnknown);
    SetTag(Relay, -1);
}

void TForm1::CommRxChar(const QByteArray& chunk) {
    // Kept as bytes while the trace is hidden, formatted when it is shown.
    Memo.AddChunk(chunk);
}

void TForm1::ParseOutput(const CheckedFrame& frame) {
    switch (frame.kind) {
    case CheckedFrame::Kind::TooShort:
        return;
    case CheckedFrame::Kind::BadChecksum:
        Status->SetPanelText(0, QStringLiteral("Checksum ERROR"));
        return;
    case CheckedFrame::Kind::Status:
        ShowStatusReply(frame.status);
        break;
    case CheckedFrame::Kind::Record:
        ShowParameterRecord(frame.record);
        break;
    case CheckedFrame::Kind::Accepted:
        break;
    }
    Status->SetPanelText(0, Link->ConnectedText());
}

void TForm1::ReadClick() {
    if (!Link->IsOpen()) {
        ShowNotConnectedWarning();
        return;
    }
    Ask(CommandRequest(BoardCommand::ReadParameters));
}

void TForm1::ADCClick() {
    if (!Link->IsOpen()) {
        ShowNotConnectedWarning();
        return;
    }
    Ask(CommandRequest(BoardCommand::RequestStatus));
}

void TForm1::TimerTimer() {
    // The board's session has polled it already when its port is open.
    // Emptied at once rather than trimmed: the trace is for watching, not for keeping.
    if (Memo.LineCount() > TraceLineLimit)
        Memo.Empty();
}

void TForm1::TimeoutTimer() {
    // The session has stopped the timeout, dropped the partial frame and awaits parameters.
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": ") +
                                QString::fromLatin1(TimeoutText));
    TempLabel->setText(View->TemperatureText());
    UpdateApplicationTitle(TempLabel->text());
    if (AboutBox)
        AboutBox->SetHardwareVersion(View->HardwareText());
    ClearEditBoxes();
    // The boxes no longer show that record.
    recordNotice.clear();
    ShowRecordNotice();
}

void TForm1::ReconnectAutomaticallyClick() {
    // The menu item is checkable: triggering it has already toggled the check mark.
    Session->SetAutoReconnect(ReconnectAutomatically->isChecked());
}

void TForm1::ShowCommsClick() {
    // The menu item is checkable: triggering it has already toggled the check mark.
    const int width = frameGeometry().width();
    if (ShowComms->isChecked()) {
        SetOuterSize(width, 518);
        Memo->move(Memo->x(), 304);
        Clear->move(Clear->x(), 424);
        Memo->show();
        Clear->show();
    } else {
        Clear->hide();
        Memo->hide();
        Clear->move(Clear->x(), 0);
        Memo->move(Memo->x(), 0);
        SetOuterSize(width, 362);
    }
}

void TForm1::ClearClick() {
    Memo.Empty();
}
