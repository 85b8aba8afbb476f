/*
 * Drives a set of secondary dialogs whose controls come into being on first use, and checks that
 * nothing is lost by the delay. The fixture stores title and logging settings, then the first test
 * connects to a board, lets the log run and finds the dialogs still unbuilt. It next reads
 * controls, which builds their windows, edits them, disconnects, closes the main window and looks
 * for the edits in the settings file. That order matters, because touching a control builds its
 * window and would spoil an earlier unbuilt check. The second test builds by showing instead.
 */
#include "board_fixture.h"
#include "core/link/board_session.h"
#include "core/platform/serial_port.h"
#include "gui/dialogs/about_unit.h"
#include "gui/dialogs/calculator_unit.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/dialogs/help_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "window_driver.h"

#include <utility>
#include <vector>

namespace {

using namespace window;

std::vector<std::pair<const char*, DeferredDialog*>> SecondaryWindows() {
    return {{"COMPort", COMPort},   {"AboutBox", AboutBox},       {"HelpBox", HelpBox},
            {"LogSetup", LogSetup}, {"ChangeTitle", ChangeTitle}, {"Calculator", Calculator}};
}

// Stored settings that every second of a connected run reads: the title with the reading
// appended, and a log line with setpoints each second.
class DeferredWindows : public BoardFixture {
protected:
    void SetUp() override {
        folder.Write("ZAVO.ini", "[ZAVO]\nTitle=Greenhouse\nAppendInfo=1\n[Logging]\nEnabled=1\n"
                                 "Filename=" +
                                     folder.File("g.log").toUtf8() +
                                     "\nInterval=1\nWriteSetpoints=1\n");
        // Comes after the write, so the settings file is already in place when the base fixture
        // sets itself up.
        BoardFixture::SetUp();
    }
};

TEST_F(DeferredWindows, ARunThatOpensNoneBuildsNoneAndTheirControlsHoldWhatItGaveThem) {
    ASSERT_TRUE(ConnectToBoard());
    // Two line ends mean the periodic work has gone round more than once, so a window built by it
    // would show up below.
    ASSERT_TRUE(WaitFor([this] { return folder.Read("g.log").count('\n') >= 2; }));
    EXPECT_TRUE(Title().startsWith("Greenhouse: ")) << Title().toStdString();
    EXPECT_TRUE(folder.Read("g.log").contains(";Relay ")); // setpoints included
    for (const auto& [name, window] : SecondaryWindows())
        EXPECT_FALSE(window->ControlsBuilt()) << name;

    // Reaching a control builds its window with what the run gave it.
    EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: v1.3");
    EXPECT_EQ(ChangeTitle->Title->text(), "Greenhouse");
    EXPECT_TRUE(ChangeTitle->AppendTemperature->isChecked());
    EXPECT_EQ(LogSetup->Filename->text(), folder.File("g.log"));
    EXPECT_EQ(LogSetup->Interval->text(), "1");
    EXPECT_TRUE(LogSetup->cbSetpoints->isChecked());
    // The three windows whose controls were read above; the other three were not touched.
    for (DeferredDialog* window :
         std::initializer_list<DeferredDialog*>{AboutBox, ChangeTitle, LogSetup})
        EXPECT_TRUE(window->ControlsBuilt()) << window->objectName().toStdString();

    // From then on the controls hold the settings: the link writes them, close stores them.
    ChangeTitle->Title->setText("Barn");
    LogSetup->Interval->setText("12");
    LogSetup->cbSetpoints->setChecked(false);
    Click("Connect");
    ASSERT_TRUE(WaitFor([] { return !Port()->Connected(); }));
    EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: (none detected)");
    Window()->close();
    ASSERT_TRUE(WaitFor([] { return !Window()->isVisible(); }));
    // The line ends in the expected texts close the values, so "Interval=12" cannot match a stored
    // 120.
    const QByteArray ini = folder.Read("ZAVO.ini");
    for (const char* line : {"Title=Barn\n", "Interval=12\n", "WriteSetpoints=0\n"})
        EXPECT_TRUE(ini.contains(line)) << line << " in " << ini.toStdString();
}

TEST_F(DeferredWindows, AWindowFirstShownShowsAllItsControls) {
    for (const auto& [name, window] : SecondaryWindows()) {
        window->show();
        EXPECT_TRUE(window->ControlsBuilt()) << name;
        const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        EXPECT_FALSE(controls.isEmpty()) << name;
        for (const QWidget* control : controls)
            EXPECT_TRUE(control->isVisible()) << name << "." << control->objectName().toStdString();
        // Hidden again before the next one, so the windows are tested one at a time.
        window->hide();
    }
}

} // namespace
