#pragma once

#include "core/link/parameter_edit.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// A request to the board from any front end: a line of the local socket, the payload of an
// MQTT command, a command line, the window. One JSON object; what it may hold depends on where
// it came from.

enum class RequestKind { Status, Read, Write, Relay, Defaults, Cancel, Send };
// A plain command of a Send request: its bytes exactly as the window's button writes them, with
// nothing read before it and nothing checked; its answer comes as the board's next frame.
enum class BoardCommand {
    ReadParameters, // ":" "d"
    RequestStatus,  // ":" "a"
    ToggleRelay,    // ":" "o", then the status request
    WriteRecord,    // ":" "w", `record`, a pause, the parameter read, the poll restarted
    WriteDefaults,  // ":" "w", factory row `defaultsRow`, a pause, the parameter read
};
enum class RelayAction { On, Off, Toggle };

// Where a request came from. A socket request names its kind ("request"); an MQTT command is a
// write, a relay switch or a factory set, told apart by its fields.
enum class RequestSource { Socket, Mqtt };

struct BoardRequest {
    RequestKind kind = RequestKind::Status;
    // Any JSON value but an object or array; its reply echoes it. Null when none was given.
    QJsonValue id;
    // The client's own time limit, in ms from the moment the request was received: a request
    // that has not reached the wire by then is dropped, never run later. Unset: the service's.
    std::optional<int> timeoutMs;
    // Write: the values given, as decimal texts with '.', for the editor's checks; unset
    // fields keep the board's value.
    std::optional<QString> t1;
    std::optional<QString> t2;
    std::optional<QString> shortCycleSeconds;
    std::optional<bool> lockout;
    std::optional<uint8_t> mode; // a board mode code
    bool fahrenheit = false;     // "unit": "F"; temperatures are in °C otherwise
    // How the result's message names fields ("names": "keys", "options", "labels"): as JSON
    // keys unless the client asks for the command line's options or the window's words.
    FieldNaming names = FieldNaming::Json;
    // Relay.
    RelayAction relay = RelayAction::Toggle;
    // Defaults: the row of FactoryDefaults ("normal" 0, "septic" 1).
    int defaultsRow = 0;
    // Cancel: the id of the request to drop if it has not reached the wire.
    QJsonValue target;
    // Send: the command, and the record of a WriteRecord.
    BoardCommand command = BoardCommand::ReadParameters;
    ParameterRecord record;
};

// A write's fields as the editor's checks take them.
ParameterChanges ChangesOf(const BoardRequest& request);

// A request of `kind` with nothing else given (a Defaults request: of factory row `defaultsRow`).
BoardRequest ServedRequest(RequestKind kind, int defaultsRow = 0);
// A Send request of `command` (WriteRecord: of `record`; WriteDefaults: of factory row `row`).
BoardRequest CommandRequest(BoardCommand command, const ParameterRecord& record = {}, int row = 0);
// How many bytes the command puts on the wire.
int CommandLength(BoardCommand command);

// The longest request taken; a longer one is refused unread.
constexpr qsizetype LongestBoardRequest = 4096;
// The longest number given as text (as typed on a command line) that is passed on as it stands.
constexpr qsizetype LongestNumberText = 64;
// The longest time limit a client may give (a minute).
constexpr int LongestRequestTimeoutMs = 60000;

// Reads one request. On a refusal (no JSON object, a field unknown or of the wrong type, a
// value outside its choices, a write with nothing to write, too long) returns nullopt with a
// message naming what is wrong in *error; *id then holds the request's id when one could be
// read, so that even the refusal goes to the right request.
std::optional<BoardRequest> ParseBoardRequest(QByteArrayView bytes, RequestSource source,
                                              QString* error, QJsonValue* id = nullptr);

// The request as a socket line's JSON object ("request" and the fields given), which
// ParseBoardRequest reads back as the same request.
QJsonObject BoardRequestObject(const BoardRequest& request);

// The request's kind as the protocol spells it: "status", "read", "write", "relay",
// "defaults", "cancel", "send".
QString RequestKindName(RequestKind kind);
// Every kind the codec reads, in RequestKind's order (the server takes "watch" itself).
QStringList RequestKindNames();
// True for the kinds that change the board.
bool ChangesTheBoard(RequestKind kind);
