/*
 * Runs the program's real windows inside the test process and checks start-up, the settings in
 * ZAVO.ini, the titles, the menus and the window frames. Start() sets the global arguments,
 * creates the windows and runs start-up; a test then acts through the global window pointers or
 * looks widgets up by name, and Close() makes the main window store the settings. Files that
 * start-up should read must be in the folder before Start(). Message boxes are collected by a
 * recorder, so a test can count them and read their texts.
 */
#include "app/application.h"
#include "core/platform/serial_port.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/dialogs/about_unit.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/dialogs/help_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/message_box.h"
#include "temp_program_folder.h"
#include "window_driver.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace window;

// The windows of one program run in a fresh program folder.
class Shell : public ::testing::Test {
protected:
    // Runs while the folder and the box recorder still exist, since members are destroyed after
    // TearDown. Some tests have already destroyed their windows by then, so
    // DestroyApplicationWindows must accept a second call. Clearing the arguments keeps a switch
    // from reaching the next test.
    void TearDown() override {
        DestroyApplicationWindows();
        CommandLineArguments.clear();
    }
    void Start(const QStringList& arguments = {}) {
        // Set before any window exists, so that creation and start-up both see the same arguments.
        CommandLineArguments = arguments;
        CreateApplicationWindows();
        window::StartUp();
    }
    void Close() { Window()->close(); }

    // Members are built before the test body, so the folder and the recorder are in place when
    // Start() creates the first window.
    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};

// The folder starts empty, so the values checked here are the built-in defaults, and
// thermistor.txt is there only because start-up wrote it.
TEST_F(Shell, FirstStartWritesDefaultsAndCloseCreatesTheEightKeys) {
    Start();
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    EXPECT_TRUE(window::StartedUp());
    EXPECT_EQ(Thermistor().LoadedRowCount(), 27);
    EXPECT_TRUE(folder.Exists("thermistor.txt"));

    EXPECT_EQ(Port()->PortName(), "COM1");
    EXPECT_EQ(Text("MenuCOM"), "COM1");
    EXPECT_FALSE(Checked("EnableLogging"));
    EXPECT_EQ(LogSetup->Filename->text(), folder.File("Temperature.log"));
    EXPECT_EQ(LogSetup->Interval->text(), "5");
    // The setting is in seconds and the timer in milliseconds: 5 gives 5000.
    EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), 5000);
    EXPECT_FALSE(LogSetup->cbSetpoints->isChecked());
    EXPECT_EQ(Title(), "ZAVO: ");
    EXPECT_EQ(ApplicationTitle(), "ZAVO: ");
    EXPECT_EQ(Panel(0), "COM1: Disconnected");
    EXPECT_EQ(Panel(2), "");
    for (QLineEdit* box : {Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<EditBox>("eb3")}) {
        EXPECT_EQ(box->text(), "-");
        EXPECT_FALSE(IsBold(box));
        EXPECT_FALSE(IsMarkColour(box));
    }
    EXPECT_FALSE(Trace()->isVisibleTo(Window()));
    EXPECT_EQ(Trace()->y(), 0);
    EXPECT_EQ(Window()->frameGeometry().size(), QSize(534, 362));
    // Centres are whole pixels, so halving an odd size can shift them. manhattanLength adds the
    // horizontal and vertical offsets, and two pixels in total are accepted.
    const QPoint offCentre =
        Window()->frameGeometry().center() - Window()->screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);

    Close();
    // The comparison is byte for byte, so the order of sections and keys and the plain line feeds
    // of a newly created file are fixed too.
    EXPECT_EQ(folder.Read("ZAVO.ini"), QByteArray("[ZAVO]\n"
                                                  "COM=COM1\n"
                                                  "Title=ZAVO\n"
                                                  "AppendInfo=1\n"
                                                  "AutoReconnect=1\n"
                                                  "[Logging]\n"
                                                  "Enabled=0\n"
                                                  "Filename=" +
                                                  folder.File("Temperature.log").toUtf8() +
                                                  "\n"
                                                  "Interval=5\n"
                                                  "WriteSetpoints=0\n"));
}

