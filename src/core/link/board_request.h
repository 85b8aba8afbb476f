#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// A request to the board from another program: a line of the monitor's local socket or the
// payload of an MQTT command. One JSON object; what it may hold depends on where it came from.

enum class RequestKind { Status, Read, Write, Relay, Defaults };
enum class RelayAction { On, Off, Toggle };

// Where a request came from. A socket request names its kind ("request"); an MQTT command
// is a write or a relay switch, told apart by its fields.
enum class RequestSource { Socket, Mqtt };

struct BoardRequest {
    RequestKind kind = RequestKind::Status;
    // Write: the values given, as decimal texts with '.', for the editor's checks; unset
    // fields keep the board's value.
    std::optional<QString> t1;
    std::optional<QString> t2;
    std::optional<QString> shortCycleSeconds;
    std::optional<bool> lockout;
    std::optional<uint8_t> mode; // a board mode code
    bool fahrenheit = false;     // "unit": "F"; temperatures are in °C otherwise
    // Relay.
    RelayAction relay = RelayAction::Toggle;
    // Defaults: the row of FactoryDefaults ("normal" 0, "septic" 1).
    int defaultsRow = 0;
};

// The longest request taken; a longer one is refused unread.
constexpr qsizetype LongestBoardRequest = 4096;
// The longest number given as text (as typed on a command line) that is passed on as it stands.
constexpr qsizetype LongestNumberText = 64;

// Reads one request. On a refusal (no JSON object, a field unknown or of the wrong type, a
// value outside its choices, a write with nothing to write, too long) returns nullopt with a
// message naming what is wrong in *error.
std::optional<BoardRequest> ParseBoardRequest(QByteArrayView bytes, RequestSource source,
                                              QString* error);

// The request's kind as the protocol spells it: "status", "read", "write", "relay", "defaults".
QString RequestKindName(RequestKind kind);
