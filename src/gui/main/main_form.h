#pragma once

#include "core/link/protocol.h"
#include "core/log/log_writer.h"
#include "core/thermistor/thermistor_unit.h"
#include "gui/main/trace_memo.h"
#include "gui/widgets/controls.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QStringList>
#include <deque>
#include <functional>

class BoardLink;
class BoardView;
class BoardServer;
class BoardService;
class BoardSession;
class LiveChart;
class SerialPort;
class LiveHistory;
struct BoardRequest;
struct CheckedFrame;
class QAction;
class QActionGroup;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The spin buttons' last pressed name: one for the program.
extern QString SpinButtonName;

// The range check of the parameter editor: 0 a number within [min, max], 1 no number,
// 2 below min, 3 above max. Raises ConversionError for digits and points that are no number.
int CheckValueRange(const QString& text, double min, double max);
// The settable temperature range of the unit selected now.
double MinTemperatureLimit();
double MaxTemperatureLimit();
// The unit conversion of a temperature text ("C2F", or Fahrenheit to Celsius otherwise),
// checked against [min, max]; empty when the check fails. One-decimal form, unit appended
// when asked ("°F" for "C2F", "°C" otherwise).
QString ConvertTemperatureText(const QString& text, const QString& direction, bool appendUnit,
                               double min, double max);

// The main window: live display, parameter editor, link and menu.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- Application shell (main_form_shell.cpp)
    void FormShow();
    void FormClose();
    void Exit1Click();
    void MenuAboutClick();
    void Help1Click();
    void Calculator1Click();
    void ChangeTitle1Click();
    void ClearEditBoxes();
    void UpdateApplicationTitle(const QString& text);
    // True once start-up has loaded the R/T table and read the configuration.
    bool StartedUp() const { return startedUp; }

    // ---- Link (main_form_link.cpp): the window's side of its board
    void ConnectClick();
    void CommAfterOpen();
    void CommAfterClose();
    // A chunk as the session read it: traced.
    void CommRxChar(const QByteArray& chunk);
    // A complete frame as the session checked it: shown.
    void ParseOutput(const CheckedFrame& frame);
    void ReadClick();
    void ADCClick();
    void TimerTimer();
    void TimeoutTimer();
    void ShowCommsClick();
    void ClearClick();

    // ---- Commands (main_form_commands.cpp)
    void WriteClick();
    void RelayClick();
    void DefaultsClick(QObject* sender);

    // ---- Parameter editor (editor.cpp)
    void ebChange(QObject* sender);
    void ebExit(QObject* sender);
    void eb3Exit();
    void ebSpinTempClick(QObject* sender);
    void ebSpinTimeClick(QObject* sender);
    void SpinMouseDown(QObject* sender);
    void SpinMouseUp(QObject* sender);
    void SpinClickTimerTimer();
    void ModeClick();
    void LockoutClick();
    void LockoutMouseDown();
    QString ConvertCtoF(const QString& text, const QString& direction, bool appendUnit);

    // ---- Units (units.cpp)
    void CelciusClick();
    void FahrenheitClick();
    void UpdateCtoF();

    // ---- Log (main_form_log.cpp)
    void EnableLoggingClick();
    void LogSetup1Click();
    void LogTimerTimer();

    // ---- COM port chooser (main_form_comm.cpp)
    void MenuCOMClick();

    // ---- Controls
    // Menu
    QMenu* MenuStatus;
    QAction* ShowComms;
    QAction* ReconnectAutomatically;
    QAction* N1;
    QAction* Celcius;
    QAction* Fahrenheit;
    QAction* N2;
    QAction* ChangeTitle1;
    QAction* N3;
    QAction* Exit1;
    QAction* MenuCOM;
    QMenu* Logging1;
    QAction* EnableLogging;
    QAction* LogSetup1;
    QMenu* Help1;
    QAction* HelpBox1;
    QAction* Calculator1;
    QAction* MenuAbout;
    QMenu* Defaults;
    QAction* Normal2;
    QAction* Normal1;

    // Button row and indicator
    QPushButton* Connect;
    QPushButton* Read;
    QPushButton* Update;
    QPushButton* Write;
    QProgressBar* CommStatus;
    QPixmap ImageConnect;
    QPixmap ImageDisconnect;

    // "Settings" group
    EditBox* eb1;
    EditBox* eb2;
    EditBox* eb3;
    SpeedButton* SpeedButton1;
    SpeedButton* SpeedButton2;
    SpeedButton* SpeedButton3;
    SpeedButton* SpeedButton4;
    SpeedButton* SpeedButton5;
    SpeedButton* SpeedButton6;
    QLabel* LabelEB1;
    QLabel* LabelEB2;
    QLabel* Label3;
    QLabel* LabelEB3;
    QLabel* ModeImage;
    RadioGroup* Mode;
    CheckBox* Lockout;
    // Null until their mode is first shown (ImageRangeON is drawn at start-up).
    QPixmap ImageRangeON;
    QPixmap ImageRangeOFF;
    QPixmap ImageSetpointHeat;
    QPixmap ImageSetpointCool;

    // "Status" group
    QLabel* TempLabel;
    QProgressBar* Thermometer;
    QLabel* LabelThermHigh;
    QLabel* LabelThermLow;
    QPushButton* Relay;
    QPixmap ImageLEDON;
    QPixmap ImageLEDOFF;

    // Trace: the box formats what it was given when it is shown or read (trace_memo.h).
    TraceBox Memo;
    QPushButton* Clear;

    PanelStatusBar* Status;

    // The window's thermistor model, loaded at start-up: every value of its board is converted
    // by it, in the window, the chart, the calculator and for the programs it serves.
    ThermistorModel Thermistor;
    // The board session owns the link: the port (Comm), the poll (Timer) and the timeout.
    BoardSession* Session;
    SerialPort* Comm;
    // Null until first opened (ChartMade): most sessions never open it.
    LiveChart* Chart = nullptr;
    QTimer* Timer;
    QTimer* Timeout;
    QTimer* SpinClickTimer;
    QTimer* LogTimer;

