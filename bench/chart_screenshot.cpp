// Draws the README's picture of the Chart window: the simulated board heating under
// Setpoint (Heating), run in simulated time (25 minutes in a moment), with a silent spell and
// a parameter write, grabbed offscreen.
//
//   chart_screenshot OUT.png
#include "core/link/protocol.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/chart/chart_window.h"
#include "sim/board.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>

namespace {
// One request to the board at `nowMs` and its reply as a frame; empty when it stays silent.
QByteArray Ask(sim::Board& board, char letter, int64_t nowMs) {
    const uint8_t bytes[] = {':', uint8_t(letter)};
    const std::vector<uint8_t> reply = board.Receive(bytes, nowMs);
    return QByteArray(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size()));
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: chart_screenshot OUT.png\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    QTemporaryDir folder;
    if (!LoadThermistorTable(QFile::encodeName(folder.filePath("thermistor.txt")).toStdString()))
        return 1;

    sim::Board board;
    sim::StoredRecord heating;
    heating.setpoint1 = uint16_t(*TemperatureToAdc(38));
    heating.setpoint2 = uint16_t(*TemperatureToAdc(42));
    heating.shortCycle = 300; // 30 s between two switchings
    heating.mode = uint8_t(sim::BoardMode::SetpointHeating);
    board.Store(heating);
    board.SetDrift(sim::Drift::Heat);

    ChartWindow window;
    window.SetPortName(QStringLiteral("ttyUSB0"));
    window.resize(1000, 600);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-25 * 60);
    auto at = [&start](int64_t ms) {
        return start.addMSecs(ms);
    };

    bool awaitingStatus = false;
    for (int64_t ms = 0; ms < 25 * 60 * 1000; ms += 1000) {
        board.Tick(ms);
        if (ms == 10 * 60 * 1000)
            board.SetSilent(true);
        if (ms == 10 * 60 * 1000 + 12000)
            board.SetSilent(false);
        if (ms == 16 * 60 * 1000) {
            heating.setpoint1 = uint16_t(*TemperatureToAdc(43));
            heating.setpoint2 = uint16_t(*TemperatureToAdc(47));
            board.Store(heating);
            window.MarkWrite(at(ms));
            awaitingStatus = false;
        }
        const QByteArray frame = Ask(board, awaitingStatus ? 'a' : 'd', ms);
        if (frame.isEmpty()) {
            if (awaitingStatus)
                window.AddFailure(at(ms), LinkCondition::Timeout);
            awaitingStatus = false;
            continue;
        }
        if (!FrameChecksumOk(frame)) {
            window.AddFailure(at(ms), LinkCondition::Checksum);
            awaitingStatus = false;
        } else if (awaitingStatus) {
            window.AddStatus(at(ms), *DecodeStatusReply(frame));
        } else {
            window.AddRecord(at(ms), *DecodeParameterRecord(frame));
            awaitingStatus = true;
        }
    }
    window.SetSpan(ChartWindow::Span::All);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.RedrawNow();
    QCoreApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::cerr << "chart_screenshot: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
