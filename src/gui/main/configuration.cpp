/*
 * Moves the program's settings between ZAVO.ini and the objects that hold them: the main form, its
 * Comm and Session, and the title and log dialogs. ReadConfiguration and WriteConfiguration use
 * the same sections and keys, so a key changed in one must be changed in the other. Both need
 * ChangeTitle and LogSetup to exist already. They share storedPort, which lets a run on a
 * simulated port write back the real port it read.
 */
#include "gui/main/configuration.h"

#include "core/link/board_session.h"
#include "core/platform/ini_file.h"
#include "core/platform/number_format.h"
#include "core/platform/program_folder.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/message_box.h"

#include <QAction>
#include <QDir>

namespace {
const QString SectionZavo = QStringLiteral("ZAVO");
const QString SectionLogging = QStringLiteral("Logging");

// The name is appended directly, so this relies on ProgramFolder ending in a separator.
QString ConfigurationFile() {
    return ProgramFolder() + QStringLiteral("ZAVO.ini");
}

// The port stored at start-up, kept while a simulated board's port is in use.
QString storedPort = QStringLiteral("COM1");
} // namespace

QStringList CommandLineArguments;
QString SimulatedPort;

void ReadConfiguration(TForm1* form) {
    const IniFile ini(ConfigurationFile());
    // Remembered even when SimulatedPort takes its place on the next line, because
    // WriteConfiguration needs it then.
    storedPort = ini.ReadString(SectionZavo, QStringLiteral("COM"), QStringLiteral("COM1"));
    form->Comm->SetPortName(SimulatedPort.isEmpty() ? storedPort : SimulatedPort);
    form->ReconnectAutomatically->setChecked(
        ini.ReadBool(SectionZavo, QStringLiteral("AutoReconnect"), true));
    // Passed on explicitly, since setChecked signals nothing when the check mark already had that
    // state.
    form->Session->SetAutoReconnect(form->ReconnectAutomatically->isChecked());
    ChangeTitle->SetTitleText(
        ini.ReadString(SectionZavo, QStringLiteral("Title"), QStringLiteral("ZAVO")));
    ChangeTitle->SetAppendsTemperature(
        ini.ReadBool(SectionZavo, QStringLiteral("AppendInfo"), true));
    form->EnableLogging->setChecked(ini.ReadBool(SectionLogging, QStringLiteral("Enabled"), false));
    LogSetup->SetFilenameText(ini.ReadString(SectionLogging, QStringLiteral("Filename"),
                                             ProgramFolder() + QStringLiteral("Temperature.log")));
    // The number is not limited here; LogIntervalMilliseconds bounds it when the period is worked
    // out.
    LogSetup->SetIntervalText(
        QString::number(ini.ReadInteger(SectionLogging, QStringLiteral("Interval"), 5)));
    LogSetup->SetIncludesSetpoints(
        ini.ReadBool(SectionLogging, QStringLiteral("WriteSetpoints"), false));
}

bool WriteConfiguration(TForm1* form) {
    IniFile ini(ConfigurationFile());
    QString port = form->Comm->PortName();
    // Only the simulated port itself is swapped for the stored one. If the user picked COM3 during
    // a simulated run, the names differ and COM3 is saved.
    if (!SimulatedPort.isEmpty() && port == SimulatedPort)
        port = storedPort;
    ini.WriteString(SectionZavo, QStringLiteral("COM"), port);
    ini.WriteString(SectionZavo, QStringLiteral("Title"), ChangeTitle->TitleText());
    ini.WriteBool(SectionZavo, QStringLiteral("AppendInfo"), ChangeTitle->AppendsTemperature());
    ini.WriteBool(SectionZavo, QStringLiteral("AutoReconnect"),
                  form->ReconnectAutomatically->isChecked());
    ini.WriteBool(SectionLogging, QStringLiteral("Enabled"), form->EnableLogging->isChecked());
    ini.WriteString(SectionLogging, QStringLiteral("Filename"), LogSetup->FilenameText());
    // Text that is no whole number is saved as 5, the same default as on reading; a number out of
    // range is saved as it is.
    ini.WriteInteger(SectionLogging, QStringLiteral("Interval"),
                     ParseWholeNumber(LogSetup->IntervalText()).value_or(5));
    ini.WriteBool(SectionLogging, QStringLiteral("WriteSetpoints"), LogSetup->IncludesSetpoints());
    // The outcome of saving is judged here alone, after all the values have been handed to ini.
    if (ini.UpdateFile())
        return true;
    ShowErrorBox(QStringLiteral("The settings could not be saved to %1: %2")
                     .arg(QDir::toNativeSeparators(ini.FileName()), ini.ErrorString()));
    return false;
}
