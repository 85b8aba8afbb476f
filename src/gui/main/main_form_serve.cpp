// The window that holds the port serves it to other programs, as the monitor does: zavo-cli and
// scripts reach the board through the window's session, one transaction at a time.
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "core/server/board_client.h"
#include "core/server/board_server.h"
#include "core/server/board_socket.h"
#include "core/service/board_service.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"

void TForm1::StartServing() {
    if (Server)
        return;
    QString error;
    const std::optional<QString> folder = BoardSocketFolder(&error);
    // Not serving leaves the window as it always was: other programs find the port busy.
    if (!folder)
        return;
    Server = new BoardServer(Service, this);
    Server->SetDescription(QStringLiteral("zavo"));
    if (!Server->ServePort(*folder, Comm->PortName(), {}, &error))
        StopServing();
}

void TForm1::StopServing() {
    delete std::exchange(Server, nullptr);
}

bool TForm1::KeepsUserEdit(QWidget* control) const {
    // A record read back for another program's request leaves what the user is editing.
    return boardTransaction && IsMarkColour(control);
}

void TForm1::AddServedBoards() {
    QStringList names;
    QStringList hints;
    for (const ServedBoard& board : FindServedBoards()) {
        names << board.name;
        hints << ServedPortText(board.hello);
    }
    COMPort->AddServedBoards(names, hints);
}
