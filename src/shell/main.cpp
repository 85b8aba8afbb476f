// Program entry: the application object, the seven windows, the event loop.
#include "monitor/main_form.h"
#include "monitor/artwork.h"
#include "platform/message_box.h"
#include "shell/application.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zavo"));
    QApplication::setWindowIcon(DrawProgramIcon(32));
    SetApplicationTitle(QStringLiteral("ZAVO"));

    QStringList arguments = QApplication::arguments().mid(1);
    CommandLineArguments = arguments;

    CreateApplicationWindows();
    QObject::connect(Form1, &TForm1::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    Form1->show();
    const int result = QApplication::exec();
    DestroyApplicationWindows();
    return result;
}
