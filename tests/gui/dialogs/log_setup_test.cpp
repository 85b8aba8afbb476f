/*
 * Checks the logging setup dialog and the range check for whole numbers. CheckIntegerRange is
 * tried on plain texts; the dialog is opened through LogSetup1, with ModalAnswer editing its
 * controls for the user, and the outcome is read from LogTimer. Bad interval text meets two rules:
 * leaving the box brings a message and returns the focus, while closing the dialog still yields a
 * usable period.
 */
#include "log_fixture.h"
#include "window_driver.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

namespace {

using namespace window;

struct RangeCase {
    const char* text;
    bool passes;
};

class CheckIntegerRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(CheckIntegerRangeTest, IntervalTexts) {
    MessageBoxRecorder boxes;
    const RangeCase& c = GetParam();
    EXPECT_EQ(CheckIntegerRange(QString::fromLatin1(c.text), "Logging Interval", 1, 10000),
              c.passes);
    if (c.passes) {
        EXPECT_TRUE(boxes.Boxes().isEmpty());
    } else {
        ASSERT_EQ(boxes.Boxes().size(), 1);
        EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Plain);
        EXPECT_EQ(boxes.Boxes()[0].title, ApplicationTitle());
        // Text that is no number gets the same message as a number out of range.
        EXPECT_EQ(boxes.Boxes()[0].text, "Logging Interval must be between 1 and 10000");
    }
}

// Only plain digits pass here: blanks, a plus sign and a decimal point are refused, while leading
// zeros are allowed, so 007 counts as 7. 99999999999 does not fit a 32-bit int and must fail like
// any other number that is too large.
INSTANTIATE_TEST_SUITE_P(Texts, CheckIntegerRangeTest,
                         testing::Values(RangeCase{"0", false}, RangeCase{"10001", false},
                                         RangeCase{"-5", false}, RangeCase{"5.5", false},
                                         RangeCase{" 5", false}, RangeCase{"5 ", false},
                                         RangeCase{"5-5", false}, RangeCase{"+5", false},
                                         RangeCase{"99999999999", false}, RangeCase{"", false},
                                         RangeCase{"-", false}, RangeCase{"abc", false},
                                         RangeCase{"1", true}, RangeCase{"10000", true},
                                         RangeCase{"007", true}, RangeCase{"5", true}));

// Bounds may be negative and are inclusive: -8 fails and -7 passes. The single recorded text shows
// that the passing call adds no message.
TEST(CheckIntegerRange, MessageNamesTheGivenRange) {
    MessageBoxRecorder boxes;
    EXPECT_FALSE(CheckIntegerRange("-8", "Count", -7, 3));
    EXPECT_TRUE(CheckIntegerRange("-7", "Count", -7, 3));
    EXPECT_EQ(boxes.Texts(), QStringList{"Count must be between -7 and 3"});
}

using LogSetupTest = LogWindowTest;

TEST_F(LogSetupTest, SetupSetsTheTimerPeriodWhenItCloses) {
    // The text is in seconds and the period in milliseconds. Numbers are clamped to 1 to 10000, so
    // -3 gives 1000 and 20000 gives 10000000, while text that is no number gives 5000. As abc
    // follows 10000, its result is a fallback and not the earlier period kept.
    const std::pair<const char*, int> cases[] = {
        {"2", 2000}, {"10000", 10000000}, {"abc", 5000},      {"", 5000},
        {"0", 1000}, {"-3", 1000},        {"20000", 10000000}};
    for (const auto& [text, period] : cases) {
        // The hook stays set in LogSetup after the loop step ends, so it holds its own copy of the
        // text.
        LogSetup->ModalAnswer = [text = QString::fromLatin1(text)](TLogSetup& dialog) {
            dialog.Interval->setText(text);
        };
        Click("LogSetup1");
        EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), period) << text;
        EXPECT_TRUE(Find<QTimer>("LogTimer")->isActive());
    }
}

TEST_F(LogSetupTest, SaveDialogStartsAtTheFileAndAConfirmedPathIsTaken) {
    LogSetup->Filename->setText(folder.File("logs.txt"));
    QString askedDir, askedName;
    // Answer replaces the system's save dialog; it sees the starting folder and name, which must
    // be the two halves of the path in Filename.
    LogSetup->SaveDialog.Answer = [&](const SaveFileDialog& dialog) {
        askedDir = dialog.InitialDir;
        askedName = dialog.FileName;
        return folder.File("chosen.log");
    };
    LogSetup->ModalAnswer = [](TLogSetup& dialog) {
        dialog.SpeedButton1->click();
    };
    Click("LogSetup1");
    EXPECT_EQ(askedDir, folder.Path());
    EXPECT_EQ(askedName, "logs.txt");
    EXPECT_EQ(LogSetup->Filename->text(), folder.File("chosen.log"));

    // A cancel changes nothing.
    LogSetup->SaveDialog.Answer = [](const SaveFileDialog&) {
        return QString();
    };
    // ModalAnswer is still set from above, so this click presses SpeedButton1 again and reaches
    // the new Answer.
    Click("LogSetup1");
    EXPECT_EQ(LogSetup->Filename->text(), folder.File("chosen.log"));
}

TEST_F(LogSetupTest, ShownModallyTheDialogClosesThroughOk) {
    bool wasModal = false;
    // Queued before the click, because Click does not return until the dialog has closed.
    QTimer::singleShot(0, LogSetup, [&] {
        wasModal = LogSetup->isVisible() && LogSetup->isModal();
        LogSetup->Interval->setText("7");
        LogSetup->BitBtn1->click();
    });
    Click("LogSetup1");
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(LogSetup->isVisible());
    EXPECT_EQ(Find<QTimer>("LogTimer")->interval(), 7000);
}

TEST_F(LogSetupTest, BadIntervalTakesTheFocusBackWhenLeft) {
    LogSetup->show();
    // Focus changes take effect only in the active window, so the test waits for activation before
    // moving the focus.
    QApplication::setActiveWindow(LogSetup);
    ASSERT_TRUE(QTest::qWaitForWindowActive(LogSetup));
    LogSetup->Interval->setFocus();
    LogSetup->Interval->setText("0");
    LogSetup->cbSetpoints->setFocus();
    EXPECT_EQ(boxes.Texts(), QStringList{"Logging Interval must be between 1 and 10000"});
    // The message is there at once, but the focus may return only after further events, hence the
    // polling check.
    QTRY_VERIFY(LogSetup->Interval->hasFocus());

    boxes.Clear();
    LogSetup->Interval->setText("30");
    LogSetup->cbSetpoints->setFocus();
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    EXPECT_TRUE(LogSetup->cbSetpoints->hasFocus());
    LogSetup->hide();
}

} // namespace