TEST_F(Shell, StoredSettingsAreRestoredAndWrittenBackInPlace) {
    // The values are chosen to differ from what is written back. AppendInfo=2 counts as on and
    // returns as 1, 0x1E is read as hexadecimal 30, and the missing AutoReconnect must be added to
    // its section. The comment line and the CRLF line ends must survive.
    const QByteArray ini = "; my settings\r\n"
                           "[ZAVO]\r\n"
                           "COM=ttyUSB3\r\n"
                           "Title=Greenhouse\r\n"
                           "AppendInfo=2\r\n"
                           "[Logging]\r\n"
                           "Enabled=yes\r\n"
                           "Filename=/var/tmp/g.log\r\n"
                           "Interval=0x1E\r\n"
                           "WriteSetpoints=1\r\n";
    folder.Write("ZAVO.ini", ini);
    Start();
    EXPECT_EQ(Port()->PortName(), "ttyUSB3");
    EXPECT_EQ(Text("MenuCOM"), "ttyUSB3");
    EXPECT_EQ(Panel(0), "COM1: Disconnected");
    EXPECT_EQ(ChangeTitle->Title->text(), "Greenhouse");
    EXPECT_TRUE(ChangeTitle->AppendTemperature->isChecked());
    EXPECT_FALSE(Checked("EnableLogging")); // a word is no number: the default
    EXPECT_EQ(LogSetup->Filename->text(), "/var/tmp/g.log");
    EXPECT_EQ(LogSetup->Interval->text(), "30");
    EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), 30000);
    EXPECT_TRUE(LogSetup->cbSetpoints->isChecked());
    EXPECT_EQ(Title(), "Greenhouse: ");

    // Settings changed during the run are what close stores; other lines stay as they were.
    Port()->SetPortName("ttyUSB0");
    ChangeTitle->Title->setText("Barn");
    Close();
    EXPECT_EQ(folder.Read("ZAVO.ini"), QByteArray("; my settings\r\n"
                                                  "[ZAVO]\r\n"
                                                  "COM=ttyUSB0\r\n"
                                                  "Title=Barn\r\n"
                                                  "AppendInfo=1\r\n"
                                                  "AutoReconnect=1\r\n"
                                                  "[Logging]\r\n"
                                                  "Enabled=0\r\n"
                                                  "Filename=/var/tmp/g.log\r\n"
                                                  "Interval=30\r\n"
                                                  "WriteSetpoints=1\r\n"));
}

// The box keeps the stored number, while the timer period is held between 1 and 10000 seconds. So
// 0 and -5 both run at 1000 ms, and 20000 runs at 10000000 ms instead of 20000000. Text that is no
// number falls back to 5 in both places.
TEST_F(Shell, StoredIntervalOutsideTheRangeIsShownAsReadButTheTimerIsClamped) {
    struct Case {
        const char* stored;
        const char* shown;
        int period;
    };
    for (const Case& c : {Case{"0", "0", 1000}, Case{"-5", "-5", 1000},
                          Case{"20000", "20000", 10000000}, Case{"abc", "5", 5000}}) {
        // Written before Start(), because start-up reads it. The windows are destroyed at the end
        // of each pass so that the next one begins with newly created ones.
        folder.Write("ZAVO.ini", QByteArray("[Logging]\nInterval=") + c.stored + "\n");
        Start();
        EXPECT_EQ(LogSetup->Interval->text(), c.shown) << c.stored;
        EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), c.period) << c.stored;
        DestroyApplicationWindows();
    }
}

TEST_F(Shell, EnabledLoggingChecksTheMenuButLeavesThePanelEmpty) {
    folder.Write("ZAVO.ini", "[Logging]\nEnabled=1\n");
    Start();
    EXPECT_TRUE(Checked("EnableLogging"));
    EXPECT_EQ(Panel(2), "");
}

TEST_F(Shell, BrokenThermistorFileEndsTheProgramWithoutTouchingTheSettings) {
    folder.Write("thermistor.txt", "; comment\r\n25=abc\r\n30=8059\r\nxyz\r\n");
    const QByteArray ini = "[ZAVO]\nCOM=COM9\nTitle=Kept\n";
    folder.Write("ZAVO.ini", ini);
    // Start() cannot be used here: Closed is emitted during start-up, so the spy has to be
    // attached between creating the windows and starting them.
    CreateApplicationWindows();
    QSignalSpy closed(Form1, &TForm1::Closed);
    window::StartUp();
    // Fatal, because the lines below index into the list and would run past its end if a box were
    // absent.
    ASSERT_EQ(boxes.Boxes().size(), 3);
    EXPECT_EQ(boxes.Texts()[0],
              "Error reading R/T data from thermistor.txt file\n\ron Line #2\n\r25=abc");
    EXPECT_EQ(boxes.Texts()[1],
              "Error reading R/T data from thermistor.txt file\n\ron Line #4\n\rxyz");
    EXPECT_EQ(boxes.Boxes()[2].title, "Error");
    EXPECT_EQ(boxes.Texts()[2],
              "Please fix the R/T data file (thermistor.txt) and try running program again");
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window::StartedUp());
    EXPECT_EQ(folder.Read("ZAVO.ini"), ini);
    EXPECT_EQ(Title(), "ZAVO"); // start-up did not title the window
}

