// Program entry: the application object, the seven windows, the event loop.
#include "app/application.h"
#include "app/command_line.h"
#include "app/signals.h"
#include "core/link/board_session.h"
#include "core/platform/program_folder.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "gui/widgets/artwork.h"
#include "gui/widgets/chart_module.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"
#include "sim/sim_host.h"

#include <QApplication>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (const CommandLine early = ParseCommandLine(rawArguments); early.help || early.version) {
        // Answered without a display: the folder needs only a core application.
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("zavo"));
        const QString text = early.help ? HelpText(ProgramFolder()) : VersionText() + '\n';
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    // Parsed again without the toolkit's own options (-platform, -style, ...), which the
    // application object has taken out.
    const CommandLine commandLine = ParseCommandLine(QApplication::arguments().mid(1));
    for (const QString& warning : commandLine.warnings)
        std::fprintf(stderr, "zavo: %s; try 'zavo --help'\n", warning.toLocal8Bit().constData());
    QApplication::setApplicationName(QStringLiteral("zavo"));
    QApplication::setWindowIcon(DrawProgramIcon(32));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zavo.Zavo"));
    SetApplicationTitle(QStringLiteral("ZAVO"));

    // "--chart FILE": a log file as a chart, in a viewer of its own; no board, no settings.
    if (!commandLine.chartFile.isEmpty()) {
        QString error;
        ChartModule* module = LoadChartModule(&error);
        if (!module) {
            ShowErrorBox(QStringLiteral("The chart cannot be shown: its module is missing or "
                                        "cannot be loaded (") +
                         error + QStringLiteral(")."));
            return 1;
        }
        module->ShowLogViewer(commandLine.chartFile);
        return QApplication::exec();
    }

    // "--simulate": a simulated board for this run, for trying the tool without hardware: on a
    // pseudo-terminal, or on a loopback line where the system has none. Its port is used
    // instead of the stored one and never stored.
    const bool simulate = commandLine.simulate;
    // "--server SOCKET": the board another program serves there, attached to for this run.
    const bool attach = !simulate && !commandLine.serverSocket.isEmpty();
    CommandLineArguments = commandLine.arguments;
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
    } else if (attach) {
        SimulatedPort = commandLine.serverSocket;
    }

    CreateApplicationWindows();
    QObject::connect(Form1, &TForm1::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // A logout or shutdown closes the window as the user would, so the settings are written.
    CloseOnSignals(Form1, Form1->Session);
    Form1->show();
    if (simulate || attach) {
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
    StopCloseOnSignals();
    DestroyApplicationWindows();
    return result;
}
