// The window on a board that zavo-cli monitor serves: it attaches instead of failing on the busy
// port, shows the board through the monitor's watch stream, writes through the monitor, leaves it
// running on Disconnect and waits out a monitor that ends as it waits out an unplugged port.
#include "board_fixture.h"
#include "cli_fixture.h"
#include "core/history/live_history.h"
#include "core/link/parameter_edit.h"
#include "core/link/readings.h"
#include "core/platform/timers.h"
#include "core/server/board_client.h"
#include "core/server/board_link.h"
#include "core/service/board_service.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/dialogs/comm_unit.h"
#include "gui/dialogs/log_unit.h"
#include "gui/main/main_form.h"
#include "gui/widgets/controls.h"
#include "window_driver.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using namespace window;

class WindowAttaches : public BoardFixture {
protected:
    void TearDown() override {
        // The window lets go of the board before its server goes.
        if (Form1 && Events()->Active())
            Click("Connect");
        for (QProcess* p : {monitor.get(), forwarder.get()})
            if (p && p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        BoardFixture::TearDown();
    }

    // zavo-cli monitor on the board's port, serving once its socket answers.
    void StartMonitor() {
        monitor = std::make_unique<QProcess>();
        monitor->setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
        monitor->start(QStringLiteral(ZAVO_CLI_PATH),
                       {"monitor", "--format", "jsonl", "--port", host->SlavePath()});
        ASSERT_TRUE(monitor->waitForStarted(10000));
        monitorOut.clear();
        ASSERT_TRUE(WaitFor(
            [&] { return FindServer(host->SlavePath()).state == FoundServer::State::Found; },
            10000))
            << monitor->readAllStandardError().toStdString();
        // Under way, its own first reading in: a record the window shows after attaching is
        // the one its own read brought.
        ASSERT_TRUE(WaitFor([&] { return MonitorLines() >= 1; }, 5000));
    }
    qsizetype MonitorLines() {
        monitorOut += monitor->readAllStandardOutput();
        return monitorOut.count('\n');
    }
    static QString Panel0() { return Panel(0); }
    QString ServedPanel() const {
        return QStringLiteral("%1 (served by zavo-cli monitor, process %2)")
            .arg(host->SlavePath())
            .arg(monitor->processId());
    }
    // The board's temperature, relay and record, as the window shows them.
    bool ShowsTheBoard() const {
        const sim::Board board = host->Snapshot();
        return Text("TempLabel") == TemperatureCaption(Thermistor(), board.Reading(), false) &&
               Tag(Find<QPushButton>("Relay")) == (board.RelayOn() ? 1 : 0) &&
               Text("eb1") == SetpointText(Thermistor(), board.Record().setpoint1, false) &&
               Text("eb2") == SetpointText(Thermistor(), board.Record().setpoint2, false);
    }

    std::unique_ptr<QProcess> monitor;
    std::unique_ptr<QProcess> forwarder;
    QByteArray monitorOut;
};

TEST_F(WindowAttaches, ShowsWritesDetachesAndOutlivesTheMonitor) {
    host->WithBoard([](sim::Board& board) { board.SetReading(600); });
    StartMonitor();
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 3000)) << Panel0().toStdString();
    // Cut in the panel at the window's size, whole in its tool tip.
    EXPECT_EQ(PanelTip(0), ServedPanel());
    EXPECT_EQ(Text("Connect"), QStringLiteral("Disconnect"));
    // Within two polls.
    EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 2500))
        << Text("TempLabel").toStdString() << " " << Text("eb1").toStdString();
    EXPECT_FALSE(Session()->IsOpen());

    // A write from the window: the bytes of the window's own write, the record from the boxes
    // and the read-back, with nothing between them.
    Type("eb1", QStringLiteral("18.5"));
    ParameterRecord record;
    record.Setpoint1 = *SetpointAdc(Thermistor(), Text("eb1"), false);
    record.Setpoint2 = *SetpointAdc(Thermistor(), Text("eb2"), false);
    record.ShortCycle = ShortCycleField(Text("eb3"), Checked("Lockout"));
    record.Mode = ModeCodeFromItem(ModeShown());
    host->ClearReceived();
    Click("Write");
    EXPECT_TRUE(
        WaitFor([&] { return host->Snapshot().Record().setpoint1 == record.Setpoint1; }, 5000));
    EXPECT_TRUE(WaitFor([] {
        return Text("eb1") == QStringLiteral("18.5") && !IsMarkColour(Find<EditBox>("eb1"));
    }));
    const QByteArray wire = Received();
    EXPECT_TRUE(wire.contains(":w" + EncodeParameterRecord(record) + ":d"))
        << wire.toHex().toStdString();
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();

    // Disconnect leaves the monitor running and polling.
    Click("Connect");
    EXPECT_EQ(Panel0(), host->SlavePath() + QStringLiteral(": Disconnected"));
    EXPECT_EQ(Text("Connect"), QStringLiteral("Connect"));
    const qsizetype lines = MonitorLines();
    EXPECT_TRUE(WaitFor([&] { return MonitorLines() >= lines + 2; }, 5000));
    EXPECT_EQ(monitor->state(), QProcess::Running);

    // The monitor dies: the link shows lost, and a new monitor is attached to again.
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 3000));
    monitor->kill();
    monitor->waitForFinished(5000);
    EXPECT_TRUE(WaitFor([&] {
        return Panel0() == host->SlavePath() + QStringLiteral(": Waiting for the port to return");
    }));
    EXPECT_EQ(Text("TempLabel"), QStringLiteral("N/A"));
    EXPECT_EQ(Tag(Find<QPushButton>("Relay")), -1);
    StartMonitor();
    EXPECT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 4000)) << Panel0().toStdString();
    EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 2500));

    // Once nobody serves the port any more the window opens it itself, and serves it.
    monitor->kill();
    monitor->waitForFinished(5000);
    EXPECT_TRUE(WaitFor([&] { return Session()->IsOpen(); }, 10000)) << Panel0().toStdString();
    EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 2500));
    const FoundServer window = FindServer(host->SlavePath());
    EXPECT_EQ(window.state, FoundServer::State::Found);
    EXPECT_EQ(window.process, qint64(::getpid()));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

