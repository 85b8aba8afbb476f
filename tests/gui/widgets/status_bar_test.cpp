#include "gui/widgets/controls.h"
#include "under_wine.h"

#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool Whole(const QLabel* panel) {
    return panel->isVisible() &&
           panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width();
}

// The main window's panels at its width: a text too long for its panel can be read whole in the
// tool tip, and the notice panel takes the last panel's spare width only while it stands.
TEST(PanelStatusBar, CutTextsInToolTipsAndANoticeBesideTheLastPanel) {
    if (UnderWine())
        GTEST_SKIP() << "Wine's stand-ins for the fonts of Windows measure wider than they do";
    QMainWindow window;
    auto* bar = new PanelStatusBar({150, 250, 100});
    window.setStatusBar(bar);
    window.setFixedSize(534, 362);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto settle = [&] {
        bar->layout()->activate();
        QCoreApplication::processEvents();
    };

    const QString waiting = "/tmp/zavo-a1b2c3/ttyZAVO: Waiting for the port to return";
    bar->SetPanelText(0, waiting);
    settle();
    EXPECT_FALSE(Whole(bar->Panel(0)));
    EXPECT_EQ(bar->Panel(0)->toolTip(), waiting);
    bar->SetPanelText(0, "COM1: Connected");
    EXPECT_TRUE(Whole(bar->Panel(0)));
    EXPECT_TRUE(bar->Panel(0)->toolTip().isEmpty());
    bar->SetPanelText(0, "COM1: Connected", "given");
    EXPECT_EQ(bar->Panel(0)->toolTip(), "given");

    const QLabel* last = bar->Panel(2);
    const QLabel* notice = bar->NoticePanel();
    settle();
    EXPECT_FALSE(notice->isVisible());
    const int lastWidth = last->width();
    const struct {
        const char* lastText;
        bool noticeWhole, lastWhole;
    } cases[] = {
        {"", true, false},
        {"Logging ENABLED", false, true},
        {"Log write failed: /home/someone/Temperature.log: Permission denied", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastText);
        bar->SetPanelText(2, c.lastText);
        bar->SetNotice("Record not valid", "The whole notice");
        settle();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->toolTip(), "The whole notice");
        EXPECT_EQ(Whole(notice), c.noticeWhole);
        EXPECT_LE(notice->geometry().right(), bar->width()); // not past the window's edge
        // The last panel keeps a short text whole; without one it makes way altogether.
        EXPECT_EQ(last->isVisible(), !QString(c.lastText).isEmpty());
        EXPECT_EQ(Whole(last), c.lastWhole);
        EXPECT_LE(last->geometry().right(), bar->width());
        bar->SetNotice({});
        settle();
        EXPECT_FALSE(notice->isVisible());
        EXPECT_TRUE(last->isVisible());
        EXPECT_EQ(last->width(), lastWidth);
    }
}

} // namespace
