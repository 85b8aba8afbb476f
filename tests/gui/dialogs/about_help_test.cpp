/*
 * Checks the About and Help windows: the texts they show, how they are opened and closed, and what
 * a click on a caption does. The windows come from the shared fixture and are reached through
 * global pointers, either shown directly or opened by clicking a named menu action. Links are
 * caught by a temporary URL handler, so no browser or mail program starts.
 */
#include "core/platform/locale_format.h"
#include "gui/dialogs/about_unit.h"
#include "gui/dialogs/help_unit.h"
#include "window_driver.h"
#include "windows_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

using namespace window;

// Takes the place of the browser and the mail program.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, "Open", so it has to stay a slot with that name and
    // a single QUrl parameter.
    void Open(const QUrl& url) { opened.append(url); }
};

using AboutTest = WindowsTest;

TEST_F(AboutTest, ShowsVersionAndDateOfTheProgramEachTime) {
    // The expected date is the modification time of the running executable, here the test program
    // itself.
    const QDateTime modified = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    const QString date =
        "EXE Date: " + ShortDateText(modified.date()) + " " + LongTimeText(modified.time());
    // Shown twice because the texts must come out the same again, not be added to or lost when the
    // window is hidden.
    for (int showing = 0; showing < 2; ++showing) {
        AboutBox->show();
        EXPECT_EQ(AboutBox->Version->text(),
                  QString("v%1.%2").arg(ZAVO_VERSION_MAJOR).arg(ZAVO_VERSION_MINOR));
        EXPECT_EQ(AboutBox->BuildDate->text(), date);
        AboutBox->hide();
    }
}

TEST_F(AboutTest, AboutMenuShowsItModally) {
    bool wasModal = false;
    // Queued before the click because a modal dialog holds Click until it is closed. The timer
    // fires inside the dialog's event loop, notes its state and presses OK. A dialog opened
    // modeless would let Click return first and leave wasModal false.
    QTimer::singleShot(0, AboutBox, [&] {
        wasModal = AboutBox->isVisible() && AboutBox->isModal();
        AboutBox->OKButton->click();
    });
    Click("MenuAbout");
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(AboutBox->isVisible());
    EXPECT_EQ(AboutBox->result(), QDialog::Accepted);
}

// Three outcomes are kept apart: the version, an empty text for a file that exists without one,
// and "File not found" for a missing file.
TEST(GetFileVersion, ProgramOtherFileAndMissingFile) {
    EXPECT_EQ(TAboutBox::GetFileVersion(QCoreApplication::applicationFilePath()),
              QString("%1.%2").arg(ZAVO_VERSION_MAJOR).arg(ZAVO_VERSION_MINOR));
    TempProgramFolder folder;
    folder.Write("other.exe", "no version information");
    EXPECT_EQ(TAboutBox::GetFileVersion(folder.File("other.exe")), "");
    EXPECT_EQ(TAboutBox::GetFileVersion(folder.File("missing.exe")), "File not found");
}

TEST_F(AboutTest, HardwareVersionIsLeftAsTheLinkWroteIt) {
    EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: (none detected)");
    // Unlike the version and date, this label must not be refilled when the box is shown.
    AboutBox->HWver->setText("Hardware Version: v1.3");
    AboutBox->show();
    EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: v1.3");
    AboutBox->hide();
}

TEST_F(AboutTest, LinksOpenTheirCaptions) {
    UrlCatcher catcher;
    // The handlers apply to the whole process and point at a local object, so they are removed
    // again before the test ends. The ASSERT comes only after that, since a failure there returns
    // at once.
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
    AboutBox->show();
    QTest::mouseClick(AboutBox->Comments, Qt::LeftButton);
    QTest::mouseClick(AboutBox->Label1, Qt::LeftButton);
    QTest::mouseClick(AboutBox->Notice, Qt::LeftButton);
    AboutBox->hide();
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);

    // Three clicks but two links: Notice opens nothing.
    ASSERT_EQ(catcher.opened.size(), 2);
    // fromUserInput adds a scheme where the caption has none; the mail caption below already
    // carries its own and must arrive unchanged.
    EXPECT_EQ(catcher.opened[0], QUrl::fromUserInput(AboutBox->Comments->text()));
    EXPECT_EQ(catcher.opened[1].toString(), AboutBox->Label1->text());
    EXPECT_TRUE(AboutBox->Label1->text().startsWith("mailto:"));
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

using HelpTest = WindowsTest;

TEST_F(HelpTest, TextLineByLine) {
    const QStringList expected = {
        "ZAVO",
        "",
        "This software will allow you to monitor and control an ZAVO board.",
        "",
        "1) Before launching the program, make sure that the ZAVO board is ",
        "powered and connected to the computer using the custom RS-232 ",
        "cable.",
        "",
        "2) Upon launching the program, you must first configure your COM port ",
        "from the drop down menu.",
        "",
        "3) Connect to ZAVO by clicking the \"Connect\" button.  When ",
        "connected, the button will change to a \"Disconnect\" button that may ",
        "be used to disconnect from the board.",
        "",
        "4) After connecting, the software will attempt to open the COM port and ",
        "retrieve the device settings.  You should see the temperature be ",
        "updated as well as the current device settings.",
        "",
        "The time and date of the last successful communication is listed in the ",
        "lower status bar of the program.  A progress bar (above the temperature) ",
        "will constantly be updated while communication is in progress.  This is ",
        "simply an indicator of valid communication.",
        "",
        "5) To change the ZAVO parameters, update them on the screen.  As ",
        "parameters are updated, they will turn BOLD, meaning that they have ",
        "not yet been written to ZAVO.",
        "",
        "6) Click \"Write\" to save the parameters to ZAVO.  These parameters ",
        "will be remembered even after the power has been shut down and the ",
        "computer has been disconnected.",
        "",
        "7) ZAVO will function with these parameters even when disconnected ",
        "from the computer.",
        "",
        "",
        " ",
    };
    // Blank lines and trailing spaces count, including the last line, which is a single space.
    EXPECT_EQ(HelpBox->Memo1->toPlainText().split('\n'), expected);
}

TEST_F(HelpTest, ShownModelessKeepsEditsAndOkHides) {
    Click("HelpBox1");
    ASSERT_TRUE(HelpBox->isVisible());
    EXPECT_FALSE(HelpBox->isModal());
    HelpBox->Memo1->appendPlainText("my note");
    // OK only hides the window, so the second click on the menu brings back the same text with the
    // note still at its end.
    QTest::mouseClick(HelpBox->OKButton, Qt::LeftButton);
    EXPECT_FALSE(HelpBox->isVisible());
    Click("HelpBox1");
    EXPECT_TRUE(HelpBox->Memo1->toPlainText().endsWith("my note"));
    HelpBox->hide();
}

} // namespace

#include "about_help_test.moc"
