#pragma once

#include "log/log_unit.h"
#include "monitor/main_form.h"
#include "platform/message_box.h"
#include "shell/application.h"
#include "temp_program_folder.h"

#include <QAction>
#include <gtest/gtest.h>

// The application's windows started up in a fresh program folder, message boxes recorded.
class LogWindowTest : public testing::Test {
protected:
    void SetUp() override {
        CreateApplicationWindows();
        Form1->FormShow();
        ASSERT_TRUE(Form1->StartedUp()) << boxes.Texts().join("\n").toStdString();
    }
    void TearDown() override { DestroyApplicationWindows(); }

    // Turns logging on through the menu item, as the user does.
    void EnableLogging() {
        if (!Form1->EnableLogging->isChecked())
            Form1->EnableLogging->trigger();
    }

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
};
