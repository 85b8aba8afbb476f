/*
 * Runs the main window's start and end, opens its secondary dialogs and builds its title. Showing
 * the window loads the thermistor table first; only if that succeeds are the settings read, the
 * log timer set and the window laid out. The flag set at the end of that path decides whether
 * closing writes the settings back.
 */
#include "core/link/board_session.h"
#include "core/platform/locale_format.h"
#include "core/platform/program_folder.h"
#include "core/platform/serial_port.h"
#include "core/platform/timers.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/dialogs/about_unit.h"
#include "gui/dialogs/calculator_unit.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/help_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/configuration.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {
bool LoadRtTable(ThermistorModel& model) {
    model.SetReporter(
        [](const std::string& message) { ShowErrorBox(QString::fromLatin1(message)); });
    const QChar sep = DecimalSeparator();
    // The model takes a single char, so a separator outside ASCII falls back to a point.
    model.SetDecimalSeparator(sep.unicode() < 128 ? char(sep.unicode()) : '.');
    return model.LoadThermistorTable(
        (ProgramFolder() + QStringLiteral("thermistor.txt")).toStdString());
}
} // namespace

void TForm1::FormShow() {
    startupRun = true;
    ClearEditBoxes();
    LogSetup->SaveDialog.InitialDir = ProgramFolder();
    if (LoadRtTable(Thermistor)) {
        ReadConfiguration(this);
        SetTimerInterval(LogTimer, LogIntervalMilliseconds(LogSetup->IntervalText()));
        Clear->hide();
        Memo->hide();
        // The same collapsed layout as in ShowCommsClick: height 362 with both controls at y 0,
        // until showing the trace moves them to 304 and 424.
        Clear->move(Clear->x(), 0);
        Memo->move(Memo->x(), 0);
        SetOuterSize(534, 362);
        CentreOnScreen();
        UpdateApplicationTitle(QString());
        MenuCOM->setText(Comm->PortName());
        Connect->setIcon(ImageConnect);
        // Set before the signal, so FormClose already saves the settings if a connected slot leads
        // to it.
        startedUp = true;
        Q_EMIT StartUpFinished();
    } else {
        ShowErrorBox(QStringLiteral(
            "Please fix the R/T data file (thermistor.txt) and try running program again"));
        close();
    }
    // Reached after a failed load too; the argument counts only in first place and in this exact
    // case.
    if (!CommandLineArguments.isEmpty() &&
        CommandLineArguments.first() == QStringLiteral("/QWMVZ")) {
        Defaults->menuAction()->setVisible(true);
        Normal2->setEnabled(true);
        Normal1->setEnabled(true);
    }
}

void TForm1::FormClose() {
    // On the failure path nothing was read, so writing would replace the stored settings.
    if (startedUp)
        WriteConfiguration(this);
    Session->Close();
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::MenuAboutClick() {
    AboutBox->exec();
}

void TForm1::Help1Click() {
    // Not modal: when the window is already open, raising and activating bring it to the front.
    HelpBox->show();
    HelpBox->raise();
    HelpBox->activateWindow();
}

void TForm1::Calculator1Click() {
    Calculator->show();
    Calculator->raise();
    Calculator->activateWindow();
}

void TForm1::ChangeTitle1Click() {
    ChangeTitle->exec();
    UpdateApplicationTitle(QString());
}

void TForm1::ClearEditBoxes() {
    for (EditBox* box : {eb1, eb2, eb3})
        box->setText(QStringLiteral("-"));
    // Cleared after the texts, so the dashes end up unmarked even if setting a text marks its box.
    for (EditBox* box : {eb1, eb2, eb3})
        SetChangeMark(box, false);
}

// With the temperature appended, a title "Bench" and text "70" give "Bench: 70"; an empty text
// leaves "Bench: " until a later call.
void TForm1::UpdateApplicationTitle(const QString& text) {
    QString title = ChangeTitle->TitleText();
    if (ChangeTitle->AppendsTemperature())
        title += QStringLiteral(": ") + text;
    setWindowTitle(title);
    SetApplicationTitle(title);
}
