// The "Settings" group: range check, exit checks, steps and clamps, auto-repeat, mode and
// lockout rules, the change mark, and the same in a locale that writes decimal commas.
#include "app/application.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/guard.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/mode_pictures.h"
#include "temp_program_folder.h"
#include "under_wine.h"
#include "window_driver.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Messages are compared whole, so these must match the program's wording exactly, degree signs
// included.
const char* const CelsiusRange = "Value must be between -25°C and 100°C";
const char* const FahrenheitRange = "Value must be between -13°F and 212°F";
const char* const TimeRange = "Time must be between 0 and 3000 seconds";
const char* const Order = "Temperature 1 must be less than Temperature 2";

using window::Find;
using window::Marked;
using window::PickMode;
using window::Type;
using window::Unmarked;

// Gives std::string instead of QString, so a failed comparison prints readable text.
std::string Text(const char* box) {
    return window::Text(box).toStdString();
}

// Pins a locale for one test and gives the previous one back.
class LocaleScope {
public:
    // By the time this body runs, the member below has been constructed and holds the old default.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous); }

private:
    // A default-constructed QLocale is a copy of the current default locale. This is why the
    // constructor needs no line to save it.
    QLocale previous;
};

// ---- The range check of a box and the unit conversion of a text

TEST(CheckValueRange, DigitsAndPointsThatAreNoNumberRaiseTheConversionError) {
    // These consist of permitted characters and so get past the character check, but do not
    // convert. The exception carries the text without its outer blanks: " -1..2 " is reported as
    // "-1..2".
    for (const char* text : {"1.2.3", "..", " -1..2 ", "+.5."}) {
        try {
            CheckValueRange(QString::fromLatin1(text), -25, 100);
            ADD_FAILURE() << "no conversion error for " << text;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.text.toStdString(), QString::fromLatin1(text).trimmed().toStdString());
        }
    }
}

TEST(CheckValueRange, CommaLocaleAdmitsTheCommaInsteadOfThePoint) {
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // The result is a code: 0 is in range, 1 is a text with a character that is not admitted, and
    // 3 is a number above the maximum. A text of admitted characters that is no number throws
    // instead.
    EXPECT_EQ(CheckValueRange("20,5", -25, 100), 0);
    EXPECT_EQ(CheckValueRange("-25,0", -25, 100), 0);
    EXPECT_EQ(CheckValueRange("100,1", -25, 100), 3);
    EXPECT_EQ(CheckValueRange("20.5", -25, 100), 1);
    EXPECT_THROW(CheckValueRange("1,2,3", -25, 100), ConversionError);
}

