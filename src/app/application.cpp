#include "app/application.h"

#include "gui/dialogs/about_unit.h"
#include "gui/dialogs/calculator_unit.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/dialogs/help_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/deferred_icon_style.h"

#include <QApplication>
#include <QFont>
#include <QThreadPool>

void CreateApplicationWindows() {
    // The designed face and size (8 points at 96 dots per inch).
    QApplication::setFont(DesignFont(QStringLiteral("Tahoma"), 11));
    // Before the menu bar, whose constructor asks the style for an icon it seldom shows.
    InstallDeferredIconStyle();
    // The raster engine hands the blending of a tall area (the thermometer, the group box
    // behind it) to the global thread pool in parts, waking a thread for each: for the few
    // small controls that change each second the wake-ups cost more than the blending. With
    // one thread the parts run in turn on it; the program itself gives the pool no work.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    Form1 = new TForm1();
    COMPort = new TCOMPort(Form1);
    AboutBox = new TAboutBox(Form1);
    HelpBox = new THelpBox(Form1);
    LogSetup = new TLogSetup(Form1);
    ChangeTitle = new TChangeTitle(Form1);
    Calculator = new TCalculator(Form1->Thermistor, Form1);
}

void DestroyApplicationWindows() {
    // The secondary windows are children of the main window.
    delete Form1;
    Form1 = nullptr;
    COMPort = nullptr;
    AboutBox = nullptr;
    HelpBox = nullptr;
    LogSetup = nullptr;
    ChangeTitle = nullptr;
    Calculator = nullptr;
}
