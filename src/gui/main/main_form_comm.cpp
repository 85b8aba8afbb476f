#include "core/platform/serial_port.h"
#include "core/server/board_link.h"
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
    if (chosen != current)
        Link->ChangePort(chosen);
    MenuCOM->setText(Comm->PortName());
}
