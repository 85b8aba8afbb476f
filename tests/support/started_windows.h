#pragma once

#include "app/application.h"
#include "gui/main/main_form.h"
#include "gui/widgets/message_box.h"
#include "temp_program_folder.h"
#include "window_driver.h"

#include <gtest/gtest.h>

// The application's windows started up in a fresh program folder (default R/T table),
// message boxes recorded. Tests that use it link zavo_app.
class StartedWindowsTest : public testing::Test {
protected:
    void SetUp() override {
        CreateApplicationWindows();
        window::StartUp();
        ASSERT_TRUE(window::StartedUp()) << boxes.Texts().join("\n").toStdString();
    }
    void TearDown() override { DestroyApplicationWindows(); }

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};
