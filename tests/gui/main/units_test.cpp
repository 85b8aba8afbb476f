// Switching the window between Celsius and Fahrenheit through the Status menu.
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "started_windows.h"
#include "window_driver.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {
const QString NotConnected = "COM Port Not Connected";

class UnitSwitchTest : public StartedWindowsTest {
protected:
    // As the menu does it: Qt checks the item before the handler runs, through the guard.
    void Choose(QAction* item) {
        boxes.Clear();
        item->trigger();
    }
    static void SetTexts(const QString& caption, const QString& setpoint1,
                         const QString& setpoint2) {
        window::ShowsTemperature(caption);
        Form1->eb1->setText(setpoint1);
        Form1->eb2->setText(setpoint2);
    }
    static QStringList Labels() {
        return {Form1->LabelEB1->text(), Form1->LabelEB2->text(), Form1->LabelThermLow->text(),
                Form1->LabelThermHigh->text()};
    }
};

TEST_F(UnitSwitchTest, ClickOnTheSelectedUnitChangesNothing) {
    SetTexts("23.5°C", "23.5", "30.0");
    Choose(Form1->Celcius);
    EXPECT_TRUE(Form1->Celcius->isChecked());
    EXPECT_EQ(Labels(), QStringList({"(°C)", "(°C)", "-25°C", "100°C"}));
    EXPECT_EQ(Form1->TempLabel->text(), "23.5°C");
    EXPECT_EQ(Form1->eb1->text(), "23.5");
    EXPECT_TRUE(boxes.Boxes().isEmpty());

    Choose(Form1->Fahrenheit);
    SetTexts("74.3°F", "74.3", "86.0");
    Choose(Form1->Fahrenheit);
    EXPECT_TRUE(Form1->Fahrenheit->isChecked());
    EXPECT_FALSE(Form1->Celcius->isChecked());
    EXPECT_EQ(Form1->TempLabel->text(), "74.3°F");
    EXPECT_EQ(Form1->eb1->text(), "74.3");
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(UnitSwitchTest, SwitchRelabelsConvertsThenWarnsOfClosedPort) {
    SetTexts("23.5°C", "23.5", "-20.0");
    Form1->eb3->setText("7.5");
    SetChangeMark(Form1->eb3, true);
    QString eb1WhenWarned;
    boxes.onShow = [&](const RecordedBox&) {
        eb1WhenWarned = Form1->eb1->text();
    };

    Choose(Form1->Fahrenheit);
    EXPECT_TRUE(Form1->Fahrenheit->isChecked());
    EXPECT_FALSE(Form1->Celcius->isChecked());
    EXPECT_EQ(Labels(), QStringList({"(°F)", "(°F)", "-12°F", "212°F"}));
    EXPECT_EQ(Form1->TempLabel->text(), "74.3°F");
    EXPECT_EQ(Form1->eb1->text(), "74.3");
    // Valid in the unit it was written in, though below the Fahrenheit limit.
    EXPECT_EQ(Form1->eb2->text(), "-4.0");
    for (QWidget* box : {Form1->eb1, Form1->eb2}) {
        EXPECT_FALSE(IsBold(box));
        EXPECT_TRUE(IsMarkColour(box)); // changed, so still shown as not from the board
    }
    EXPECT_EQ(Form1->eb3->text(), "7.5");
    EXPECT_TRUE(IsBold(Form1->eb3));

    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Warning);
    EXPECT_EQ(boxes.Boxes()[0].text, NotConnected);
    EXPECT_EQ(eb1WhenWarned, "74.3");

    Choose(Form1->Celcius);
    EXPECT_EQ(Labels(), QStringList({"(°C)", "(°C)", "-25°C", "100°C"}));
    EXPECT_EQ(Form1->TempLabel->text(), "23.5°C");
    EXPECT_EQ(Form1->eb1->text(), "23.5");
    EXPECT_EQ(Form1->eb2->text(), "-20.0");
    EXPECT_EQ(Form1->eb3->text(), "7.5");
    EXPECT_EQ(boxes.Texts(), QStringList{NotConnected});
}

