#include "gui/widgets/controls.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The editor's checks run on Exit; focus that only passes through a box, or leaves with the
// window, must not run them.
TEST(EditBox, ExitOnlyWhenTheFocusMovesWithinTheWindow) {
    QWidget window;
    auto* a = new EditBox(&window);
    auto* b = new EditBox(&window);
    b->move(0, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy exitA(a, &EditBox::Exit);
    QSignalSpy exitB(b, &EditBox::Exit);

    a->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(a, Qt::Key_Tab);
    ASSERT_TRUE(b->hasFocus());
    EXPECT_EQ(exitA.count(), 1);

    // Focus taken back by a check is no move of the user's.
    a->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(exitB.count(), 0);
    b->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(exitA.count(), 2);

    // Another window (a message box) takes the focus away, then gives it back.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(b->hasFocus());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(b->hasFocus());
    EXPECT_EQ(exitB.count(), 0);
}

} // namespace
