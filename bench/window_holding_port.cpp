// The main window holding a port of its own and serving it, offscreen, until it is ended:
// what scripts/memory measures. The program folder is the caller's ZAVO_HOME.
//
//   window_holding_port PORT
//       connects to PORT once start-up is done, prints "connected" when the first status
//       reply is in, then runs until SIGTERM or SIGINT
#include "app/application.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QProgressBar>
#include <iostream>

namespace {
// The offscreen platform says so for every window it cannot size by hints; that is no news.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("does not support propagateSizeHints")))
        return;
    std::cerr << qFormatLogMessage(type, context, message).toStdString() << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: window_holding_port PORT\n";
        return 2;
    }
    qInstallMessageHandler(QuietMessages);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavo"));
    SetApplicationTitle(QStringLiteral("ZAVO"));
    const QString port = QString::fromLocal8Bit(argv[1]);
    // Nothing may wait for a click: a box would stop the measurement.
    MessageBoxRecorder boxes;
    CreateApplicationWindows();
    QObject::connect(
        Form1, &TForm1::StartUpFinished, Form1,
        [port] {
            Form1->Comm->SetPortName(port);
            Guarded([] { Form1->ConnectClick(); });
        },
        Qt::QueuedConnection);
    QObject::connect(Form1->CommStatus, &QProgressBar::valueChanged, Form1, [](int value) {
        static bool told = false;
        if (value > 0 && !std::exchange(told, true))
            std::cout << "connected" << std::endl;
    });
    Form1->show();
    // SIGTERM's default action ends the run; the program folder is the caller's to remove.
    return QApplication::exec();
}
