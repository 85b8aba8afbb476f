#include "app/application.h"
#include "app/signals.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "gui/dialogs/changetitle_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/message_box.h"
#include "scripted_peer.h"
#include "temp_program_folder.h"
#include "window_driver.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

using namespace window;

// A signal closes the main window through its close steps, so ZAVO.ini holds what the user
// changed during the run, and the process lives on to finish as after any close.
TEST(Signals, EachCloseSignalWritesTheSettingsAsClosingTheWindowDoes) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempProgramFolder folder;
        MessageBoxRecorder boxes;
        CreateApplicationWindows();
        ASSERT_TRUE(CloseOnSignals(Form1));
        Window()->show();
        ASSERT_TRUE(QTest::qWaitFor([] { return window::StartedUp(); }, 10000));
        ChangeTitle->Title->setText(QStringLiteral("Greenhouse %1").arg(signal));
        QSignalSpy closed(Form1, &TForm1::Closed);

        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
        EXPECT_FALSE(Window()->isVisible());
        EXPECT_TRUE(folder.Read("ZAVO.ini")
                        .contains(QStringLiteral("Title=Greenhouse %1\n").arg(signal).toUtf8()))
            << folder.Read("ZAVO.ini").toStdString();
        EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();

        StopCloseOnSignals();
        DestroyApplicationWindows();
    }
}

// A second signal once closing has begun (the first one's close not yet done, as when the
// close steps hang) ends the process at once. Run in a child process.
TEST(SignalsDeathTest, SecondSignalWhileClosingEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QWidget window;
            window.show();
            CloseOnSignals(&window);
            std::raise(SIGTERM); // closing begins; the event loop has not run it yet
            std::raise(SIGINT);
            std::_Exit(0); // not reached
        },
        testing::ExitedWithCode(128 + SIGINT), "");
}

// A second signal while a command is on the wire waits for its last byte, then ends the
// process: the board never keeps half a command. Run in a child process.
TEST(SignalsDeathTest, SecondSignalWaitsForTheCommandsLastByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptedPeer peer;
            QWidget window;
            window.show();
            BoardSession session;
            session.SetPortName(peer.SlavePath());
            session.Open();
            int sent = 0;
            // Connected first, so it runs before the watch of the command on the wire.
            QObject::connect(&session, &BoardSession::BytesSent, [&] {
                std::fprintf(stderr, "sent %d\n", ++sent);
                if (sent == 3) {
                    std::raise(SIGTERM); // closing begins
                    std::raise(SIGINT);  // the second: after the record's last byte
                }
            });
            CloseOnSignals(&window, &session);
            session.WriteRecord(FactoryDefaults[0]);
            QTest::qWait(5000);
            std::_Exit(0); // not reached
        },
        testing::ExitedWithCode(128 + SIGINT), "sent 9\n$");
}

} // namespace