TEST_F(Shell, UnwritableSettingsFileIsReportedAndTheProgramStillCloses) {
    Start();
    // Made after Start(), so only the write at close meets it. A folder of that name cannot be
    // opened for writing even by root, whom permission bits would not stop.
    QDir(folder.Path()).mkdir("ZAVO.ini"); // a folder where the file should be
    QSignalSpy closed(Form1, &TForm1::Closed);
    Close();
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].contains(folder.File("ZAVO.ini")))
        << boxes.Texts()[0].toStdString();
}

TEST_F(Shell, DefaultsMenuSwitch) {
    struct Case {
        QStringList arguments;
        bool visible;
    };
    // The switch counts only as the first argument, spelled exactly and in capitals; what follows
    // it does not matter.
    const Case cases[] = {
        {{"/QWMVZ"}, true},       {{"/QWMVZ", "x"}, true}, {{"/qwmvz"}, false},
        {{"x", "/QWMVZ"}, false}, {{"/QWMVZX"}, false},    {{}, false},
    };
    for (const Case& c : cases) {
        Start(c.arguments);
        EXPECT_EQ(Enabled("Normal1"), c.visible); // no shortcut while hidden
        EXPECT_EQ(Find<QMenu>("Defaults")->menuAction()->isVisible(), c.visible)
            << c.arguments.join(' ').toStdString();
        DestroyApplicationWindows();
    }
    // Also on the failure path.
    folder.Write("thermistor.txt", "");
    Start({"/QWMVZ"});
    EXPECT_TRUE(Find<QMenu>("Defaults")->menuAction()->isVisible());
}

// With appending on, the title is the user's text, a colon with a blank, and the last information
// given. With it off, the text stands alone. Empty parts do not remove the separator, hence the
// bare ": " at the end.
TEST_F(Shell, TitleComposition) {
    Start();
    ChangeTitle->Title->setText("Tank");
    Form1->UpdateApplicationTitle("23.5°C");
    EXPECT_EQ(Title(), "Tank: 23.5°C");
    EXPECT_EQ(ApplicationTitle(), "Tank: 23.5°C");
    Form1->UpdateApplicationTitle("Timeout");
    EXPECT_EQ(Title(), "Tank: Timeout");
    ChangeTitle->AppendTemperature->setChecked(false);
    EXPECT_EQ(Title(), "Tank: Timeout"); // unchanged until recomposed
    Form1->UpdateApplicationTitle("23.5°C");
    EXPECT_EQ(Title(), "Tank");
    ChangeTitle->AppendTemperature->setChecked(true);
    ChangeTitle->Title->setText("");
    Form1->UpdateApplicationTitle("");
    EXPECT_EQ(Title(), ": ");
}

TEST_F(Shell, ChangeTitleDialogRecomposesTheTitleHoweverItCloses) {
    Start();
    Form1->UpdateApplicationTitle("23.5°C");
    // Queued before the click, because Click does not return while the dialog is open; the zero
    // timer then fires inside the dialog's own event loop. Rejecting still keeps the typed text,
    // and the title is recomposed with empty information, so 23.5°C is gone from it.
    QTimer::singleShot(0, ChangeTitle, [] {
        ChangeTitle->Title->setText("Cellar");
        ChangeTitle->reject(); // the title-bar close button
    });
    Click("ChangeTitle1");
    EXPECT_EQ(Title(), "Cellar: ");
}

TEST_F(Shell, ClearEditBoxesResetsTextAndLook) {
    Start();
    for (QLineEdit* box : {Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<EditBox>("eb3")}) {
        // Both the text and the mark are set first, so that a reset which forgot one of them would
        // show.
        box->setText("12.5");
        SetChangeMark(box, true);
    }
    Form1->ClearEditBoxes();
    for (QLineEdit* box : {Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<EditBox>("eb3")}) {
        EXPECT_EQ(box->text(), "-");
        EXPECT_FALSE(IsBold(box));
        EXPECT_FALSE(IsMarkColour(box));
    }
}

