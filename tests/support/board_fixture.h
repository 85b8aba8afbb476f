#pragma once

#include "gui/widgets/message_box.h"
#include "sim/sim_host.h"
#include "temp_program_folder.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// The program against a simulated board: a SimHost on a real pseudo-terminal, the seven
// windows created in a temporary program folder and started up, message boxes recorded, and
// the main window's serial port set to the board's terminal (not yet connected).
class BoardFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    sim::SimHost& Board() { return *host; }
    // Clicks Connect and waits until the parameter record has come back and the link awaits
    // status replies. False when that does not happen within the deadline.
    bool ConnectToBoard();
    // The bytes the board received since Start or its last ClearReceived.
    QByteArray Received() const;
    // Replaces the board by a fresh one (a new terminal); false with a failure when it cannot
    // start. The old one is unplugged first if it still is plugged.
    bool ReplaceBoard();

    // Handles events until `condition` holds or `timeoutMs` has passed; returns `condition()`.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

    TempProgramFolder folder;
    MessageBoxRecorder boxes;
    std::unique_ptr<sim::SimHost> host;
};
