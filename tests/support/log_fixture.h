#pragma once

#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "started_windows.h"
#include "window_driver.h"

#include <QAction>
#include <gtest/gtest.h>

// The application's windows started up in a fresh program folder, message boxes recorded.
class LogWindowTest : public StartedWindowsTest {
protected:
    // Turns logging on through the menu item, as the user does.
    void EnableLogging() {
        if (!window::Checked("EnableLogging"))
            window::Click("EnableLogging");
    }
};