TEST_F(Shell, MenuMatchesTheDesign) {
    Start();
    QStringList top;
    // actions() also returns hidden entries, which is why Defaults is listed here although the
    // last check finds it invisible without the switch.
    for (QAction* a : Window()->menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, QStringList({"Status", "COM1", "Logging", "Help", "About", "Defaults"}));

    QStringList status;
    // Each entry is flattened to its text, a bar and its shortcut, so one comparison covers order,
    // captions and keys. An entry without a shortcut ends in the bar.
    for (QAction* a : Find<QMenu>("MenuStatus")->actions())
        status << (a->isSeparator() ? "-" : a->text() + "|" + a->shortcut().toString());
    EXPECT_EQ(status, QStringList({"Show Comms|F2", "Reconnect Automatically|", "Chart|Ctrl+G", "-",
                                   "Celcius (°C)|", "Fahrenheit (°F)|", "-", "Change Title|", "-",
                                   "E&xit|Ctrl+X"}));
    EXPECT_TRUE(Find<QAction>("ReconnectAutomatically")->isCheckable());
    EXPECT_TRUE(Checked("ReconnectAutomatically"));
    EXPECT_TRUE(Checked("Celcius"));
    EXPECT_FALSE(Checked("Fahrenheit"));
    EXPECT_EQ(Find<QAction>("Normal2")->shortcut().toString(), "Ctrl+F1");
    EXPECT_EQ(Find<QAction>("Normal1")->shortcut().toString(), "Ctrl+F2");
    EXPECT_EQ(Tag(Find<QAction>("Normal2")), 0);
    EXPECT_EQ(Tag(Find<QAction>("Normal1")), 1);
    EXPECT_EQ(Text("Normal1"), "Septic");
    EXPECT_FALSE(Find<QMenu>("Defaults")->menuAction()->isVisible());
}

TEST_F(Shell, WindowsAreCreatedOnceAndCloseOnlyHides) {
    Start();
    EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: (none detected)");
    EXPECT_EQ(ChangeTitle->windowTitle(), "Change Title");
    // The doubled ampersand is how Qt writes a literal one; a single one would mark a keyboard
    // mnemonic.
    EXPECT_EQ(ChangeTitle->AppendTemperature->text(), "Append Temperature && Information");
    EXPECT_EQ(LogSetup->windowTitle(), "Logging Setup");
    Window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    Click("HelpBox1");
    EXPECT_TRUE(HelpBox->isVisible());
    // Closing must not delete the window: the global pointer is used again on the next line and by
    // the second click.
    HelpBox->close();
    EXPECT_FALSE(HelpBox->isVisible());
    Click("HelpBox1");
    EXPECT_TRUE(HelpBox->isVisible());
}

// The main window: a fixed border, close and minimise but no maximise, from its creation on (a
// window manager decides on its buttons when it first maps the window). The port chooser: a
// fixed border and a caption without any button.
TEST_F(Shell, FramesOfTheMainWindowAndThePortChooser) {
    CreateApplicationWindows();
    // Equal minimum and maximum sizes leave the user nothing to resize.
    const auto fixed = [](const QWidget* w) {
        return w->minimumSize() == w->maximumSize();
    };
    // The first pass looks at the window as created, the second after start-up, so flags that
    // start-up changed would be noticed.
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after start-up" : "created");
        if (started)
            window::StartUp();
        const Qt::WindowFlags flags = Window()->windowFlags();
        // testFlags requires all the listed flags, while the check after it fails if even one of
        // its buttons is present.
        EXPECT_TRUE(flags.testFlags(Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowFullscreenButtonHint));
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint); // nothing added by the platform
        EXPECT_TRUE(fixed(Window()));
    }
    const Qt::WindowFlags chooser = COMPort->windowFlags();
    // The mask is needed because Qt::Dialog shares a bit with Qt::Window, so testing single bits
    // would not tell the two types apart.
    EXPECT_EQ(chooser & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(chooser.testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint));
    EXPECT_FALSE(chooser & (Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                            Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint |
                            Qt::WindowFullscreenButtonHint));
    EXPECT_TRUE(fixed(COMPort));
}

} // namespace
