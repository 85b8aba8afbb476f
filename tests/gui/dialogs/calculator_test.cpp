/*
 * Types values into the calculator's five boxes and checks what the other boxes of the same row
 * then show. The upper row converts temperature, ADC value and resistance by formula; the lower
 * row converts temperature and ADC value through a lookup table. A conversion starts when Enter is
 * pressed in a box, so the tests type key by key and then press it. Input without a usable value
 * gives "N/A" in place of an error message.
 */
#include "gui/dialogs/calculator_unit.h"
#include "window_driver.h"
#include "windows_fixture.h"

#include <QLocale>
#include <QTest>

namespace {

using namespace window;

class CalculatorTest : public WindowsTest {
protected:
    // The boxes are looked up by name, which reaches no control that would build them.
    void SetUp() override {
        // The base fixture has to run first; EnsureBuilt then creates the boxes, without which
        // findChild would find nothing.
        WindowsTest::SetUp();
        Calculator->EnsureBuilt();
    }

    QLineEdit* Box(const QString& name) const {
        auto* box = Calculator->findChild<QLineEdit*>(name);
        EXPECT_NE(box, nullptr) << name.toStdString();
        return box;
    }

    // Types the text into the named box and presses Enter, as the user does.
    void Enter(const QString& name, const QString& text) {
        QLineEdit* box = Box(name);
        // Cleared first because typed keys are added to what the box already holds.
        box->clear();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // The five boxes' texts, in tab order.
    QStringList Texts() const {
        // This order is relied on by index: entries 0 to 2 are the upper row, 3 and 4 the lower.
        QStringList texts;
        for (const char* name : {"TempBox", "ADCBox", "ResBox", "Edit1", "Edit2"})
            texts.append(Box(name)->text());
        return texts;
    }
};

// One input and the texts its whole row must show afterwards, including the box typed into, which
// keeps the text as typed.
struct CalcCase {
    const char* box;
    const char* typed;
    // The other boxes of the row, as named below; ignored when empty.
    QStringList expected;
};

// $200, 0x200 and x200 are all hexadecimal for 512 and give the same result. Leading spaces and a
// plus sign are accepted in an ADC value, a trailing space is not. The rows may differ: 50 °C
// gives 751 by formula and 752 from the table, and ADC 0 has a result only in the upper row.
TEST_F(CalculatorTest, ConvertsTheRowOfTheBoxTypedInto) {
    const QString na = "N/A";
    // Upper row: TempBox, ADCBox, ResBox. Lower row: Edit1, Edit2.
    const CalcCase cases[] = {
        {"TempBox", "25", {"25", "511", "10000.0"}},
        {"TempBox", " 2.5e1 ", {" 2.5e1 ", "511", "10000.0"}},
        {"TempBox", "50", {"50", "751", "3606.0"}},
        {"ADCBox", "512", {"25.1", "512", "9980.5"}},
        {"ADCBox", "$200", {"25.1", "$200", "9980.5"}},
        {"ADCBox", "0x200", {"25.1", "0x200", "9980.5"}},
        {"ADCBox", "0X200", {"25.1", "0X200", "9980.5"}},
        {"ADCBox", "x200", {"25.1", "x200", "9980.5"}},
        {"ADCBox", "  +X200", {"25.1", "  +X200", "9980.5"}},
        {"ADCBox", "0", {"-1124.2", "0", "10220000.0"}},
        {"ResBox", "10000", {"25.0", "511", "10000"}},
        // No value: the other boxes of the row say so.
        {"TempBox", "abc", {"abc", na, na}},
        {"TempBox", "", {"", na, na}},
        {"TempBox", "-999999", {"-999999", na, na}},
        {"ADCBox", "12.5", {na, "12.5", na}},
        {"ADCBox", "512 ", {na, "512 ", na}},
        {"ADCBox", "$", {na, "$", na}},
        {"ADCBox", "$1G", {na, "$1G", na}},
        {"ADCBox", "4294967296", {na, "4294967296", na}},
        {"ADCBox", "-999999", {na, "-999999", na}},
        {"ADCBox", "", {na, "", na}},
        {"ResBox", "abc", {na, na, "abc"}},
        // ResistanceToAdc has no result for -10000.
        {"ResBox", "-10000", {"", na, "-10000"}},
        // Lower row: the lookup table.
        {"Edit1", "50", {"50", "752"}},
        {"Edit1", "25", {"25", "511"}},
        {"Edit1", "110", {"110", "970"}},
        {"Edit2", "512", {"25.1", "512"}},
        {"Edit2", "$200", {"25.1", "$200"}},
        {"Edit1", "abc", {"abc", na}},
        {"Edit1", "-999999", {"-999999", na}},
        {"Edit1", "-2000", {"-2000", na}},
        {"Edit2", "12.5", {na, "12.5"}},
        {"Edit2", "0", {na, "0"}},
        {"Edit2", "1025", {na, "1025"}},
        {"Edit2", "", {na, ""}},
    };
    for (const CalcCase& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " '" + c.typed + "'");
        // A marker in all five boxes shows which ones were written: a result left from the
        // previous case cannot pass, and the row not typed into must still read "old".
        for (QLineEdit* box : Calculator->findChildren<QLineEdit*>())
            box->setText("old");
        Enter(c.box, c.typed);
        const bool upper = QStringList{"TempBox", "ADCBox", "ResBox"}.contains(c.box);
        const QStringList row = upper ? Texts().mid(0, 3) : Texts().mid(3, 2);
        for (int i = 0; i < row.size(); ++i) {
            // An empty expected text accepts whatever the box holds except "old", so the box must
            // at least have been written. For -10000 in ResBox the temperature is left open in
            // this way.
            if (!c.expected[i].isEmpty() || row[i] == "old") {
                EXPECT_EQ(row[i], c.expected[i]) << "box " << i;
            }
        }
        // The other row is untouched.
        EXPECT_EQ(upper ? Texts().mid(3) : Texts().mid(0, 3),
                  QStringList(upper ? 2 : 3, QStringLiteral("old")));
    }
}

TEST_F(CalculatorTest, RegionalDecimalSeparator) {
    Enter("TempBox", "25.5");
    const QStringList british = Texts();
    // The default locale is changed with the calculator already built, so it has to be looked up
    // at each conversion. It applies to the whole process and is set back before the first ASSERT,
    // which could otherwise return with German still in force.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Enter("TempBox", "25,5");
    const QStringList german = Texts();
    Enter("TempBox", "25.5");
    const QStringList point = Texts();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Makes sure the comparison below is between two numbers and not between two "N/A" texts.
    ASSERT_NE(british[1], "N/A");
    EXPECT_EQ(german[1], british[1]);
    // The copy is needed because replace changes the string in place and the list is const.
    EXPECT_EQ(german[2], QString(british[2]).replace('.', ','));
    // With a German locale the point is no decimal separator, so 25.5 has no value.
    EXPECT_EQ(point[1], "N/A");
}

TEST_F(CalculatorTest, OnlyEnterConvertsAndItNeverClosesTheWindow) {
    Click("Calculator1");
    ASSERT_TRUE(Calculator->isVisible());
    EXPECT_FALSE(Calculator->isModal());
    Enter("TempBox", "25");
    // Adds a digit without Enter: the box now reads 250 while the others still show the results
    // for 25.
    QTest::keyClicks(Box("TempBox"), "0");
    EXPECT_EQ(Texts().mid(0, 3), (QStringList{"250", "511", "10000.0"}));
    // Edit2 is empty, so the "N/A" in Edit1 proves that this key started a conversion as Return
    // does.
    QTest::keyClick(Box("Edit2"), Qt::Key_Enter); // the keypad's Enter too
    EXPECT_EQ(Box("Edit1")->text(), "N/A");
    EXPECT_TRUE(Calculator->isVisible());
}

TEST_F(CalculatorTest, CloseHidesAndTheBoxesKeepTheirContents) {
    Click("Calculator1");
    // A value in each row fills all five boxes, so the comparison after reopening covers both.
    Enter("ADCBox", "512");
    Enter("Edit1", "25");
    const QStringList before = Texts();
    QTest::mouseClick(Calculator->Button1, Qt::LeftButton);
    EXPECT_FALSE(Calculator->isVisible());
    Click("Calculator1");
    EXPECT_TRUE(Calculator->isVisible());
    EXPECT_EQ(Texts(), before);
    Calculator->hide();
}

TEST_F(CalculatorTest, ExplanationTextLineByLine) {
    const QStringList expected = {
        "Theory of operation:",
        "",
        "ZAVO hardware measures the voltage drop across the thermistor ",
        "via a voltage divider.  The result is an \"ADC value\" ranging between",
        "0->1023 relative to the voltage across the thermistor.",
        "",
        "The ZAVO software probes the hardware and reads back the ADC",
        "value.  The software does the conversion between ADC value, ",
        "resistance and temperature based on the R/T values defined in",
        "the \"thermistor.txt\" file.",
        "",
        "The software calculates a table of ADC values for lookup to avoid",
        "rounding errors.  ",
        "",
        "The upper three boxes calculate the ADC/Temperature/Resistances",
        "based on math routines.",
        "",
        "The lower three boxes calculate the values based on the calculated",
        "lookup table.",
        "",
        "Enter a value in any box, and hit enter to calculate the corresponding ",
        "result.",
    };
    // Compared line by line, with trailing spaces and blank lines counted.
    EXPECT_EQ(Calculator->Memo1->toPlainText().split('\n'), expected);
    EXPECT_TRUE(Calculator->Memo1->isReadOnly());
}

} // namespace