TEST_F(WindowAttaches, TheRelayGoesThroughTheMonitor) {
    host->WithBoard([](sim::Board& board) {
        board.Store(sim::StoredRecord{455, 511, 50, uint8_t(sim::BoardMode::Manual)});
    });
    StartMonitor();
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel() && ShowsTheBoard(); }, 3000));
    ASSERT_EQ(ModeShown(), int(ManualItem));
    const bool before = host->Snapshot().RelayOn();
    Click("Relay");
    EXPECT_TRUE(WaitFor([&] { return host->Snapshot().RelayOn() != before; }));
    EXPECT_TRUE(WaitFor([&] { return Tag(Find<QPushButton>("Relay")) == (before ? 0 : 1); }));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

// A factory set from the Defaults menu goes through the monitor as one request: the board gets
// the factory record, and the window shows it read back, unmarked.
TEST_F(WindowAttaches, TheFactorySetGoesThroughTheMonitor) {
    StartMonitor();
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel() && ShowsTheBoard(); }, 3000));
    host->ClearReceived();
    Find<QAction>("Normal1")->setEnabled(true); // as when the Defaults menu is revealed
    Click("Normal1");
    const ParameterRecord& septic = FactoryDefaults[1];
    EXPECT_TRUE(WaitFor([&] { return host->Snapshot().Record().setpoint1 == septic.Setpoint1; }));
    const sim::StoredRecord stored = host->Snapshot().Record();
    EXPECT_EQ(stored.setpoint2, septic.Setpoint2);
    EXPECT_EQ(stored.mode, septic.Mode);
    EXPECT_EQ(Received().count(QByteArray(":w")), 1);
    EXPECT_TRUE(WaitFor([&] {
        return Text("eb1") == SetpointText(Thermistor(), septic.Setpoint1, false) &&
               ModeShown() == ModeItemFromCode(septic.Mode);
    }));
    EXPECT_FALSE(IsMarkColour(Find<EditBox>("eb1")));
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