TEST_F(UnitSwitchTest, BeforeAnyReadingEverythingConvertsToEmpty) {
    ASSERT_EQ(Form1->TempLabel->text(), "N/A");
    ASSERT_EQ(Form1->eb1->text(), "-");
    Choose(Form1->Fahrenheit);
    EXPECT_EQ(Form1->TempLabel->text(), "");
    EXPECT_EQ(Form1->eb1->text(), "");
    EXPECT_EQ(Form1->eb2->text(), "");
    EXPECT_EQ(Form1->eb3->text(), "-");
    EXPECT_EQ(boxes.Texts(), QStringList{NotConnected});
}

TEST_F(UnitSwitchTest, HandedOverTextsAreCheckedInTheUnitBeingLeft) {
    struct Row {
        QString from, to;
    };
    const Row toFahrenheit[] = {
        {"23.5", "74.3"}, {"-20.0", "-4.0"}, {"-25.0", "-13.0"}, {"100.0", "212.0"},
        {"100.1", ""},    {"-25.1", ""},     {"-", ""},
    };
    const Row toCelsius[] = {
        {"70.1", "21.2"}, {"212.0", "100.0"}, {"-13.0", "-25.0"}, {"-4.0", "-20.0"},
        {"212.5", ""},    {"-13.5", ""},      {"-", ""},
    };
    for (const Row& row : toFahrenheit) {
        SCOPED_TRACE("to Fahrenheit: " + row.from.toStdString());
        Choose(Form1->Celcius);
        SetTexts(row.from + "°C", row.from, row.from);
        Choose(Form1->Fahrenheit);
        EXPECT_EQ(Form1->eb1->text(), row.to);
        EXPECT_EQ(Form1->eb2->text(), row.to);
        EXPECT_EQ(Form1->TempLabel->text(), row.to.isEmpty() ? "" : row.to + "°F");
    }
    for (const Row& row : toCelsius) {
        SCOPED_TRACE("to Celsius: " + row.from.toStdString());
        Choose(Form1->Fahrenheit);
        SetTexts(row.from + "°F", row.from, row.from);
        Choose(Form1->Celcius);
        EXPECT_EQ(Form1->eb1->text(), row.to);
        EXPECT_EQ(Form1->eb2->text(), row.to);
        EXPECT_EQ(Form1->TempLabel->text(), row.to.isEmpty() ? "" : row.to + "°C");
    }
}

TEST_F(UnitSwitchTest, CaptionsWithoutTemperatureBecomeEmpty) {
    for (const QString caption : {"N/A", "Timeout", "Wiring Error", "C", ""}) {
        SCOPED_TRACE(caption.toStdString());
        Choose(Form1->Celcius);
        window::ShowsTemperature(caption);
        Choose(Form1->Fahrenheit);
        EXPECT_EQ(Form1->TempLabel->text(), "");
    }
}

TEST_F(UnitSwitchTest, RoundTripKeepsOneDecimalRounding) {
    Choose(Form1->Fahrenheit);
    Form1->eb2->setText("70.1");
    Choose(Form1->Celcius);
    EXPECT_EQ(Form1->eb2->text(), "21.2");
    Choose(Form1->Fahrenheit);
    EXPECT_EQ(Form1->eb2->text(), "70.2");
}

TEST_F(UnitSwitchTest, NoNumberOfDigitsAndPointsStopsTheSwitch) {
    SetTexts("23.5°C", "1.2.3", "20.0");
    Choose(Form1->Fahrenheit);
    // The general error report, and no read request (which would warn of the closed port).
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.Boxes()[0].text, "'1.2.3' is not a valid floating point value");
    EXPECT_TRUE(Form1->Fahrenheit->isChecked());
    EXPECT_FALSE(Form1->Celcius->isChecked());
    EXPECT_EQ(Labels(), QStringList({"(°F)", "(°F)", "-12°F", "212°F"}));
    EXPECT_EQ(Form1->TempLabel->text(), "74.3°F");
    EXPECT_EQ(Form1->eb1->text(), "1.2.3");
    EXPECT_EQ(Form1->eb2->text(), "20.0");

    // The window is in Fahrenheit now: the same item again does nothing, the other converts.
    Choose(Form1->Fahrenheit);
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    Form1->eb1->setText("68.0");
    Choose(Form1->Celcius);
    EXPECT_EQ(Form1->TempLabel->text(), "23.5°C");
    EXPECT_EQ(Form1->eb1->text(), "20.0");
    EXPECT_EQ(Form1->eb2->text(), "-6.7");
}
} // namespace
