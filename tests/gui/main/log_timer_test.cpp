/*
 * Checks what a tick of the log timer appends to the log file and shows in status panel 2. Most
 * tests put texts into the window, call the tick directly and compare the file's lines without
 * their stamps; one lets the real timer run. The fixture keeps the span of time in which ticks
 * happened, and stamps are checked against it, so that span must be set before lines are read
 * back.
 */
#include "log_fixture.h"
#include "window_driver.h"

#include "core/platform/locale_format.h"
#include "gui/widgets/controls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace window;

const QString Deg = QStringLiteral("\u00B0");

class LogTimerTest : public LogWindowTest {
protected:
    void SetUp() override {
        LogWindowTest::SetUp();
        LogSetup->Filename->setText(folder.File("t.log"));
    }

    // One tick of the log timer, stamped within [before, after].
    void Tick() {
        // Only the first tick sets the start while each one moves the end, so the span covers all
        // lines a test writes.
        if (!before.isValid())
            before = QDateTime::currentDateTime();
        LogTick();
        after = QDateTime::currentDateTime();
    }

    // The lines of the log file, each checked to end in CR LF and to begin with a date and
    // time of the ticks, given without them.
    QStringList LoggedFields() const { return LoggedFields(folder.Read("t.log")); }
    // Taking the bytes lets a caller leave out content that no tick wrote and that has no stamp.
    QStringList LoggedFields(const QByteArray& bytes) const {
        QStringList lines;
        for (const QByteArray& raw : bytes.split('\n')) {
            if (raw.isEmpty())
                continue;
            EXPECT_TRUE(raw.endsWith('\r')) << raw.toStdString();
            const QString line = QString::fromLatin1(raw.chopped(1));
            const QString date = line.section(';', 0, 0);
            const QString time = line.section(';', 1, 1);
            // Either end's date will do, as the ticks may run across midnight.
            EXPECT_TRUE(date == ShortDateText(before.date()) || date == ShortDateText(after.date()))
                << date.toStdString();
            bool stampMatches = false;
            // The span is widened by a second at both ends because the loop moves in whole seconds
            // from the start. With ticks from 5.9 s to 6.1 s, the unwidened loop would try only 5
            // and miss a line stamped 6; widened, it tries 4, 5 and 6.
            for (QDateTime t = before.addSecs(-1); t <= after.addSecs(1); t = t.addSecs(1))
                stampMatches = stampMatches || time == LongTimeText(t.time());
            EXPECT_TRUE(stampMatches) << time.toStdString();
            lines.append(line.section(';', 2));
        }
        return lines;
    }

    QDateTime before, after;
};