// Another program's write through the monitor shows in the attached window as the record read
// back; what the user is editing and has not written stays, still marked.
TEST_F(WindowAttaches, AnotherProgramsWriteLeavesTheUsersEdit) {
    StartMonitor();
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel() && ShowsTheBoard(); }, 3000));
    Type("eb2", QStringLiteral("31.5"));
    ASSERT_TRUE(IsMarkColour(Find<EditBox>("eb2")));
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    cli.start(QStringLiteral(ZAVO_CLI_PATH),
              {"write", "--t1", "18.5", "--port", host->SlavePath()});
    ASSERT_TRUE(WaitFor([&] { return cli.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([] { return Text("eb1") == QStringLiteral("18.5"); }));
    EXPECT_FALSE(IsMarkColour(Find<EditBox>("eb1")));
    EXPECT_EQ(Text("eb2"), QStringLiteral("31.5"));
    EXPECT_TRUE(IsMarkColour(Find<EditBox>("eb2")));
}

// The monitor's socket forwarded by socat, as ssh -L forwards one from another machine.
TEST_F(WindowAttaches, ThroughAForwardedSocket) {
    host->WithBoard([](sim::Board& board) { board.SetReading(520); });
    StartMonitor();
    const FoundServer served = FindServer(host->SlavePath());
    QTemporaryDir dir;
    const QString forwarded = dir.filePath(QStringLiteral("remote.sock"));
    forwarder = std::make_unique<QProcess>();
    forwarder->start(QStringLiteral("socat"),
                     {"UNIX-LISTEN:" + forwarded + ",fork", "UNIX-CONNECT:" + served.path});
    ASSERT_TRUE(forwarder->waitForStarted(5000)) << "socat is missing";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(forwarded); }));

    Session()->SetPortName(forwarded);
    Click("Connect");
    ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 3000)) << Panel0().toStdString();
    EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 2500));
    Type("eb2", QStringLiteral("33"));
    Click("Write");
    EXPECT_TRUE(WaitFor(
        [&] {
            return host->Snapshot().Record().setpoint2 ==
                   *SetpointAdc(Thermistor(), QStringLiteral("33"), false);
        },
        5000));
    Click("Connect");
    EXPECT_EQ(Panel0(), forwarded + QStringLiteral(": Disconnected"));

    // The program itself: zavo --server SOCKET logs the board it reaches there, and keeps the
    // stored port.
    const QString log = dir.filePath(QStringLiteral("remote.log"));
    QFile ini(folder.Path() + QStringLiteral("ZAVO.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ZAVO]\nCOM=ttyS7\n[Logging]\nEnabled=1\nInterval=1\nFilename=" +
              QFile::encodeName(log) + "\n");
    ini.close();
    QProcess zavo;
    QProcessEnvironment environment = CliEnvironment(QStringLiteral("C"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zavo.setProcessEnvironment(environment);
    zavo.start(QStringLiteral(ZAVO_PATH), {"--server", forwarded});
    ASSERT_TRUE(zavo.waitForStarted(10000));
    const QString caption = TemperatureCaption(Thermistor(), 520, false);
    auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(caption.toUtf8().left(4));
    };
    EXPECT_TRUE(WaitFor(logged, 10000)) << zavo.readAllStandardError().toStdString();
    zavo.terminate();
    EXPECT_TRUE(zavo.waitForFinished(10000));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("COM=ttyS7"));
}