Q_SIGNALS:
    // Start-up has finished and succeeded.
    void StartUpFinished();
    // The main window has closed: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Nothing outside the window reaches these; its tests find its controls by their names.
    void ReconnectAutomaticallyClick();
    // The port went away; with waiting, the session tries it again every second.
    void CommLost(const QString& message, bool waiting);
    // The status bar's notice that the record last read is not valid, or none.
    void ShowRecordNotice();
    // The notice of the record last read when it is not valid; empty otherwise.
    QString RecordNotice() const { return recordNotice; }
    void Chart1Click();
    // The Chart window, made on first use over everything recorded since start-up (the chart
    // module loaded then); null with `error` saying why when the module cannot be loaded.
    LiveChart* ChartMade(QString* error = nullptr);

    QAction* Chart1;
    QGroupBox* GroupSettings;
    QGroupBox* GroupStatus;
    // The board served to other programs while the window holds the port (main_form_serve.cpp).
    BoardService* Service;
    // The window's one board: its own session, or the one another program serves on its port.
    // Every command goes to it as a request, and every display follows its events.
    BoardLink* Link;
    // What the window shows of its board: every label, the log and the unit switch take it from
    // there; the editor tells it what its boxes show.
    BoardView* View;
    // Every reading of the session from the start, whether or not the chart was opened.
    LiveHistory* Readings;

    void CreateMenu();

    QActionGroup* UnitGroup;
    QPixmap ImageLEDUnknown; // the relay lamp while the port is away
    BoardServer* Server = nullptr;
    void CreateControls();
    void ConnectHandlers();
    // Sets the window's outer size (frame, title bar and menu bar included).
    void SetOuterSize(int width, int height);
    void CentreOnScreen();

    // The live display (display.cpp): the board view shown for a status reply and a record.
    void ShowStatusReply(const StatusReply& reply);
    void ShowParameterRecord(const ParameterRecord& record);

    void StartServing();
    void StopServing();
    // The window's command as a request to its board; a failure comes as the error box.
    void Ask(const BoardRequest& request);
    // The served boards found, offered in the COM chooser after the ports present.
    void AddServedBoards();
    // After a lost port cut a command, the record read back comes with a warning.
    void WarnIfCommandCut();
    // Whether a record shown now leaves this control as the user edited it.
    bool KeepsUserEdit(QWidget* control) const;

    bool shown = false;
    bool startedUp = false;
    bool boardTransaction = false; // another program's transaction is on the wire
    bool startupRun = false;       // start-up runs once, from the first show or called directly
    bool closed = false;
    bool closeStepsRun = false; // the close steps ran; the port closes after the command
    // A lost port cut a command after its first byte: said once the record is read back.
    bool commandCut = false;
    // The record last read is not valid: what panel 0 and Write say of it, and whether Write
    // has said it once since.
    QString recordNotice;
    bool recordNoticeWarned = false;
    // The unit the window shows. A checkable menu item is checked before its handler runs,
    // so the check mark alone cannot tell a click on the selected unit from the other one.
    bool fahrenheitShown = false;
    // While log writes fail, the log panel says why; its text from before comes back with
    // the next good write.
    LogWriter log;
    QString logPanelBeforeFailure;
};

extern TForm1* Form1;
