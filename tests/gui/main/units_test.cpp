// Switching the window between Celsius and Fahrenheit through the Status menu.
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "started_windows.h"
#include "window_driver.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

using namespace window;
// Drives the unit switch through its two menu items and reads the result back from the captions,
// the edit boxes and the recorded message boxes. A test writes texts in the current unit, triggers
// an item, then compares labels, temperature and setpoints. The switch works in a fixed order that
// the tests rely on: tick and labels first, then the temperature caption, then eb1 and eb2, and
// last the read request, which warns here because no port is open. The window keeps its unit
// between steps, so each text must be written in the unit selected at that moment.
const QString NotConnected = "COM Port Not Connected";

class UnitSwitchTest : public StartedWindowsTest {
protected:
    // As the menu does it: Qt checks the item before the handler runs, through the guard.
    void Choose(QAction* item) {
        // Drops boxes from earlier steps, so a later check of the recorded boxes sees only what
        // this choice raised.
        boxes.Clear();
        item->trigger();
    }
    static void SetTexts(const QString& caption, const QString& setpoint1,
                         const QString& setpoint2) {
        window::ShowsTemperature(caption);
        Type("eb1", setpoint1);
        Type("eb2", setpoint2);
    }
    static QStringList Labels() {
        return {Text("LabelEB1"), Text("LabelEB2"), Text("LabelThermLow"), Text("LabelThermHigh")};
    }
};

TEST_F(UnitSwitchTest, ClickOnTheSelectedUnitChangesNothing) {
    SetTexts("23.5°C", "23.5", "30.0");
    Choose(Find<QAction>("Celcius"));
    EXPECT_TRUE(Checked("Celcius"));
    EXPECT_EQ(Labels(), QStringList({"(°C)", "(°C)", "-25°C", "100°C"}));
    EXPECT_EQ(Text("TempLabel"), "23.5°C");
    EXPECT_EQ(Text("eb1"), "23.5");
    EXPECT_TRUE(boxes.Boxes().isEmpty());

    // This first choice does convert and warn. The texts are then overwritten and the next choice
    // clears the boxes, so the checks below judge the repeated click alone.
    Choose(Find<QAction>("Fahrenheit"));
    SetTexts("74.3°F", "74.3", "86.0");
    Choose(Find<QAction>("Fahrenheit"));
    EXPECT_TRUE(Checked("Fahrenheit"));
    EXPECT_FALSE(Checked("Celcius"));
    EXPECT_EQ(Text("TempLabel"), "74.3°F");
    EXPECT_EQ(Text("eb1"), "74.3");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(UnitSwitchTest, SwitchRelabelsConvertsThenWarnsOfClosedPort) {
    SetTexts("23.5°C", "23.5", "-20.0");
    // eb3 is outside the conversion: its text and its bold mark must both survive the switch,
    // while eb1 and eb2 lose their bold.
    Type("eb3", "7.5");
    SetChangeMark(Find<EditBox>("eb3"), true);
    QString eb1WhenWarned;
    // Captures eb1 at the moment the box appears, which proves that the conversion is finished
    // before the warning. The handler stays set and overwrites the value on the switch back, so it
    // is compared before that.
    boxes.onShow = [&](const RecordedBox&) {
        eb1WhenWarned = Text("eb1");
    };

    Choose(Find<QAction>("Fahrenheit"));
    EXPECT_TRUE(Checked("Fahrenheit"));
    EXPECT_FALSE(Checked("Celcius"));
    EXPECT_EQ(Labels(), QStringList({"(°F)", "(°F)", "-12°F", "212°F"}));
    EXPECT_EQ(Text("TempLabel"), "74.3°F");
    EXPECT_EQ(Text("eb1"), "74.3");
    // Valid in the unit it was written in, though below the Fahrenheit limit.
    EXPECT_EQ(Text("eb2"), "-4.0");
    for (QWidget* box : {Find<EditBox>("eb1"), Find<EditBox>("eb2")}) {
        EXPECT_FALSE(IsBold(box));
        EXPECT_TRUE(IsMarkColour(box)); // changed, so still shown as not from the board
    }
    EXPECT_EQ(Text("eb3"), "7.5");
    EXPECT_TRUE(IsBold(Find<EditBox>("eb3")));

    // Stops the test here on a wrong count, since the lines below index the first box.
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes.Boxes()[0].text, NotConnected);
    EXPECT_EQ(eb1WhenWarned, "74.3");

    Choose(Find<QAction>("Celcius"));
    EXPECT_EQ(Labels(), QStringList({"(°C)", "(°C)", "-25°C", "100°C"}));
    EXPECT_EQ(Text("TempLabel"), "23.5°C");
    EXPECT_EQ(Text("eb1"), "23.5");
    EXPECT_EQ(Text("eb2"), "-20.0");
    EXPECT_EQ(Text("eb3"), "7.5");
    EXPECT_EQ(boxes.Texts(), QStringList{NotConnected});
}