TEST_F(LogTimerTest, WritesTheDisplayedValuesOnlyWhileEnabled) {
    window::ShowsTemperature("23.5" + Deg + "C");
    Tick();
    // A tick with logging off must not even create the file.
    EXPECT_FALSE(folder.Exists("t.log"));

    EnableLogging();
    EXPECT_EQ(Panel(2), "Logging ENABLED");
    Tick();
    EXPECT_EQ(LoggedFields(), QStringList{"23.5;deg C"});

    Click("EnableLogging");
    EXPECT_EQ(Panel(2), "");
    Tick();
    EXPECT_EQ(LoggedFields().size(), 1);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(LogTimerTest, SetpointsModeAndRelayBeforeAnythingWasRead) {
    LogSetup->cbSetpoints->setChecked(true);
    EnableLogging();
    Tick();
    // Without a temperature there is no unit field, so this line has five fields where one with a
    // reading has six.
    EXPECT_EQ(LoggedFields(), QStringList{"N/A;-;-;Range (ON);Relay OFF"});
}

TEST_F(LogTimerTest, SetpointsModeAndRelayAsShown) {
    LogSetup->cbSetpoints->setChecked(true);
    EnableLogging();
    window::ShowsTemperature("74.3" + Deg + "F");
    Type("eb1", "68.0");
    Type("eb2", "77.0");
    Find<RadioGroup>("Mode")->SetItemIndex(2);
    window::ShowsRelay(true);
    Tick();
    window::ShowsTemperature("Timeout");
    window::ShowsRelay(false);
    Tick();
    EXPECT_EQ(LoggedFields(), (QStringList{"74.3;deg F;68.0;77.0;Setpoint (Heating);Relay ON",
                                           "Timeout;68.0;77.0;Setpoint (Heating);Relay OFF"}));
}

TEST_F(LogTimerTest, AppendsToAnExistingFileAndRecreatesADeletedOne) {
    folder.Write("t.log", "earlier line\r\n");
    EnableLogging();
    window::ShowsTemperature("Wiring Error");
    Tick();
    const QByteArray bytes = folder.Read("t.log");
    ASSERT_TRUE(bytes.startsWith("earlier line\r\n"));
    // The first 14 bytes are the earlier line, 12 characters and CR LF, which would fail the stamp
    // check.
    EXPECT_EQ(LoggedFields(bytes.mid(14)), QStringList{"Wiring Error"});

    ASSERT_TRUE(QFile::remove(folder.File("t.log")));
    Tick();
    EXPECT_EQ(LoggedFields(), QStringList{"Wiring Error"});
}

TEST_F(LogTimerTest, UnwritableFileIsReportedInThePanelUntilAWriteSucceeds) {
    folder.Write("afile", "a regular file, not a folder");
    // Three ways to fail: a regular file where a folder is needed, a folder that doesn't exist,
    // and an empty name.
    const QStringList unwritable = {folder.File("afile/x.log"), folder.File("missing/x.log"), ""};
    EnableLogging();
    window::ShowsTemperature("23.5" + Deg + "C");
    for (const QString& path : unwritable) {
        SCOPED_TRACE(path.toStdString());
        LogSetup->Filename->setText(path);
        Tick();
        Tick(); // a second failure must not become the text to restore
        const QString panel = Panel(2);
        EXPECT_TRUE(panel.startsWith("Log write failed: ")) << panel.toStdString();
        EXPECT_TRUE(panel.contains(QDir::toNativeSeparators(path))) << panel.toStdString();
        // The text must exceed the prefix and path by more than two characters, so a bare
        // separator after the path isn't enough.
        EXPECT_GT(panel.size(), QString("Log write failed: " + path).size() + 2);
        // A failure leaves logging switched on, which lets the next tick try again.
        EXPECT_TRUE(Checked("EnableLogging"));
        EXPECT_FALSE(QFile::exists(path));

        LogSetup->Filename->setText(folder.File("t.log"));
        Tick();
        EXPECT_EQ(Panel(2), "Logging ENABLED");
    }
    // One line for each round's good tick; the failed ones add nothing to this file.
    EXPECT_EQ(LoggedFields().size(), unwritable.size());
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(LogTimerTest, TogglingDuringAFailureTakesTheNewText) {
    LogSetup->Filename->setText(folder.File("missing/x.log"));
    EnableLogging();
    Tick();
    Click("EnableLogging"); // off
    Click("EnableLogging"); // on again: the panel is the menu's again
    EXPECT_EQ(Panel(2), "Logging ENABLED");
    LogSetup->Filename->setText(folder.File("t.log"));
    // The first good write after the failure must leave the menu's text in place.
    Tick();
    EXPECT_EQ(Panel(2), "Logging ENABLED");
}

TEST_F(LogTimerTest, RunsOnTheTimerAtTheIntervalChosenInSetup) {
    window::ShowsTemperature("23.5" + Deg + "C");
    LogSetup->ModalAnswer = [](TLogSetup& dialog) {
        dialog.Interval->setText("1");
        dialog.cbSetpoints->setChecked(true);
    };
    Click("LogSetup1");
    EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), 1000);
    // Set by hand, as the timer bypasses Tick(), and before logging is enabled so that no line can
    // be older.
    before = QDateTime::currentDateTime();
    EnableLogging();
    // The wait runs the event loop, so the timer can fire. It needs to see exactly two lines,
    // which come a second apart.
    QTRY_COMPARE_WITH_TIMEOUT(folder.Read("t.log").count('\n'), 2, 5000);
    after = QDateTime::currentDateTime();
    EXPECT_EQ(LoggedFields(), QStringList(2, "23.5;deg C;-;-;Range (ON);Relay OFF"));
}

// Creates no windows in its set-up, because the test must write the settings file before they are
// made.
class LogEnabledAtStartUpTest : public testing::Test {
protected:
    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};

TEST_F(LogEnabledAtStartUpTest, WritesButLeavesThePanelEmptyUntilToggledTwice) {
    folder.Write("ZAVO.ini", "[Logging]\r\nEnabled=1\r\n");
    CreateApplicationWindows();
    window::StartUp();
    EXPECT_TRUE(Checked("EnableLogging"));
    // The settings give no file name, so the default one in the program folder is expected.
    EXPECT_EQ(LogSetup->Filename->text(), folder.File("Temperature.log"));
    LogTick();
    EXPECT_EQ(folder.Read("Temperature.log").count("\r\n"), 1);
    EXPECT_EQ(Panel(2), "");
    // Logging is already on, so the first click turns it off and the second turns it on and writes
    // the panel.
    Click("EnableLogging");
    Click("EnableLogging");
    EXPECT_EQ(Panel(2), "Logging ENABLED");
    // This fixture has no TearDown to do it; the checks above are all EXPECT, so a failed one
    // still gets here.
    DestroyApplicationWindows();
}

} // namespace
