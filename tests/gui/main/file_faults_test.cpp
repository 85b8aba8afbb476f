// The program's files when the disk says no: an R/T file that cannot be read, settings that
// cannot be saved at close, a log on a full or unwritable location.
#include "app/application.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "temp_program_folder.h"
#include "window_driver.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using namespace window;

class FileFaults : public testing::Test {
protected:
    void TearDown() override { DestroyApplicationWindows(); }
    void Start() {
        CreateApplicationWindows();
        window::StartUp();
    }

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};

TEST_F(FileFaults, UnreadableThermistorFileIsNamedWithItsReasonAndEndsTheProgram) {
    ASSERT_TRUE(QDir(folder.Path()).mkdir("thermistor.txt"));
    const QByteArray ini = "[ZAVO]\r\nCOM=COM7\r\n";
    folder.Write("ZAVO.ini", ini);
    CreateApplicationWindows();
    QSignalSpy closed(Form1, &TForm1::Closed);
    window::StartUp();

    ASSERT_EQ(boxes.Boxes().size(), 2) << boxes.Texts().join('\n').toStdString();
    const QString prefix = "Cannot read thermistor.txt: ";
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].startsWith(prefix)) << boxes.Texts()[0].toStdString();
    EXPECT_GT(boxes.Texts()[0].size(), prefix.size() + 2); // the reason follows
    EXPECT_EQ(boxes.Texts()[1],
              "Please fix the R/T data file (thermistor.txt) and try running program again");
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window::StartedUp());
    EXPECT_EQ(folder.Read("ZAVO.ini"), ini);
    EXPECT_TRUE(QFileInfo(folder.File("thermistor.txt")).isDir()); // not replaced by a default
}

// Writes beyond `bytes` fail (EFBIG) while it lives, as on a disk that fills up mid-write; the
// signal such a write raises is ignored so that the write just fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(FileFaults, SettingsThatCannotBeWrittenOutAtCloseLeaveTheOldFileWhole) {
    // (A settings file that is a folder is covered with the shell's tests.)
    const QByteArray ini = "; kept as it is\r\n[ZAVO]\r\nCOM=COM7\r\n";
    folder.Write("ZAVO.ini", ini);
    Start();
    ASSERT_TRUE(window::StartedUp());
    QSignalSpy closed(Form1, &TForm1::Closed);
    {
        // The new contents are longer than the old: the write stops partway.
        FileSizeLimit limit(ini.size() + 8);
        Window()->close();
    }
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes.Texts()[0].contains(folder.File("ZAVO.ini")))
        << boxes.Texts()[0].toStdString();
    EXPECT_EQ(folder.Read("ZAVO.ini"), ini);
    // Nothing written beside it is left behind either.
    QStringList names = QDir(folder.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.sort();
    EXPECT_EQ(names, (QStringList{"ZAVO.ini", "thermistor.txt"}));
}

TEST_F(FileFaults, LogOnAFullOrUnwritableLocationIsShownInThePanelAndLoggingGoesOn) {
    // (Paths through a file or a missing folder are covered with the log's tests.)
    struct Case {
        QString path;
        QString reason; // empty: any reason the system gives
    };
    Start();
    ASSERT_TRUE(window::StartedUp());
    Click("EnableLogging");
    ASSERT_TRUE(Checked("EnableLogging"));
    window::ShowsTemperature("21.5");
    for (const Case& c : {Case{"/dev/full", "No space left on device"},
                          Case{"/sys/zavo-test.log", ""}}) { // sysfs refuses new files, even root's
        SCOPED_TRACE(c.path.toStdString());
        LogSetup->Filename->setText(c.path);
        LogTick();
        const QString panel = Panel(2);
        EXPECT_TRUE(panel.startsWith("Log write failed: " + c.path + ": ")) << panel.toStdString();
        EXPECT_GT(panel.size(), QString("Log write failed: " + c.path + ": ").size());
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(panel.endsWith(c.reason)) << panel.toStdString();
        }
        EXPECT_TRUE(Checked("EnableLogging"));

        // Back on a good file, the next tick writes and the panel is the menu's again.
        LogSetup->Filename->setText(folder.File("t.log"));
        const qsizetype before = folder.Read("t.log").size();
        LogTick();
        EXPECT_EQ(Panel(2), "Logging ENABLED");
        EXPECT_GT(folder.Read("t.log").size(), before);
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
}

} // namespace