TEST_F(UnitSwitchTest, BeforeAnyReadingEverythingConvertsToEmpty) {
    ASSERT_EQ(Text("TempLabel"), "N/A");
    ASSERT_EQ(Text("eb1"), "-");
    Choose(Find<QAction>("Fahrenheit"));
    EXPECT_EQ(Text("TempLabel"), "");
    EXPECT_EQ(Text("eb1"), "");
    EXPECT_EQ(Text("eb2"), "");
    // Only eb1 and eb2 are emptied; eb3 keeps its dash.
    EXPECT_EQ(Text("eb3"), "-");
    EXPECT_EQ(boxes.Texts(), QStringList{NotConnected});
}

TEST_F(UnitSwitchTest, HandedOverTextsAreCheckedInTheUnitBeingLeft) {
    struct Row {
        QString from, to;
    };
    // Both limits are inclusive: -25.0 and 100.0 convert, -25.1 and 100.1 give an empty text.
    const Row toFahrenheit[] = {
        {"23.5", "74.3"}, {"-20.0", "-4.0"}, {"-25.0", "-13.0"}, {"100.0", "212.0"},
        {"100.1", ""},    {"-25.1", ""},     {"-", ""},
    };
    // 212.0 would be far over the limit of 100 if judged in Celsius; it passes because it is
    // checked as Fahrenheit, before conversion.
    const Row toCelsius[] = {
        {"70.1", "21.2"}, {"212.0", "100.0"}, {"-13.0", "-25.0"}, {"-4.0", "-20.0"},
        {"212.5", ""},    {"-13.5", ""},      {"-", ""},
    };
    for (const Row& row : toFahrenheit) {
        SCOPED_TRACE("to Fahrenheit: " + row.from.toStdString());
        // Brings the window back to the starting unit. From the second row on this converts the
        // previous row's results, which SetTexts then replaces.
        Choose(Find<QAction>("Celcius"));
        SetTexts(row.from + "°C", row.from, row.from);
        Choose(Find<QAction>("Fahrenheit"));
        EXPECT_EQ(Text("eb1"), row.to);
        EXPECT_EQ(Text("eb2"), row.to);
        EXPECT_EQ(Text("TempLabel"), row.to.isEmpty() ? "" : row.to + "°F");
    }
    for (const Row& row : toCelsius) {
        SCOPED_TRACE("to Celsius: " + row.from.toStdString());
        Choose(Find<QAction>("Fahrenheit"));
        SetTexts(row.from + "°F", row.from, row.from);
        Choose(Find<QAction>("Celcius"));
        EXPECT_EQ(Text("eb1"), row.to);
        EXPECT_EQ(Text("eb2"), row.to);
        EXPECT_EQ(Text("TempLabel"), row.to.isEmpty() ? "" : row.to + "°C");
    }
}

TEST_F(UnitSwitchTest, CaptionsWithoutTemperatureBecomeEmpty) {
    for (const QString caption : {"N/A", "Timeout", "Wiring Error", "C", ""}) {
        SCOPED_TRACE(caption.toStdString());
        Choose(Find<QAction>("Celcius"));
        window::ShowsTemperature(caption);
        Choose(Find<QAction>("Fahrenheit"));
        EXPECT_EQ(Text("TempLabel"), "");
    }
}

// 70.1 °F is 21.17 °C, shown as 21.2; that converts back to 70.16 °F, shown as 70.2. The box holds
// only the rounded text, so a round trip can move a value by a tenth.
TEST_F(UnitSwitchTest, RoundTripKeepsOneDecimalRounding) {
    Choose(Find<QAction>("Fahrenheit"));
    Type("eb2", "70.1");
    Choose(Find<QAction>("Celcius"));
    EXPECT_EQ(Text("eb2"), "21.2");
    Choose(Find<QAction>("Fahrenheit"));
    EXPECT_EQ(Text("eb2"), "70.2");
}

TEST_F(UnitSwitchTest, NoNumberOfDigitsAndPointsStopsTheSwitch) {
    SetTexts("23.5°C", "1.2.3", "20.0");
    Choose(Find<QAction>("Fahrenheit"));
    // The general error report, and no read request (which would warn of the closed port).
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.Boxes()[0].text, "'1.2.3' is not a valid floating point value");
    EXPECT_TRUE(Checked("Fahrenheit"));
    EXPECT_FALSE(Checked("Celcius"));
    EXPECT_EQ(Labels(), QStringList({"(°F)", "(°F)", "-12°F", "212°F"}));
    EXPECT_EQ(Text("TempLabel"), "74.3°F");
    EXPECT_EQ(Text("eb1"), "1.2.3");
    // The error at eb1 ends the switch before eb2 is reached, so eb2 still holds its Celsius
    // number in a window now set to Fahrenheit.
    EXPECT_EQ(Text("eb2"), "20.0");

    // The window is in Fahrenheit now: the same item again does nothing, the other converts.
    Choose(Find<QAction>("Fahrenheit"));
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    // Replaces the unreadable text, which would otherwise stop the switch back as well.
    Type("eb1", "68.0");
    Choose(Find<QAction>("Celcius"));
    EXPECT_EQ(Text("TempLabel"), "23.5°C");
    EXPECT_EQ(Text("eb1"), "20.0");
    // The unconverted 20.0 is now read as Fahrenheit: (20 - 32) / 1.8 = -6.67, shown as -6.7.
    EXPECT_EQ(Text("eb2"), "-6.7");
}
} // namespace