// The COM chooser offers the served boards after the ports present: a local monitor's port by
// its name, a forwarded socket by its path, each with where it is served as its hint.
TEST_F(WindowAttaches, TheChooserOffersServedBoards) {
    StartMonitor();
    const QString forwarded =
        QFileInfo(FindServer(host->SlavePath()).path).path() + QStringLiteral("/forwarded.sock");
    forwarder = std::make_unique<QProcess>();
    forwarder->start(QStringLiteral("socat"),
                     {"UNIX-LISTEN:" + forwarded + ",fork",
                      "UNIX-CONNECT:" + FindServer(host->SlavePath()).path});
    ASSERT_TRUE(forwarder->waitForStarted(5000)) << "socat is missing";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(forwarded); }));

    QStringList items;
    QStringList hints;
    COMPort->PortList = [] {
        return QStringList{"ttyS0", "ttyUSB0"};
    };
    COMPort->ModalAnswer = [&](TCOMPort& dialog) {
        for (int i = 0; i < dialog.Ports->count(); ++i) {
            items << dialog.Ports->itemText(i);
            hints << dialog.Ports->itemData(i, Qt::ToolTipRole).toString();
        }
        dialog.Ports->setCurrentIndex(int(items.indexOf(host->SlavePath())));
    };
    Click("MenuCOM");
    COMPort->ModalAnswer = nullptr;
    COMPort->PortList = nullptr;
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items.mid(0, 2), (QStringList{"ttyS0", "ttyUSB0"}));
    EXPECT_TRUE(items.contains(host->SlavePath())) << items.join(' ').toStdString();
    EXPECT_TRUE(items.contains(forwarded)) << items.join(' ').toStdString();
    EXPECT_EQ(hints.value(items.indexOf(host->SlavePath())), ServedPanel());
    EXPECT_EQ(hints.value(items.indexOf(forwarded)), ServedPanel());

    // Chosen, it is attached to.
    EXPECT_EQ(Port()->PortName(), host->SlavePath());
    Click("Connect");
    EXPECT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 3000)) << Panel0().toStdString();
}

// The window that serves its port: a click during another program's transaction waits for its
// end, so nothing falls between that transaction's read, write and read-back.
TEST_F(WindowAttaches, TheWindowsOwnWriteWaitsForAServedTransaction) {
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(
        WaitFor([&] { return FindServer(host->SlavePath()).process == qint64(::getpid()); }));
    host->ClearReceived();
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment(QStringLiteral("C")));
    cli.start(QStringLiteral(ZAVO_CLI_PATH),
              {"write", "--t1", "18.5", "--port", host->SlavePath()});
    ASSERT_TRUE(WaitFor([] { return Service()->Running(); }, 10000));
    Type("eb2", QStringLiteral("31.5"));
    ParameterRecord own;
    own.Setpoint1 = *SetpointAdc(Thermistor(), Text("eb1"), false);
    own.Setpoint2 = *SetpointAdc(Thermistor(), Text("eb2"), false);
    own.ShortCycle = ShortCycleField(Text("eb3"), Checked("Lockout"));
    own.Mode = ModeCodeFromItem(ModeShown());
    Click("Write");
    ASSERT_TRUE(WaitFor([&] { return cli.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return host->Snapshot().Record().setpoint2 == own.Setpoint2; }));
    EXPECT_TRUE(WaitFor([] { return !IsMarkColour(Find<EditBox>("eb2")); }));

    const QByteArray wire = Received();
    const qsizetype served = wire.indexOf(":w");
    ASSERT_GE(served, 2) << wire.toHex().toStdString();
    EXPECT_EQ(wire.mid(served - 2, 2), ":d") << wire.toHex().toStdString();
    EXPECT_EQ(wire.mid(served + 9, 2), ":d") << wire.toHex().toStdString();
    EXPECT_EQ(wire.indexOf(":w" + EncodeParameterRecord(own) + ":d", served + 11),
              wire.lastIndexOf(":w"))
        << wire.toHex().toStdString();
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

// How the window reaches the board: its own port, a monitor, or a monitor's socket forwarded
// (by socat here, as ssh -L forwards one from another machine).
enum class Road { Local, Monitor, Forwarded };

