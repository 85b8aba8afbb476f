#pragma once

#include "core/history/live_history.h"
#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/server/board_link.h"
#include "core/service/board.h"
#include "core/service/board_service.h"
#include "core/view/board_view.h"
#include "gui/main/main_form.h"
#include "gui/main/trace_memo.h"
#include "gui/widgets/controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <optional>

// The main window as its tests reach it: what a user does to its controls and what a user sees
// of them, each control found by its name as the window gives it, and what its board does (a
// reply goes in as the board's bytes on the window's own session, and comes out through the
// board interface and the board view into the controls, as on the wire). Nothing is set in a
// control behind the window's back.
namespace window {

// ---- Controls by name

// The window's control or menu item of this name; a test without it cannot go on.
template <class T = QWidget> T* Find(const char* name) {
    T* found = Form1 ? Form1->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found)
        qFatal("The main window has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// ---- What a user does

// Start-up as the window's first show runs it, run here at once.
inline void StartUp() {
    Form1->FormShow();
}
// True once start-up has loaded the R/T table and read the configuration.
inline bool StartedUp() {
    return Form1->StartedUp();
}

// Clicks the button, or chooses the menu item, of this name: nothing happens when it is
// disabled, as for the user.
inline void Click(const char* name) {
    if (auto* item = Form1->findChild<QAction*>(QString::fromLatin1(name)))
        item->trigger();
    else
        Find<QAbstractButton>(name)->click();
}

// The box's text as the user leaves it typed (the focus stays where it is).
inline void Type(const char* box, const QString& text) {
    Find<QLineEdit>(box)->setText(text);
}

// Checks or unchecks the check box, or the checkable menu item, by clicking it when it is not
// so already.
inline void SetChecked(const char* name, bool checked) {
    if (auto* item = Form1->findChild<QAction*>(QString::fromLatin1(name))) {
        if (item->isChecked() != checked)
            item->trigger();
    } else if (auto* box = Find<QAbstractButton>(name); box->isChecked() != checked) {
        box->click();
    }
}

// Clicks the mode item of this index (ModeItemCaptions: Range (ON) first, Manual last).
inline void PickMode(int item) {
    Find<RadioGroup>("Mode")->Item(item)->click();
}

// ---- What a user sees

// The text of a box, a label or a button.
inline QString Text(const char* name) {
    QObject* control = Find<QObject>(name);
    if (auto* box = qobject_cast<QLineEdit*>(control))
        return box->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* item = qobject_cast<QAction*>(control))
        return item->text();
    qFatal("%s shows no text", name);
}

inline bool Checked(const char* name) {
    if (auto* item = Form1->findChild<QAction*>(QString::fromLatin1(name)))
        return item->isChecked();
    return Find<QAbstractButton>(name)->isChecked();
}

inline bool Enabled(const char* name) {
    if (auto* item = Form1->findChild<QAction*>(QString::fromLatin1(name)))
        return item->isEnabled();
    return Find<QWidget>(name)->isEnabled();
}

// The change mark (bold and blue) on a control, and its absence.
inline bool Marked(const char* name) {
    const QWidget* control = Find<QWidget>(name);
    return IsBold(control) && IsMarkColour(control);
}
inline bool Unmarked(const char* name) {
    const QWidget* control = Find<QWidget>(name);
    return !IsBold(control) && !IsMarkColour(control);
}

inline int ModeShown() {
    return Find<RadioGroup>("Mode")->ItemIndex();
}

// A status panel's text and tool tip.
inline QString Panel(int index) {
    return Find<PanelStatusBar>("Status")->PanelText(index);
}
inline QString PanelTip(int index) {
    return Find<PanelStatusBar>("Status")->Panel(index)->toolTip();
}
// The status bar's notice panel (shown only while it holds a notice), its text and tool tip.
inline QLabel* NoticePanel() {
    return Find<PanelStatusBar>("Status")->NoticePanel();
}
inline QString Notice() {
    return NoticePanel()->text();
}
inline QString NoticeTip() {
    return NoticePanel()->toolTip();
}

// The window itself: its title, its outer size, whether it is shown.
inline QMainWindow* Window() {
    return Form1;
}
inline QString Title() {
    return Form1->windowTitle();
}

// The trace box, every chunk it holds formatted: as it reads once shown.
inline TraceMemo* Trace() {
    auto* memo = Find<TraceMemo>("Memo");
    memo->FormatKept();
    return memo;
}
inline QString TraceText() {
    return Trace()->toPlainText();
}
// The lines the trace holds, those of chunks kept unformatted while it is hidden included.
inline int TraceLineCount() {
    return Find<TraceMemo>("Memo")->LineCount();
}
inline QStringList TraceLines() {
    return TraceText().split('\n', Qt::SkipEmptyParts);
}

// ---- The link, which no control shows whole: its session (the frame it awaits, what it has
// gathered, its port and clocks) is what the link's tests check.

inline BoardSession* Session() {
    return Find<BoardSession>("Session");
}
inline SerialPort* Port() {
    return Session()->Port();
}
inline QTimer* PollClock() {
    return Session()->PollClock();
}
inline QTimer* TimeoutClock() {
    return Session()->TimeoutClock();
}
// The window's thermistor model: a test converts its expected values by it, as the window does.
inline const ThermistorModel& Thermistor() {
    return Form1->Thermistor;
}
// The window's board, whose events a test waits on as the window does: its own session, or
// the one another program serves.
inline BoardLink* Events() {
    return Find<BoardLink>("Link");
}
// What serves the window's session to other programs while it holds the port.
inline BoardService* Service() {
    return Find<BoardService>("Service");
}
// Every reading of the session so far, which the chart draws from.
inline const LiveHistory* History() {
    return Find<LiveHistory>("Readings");
}
// The Chart window's module, null until the chart is first opened: no user sees whether it
// was made, but start-up must not make it.
inline LiveChart* Chart() {
    return Form1->Chart;
}
// One tick of the poll clock as the window handles it, without waiting a second for it.
inline void PollTick() {
    Form1->TimerTimer();
}
// One tick of the log clock, likewise.
inline void LogTick() {
    Form1->LogTimerTimer();
}

// ---- What the board does

// A frame as the board sends it: the data bytes, their 8-bit sum and ";".
inline QByteArray Frame(const QByteArray& data) {
    char sum = 0;
    for (char byte : data)
        sum = char(sum + byte);
    return data + sum + ';';
}

// A chunk from the board. Without a port no request is out, so no timeout counts after it.
inline void Receive(const QByteArray& chunk) {
    Session()->GatherReceived(chunk);
    if (!Session()->IsOpen())
        TimeoutClock()->stop();
}

// Sets the link to read the next frame as a status reply (true) or as the parameter record:
// an empty good frame moves it on to status, a bad one back to the record.
inline void Await(bool status) {
    if (Session()->AwaitingStatus() != status)
        Receive(status ? Frame({}) : QByteArray("\x01\x00;", 3));
}

// A status reply with this reading and status byte, received.
inline void Status(int reading, int status = 0x30) {
    Await(true);
    QByteArray data;
    data.append(char(reading >> 8)).append(char(reading & 0xFF)).append(char(status));
    Receive(Frame(data));
}

// A parameter record, received.
inline void Record(const ParameterRecord& record) {
    Await(false);
    Receive(Frame(EncodeParameterRecord(record)));
}

// What the window shows of the board that no reply can give here (a temperature text, a relay
// state), as if its board view held it.
inline void ShowsTemperature(const QString& text) {
    Find<BoardView>("View")->ShowTemperatureText(text);
    Find<QLabel>("TempLabel")->setText(text);
}
inline void ShowsRelay(std::optional<bool> on) {
    Find<BoardView>("View")->ShowRelay(on);
}

} // namespace window