TEST(ConvertTemperatureText, ConvertsOnlyNumbersWithinTheLimitsGiven) {
    // The limits apply to the text as given, before conversion, and an empty result means it was
    // refused. The unit flag adds the degree sign and letter of the target unit.
    struct Row {
        const char* text;
        const char* direction;
        bool unit;
        double min, max;
        const char* result;
    };
    // 23.5 * 9 / 5 + 32 = 74.3. Results are rounded to one decimal, so a round trip may drift:
    // 70.1 °F gives 21.2 °C, and that gives 70.2 °F. 31.99 °F is about -0.006 °C, which would
    // round to a negative zero.
    const Row rows[] = {
        {"23.5", "C2F", true, -25, 100, "74.3°F"},
        {"23.5", "C2F", false, -25, 100, "74.3"},
        {"70.1", "F2C", false, -13, 212, "21.2"},
        {"21.2", "C2F", false, -25, 100, "70.2"},
        {"-13", "F2C", true, -13, 212, "-25.0°C"},
        {" 212 ", "F2C", false, -13, 212, "100.0"},
        {"50", "anything", true, -13, 212, "10.0°C"}, // not "C2F" is Fahrenheit to Celsius
        {"-0.05", "F2C", false, -13, 212, "-17.8"},
        {"31.82", "F2C", false, -13, 212, "-0.1"},
        {"31.99", "F2C", false, -13, 212, "0.0"}, // never "-0.0"
        // The unit switch hands over texts in the unit being left, checked against the new
        // unit's limits.
        {"100", "C2F", true, -13, 212, "212.0°F"},
        {"212", "F2C", false, -25, 100, ""},
        {"150", "C2F", false, -25, 100, ""},
        {"-", "C2F", false, -25, 100, ""},
        {"N/", "F2C", true, -13, 212, ""},
        {"", "C2F", true, -25, 100, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ConvertTemperatureText(QString::fromUtf8(row.text), row.direction, row.unit,
                                         row.min, row.max)
                      .toStdString(),
                  row.result)
            << row.text << " " << row.direction;

    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    // The decimal sign of the locale is used for reading and for writing, so the same number with
    // a point is refused.
    EXPECT_EQ(ConvertTemperatureText("23,5", "C2F", true, -25, 100).toStdString(), "74,3°F");
    EXPECT_EQ(ConvertTemperatureText("23.5", "C2F", true, -25, 100).toStdString(), "");
}

// ---- The window

class EditorTest : public ::testing::Test {
protected:
    // Brings up the real main window. It has to be active before a test starts, since focus
    // changes and the exit checks they trigger depend on it, and startup must have finished
    // without a message for the later message counts to hold.
    void SetUp() override {
        CreateApplicationWindows();
        window::Window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window::Window()));
        ASSERT_TRUE(QTest::qWaitFor([] { return window::StartedUp(); }));
        ASSERT_TRUE(boxes.Boxes().isEmpty());
    }
    // Runs before the members are destroyed, so the windows are gone before the message recorder
    // and the program folder are.
    void TearDown() override { DestroyApplicationWindows(); }

    // The recorded messages in the order they were shown. Comparing the whole list checks number,
    // wording and order at once.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const QString& t : boxes.Texts())
            texts.push_back(t.toStdString());
        return texts;
    }
    // The parameter display fills the boxes unmarked; a test starts from such values.
    void Fill(const QString& t1, const QString& t2, const QString& t3 = "5.0") {
        Type("eb1", t1);
        Type("eb2", t2);
        Type("eb3", t3);
        // Typing sets the mark, so the marks are cleared after the last text is in.
        for (const char* box : {"eb1", "eb2", "eb3"})
            SetChangeMark(Find(box), false);
    }
    // Focus in the box, then Tab away from it.
    static void Leave(const char* name) {
        auto* box = Find<EditBox>(name);
        box->setFocus(Qt::MouseFocusReason);
        // A failure here returns from this helper only; the calling test goes on and reports its
        // own failures too.
        ASSERT_EQ(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Tab);
    }
    // Focus on a control without an exit check of its own.
    static void Park() { Find<RadioGroup>("Mode")->Item(0)->setFocus(Qt::MouseFocusReason); }
    // Buttons 1 and 2 raise and lower eb1, 3 and 4 raise and lower eb2, and 5 and 6 lower and
    // raise eb3. Press and release follow at once, so one call is one step.
    static void Click(const char* button) {
        QTest::mouseClick(Find<SpeedButton>(button), Qt::LeftButton);
    }
    // The switch reads the board again, which the closed port answers with its box.
    void SelectFahrenheit() {
        // Qualified, because the Click above looks for a spin button and hides the general one.
        window::Click("Fahrenheit");
        ASSERT_FALSE(window::Checked("Celcius"));
        ASSERT_EQ(Texts(), std::vector<std::string>{"COM Port Not Connected"});
        // Dropped here so that later checks see the messages of their own actions and no others.
        boxes.Clear();
    }

    // Declared before the recorder, so it is constructed first and destroyed last.
    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};

TEST_F(EditorTest, StartsClearedUnmarkedInRangeOnWithEverythingEnabled) {
    for (const char* box : {"eb1", "eb2", "eb3"}) {
        EXPECT_EQ(Text(box), "-");
        EXPECT_TRUE(Unmarked(box));
        EXPECT_TRUE(window::Enabled(box));
    }
    EXPECT_EQ(window::ModeShown(), 0);
    EXPECT_TRUE(Unmarked("Mode"));
    EXPECT_TRUE(Find<QLabel>("ModeImage")->isVisible());
    // Pictures are compared pixel by pixel with a fresh drawing, as a QPixmap has no useful
    // equality of its own.
    EXPECT_EQ(Find<QLabel>("ModeImage")->pixmap().toImage(),
              DrawModePicture(ModePicture::RangeOn).toImage());
    EXPECT_FALSE(Find<CheckBox>("Lockout")->isChecked());
    EXPECT_TRUE(Find<CheckBox>("Lockout")->isEnabled());
    for (const char* b : {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4",
                          "SpeedButton5", "SpeedButton6"})
        EXPECT_TRUE(window::Enabled(b));
    EXPECT_FALSE(Find<QTimer>("SpinClickTimer")->isActive());
    // Empty before the first press; afterwards it keeps the name of the button last pressed, even
    // when the timer has stopped.
    EXPECT_TRUE(SpinButtonName.isEmpty());
    EXPECT_EQ(MinTemperatureLimit(), -25.0);
    EXPECT_EQ(MaxTemperatureLimit(), 100.0);
}

TEST_F(EditorTest, LimitsAndConvertCtoFFollowTheSelectedUnit) {
    // The selected unit decides the limits, not the direction of the conversion. 150 is above 100
    // with Celsius selected and refused; with Fahrenheit selected it is below 212 and gives 150 *
    // 9 / 5 + 32 = 302.0.
    EXPECT_EQ(Form1->ConvertCtoF("150", "C2F", true).toStdString(), "");
    SelectFahrenheit();
    EXPECT_EQ(MinTemperatureLimit(), -13.0);
    EXPECT_EQ(MaxTemperatureLimit(), 212.0);
    EXPECT_EQ(Form1->ConvertCtoF("150", "C2F", true).toStdString(), "302.0°F");
    EXPECT_EQ(Form1->ConvertCtoF("68", "F2C", false).toStdString(), "20.0");
}

