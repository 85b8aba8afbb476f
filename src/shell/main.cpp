// Program entry: the application object, the seven windows, the event loop.
#include "monitor/artwork.h"
#include "monitor/main_form.h"
#include "platform/com_port.h"
#include "platform/guard.h"
#include "platform/message_box.h"
#include "shell/application.h"
#include "sim/sim_host.h"

#include <QApplication>
#include <QTimer>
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
        // Start-up runs from the event loop: connect once it has finished, and not at all when
        // it failed (the window then closes, and this timer with it).
        auto* waitForStartUp = new QTimer(Form1);
        waitForStartUp->setInterval(20);
        QObject::connect(waitForStartUp, &QTimer::timeout, Form1, [waitForStartUp] {
            if (!Form1->StartedUp())
                return;
            waitForStartUp->stop();
            waitForStartUp->deleteLater();
            if (!Form1->Comm->Connected())
                Guarded([] { Form1->ConnectClick(); });
        });
        waitForStartUp->start();
    }
    const int result = QApplication::exec();
    DestroyApplicationWindows();
    return result;
}
