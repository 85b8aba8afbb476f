#pragma once

#include "core/link/board_session.h"
#include "core/link/protocol.h"
#include "core/view/board_view.h"
#include "gui/main/main_form.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <optional>

// The main window driven as its board drives it: a reply goes in as the board's bytes on the
// window's own session, and comes out through the board interface and the board view into the
// window's controls, as on the wire. Nothing is set in a control behind the window's back.
namespace window {

// A frame as the board sends it: the data bytes, their 8-bit sum and ";".
inline QByteArray Frame(const QByteArray& data) {
    char sum = 0;
    for (char byte : data)
        sum = char(sum + byte);
    return data + sum + ';';
}

// A chunk from the board. Without a port no request is out, so no timeout counts after it.
inline void Receive(const QByteArray& chunk) {
    Form1->Session->GatherReceived(chunk);
    if (!Form1->Session->IsOpen())
        Form1->Timeout->stop();
}

// Sets the link to read the next frame as a status reply (true) or as the parameter record:
// an empty good frame moves it on to status, a bad one back to the record.
inline void Await(bool status) {
    if (Form1->Session->AwaitingStatus() != status)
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
    Form1->View->ShowTemperatureText(text);
    Form1->TempLabel->setText(text);
}
inline void ShowsRelay(std::optional<bool> on) {
    Form1->View->ShowRelay(on);
}

} // namespace window