TEST_F(EditorTest, LeavingADashSetpointResetsBothWithoutMessage) {
    // The dash stands for no value. Leaving it puts both setpoints to 0.0 and marks them, and
    // although equal setpoints break the order rule, no order message follows.
    Leave("eb1");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    EXPECT_EQ(Text("eb1"), "0.0");
    EXPECT_EQ(Text("eb2"), "0.0");
    EXPECT_TRUE(Marked("eb1"));
    EXPECT_TRUE(Marked("eb2"));
}

TEST_F(EditorTest, OutOfRangeSetpointKeepsTextAndFocusThenClampsOnAStep) {
    Fill("20.0", "-");
    Type("eb1", "150");
    Leave("eb1");
    // Stops the test when there is no box, because the next lines index into the list.
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.Boxes()[0].title.toStdString(), "Error");
    EXPECT_EQ(boxes.Boxes()[0].text.toStdString(), CelsiusRange);
    EXPECT_EQ(QApplication::focusWidget(), Find<EditBox>("eb1"));
    EXPECT_EQ(Text("eb1"), "150");
    // The box that held the focus for a moment ran no check of its own ("-" would reset both).
    EXPECT_EQ(Text("eb2"), "-");

    // A step clamps instead of complaining: from 150 a step down would be 149.5, which is still
    // too high, so the box gets 100.0 and no second message appears.
    Click("SpeedButton2");
    EXPECT_EQ(Text("eb1"), "100.0");
    EXPECT_EQ(boxes.Boxes().size(), 1);
}

