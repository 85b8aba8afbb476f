// Program entry: the application object, the seven windows, the event loop.
#include "link/board_session.h"
#include "monitor/artwork.h"
#include "monitor/main_form.h"
#include "platform/com_port.h"
#include "platform/guard.h"
#include "platform/message_box.h"
#include "shell/application.h"
#include "sim/sim_host.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavo"));
    QApplication::setWindowIcon(DrawProgramIcon(32));
    SetApplicationTitle(QStringLiteral("ZAVO"));

    QStringList arguments = QApplication::arguments().mid(1);
    // "--simulate": a simulated board on a pseudo-terminal for this run, for trying the tool
    // without hardware. Its port is used instead of the stored one and never stored.
    const bool simulate = arguments.removeAll(QStringLiteral("--simulate")) > 0;
    CommandLineArguments = arguments;
    std::unique_ptr<sim::SimHost> simulator;
    if (simulate) {
        simulator = std::make_unique<sim::SimHost>();
        // Drifting while the relay is on, so the readings move with the control loop.
        simulator->WithBoard([](sim::Board& board) { board.SetDrift(sim::Drift::Heat); });
        QString error;
        if (!simulator->Start(&error)) {
            ShowErrorBox(QStringLiteral("The simulated board cannot start: ") + error);
            return 1;
        }
        SimulatedPort = simulator->SlavePath();
    }

    CreateApplicationWindows();
    QObject::connect(Form1, &TForm1::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    Form1->show();
    if (simulate) {
        // Start-up runs from the event loop; when it fails the window closes instead.
        QObject::connect(
            Form1, &TForm1::StartUpFinished, Form1,
            [] {
                if (!Form1->Session->IsOpen())
                    Guarded([] { Form1->ConnectClick(); });
            },
            Qt::QueuedConnection);
    }
    const int result = QApplication::exec();
    DestroyApplicationWindows();
    return result;
}
