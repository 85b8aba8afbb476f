#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Exit codes of zavo-cli, as --help lists them; a result carries the one its command gives.
constexpr int ExitDone = 0;
constexpr int ExitBoard = 1;  // no answer, a wrong answer, a refusal, an unconfirmed write
constexpr int ExitUsage = 2;  // usage, or a value the checks refuse
constexpr int ExitPort = 3;   // the port cannot be opened
constexpr int ExitOutput = 4; // standard output cannot be written

// What a request to the board came to, whichever front end asked: the output (the fields in
// JSON and as text) when it has one, the error when it failed, the exit code the command line
// gives, whether the command reached the wire and whether the board confirmed it.
struct BoardResult {
    QJsonValue id; // the request's id, echoed; null when it had none
    int exitCode = ExitDone;
    QString error;      // empty on success
    QString note;       // on success: what the client should know (a value stored at a step)
    QJsonObject fields; // empty: nothing to print
    QString text;       // the fields in the text format
    // A command that changes the board: its first byte was written / the board's answer showed
    // it done. Both true for a request that changes nothing and was answered.
    bool sent = false;
    bool confirmed = false;
    // A write: what was asked (the request's fields, as given). A write or a factory set: what
    // the board now holds (the record read back, in the request's unit), when it was read.
    QJsonObject asked;
    QJsonObject stored;

    bool Ok() const { return exitCode == ExitDone; }
};

// A refusal: nothing reached the wire.
BoardResult RefusedResult(const QString& message, int exitCode, const QJsonValue& id = {});

// The result as one line of JSON ending in '\n': "id" (when there is one), "ok", "message" (the
// error, or on success the note),
// "exit", "sent", "confirmed", the fields in their documented order, "output" (the text, when
// there are fields), "asked" (a write) and "stored" (a write or a factory set).
QByteArray EncodeBoardResult(const BoardResult& result);
// Reads such a line back; nullopt when it is none.
std::optional<BoardResult> DecodeBoardResult(QByteArrayView line);
// The result as a JSON object, as EncodeBoardResult writes it (MQTT publishes it so).
QJsonObject BoardResultObject(const BoardResult& result);
