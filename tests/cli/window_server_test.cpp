// The window that holds the port serves it: zavo-cli runs beside the open window, through it,
// and the window shows what another program wrote without losing what its user is editing.
#include "board_fixture.h"
#include "cli_fixture.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "window_driver.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>

namespace {

using namespace window;

class WindowServes : public BoardFixture {
protected:
    // zavo-cli, run while this process's event loop goes on serving it.
    CliRun Run(QStringList arguments) {
        arguments << QStringLiteral("--port") << host->SlavePath();
        QProcess process;
        process.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
        process.start(QStringLiteral(ZAVO_CLI_PATH), arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            << arguments.join(' ').toStdString();
        CliRun run;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }
};

TEST_F(WindowServes, ZavoCliRunsThroughTheOpenWindow) {
    ASSERT_TRUE(ConnectToBoard());
    // The user is editing Temperature 2 and has not written it.
    Type("eb2", QStringLiteral("31.5"));
    ASSERT_TRUE(IsMarkColour(Find<EditBox>("eb2")));

    const CliRun status = Run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.startsWith("Temperature: ")) << status.out.toStdString();

    const CliRun write = Run({"write", "--t1", "18.5"});
    EXPECT_EQ(write.exitCode, 0) << write.err.toStdString();
    EXPECT_TRUE(write.out.contains("Temperature 1: 18.5°C")) << write.out.toStdString();
    EXPECT_EQ(host->Snapshot().Record().setpoint1, *Thermistor().TemperatureToAdc(18.5));
    // The record read back shows in the window; the unsaved edit stays, and stays marked.
    EXPECT_TRUE(WaitFor([] { return Text("eb1") == QStringLiteral("18.5"); }))
        << Text("eb1").toStdString();
    EXPECT_FALSE(IsMarkColour(Find<EditBox>("eb1")));
    EXPECT_EQ(Text("eb2"), QStringLiteral("31.5"));
    EXPECT_TRUE(IsMarkColour(Find<EditBox>("eb2")));

    // The port itself stays the window's.
    const CliRun direct = Run({"read", "--direct"});
    EXPECT_EQ(direct.exitCode, 3) << direct.err.toStdString();
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

} // namespace
