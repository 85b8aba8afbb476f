// What the main window shows for the board's status replies and parameter records.
#include "core/platform/locale_format.h"
#include "gui/dialogs/about_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/artwork.h"
#include "gui/widgets/controls.h"
#include "started_windows.h"
#include "window_driver.h"

#include <QAction>
#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using namespace window;
// Readings of the default thermistor file with round temperatures (0 °C is stored as -0.0).
constexpr uint16_t Adc20C = 455;
constexpr uint16_t Adc0C = 240;

// Feeds replies straight to the window, without a board. The defaults describe an ordinary board,
// so a test names only the values it is about.
class DisplayTest : public StartedWindowsTest {
protected:
    // The high four bits carry the minor hardware version and bit 0 the lamp, so 0x30 is a v1.3
    // board with the lamp off.
    static void Status(int reading, int status = 0x30) { window::Status(reading, status); }
    // The short cycle time is in tenths of a second: 50 shows as "5.0".
    static void Parameters(int setpoint1, int setpoint2, int shortCycle = 50, int mode = 0) {
        window::Record(
            {uint16_t(setpoint1), uint16_t(setpoint2), uint16_t(shortCycle), uint8_t(mode)});
    }
    // Compares the button's icon with a freshly drawn lit lamp. Both go to one pixel format first,
    // because images of different formats do not compare equal.
    static bool LampLit() {
        const QPixmap on = DrawLamp(true);
        return Find<QPushButton>("Relay")->icon().pixmap(on.size()).toImage().convertToFormat(
                   QImage::Format_ARGB32) == on.toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(DisplayTest, ReadingGivesCaptionTitleAndBar) {
    struct Row {
        int reading;
        QString caption;
        int bar;
    };
    // Readings below 5 are a wiring error and those above 1024 have no temperature. The bar is
    // held to 72..961 separately from the caption: 1024 still reads 130.9°C while the bar stops at
    // 961.
    const Row rows[] = {
        {0, "Wiring Error", 72}, {4, "Wiring Error", 72},    {5, "-232.7°C", 72},
        {Adc0C, "0.0°C", Adc0C}, {Adc20C, "20.0°C", Adc20C}, {961, "100.9°C", 961},
        {1024, "130.9°C", 961},  {1025, "N/A", 961},         {0xFFFF, "N/A", 961},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reading);
        // Moves the bar off its expected value, so a row passes only if this reply sets it;
        // several rows in a row expect 72 or 961.
        Find<QProgressBar>("Thermometer")->setValue(500);
        Status(row.reading);
        EXPECT_EQ(Text("TempLabel"), row.caption);
        EXPECT_EQ(Title(), "ZAVO: " + row.caption);
        EXPECT_EQ(Find<QProgressBar>("Thermometer")->value(), row.bar);
    }
    EXPECT_TRUE(boxes.Boxes().isEmpty());
}

TEST_F(DisplayTest, FahrenheitConvertsReadingAndSetpoints) {
    Find<QAction>("Fahrenheit")->setChecked(true);
    ASSERT_FALSE(Checked("Celcius"));
    Status(Adc20C);
    EXPECT_EQ(Text("TempLabel"), "68.0°F");
    EXPECT_EQ(Title(), "ZAVO: 68.0°F");
    // 240 is 0 °C, so 0 * 9 / 5 + 32 gives 32.0. 962 is one above the highest setpoint reading
    // that is accepted.
    Parameters(Adc0C, 962);
    EXPECT_EQ(Text("eb1"), "32.0");
    // Out of range shows zero in either unit, not its Fahrenheit equivalent.
    EXPECT_EQ(Text("eb2"), "0.0");
}

TEST_F(DisplayTest, SetpointsOutsideTheBarShowZeroEachOnItsOwn) {
    struct Row {
        int setpoint1, setpoint2;
        QString eb1, eb2;
    };
    // Both ends of 72..961 are included and their outer neighbours 71 and 962 are not. An invalid
    // value in one box leaves the other box's value alone.
    const Row rows[] = {
        {71, 962, "0.0", "0.0"},  {72, 961, "-25.3", "100.9"},   {Adc20C, 962, "20.0", "0.0"},
        {0, Adc0C, "0.0", "0.0"}, {Adc0C, 0xFFFF, "0.0", "0.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setpoint1);
        Parameters(row.setpoint1, row.setpoint2);
        EXPECT_EQ(Text("eb1"), row.eb1);
        EXPECT_EQ(Text("eb2"), row.eb2);
    }
}

TEST_F(DisplayTest, ShortCycleFieldGivesTimeOrLockout) {
    struct Row {
        int tenths;
        QString eb3;
        bool lockout;
    };
    // 0xFFFF is the lockout code and not a time, while its neighbour 0xFFFE is the plain time
    // 65534 / 10 = 6553.4. Lockout is entered twice, so both directions of the change are run.
    const Row rows[] = {
        {0xFFFF, "-", true},       {0, "0.0", false},  {0xFFFF, "-", true},
        {50, "5.0", false},        {25, "2.5", false}, {30000, "3000.0", false},
        {0xFFFE, "6553.4", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tenths);
        Parameters(Adc0C, Adc20C, row.tenths);
        EXPECT_EQ(Text("eb3"), row.eb3);
        EXPECT_EQ(Checked("Lockout"), row.lockout);
    }
}

TEST_F(DisplayTest, ModeCodeSelectsItemAndUnknownCodesShowManual) {
    // Code 4 is the second item, codes 1 to 3 sit one place further down than their number, and 5
    // and 255 fall to item 4 together with 3.
    const std::pair<int, int> codeToItem[] = {{0, 0}, {4, 1}, {1, 2},  {2, 3},
                                              {3, 4}, {5, 4}, {255, 4}};
    for (const auto& [code, item] : codeToItem) {
        SCOPED_TRACE(code);
        Parameters(Adc0C, Adc20C, 50, code);
        EXPECT_EQ(ModeShown(), item);
    }
}

TEST_F(DisplayTest, ParameterRecordClearsEveryMarkLast) {
    QWidget* const marked[] = {Find<EditBox>("eb1"), Find<EditBox>("eb2"), Find<EditBox>("eb3"),
                               Find<RadioGroup>("Mode"), Find<CheckBox>("Lockout")};
    for (QWidget* control : marked)
        SetChangeMark(control, true);
    // Lockout and mode both change here, so their own handling runs before the reset.
    Parameters(Adc0C, Adc20C, 0xFFFF, 2);
    // Weight and colour are checked apart, so a mark that is half removed is noticed.
    for (QWidget* control : marked) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(IsBold(control));
        EXPECT_FALSE(IsMarkColour(control));
    }
}

TEST_F(DisplayTest, StatusByteDrivesLampAndHardwareVersion) {
    const QString limited = "Range (OFF) -- Requires HW. Ver >= 1.3";
    // One status byte and what it leads to. 0xF0 has 15 in its high bits, hence "v1.15". 0x00
    // still shows the full item text although 0x01, also v1.0, shows the limited one.
    struct Row {
        int status;
        bool lit;
        QString version;
        bool lockoutHidden;
        QString item1;
    };
    // Runs in order: the 1.0 board hides Lockout, 1.1 and 1.2 leave it hidden, 1.3 shows it.
    const Row rows[] = {
        {0x31, true, "v1.3", false, "Range (OFF)"}, {0x20, false, "v1.2", false, limited},
        {0x01, true, "v1.0", true, limited},        {0x10, false, "v1.1", true, limited},
        {0x21, true, "v1.2", true, limited},        {0xF0, false, "v1.15", false, "Range (OFF)"},
        {0x00, false, "v1.0", true, "Range (OFF)"},
    };
    // Lockout starts checked so that its clearing by the 1.0 board can be seen, and item 1 is
    // selected because it is the one whose text changes; the selection has to survive that.
    Find<CheckBox>("Lockout")->setChecked(true);
    Find<RadioGroup>("Mode")->SetItemIndex(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        Status(Adc20C, row.status);
        EXPECT_EQ(LampLit(), row.lit);
        EXPECT_EQ(Tag(Find<QPushButton>("Relay")), row.lit ? 1 : 0);
        EXPECT_EQ(AboutBox->HWver->text(), "Hardware Version: " + row.version);
        // isHidden() reports the control's own state, whatever its parents' visibility is.
        EXPECT_EQ(Find<CheckBox>("Lockout")->isHidden(), row.lockoutHidden);
        EXPECT_EQ(Find<RadioGroup>("Mode")->ItemText(1), row.item1);
        EXPECT_EQ(ModeShown(), 1);
    }
    // The 1.0 board cleared the lockout before hiding it.
    EXPECT_FALSE(Checked("Lockout"));
}

TEST_F(DisplayTest, CommIndicatorCountsStatusRepliesOnly) {
    // The count runs to 19 and the twentieth reply starts it again at 1, not at 0. The parameter
    // record in between must not move it.
    for (int reply = 1; reply <= 19; ++reply)
        Status(Adc20C);
    EXPECT_EQ(Find<QProgressBar>("CommStatus")->value(), 19);
    Parameters(Adc0C, Adc20C);
    EXPECT_EQ(Find<QProgressBar>("CommStatus")->value(), 19);
    Status(Adc20C);
    EXPECT_EQ(Find<QProgressBar>("CommStatus")->value(), 1);
    Status(Adc20C);
    EXPECT_EQ(Find<QProgressBar>("CommStatus")->value(), 2);
}

TEST_F(DisplayTest, LastUpdateShowsLocalTimeAndDate) {
    auto text = [](const QDateTime& t) {
        return "Last Update: " + LongTimeText(t.time()) + " " + ShortDateText(t.date());
    };
    // The clock may pass to a new second during the reply, so the times just before and just after
    // it are both accepted.
    const QDateTime before = QDateTime::currentDateTime();
    Status(Adc20C);
    const QDateTime after = QDateTime::currentDateTime();
    const QString shown = Panel(1);
    EXPECT_TRUE(shown == text(before) || shown == text(after)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(before.toString("dd/MM/yyyy")) ||
                shown.contains(after.toString("dd/MM/yyyy")))
        << shown.toStdString();
}
} // namespace
