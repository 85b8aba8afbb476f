// The serial link of the main window: connect, the two requests, the poll, the timeout,
// gathering replies into frames and checking them, and the trace.
#include "link/protocol.h"
#include "monitor/main_form.h"
#include "platform/com_port.h"
#include "platform/message_box.h"
#include "platform/timers.h"
#include "windows/about_unit.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int CommandPauseMs = 20;
constexpr int TraceLineLimit = 1000;
constexpr char FrameEnd = ';';

const QString NotConnected = QStringLiteral("COM Port Not Connected");

// The About window's label, which lives on whether or not a board answers.
void ResetHardwareVersion() {
    if (AboutBox)
        AboutBox->HWver->setText(QStringLiteral("Hardware Version: (none detected)"));
}
} // namespace

void TForm1::WriteCommand(const QByteArray& bytes) {
    // The board reads one character at a time: never a block, and a pause after each.
    for (char byte : bytes) {
        Comm->WriteStr(QByteArray(1, byte));
        BlockingSleep(CommandPauseMs);
    }
}

void TForm1::ConnectClick() {
    if (Comm->Connected()) {
        Comm->Close();
    } else {
        Comm->Open(); // a failure ends the click here, reported by the guard
        if (Comm->Connected()) {
            AwaitingStatus = false;
            ReadClick();
        }
    }
    CommStatus->setValue(0);
}

void TForm1::CommAfterOpen() {
    Connect->setIcon(ImageDisconnect);
    Connect->setText(QStringLiteral("Disconnect"));
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Connected"));
    StartTimer(Timer);
}

void TForm1::CommAfterClose() {
    // The link state and the last readings stay: a partial frame survives a reconnect.
    StopTimer(Timer);
    StopTimer(Timeout);
    ResetHardwareVersion();
    Connect->setIcon(ImageConnect);
    Connect->setText(QStringLiteral("Connect"));
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Disconnected"));
}

void TForm1::CommRxChar(int count) {
    GatherReceived(Comm->ReadStr(count));
}

void TForm1::GatherReceived(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    Memo->appendPlainText(FormatHexTrace(chunk));
    RxBuffer.append(chunk);
    // Only the end of the buffer counts: a ';' inside a chunk is data.
    if (RxBuffer.back() != FrameEnd)
        return;
    struct FrameDone {
        TForm1* form;
        // Even when the frame check fails, the next reply starts a fresh frame.
        ~FrameDone() {
            RestartTimer(form->Timeout);
            RxBuffer.clear();
        }
    } done{this};
    const QByteArray frame = RxBuffer;
    ParseOutput(frame);
}

void TForm1::ParseOutput(const QByteArray& frame) {
    RestartTimer(Timer);
    if (frame.size() <= 1)
        return;
    std::optional<StatusReply> status;
    std::optional<ParameterRecord> record;
    bool good = FrameChecksumOk(frame);
    if (good && AwaitingStatus) {
        status = DecodeStatusReply(frame);
        good = status.has_value();
    } else if (good && frame.size() > StatusReplyLength + 2) {
        record = DecodeParameterRecord(frame);
        good = record.has_value();
    }
    // A frame too short for its record is as unusable as a corrupted one.
    if (!good) {
        Status->SetPanelText(0, QStringLiteral("Checksum ERROR"));
        StopTimer(Timeout);
        AwaitingStatus = false;
        return;
    }
    if (status)
        ShowStatusReply(*status);
    else if (record)
        ShowParameterRecord(*record);
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Connected"));
    StopTimer(Timeout);
    AwaitingStatus = true;
}

void TForm1::ReadClick() {
    if (!Comm->Connected()) {
        ShowWarningBox(NotConnected);
        return;
    }
    WriteCommand(QByteArrayLiteral(":d"));
    AwaitingStatus = false;
    StartTimer(Timeout);
}

void TForm1::ADCClick() {
    if (!Comm->Connected()) {
        ShowWarningBox(NotConnected);
        return;
    }
    StartTimer(Timeout);
    WriteCommand(QByteArrayLiteral(":a"));
}

void TForm1::TimerTimer() {
    if (Comm->Connected()) {
        if (AwaitingStatus)
            ADCClick();
        else
            ReadClick();
    }
    // Emptied at once rather than trimmed: the trace is for watching, not for keeping.
    if (!Memo->document()->isEmpty() && Memo->blockCount() > TraceLineLimit)
        Memo->clear();
}

void TForm1::TimeoutTimer() {
    Status->SetPanelText(0, Comm->PortName() + QStringLiteral(": Timeout"));
    UpdateApplicationTitle(QStringLiteral("Timeout"));
    TempLabel->setText(QStringLiteral("Timeout"));
    ResetHardwareVersion();
    StopTimer(Timeout);
    AwaitingStatus = false;
    RxBuffer.clear();
    ClearEditBoxes();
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
    Memo->clear();
}
