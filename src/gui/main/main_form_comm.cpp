#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/main/main_form.h"

#include <QAction>
#include <QComboBox>

void TForm1::MenuCOMClick() {
    // A list that cannot be had ends the handler here, before anything has changed.
    const QStringList ports = SortPortNames(COMPort->PresentPorts());
    COMPort->Ports->clear();
    COMPort->Ports->addItems(ports);
    COMPort->DescribePorts();
    // Boards other programs serve: chosen, they are attached to.
    AddServedBoards();
    const QString current = Comm->PortName();
    COMPort->Ports->setCurrentIndex(
        COMPort->Ports->findText(current, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    COMPort->Ports->setEditText(current);

    COMPort->ShowModal();

    const QString chosen = COMPort->Ports->currentText();
    if (chosen != current) {
        Session->SetPortName(chosen);
        if (Attached() || waitingForServer) {
            // Another board: the served one is left, and the new name connected to.
            Detach();
            MenuCOM->setText(Comm->PortName());
            ConnectClick();
            return;
        }
        if (Session->IsOpen()) {
            Session->Close();
            MenuCOM->setText(Comm->PortName());
            // An open failure is reported by the session; the new name stays chosen. No read:
            // the link state carries over. A command on the wire is finished first.
            if (Session->ClosePending())
                connect(
                    Session, &BoardSession::Closed, this, [this] { Session->Open(); },
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
            else
                Session->Open();
        }
    }
    MenuCOM->setText(Comm->PortName());
}