class EveryRoad : public WindowAttaches {
protected:
    // Connects the window by `road`; the board in Manual mode, the window showing it.
    void Reach(Road road) {
        host->WithBoard([](sim::Board& board) {
            board.Store(sim::StoredRecord{455, 511, 50, uint8_t(sim::BoardMode::Manual)});
        });
        if (road == Road::Local) {
            ASSERT_TRUE(ConnectToBoard());
        } else {
            StartMonitor();
            if (road == Road::Forwarded) {
                const QString socket = dir.filePath(QStringLiteral("remote.sock"));
                forwarder = std::make_unique<QProcess>();
                forwarder->start(QStringLiteral("socat"),
                                 {"UNIX-LISTEN:" + socket + ",fork",
                                  "UNIX-CONNECT:" + FindServer(host->SlavePath()).path});
                ASSERT_TRUE(forwarder->waitForStarted(5000)) << "socat is missing";
                ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); }));
                Session()->SetPortName(socket);
            }
            Click("Connect");
            ASSERT_TRUE(WaitFor([&] { return Panel0() == ServedPanel(); }, 3000))
                << Panel0().toStdString();
        }
        ASSERT_TRUE(WaitFor(
            [&] { return ShowsTheBoard() && !IsMarkColour(Find<RadioGroup>("Mode")); }, 3000));
    }
    // Leaves the board and lets its monitor go.
    void Leave() {
        if (Events()->Active())
            Click("Connect");
        for (QProcess* p : {monitor.get(), forwarder.get()})
            if (p && p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        Session()->SetPortName(host->SlavePath());
    }
    // The record the window's Write sends for what its boxes hold now.
    static ParameterRecord RecordOfTheBoxes() {
        ParameterRecord record;
        record.Setpoint1 = *SetpointAdc(Thermistor(), Text("eb1"), false);
        record.Setpoint2 = *SetpointAdc(Thermistor(), Text("eb2"), false);
        record.ShortCycle = ShortCycleField(Text("eb3"), Checked("Lockout"));
        record.Mode = ModeCodeFromItem(ModeShown());
        return record;
    }

    QTemporaryDir dir;
};

// Each command of the window puts the same bytes on the wire wherever the board is: nothing is
// read before a write or a relay switch, and the parameter read follows a write at once.
TEST_F(EveryRoad, TheWindowsCommandsSendTheSameBytes) {
    struct Command {
        const char* name;
        std::function<QByteArray()> click; // clicks, and gives the bytes it must send
        bool changes = false; // a command that changes the board: nothing is read before it
    };
    const Command commands[] = {
        {"Read",
         [] {
             Click("Read");
             return QByteArray(":d");
         }},
        {"Update",
         [] {
             Click("Update");
             return QByteArray(":a");
         }},
        {"Relay",
         [] {
             Click("Relay");
             return QByteArray(":o:a");
         }},
        {"Write",
         [] {
             Type("eb1", QStringLiteral("18.5"));
             const QByteArray bytes = ":w" + EncodeParameterRecord(RecordOfTheBoxes()) + ":d";
             Click("Write");
             return bytes;
         },
         true},
        {"Normal",
         [] {
             Find<QAction>("Normal2")->setEnabled(true); // as when the Defaults menu is revealed
             Click("Normal2");
             return ":w" + EncodeParameterRecord(FactoryDefaults[0]) + ":d";
         },
         true},
    };
    for (Road road : {Road::Local, Road::Monitor, Road::Forwarded}) {
        SCOPED_TRACE(int(road));
        Reach(road);
        for (const Command& command : commands) {
            SCOPED_TRACE(command.name);
            // On the own port between two polls, so that none falls before the command.
            ASSERT_TRUE(WaitFor([] { return Session()->Quiet() || !Session()->IsOpen(); }));
            host->ClearReceived();
            const QByteArray bytes = command.click();
            EXPECT_TRUE(WaitFor([&] { return Received().contains(bytes); }, 3000))
                << Received().toHex().toStdString() << " for " << bytes.toHex().toStdString();
            const QByteArray wire = Received();
            const qsizetype at = wire.indexOf(bytes);
            // Nothing read first: no ":d" right before it.
            if (command.changes && at >= 2) {
                EXPECT_NE(wire.mid(at - 2, 2), ":d") << wire.toHex().toStdString();
            }
            // The read-back or status shown, the marks cleared, before the next command.
            EXPECT_TRUE(WaitFor([] { return !IsMarkColour(Find<RadioGroup>("Mode")); }, 3000));
            EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 3000));
        }
        EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
        Leave();
    }
}

