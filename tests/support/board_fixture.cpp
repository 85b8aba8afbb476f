/*
 * Runs the program's windows against a simulated board: set-up starts the board first, then the
 * windows, and last gives the port the board's terminal name, so a test only has to connect.
 */
#include "board_fixture.h"
#include "core/link/board_session.h"

#include "app/application.h"
#include "core/platform/serial_port.h"
#include "gui/main/main_form.h"
#include "window_driver.h"

#include <QTest>

void BoardFixture::SetUp() {
    ASSERT_TRUE(ReplaceBoard());
    CreateApplicationWindows();
    window::Window()->show();
    ASSERT_TRUE(WaitFor([] { return window::StartedUp(); })) << "start-up did not finish";
    ASSERT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join('\n').toStdString();
    window::Port()->SetPortName(host->SlavePath());
}

void BoardFixture::TearDown() {
    // The windows go before the board, so they never outlive the terminal their port may have
    // open.
    DestroyApplicationWindows();
    host.reset();
}

bool BoardFixture::ReplaceBoard() {
    auto fresh = std::make_unique<sim::SimHost>();
    QString error;
    // Started before the old board is let go, so a failed start leaves `host` as it was.
    if (!fresh->Start(&error)) {
        ADD_FAILURE() << "the simulated board does not start: " << error.toStdString();
        return false;
    }
    // The port keeps the old terminal's name; a test that reconnects must set the new SlavePath()
    // itself.
    host = std::move(fresh);
    return true;
}

bool BoardFixture::ConnectToBoard() {
    window::Click("Connect");
    return WaitFor(
        [] { return window::Port()->Connected() && window::Session()->AwaitingStatus(); });
}

QByteArray BoardFixture::Received() const {
    QByteArray bytes;
    for (const sim::ReceivedByte& r : host->Received())
        bytes.append(static_cast<char>(r.byte));
    return bytes;
}

bool BoardFixture::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}