TEST_F(EditorTest, SetpointTextsOnLeaving) {
    struct Row {
        const char* text;
        bool accepted;
    };
    // Outer blanks and a leading plus are accepted, and the text stays as typed. "1e2" would be
    // 100 to a number parser but is refused for its letter, and "20,5" for a comma that this
    // locale does not use. An empty text is a range error, unlike the dash.
    const Row rows[] = {{" 20 ", true}, {"+20", true},   {"-5", true}, {"--5", false},
                        {"1e2", false}, {"20,5", false}, {"", false},  {"-25.5", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Park();
        Fill(row.text, "50.0");
        // Moving the focus off the previous row's box can raise a message for its text, so the
        // list is cleared after that and just before the exit under test.
        boxes.Clear();
        Leave("eb1");
        EXPECT_EQ(Texts(), row.accepted ? std::vector<std::string>{}
                                        : std::vector<std::string>{CelsiusRange});
        EXPECT_EQ(Text("eb1"), row.text);
        // An accepted text lets Tab reach the next box; a refused one brings the focus back.
        EXPECT_EQ(QApplication::focusWidget(),
                  row.accepted ? Find<EditBox>("eb2") : Find<EditBox>("eb1"));
    }
}

TEST_F(EditorTest, EqualSetpointsShowTheOrderMessageFromEitherBox) {
    // The order is strict, so equal values fail. Both boxes check it on leaving, which gives
    // exactly two messages, and neither text is altered.
    Fill("20.0", "20.0");
    Leave("eb1");
    Leave("eb2");
    EXPECT_EQ(Texts(), (std::vector<std::string>{Order, Order}));
    EXPECT_EQ(Text("eb1"), "20.0");
    EXPECT_EQ(Text("eb2"), "20.0");
}

TEST_F(EditorTest, FahrenheitRangeMessageAndClamps) {
    SelectFahrenheit();
    // -20 would be fine as Celsius, so the message shows that the check uses the limits of the
    // selected unit.
    Fill("-20", "50.0");
    Leave("eb1");
    EXPECT_EQ(Texts(), std::vector<std::string>{FahrenheitRange});

    boxes.Clear();
    // Both boxes stand on a limit already. Steps outward would give -13.5 and 212.5 and are held
    // at -13.0 and 212.0 without a message.
    Fill("-13.0", "212.0");
    Click("SpeedButton2");
    Click("SpeedButton3");
    EXPECT_EQ(Text("eb1"), "-13.0");
    EXPECT_EQ(Text("eb2"), "212.0");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(EditorTest, ShortCycleTimeOnLeavingMovesOnWithTextUnchanged) {
    // Both 0 and 3000 are allowed. The dash is an error when leaving this box, while a step from
    // it gives 5.0.
    const std::pair<const char*, bool> rows[] = {
        {"-", false}, {"3000.5", false}, {"abc", false}, {"3000", true}, {"0", true}};
    for (const auto& [text, accepted] : rows) {
        SCOPED_TRACE(text);
        Fill("10.0", "20.0", text);
        boxes.Clear();
        Leave("eb3");
        EXPECT_EQ(Texts(),
                  accepted ? std::vector<std::string>{} : std::vector<std::string>{TimeRange});
        EXPECT_EQ(Text("eb3"), text);
        // Unlike a setpoint, a refused time does not pull the focus back; the user gets the
        // message and moves on.
        EXPECT_NE(QApplication::focusWidget(), Find<EditBox>("eb3"));
    }
}

TEST_F(EditorTest, DigitsAndPointsThatAreNoNumberStopTheHandler) {
    // The dash in eb2 is a witness: a handler that went on after the error could have replaced it.
    Fill("10.0", "-");
    Type("eb1", "1.2.3");
    Leave("eb1");
    EXPECT_EQ(Texts(), std::vector<std::string>{"'1.2.3' is not a valid floating point value"});
    EXPECT_EQ(Text("eb1"), "1.2.3");
    EXPECT_EQ(Text("eb2"), "-");

    boxes.Clear();
    // A step fails in the same way. The malformed number is kept, whereas a text with letters such
    // as "abc" is replaced by 5.0.
    Fill("10.0", "20.0", "1..5");
    Click("SpeedButton6");
    EXPECT_EQ(Texts(), std::vector<std::string>{"'1..5' is not a valid floating point value"});
    EXPECT_EQ(Text("eb3"), "1..5");
}

TEST_F(EditorTest, FirstStepFromDashResetsBothThenStepsWithOrderCheck) {
    // The first click spends itself on the reset and adds nothing. The second one steps from 0.0
    // to 0.5, which is now above eb2 at 0.0, so the order message appears, but the new value
    // stays.
    Click("SpeedButton1");
    EXPECT_EQ(Text("eb1"), "0.0");
    EXPECT_EQ(Text("eb2"), "0.0");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    Click("SpeedButton1");
    EXPECT_EQ(Text("eb1"), "0.5");
    EXPECT_EQ(Texts(), std::vector<std::string>{Order});
    EXPECT_TRUE(Marked("eb1"));
    EXPECT_TRUE(Marked("eb2"));
}

TEST_F(EditorTest, StepCopiesIntoAPartnerWithoutNumberThenSteps) {
    // The partner receives the value from before the step: eb2 becomes 20.0, then eb1 goes to 20.5
    // and breaks the order. In the downward case below, 30.0 is copied and eb1 goes to 29.5, so
    // the order holds and there is no message.
    Fill("20.0", "-");
    Click("SpeedButton1");
    EXPECT_EQ(Text("eb2"), "20.0");
    EXPECT_EQ(Text("eb1"), "20.5");
    EXPECT_EQ(Texts(), std::vector<std::string>{Order});

    // The partner is also replaced when it is a number out of range.
    boxes.Clear();
    Fill("30.0", "150");
    Click("SpeedButton2");
    EXPECT_EQ(Text("eb1"), "29.5");
    EXPECT_EQ(Text("eb2"), "30.0");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(EditorTest, TemperatureStepsClampAtTheLimitsWithoutMessage) {
    struct Row {
        const char *eb1, *eb2;
        const char* button;
        const char *eb1After, *eb2After;
    };
    // A step is 0.5 and the result is clamped: 99.8 + 0.5 = 100.3 becomes 100.0. The last two rows
    // check the sign around zero: -0.2 goes to -0.7 and 0.2 goes to -0.3.
    const Row rows[] = {
        {"10.0", "100.0", "SpeedButton3", "10.0", "100.0"},
        {"10.0", "99.8", "SpeedButton3", "10.0", "100.0"},
        {"-25.0", "10.0", "SpeedButton2", "-25.0", "10.0"},
        {"10.0", "20.0", "SpeedButton4", "10.0", "19.5"},
        {"-0.2", "20.0", "SpeedButton2", "-0.7", "20.0"},
        {"0.2", "20.0", "SpeedButton2", "-0.3", "20.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.eb1) + " " + row.eb2);
        Fill(row.eb1, row.eb2);
        Click(row.button);
        EXPECT_EQ(Text("eb1"), row.eb1After);
        EXPECT_EQ(Text("eb2"), row.eb2After);
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(EditorTest, ShortCycleStepsResetAndClampWithoutMessage) {
    struct Row {
        const char* before;
        bool up;
        const char* after;
    };
    // A text that is not a time becomes 5.0 in either direction, without a step on top. Otherwise
    // 0.5 is added or taken and held to 0..3000: 2999.8 gives 3000.0 and 0.2 gives 0.0. One
    // decimal is shown, so 12.25 + 0.5 = 12.75 reads "12.8".
    const Row rows[] = {{"-", true, "5.0"},         {"abc", false, "5.0"},
                        {"3000.0", true, "3000.0"}, {"0.0", false, "0.0"},
                        {"2999.8", true, "3000.0"}, {"0.2", false, "0.0"},
                        {"12", false, "11.5"},      {"12.25", true, "12.8"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        Fill("10.0", "20.0", row.before);
        Click(row.up ? "SpeedButton6" : "SpeedButton5");
        EXPECT_EQ(Text("eb3"), row.after);
        // Fill cleared the mark, so it comes from the click. It is set even where clamping leaves
        // the text as it was, as at 3000.0.
        EXPECT_TRUE(Marked("eb3"));
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

// ---- Auto-repeat

TEST_F(EditorTest, ShortPressMakesOneStep) {
    Fill("10.0", "20.0", "10.0");
    QElapsedTimer held;
    QTest::mousePress(Find<SpeedButton>("SpeedButton6"), Qt::LeftButton);
    held.start();
    // The press starts the timer but does not step. The single step of a short press comes with
    // the release.
    EXPECT_TRUE(Find<QTimer>("SpinClickTimer")->isActive());
    QTest::qWait(250); // the button is held for a quarter of a second
    EXPECT_EQ(Text("eb3"), "10.0");
    QTest::mouseRelease(Find<SpeedButton>("SpeedButton6"), Qt::LeftButton);
    // From half a second on the repeat sets in, and the count of steps would no longer be that of
    // a short press. A slow machine therefore skips the rest instead of failing it.
    if (held.elapsed() >= 500)
        GTEST_SKIP() << "the machine held the button too long to tell";
    EXPECT_EQ(Text("eb3"), "10.5");
    EXPECT_FALSE(Find<QTimer>("SpinClickTimer")->isActive());
}

TEST_F(EditorTest, HeldPressRepeatsAfterHalfASecondThenEveryTenthAndOnceOnRelease) {
    Fill("10.0", "20.0", "10.0");
    QElapsedTimer held;
    std::vector<qint64> stepTimes;
    // Notes the time of each change of the text, which stands for one step. The lambda refers to
    // locals of this test, so it is disconnected before the results are judged.
    const auto recording =
        QObject::connect(Find<EditBox>("eb3"), &QLineEdit::textChanged, window::Window(),
                         [&] { stepTimes.push_back(held.elapsed()); });
    QTest::mousePress(Find<SpeedButton>("SpeedButton6"), Qt::LeftButton);
    // Started after the press, which is early enough because the press itself changes no text and
    // so does not read the clock.
    held.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepTimes.size() == 3; }, 5000));
    QTest::mouseRelease(Find<SpeedButton>("SpeedButton6"), Qt::LeftButton);
    QObject::disconnect(recording);

    // 10.0 + 3 * 0.5 = 11.5 from the repeats, and the release adds another 0.5.
    EXPECT_EQ(Text("eb3"), "12.0"); // three repeats and the click: a hold of about 0.7 s
    ASSERT_EQ(stepTimes.size(), 4u);
    // Qt may fire a timer up to 5 % early, and one tick late makes the next gap shorter.
    EXPECT_GE(stepTimes[0], 475);
    // Two gaps of a tenth make 200 ms, less a margin for early and late ticks.
    EXPECT_GE(stepTimes[2] - stepTimes[0], 180);
    EXPECT_FALSE(Find<QTimer>("SpinClickTimer")->isActive());
    // The name outlives the press; whether a repeat is running is told by the timer alone.
    EXPECT_EQ(SpinButtonName.toStdString(), "SpeedButton6");
}

TEST_F(EditorTest, RepeatStopsBeforeItsMessageBoxOpens) {
    // The first repeat gives 19.5, which is still below 20.0. The second gives 20.0, equal to eb2,
    // and raises the order message.
    Fill("19.0", "20.0");
    std::vector<bool> repeatingAtBox;
    // Called when a box is shown, so it records the timer's state at that moment and not after the
    // box is gone. A timer still running then would step again behind the open box.
    boxes.onShow = [&](const RecordedBox&) {
        repeatingAtBox.push_back(Find<QTimer>("SpinClickTimer")->isActive());
    };
    QTest::mousePress(Find<SpeedButton>("SpeedButton1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 5000));
    EXPECT_EQ(Texts(), std::vector<std::string>{Order});
    EXPECT_EQ(repeatingAtBox, std::vector<bool>{false});
    EXPECT_EQ(Text("eb1"), "20.0");
    // The release is lost to the box: nothing more comes.
    QTest::mouseRelease(Find<QGroupBox>("GroupStatus"), Qt::LeftButton);
    EXPECT_FALSE(Find<QTimer>("SpinClickTimer")->isActive());

    boxes.Clear();
    repeatingAtBox.clear();
    // The same rule on the other path to a box: here the step fails with a conversion error before
    // it changes the text.
    Fill("10.0", "20.0", "1.2.3");
    QTest::mousePress(Find<SpeedButton>("SpeedButton5"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().isEmpty(); }, 5000));
    EXPECT_EQ(Texts(), std::vector<std::string>{"'1.2.3' is not a valid floating point value"});
    EXPECT_EQ(repeatingAtBox, std::vector<bool>{false});
    EXPECT_FALSE(Find<QTimer>("SpinClickTimer")->isActive());
    QTest::mouseRelease(Find<QGroupBox>("GroupStatus"), Qt::LeftButton);
    // The callback refers to a local vector, while the recorder lives until the fixture is
    // destroyed.
    boxes.onShow = nullptr;
}

// ---- Mode and lockout

TEST_F(EditorTest, EnabledStateFollowsModeAndLockout) {
    struct Row {
        int item;
        bool locked;
        std::optional<ModePicture> picture; // none: Manual, no picture
    };
    // In this order: Manual is left again with and without the lockout.
    const Row rows[] = {
        {1, false, ModePicture::RangeOff},
        {2, true, ModePicture::SetpointHeat},
        {4, true, std::nullopt},
        {1, true, ModePicture::RangeOff},
        {3, false, ModePicture::SetpointCool},
        {4, false, std::nullopt},
        {0, false, ModePicture::RangeOn},
        {0, true, ModePicture::RangeOn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.item) + (row.locked ? " locked" : ""));
        // The lockout is set before the mode, so the mode change has to take the lockout's state
        // into account. In the last row the mode stays at 0 and the lockout change alone has to do
        // the work.
        window::SetChecked("Lockout", row.locked);
        PickMode(row.item);
        const bool manual = !row.picture;
        EXPECT_EQ(Find<QLabel>("ModeImage")->isVisible(), !manual);
        if (!manual) {
            EXPECT_EQ(Find<QLabel>("ModeImage")->pixmap().toImage(),
                      DrawModePicture(*row.picture).toImage());
        }
        // These depend on Manual alone; the lockout does not touch the setpoints or its own check
        // box.
        for (QWidget* c : std::initializer_list<QWidget*>{
                 Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<CheckBox>("Lockout")})
            EXPECT_EQ(c->isEnabled(), !manual) << c->objectName().toStdString();
        // The time and its buttons need both conditions: a mode other than Manual, and no lockout.
        // Leaving Manual with the lockout set must not enable them.
        for (QWidget* c : std::initializer_list<QWidget*>{
                 Find<EditBox>("eb3"), Find<QLabel>("Label3"), Find<SpeedButton>("SpeedButton5"),
                 Find<SpeedButton>("SpeedButton6")})
            EXPECT_EQ(c->isEnabled(), !manual && !row.locked) << c->objectName().toStdString();
        // The setpoint buttons stay enabled even when Manual has disabled the boxes they change.
        for (QWidget* c : std::initializer_list<QWidget*>{
                 Find<SpeedButton>("SpeedButton1"), Find<SpeedButton>("SpeedButton2"),
                 Find<SpeedButton>("SpeedButton3"), Find<SpeedButton>("SpeedButton4")})
            EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
        EXPECT_TRUE(Find<QLabel>("LabelEB3")->isEnabled());
    }
}

TEST_F(EditorTest, ManualStillStepsTheDisabledSetpoints) {
    Fill("10.0", "20.0", "5.0");
    PickMode(4);
    // Works although eb1 is disabled, because its button is not and a step writes the text itself.
    Click("SpeedButton1");
    Click("SpeedButton4");
    EXPECT_EQ(Text("eb1"), "10.5");
    EXPECT_EQ(Text("eb2"), "19.5");
    Click("SpeedButton6"); // disabled with eb3
    EXPECT_EQ(Text("eb3"), "5.0");
}

TEST_F(EditorTest, LockoutByMouseMarksAndDisablesTimeKeepingItsText) {
    Fill("10.0", "20.0", "12.5");
    // Cleared first, so the mark checked below can only come from the click.
    SetChangeMark(Find<CheckBox>("Lockout"), false);
    QTest::mouseClick(Find<CheckBox>("Lockout"), Qt::LeftButton, {},
                      Find<CheckBox>("Lockout")->rect().center());
    EXPECT_TRUE(Find<CheckBox>("Lockout")->isChecked());
    EXPECT_TRUE(Marked("Lockout"));
    EXPECT_FALSE(Find<EditBox>("eb3")->isEnabled());
    EXPECT_FALSE(Find<SpeedButton>("SpeedButton5")->isEnabled());
    EXPECT_EQ(Text("eb3"), "12.5");

    // Toggled from the keyboard: not marked. Any mouse button marks, toggle or not.
    SetChangeMark(Find<CheckBox>("Lockout"), false);
    Find<CheckBox>("Lockout")->setFocus(Qt::TabFocusReason);
    // Space toggles the box as a click does, which separates the two rules: the enabled state
    // follows the toggle, the mark follows the mouse.
    QTest::keyClick(Find<CheckBox>("Lockout"), Qt::Key_Space);
    EXPECT_FALSE(Find<CheckBox>("Lockout")->isChecked());
    EXPECT_TRUE(Find<EditBox>("eb3")->isEnabled());
    EXPECT_TRUE(Unmarked("Lockout"));
    // The right button does not toggle the box, yet the press is enough to mark it.
    QTest::mousePress(Find<CheckBox>("Lockout"), Qt::RightButton, {},
                      Find<CheckBox>("Lockout")->rect().center());
    QTest::mouseRelease(Find<CheckBox>("Lockout"), Qt::RightButton, {},
                        Find<CheckBox>("Lockout")->rect().center());
    EXPECT_FALSE(Find<CheckBox>("Lockout")->isChecked());
    EXPECT_TRUE(Marked("Lockout"));
}

TEST_F(EditorTest, ChangesMarkTheirControl) {
    Fill("10.0", "20.0", "5.0");
    SetChangeMark(Find<RadioGroup>("Mode"), false);
    Find<EditBox>("eb1")->setFocus(Qt::MouseFocusReason);
    // Real key events, as opposed to the text set from code further down; both ways have to mark
    // the box.
    QTest::keyClicks(Find<EditBox>("eb1"), "5");
    EXPECT_TRUE(Marked("eb1"));
    EXPECT_TRUE(Unmarked("eb2"));
    Type("eb2", "21.0"); // from code as from typing
    EXPECT_TRUE(Marked("eb2"));
    Click("SpeedButton6");
    EXPECT_TRUE(Marked("eb3"));

    // A change of the selected mode marks it; clicking the selected item again does not.
    QRadioButton* heating = Find<RadioGroup>("Mode")->Item(2);
    // Aims at the round indicator at the left edge, since a radio button may ignore clicks beside
    // its indicator and label.
    QTest::mouseClick(heating, Qt::LeftButton, {}, QPoint(6, heating->height() / 2));
    EXPECT_EQ(window::ModeShown(), 2);
    EXPECT_TRUE(Marked("Mode"));
    // Cleared between the two clicks, so the second one is judged by itself.
    SetChangeMark(Find<RadioGroup>("Mode"), false);
    QTest::mouseClick(heating, Qt::LeftButton, {}, QPoint(6, heating->height() / 2));
    EXPECT_TRUE(Unmarked("Mode"));
    // A selection made from code marks as well, so the parameter display has to clear the marks
    // after it has set the mode.
    Find<RadioGroup>("Mode")->SetItemIndex(3);
    EXPECT_TRUE(Marked("Mode"));
}

TEST_F(EditorTest, TabOrderOfTheSettings) {
    // Valid setpoints in the right order, because a failing exit check would hold the focus and
    // break the sequence.
    Fill("10.0", "20.0");
    Find<EditBox>("eb1")->setFocus(Qt::MouseFocusReason);
    std::vector<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        // Sent to whichever widget now has the focus, as the keyboard would do. The radio group
        // takes one stop, so the fourth Tab already reaches Lockout.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order[0], Find<EditBox>("eb2"));
    EXPECT_EQ(order[1], Find<EditBox>("eb3"));
    EXPECT_EQ(order[2], Find<RadioGroup>("Mode")->Item(0)); // the selected item
    EXPECT_EQ(order[3], Find<CheckBox>("Lockout"));
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

// ---- A locale that writes decimal commas

TEST_F(EditorTest, CommaLocaleWritesAndReadsItsOwnNumbers) {
    // Set after the window has started, so this also shows that the locale is looked up when a
    // number is read or written, not once at startup.
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    Click("SpeedButton1");
    EXPECT_EQ(Text("eb1"), "0,0");
    EXPECT_EQ(Text("eb2"), "0,0");
    // eb2 is raised to 1,0 before eb1 goes to 0,5. With eb1 first, the order message would appear
    // and the check for no messages below would fail.
    Click("SpeedButton3");
    Click("SpeedButton3");
    Click("SpeedButton1");
    EXPECT_EQ(Text("eb1"), "0,5");
    EXPECT_EQ(Text("eb2"), "1,0");
    Type("eb2", "100,0");
    Click("SpeedButton3");
    EXPECT_EQ(Text("eb2"), "100,0");
    Fill("-", "20,5", "-");
    Click("SpeedButton6");
    EXPECT_EQ(Text("eb3"), "5,0");
    // 2999,8 + 0,5 passes the limit and is clamped, which works only if the comma was read as a
    // decimal sign.
    Type("eb3", "2999,8");
    Click("SpeedButton6");
    EXPECT_EQ(Text("eb3"), "3000,0");
    EXPECT_TRUE(boxes.Boxes().isEmpty());

    Fill("20,5", "30,0", "12,5");
    Leave("eb1");
    Leave("eb3");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    // The point is now a foreign character and gives the range message. The text with two commas
    // below has admitted characters only, so it gives the conversion message instead.
    Fill("20.5", "30,0");
    Leave("eb1");
    Fill("1,2,3", "30,0");
    Leave("eb1");
    EXPECT_EQ(Texts(), (std::vector<std::string>{CelsiusRange,
                                                 "'1,2,3' is not a valid floating point value"}));
}

// ---- Pictures and look

TEST(ModePictures, TransparentGroundWithTicksAndDistinctDrawings) {
    const ModePicture all[] = {ModePicture::RangeOn, ModePicture::RangeOff,
                               ModePicture::SetpointHeat, ModePicture::SetpointCool};
    std::vector<QImage> images;
    for (ModePicture m : all) {
        const QImage image = DrawModePicture(m).toImage();
        ASSERT_EQ(image.size(), QSize(ModePictureWidth, ModePictureHeight));
        // Opposite corners are sampled to show that the ground is left transparent and the
        // window's own colour shows through.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(ModePictureWidth - 1, ModePictureHeight - 1)), 0);
        // Nothing left of where the group box starts showing the picture.
        for (int y = 0; y < ModePictureHeight; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
        // Compares with the pictures drawn so far, which covers each pair once by the end of the
        // loop.
        for (const QImage& other : images)
            EXPECT_NE(image, other);
        images.push_back(image);
    }
    // The hysteresis band is hatched, the range pictures have no band.
    auto inkInBand = [](const QImage& image) {
        // Counts the pixels that are not fully transparent along row 40, well inside the two ticks
        // so that these and the lines near them do not count.
        int ink = 0;
        for (int x = ModePictureTick1 + 10; x < ModePictureTick2 - 30; ++x)
            ink += qAlpha(image.pixel(x, 40)) > 0;
        return ink;
    };
    // The indices follow the list above: the two range pictures come first, then the two setpoint
    // ones.
    EXPECT_EQ(inkInBand(images[0]), 0);
    EXPECT_EQ(inkInBand(images[1]), 0);
    EXPECT_GT(inkInBand(images[2]), 10);
    EXPECT_GT(inkInBand(images[3]), 10);
}

// On a dark window every solid pixel stands out from the window's colour at least 3 to 1 (the
// contrast of relative luminances); on a light one the designed colours stay. The axis is in
// the palette's text colour, the spin glyphs in its button text colour.
TEST(ModePictures, ReadableOnADarkWindowAsDesignedOnALightOne) {
    // The usual sRGB formula: each channel is made linear, with a straight piece near black, and
    // the three are weighted by how bright they look, green the most.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(255, 255, 255));
    dark.setColor(QPalette::ButtonText, QColor(255, 255, 255));
    const QPalette light;
    // The default palette comes from the system, so the test makes sure that it really is a light
    // one before it relies on that.
    ASSERT_GE(light.color(QPalette::Window).lightnessF(), 0.5);
    const ModePicture all[] = {ModePicture::RangeOn, ModePicture::RangeOff,
                               ModePicture::SetpointHeat, ModePicture::SetpointCool};
    const auto image = [](ModePicture m, const QPalette& palette) {
        // This format stores colour independent of alpha, so a pixel's colour can be read as it
        // stands.
        return DrawModePicture(m, palette).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const double ground = luminance(dark.color(QPalette::Window));
    for (ModePicture m : all) {
        SCOPED_TRACE(int(m));
        const QImage shown = image(m, dark);
        int solid = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                // Partly transparent pixels, such as smoothed edges, blend with the ground and are
                // not held to the contrast.
                if (c.alpha() < 255)
                    continue;
                ++solid;
                // The drawing has to be the lighter side: a pixel darker than the ground gives a
                // ratio below 1 and fails. With a ground of 53, 53, 53 (luminance about 0.036) a
                // pixel needs a luminance of about 0.21.
                const double contrast = (luminance(c) + 0.05) / (ground + 0.05);
                ASSERT_GE(contrast, 3.0) << x << "," << y << " " << c.name().toStdString();
            }
        // Without this count an empty picture would pass, as the loop would have nothing to check.
        EXPECT_GT(solid, 500);
        // A fixed point on the axis line; a change of the picture's layout has to move it here and
        // below.
        EXPECT_EQ(shown.pixelColor(200, 78).name(), "#ffffff"); // the axis, its colour
    }
    // As designed: the axis black, the OFF level dark blue (Range (ON) has it on the left).
    const QImage designed = image(ModePicture::RangeOn, light);
    EXPECT_EQ(designed.pixelColor(200, 78).name(), light.color(QPalette::WindowText).name());
    EXPECT_EQ(designed.pixelColor(80, 58).name(), QColor(30, 70, 170).name());
    // The glyph is checked in both palettes, so a colour fixed in the drawing code would fail in
    // at least one of them.
    for (const QPalette& palette : {light, dark})
        EXPECT_EQ(DrawSpinGlyph(true, palette).toImage().pixelColor(3, 3).name(),
                  palette.color(QPalette::ButtonText).name());
}

TEST_F(EditorTest, SettingsTextsAreNotClipped) {
    if (UnderWine())
        GTEST_SKIP() << "Wine's stand-ins for the fonts of Windows measure wider than they do";
    // Goes through nested children too, so the radio buttons inside the mode group are measured as
    // well.
    for (QWidget* w : Find<QGroupBox>("GroupSettings")->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()) {
            auto* label = static_cast<QLabel*>(w);
            // The width that the text takes in the label's actual font, compared with the room
            // inside the label's frame.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_LE(needed, label->contentsRect().width()) << label->objectName().toStdString();
        } else if (qobject_cast<QAbstractButton*>(w) && !qobject_cast<SpeedButton*>(w)) {
            // A button also needs room for its indicator and margins, so its size hint is used
            // instead of the bare text width.
            EXPECT_LE(w->sizeHint().width(), w->width()) << w->objectName().toStdString();
        }
    }
    // A screenshot for a person to look at, when asked for.
    const QString shot = qEnvironmentVariable("ZAVO_EDITOR_SHOT");
    // Unset and empty both read as empty, and then nothing is written. The values typed below
    // exist for the picture alone.
    if (!shot.isEmpty()) {
        Type("eb1", "18.5");
        Type("eb2", "23.0");
        Type("eb3", "30.0");
        window::Window()->grab().save(shot);
    }
}

} // namespace
