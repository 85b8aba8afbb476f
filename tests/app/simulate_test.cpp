// The built program with "--simulate", run as scripts/run starts it.
#include "temp_program_folder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

TEST(Simulate, ShowsLiveReadingsFromTheSimulatedBoardWithinSeconds) {
    TempProgramFolder folder;
    // The log writes what the window shows once a second: a temperature there means the
    // program connected by itself and the board's replies reached the display.
    folder.Write("ZAVO.ini", "[ZAVO]\nCOM=ttyS9\n[Logging]\nEnabled=1\nInterval=1\nFilename=" +
                                 folder.File("run.log").toUtf8() + "\n");
    QProcess zavo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    zavo.setProcessEnvironment(environment);
    zavo.start(ZAVO_PATH, {"--simulate"});
    ASSERT_TRUE(zavo.waitForStarted(10000));

    const bool live =
        QTest::qWaitFor([&] { return folder.Read("run.log").contains(";deg C"); }, 15000);
    zavo.kill();
    zavo.waitForFinished(10000);
    EXPECT_TRUE(live) << "log:\n"
                      << folder.Read("run.log").toStdString() << "\nstderr:\n"
                      << zavo.readAllStandardError().toStdString();
}
