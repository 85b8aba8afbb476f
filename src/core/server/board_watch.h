#pragma once

#include "core/service/board.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The watch stream: a client that sends {"request": "watch"} is told, line by line, every event
// of the owner's board as it happens, so that it shows the board exactly as the owner does
// without sending a poll of its own. Each line is a JSON object whose "watch" field names the
// event; result lines never carry that field.
using WatchEvent = BoardEvent;

// The event as one line of JSON ending in '\n'.
QByteArray EncodeWatchEvent(const WatchEvent& event);
// Reads such a line back; nullopt when it is none (a result line, say).
std::optional<WatchEvent> DecodeWatchEvent(QByteArrayView line);
// Every event name the stream may carry ("hello", "opened", ...), and every frame kind.
QStringList WatchEventNames();
QStringList WatchFrameKindNames();
// True for a request line asking for the watch stream.
bool IsWatchRequest(QByteArrayView line);
// The request line that asks for it.
QByteArray WatchRequestLine();
// Where a board is served, as the window's status bar says it:
// "PORT (served by zavo-cli monitor, process N)".
QString ServedPortText(const WatchEvent& hello);