// A setpoint box that holds no number is written alike wherever the board is: a cleared box,
// "-" and letters as 0 °C in either unit; in °F digits and points that are no number stop the
// write with the general error report, and nothing is sent.
TEST_F(EveryRoad, ASetpointBoxWithoutANumberIsWrittenAlike) {
    struct Row {
        const char* text;
        bool fahrenheit;
        std::optional<uint16_t> stored; // nullopt: nothing written
        QString box;                    // the box shown, empty for none
    };
    const uint16_t zero = *Thermistor().TemperatureToAdc(0);
    const Row rows[] = {
        {"", false, zero, {}},
        {"-", false, zero, {}},
        {"abc", false, zero, {}},
        {"1.2.3", false, zero, {}},
        {"", true, zero, {}},
        {"-", true, zero, {}},
        {"1.2.3", true, std::nullopt, ConversionErrorMessage(QStringLiteral("1.2.3"))},
    };
    for (Road road : {Road::Local, Road::Monitor}) {
        SCOPED_TRACE(int(road));
        Reach(road);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.text);
            // A different record first, so that a write shows.
            host->WithBoard([](sim::Board& board) {
                board.Store(sim::StoredRecord{455, 511, 50, uint8_t(sim::BoardMode::Manual)});
            });
            (row.fahrenheit ? Find<QAction>("Fahrenheit") : Find<QAction>("Celcius"))
                ->trigger(); // reads the record
            Click("Read");
            ASSERT_TRUE(WaitFor([&] {
                return Text("eb1") == SetpointText(Thermistor(), 455, row.fahrenheit) &&
                       !IsMarkColour(Find<EditBox>("eb1"));
            }));
            boxes.Clear();
            host->ClearReceived();
            Type("eb1", QString::fromLatin1(row.text));
            Click("Write");
            if (row.stored) {
                EXPECT_TRUE(WaitFor(
                    [&] { return host->Snapshot().Record().setpoint1 == *row.stored; }, 3000));
                EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
            } else {
                EXPECT_TRUE(WaitFor([&] { return !boxes.Boxes().isEmpty(); }, 3000));
                EXPECT_EQ(boxes.Texts().value(0), row.box);
                EXPECT_FALSE(Received().contains(":w")) << Received().toHex().toStdString();
            }
        }
        Click("Celcius");
        Leave();
    }
}

// What a window showed of one scripted run, timestamps aside, each list with repeats in a row
// taken as one (the log ticks and the polls are two clocks, so a value may be seen once more in
// one run than in the other).
struct Shown {
    QStringList trace, log, chart;
};

void AppendOnce(QStringList& list, const QString& item) {
    if (list.isEmpty() || list.back() != item)
        list << item;
}

class ScriptedRun : public WindowAttaches {
protected:
    // A few reading changes, a checksum fault and a timeout, on the port itself or through a
    // monitor, with the log written each second.
    Shown Run(bool attached, const QString& logName) {
        const auto& history = History()->History();
        const size_t samplesBefore = history.Samples().size();
        auto moreReadings = [&](size_t count) {
            const size_t target = history.Samples().size() + count;
            return WaitFor([&] { return history.Samples().size() >= target; }, 5000);
        };
        auto showing = [&](const QString& text) {
            return WaitFor([&] { return Text("TempLabel") == text; }, 8000);
        };
        // Manual: the relay keeps its state, whenever the board last switched it.
        host->WithBoard([](sim::Board& board) {
            board.Store(sim::StoredRecord{455, 511, 50, uint8_t(sim::BoardMode::Manual)});
            board.SetReading(500);
        });
        if (attached)
            StartMonitor();
        Trace()->clear();
        Click("Connect");
        EXPECT_TRUE(WaitFor([&] { return ShowsTheBoard(); }, 3000));
        LogSetup->Filename->setText(folder.File(logName));
        LogSetup->Interval->setText(QStringLiteral("1"));
        SetTimerInterval(Find<QTimer>("LogTimer"), 1000);
        Find<QAction>("EnableLogging")->setChecked(true);
        EXPECT_TRUE(moreReadings(2));

        host->WithBoard([](sim::Board& board) { board.SetReading(650); });
        EXPECT_TRUE(showing(TemperatureCaption(Thermistor(), 650, false)));
        EXPECT_TRUE(moreReadings(2));
        host->WithBoard([](sim::Board& board) { board.CorruptNextReplies(1); });
        EXPECT_TRUE(WaitFor([&] { return host->Snapshot().CorruptPending() == 0; }));
        EXPECT_TRUE(moreReadings(2));
        host->WithBoard([](sim::Board& board) { board.SetSilent(true); });
        EXPECT_TRUE(showing(QStringLiteral("Timeout")));
        host->WithBoard([](sim::Board& board) { board.SetSilent(false); });
        EXPECT_TRUE(showing(TemperatureCaption(Thermistor(), 650, false)));
        host->WithBoard([](sim::Board& board) { board.SetReading(400); });
        EXPECT_TRUE(showing(TemperatureCaption(Thermistor(), 400, false)));
        EXPECT_TRUE(moreReadings(2));
        Find<QAction>("EnableLogging")->setChecked(false);
        Click("Connect");

        Shown shown;
        for (const QString& line : TraceText().split(QLatin1Char('\n')))
            AppendOnce(shown.trace, line);
        QFile file(folder.File(logName));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                AppendOnce(shown.log,
                           QString::fromUtf8(line.trimmed()).section(QLatin1Char(';'), 2));
        const auto& samples = history.Samples();
        for (size_t i = samplesBefore; i < samples.size(); ++i)
            AppendOnce(shown.chart, QStringLiteral("%1 %2 %3 %4")
                                        .arg(samples[i].flags)
                                        .arg(samples[i].adc)
                                        .arg(samples[i].status)
                                        .arg(double(samples[i].celsius)));
        // A record equal to the one held is not added again: the second run's is the first's.
        EXPECT_FALSE(history.SetpointChanges().empty());
        if (!history.SetpointChanges().empty()) {
            const SetpointChange& last = history.SetpointChanges().back();
            shown.chart << QStringLiteral("record %1 %2 %3")
                               .arg(double(last.t1Celsius))
                               .arg(double(last.t2Celsius))
                               .arg(last.mode);
        }
        if (attached) {
            monitor->kill();
            monitor->waitForFinished(5000);
        }
        return shown;
    }
};

TEST_F(ScriptedRun, AttachedWindowShowsWhatTheWindowOnThePortShows) {
    const Shown direct = Run(false, QStringLiteral("direct.log"));
    ASSERT_FALSE(testing::Test::HasFailure());
    const Shown attached = Run(true, QStringLiteral("attached.log"));
    // The fixture shows what it is meant to: the readings, the fault and the timeout.
    EXPECT_TRUE(direct.log.contains(QStringLiteral("Timeout")))
        << direct.log.join('|').toStdString();
    EXPECT_GE(direct.trace.size(), 5);
    EXPECT_EQ(attached.trace, direct.trace) << attached.trace.join('|').toStdString() << "\n"
                                            << direct.trace.join('|').toStdString();
    EXPECT_EQ(attached.log, direct.log) << attached.log.join('|').toStdString() << "\n"
                                        << direct.log.join('|').toStdString();
    EXPECT_EQ(attached.chart, direct.chart) << attached.chart.join('|').toStdString() << "\n"
                                            << direct.chart.join('|').toStdString();
    EXPECT_TRUE(boxes.Boxes().isEmpty()) << boxes.Texts().join(" | ").toStdString();
}

} // namespace
