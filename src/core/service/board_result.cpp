/*
 * Turns the outcome of a request into one line of JSON and back. Encoding lays the result's own
 * keys over the fields and leaves the key order to CompactJson; decoding takes the known keys out
 * again, so whatever is left becomes the fields. Both directions share the key names below, and a
 * key that only the encoder knew would end up among the decoded fields.
 */
#include "core/service/board_result.h"

#include "core/service/result_format.h"

#include <QJsonDocument>

namespace {
const QString IdKey = QStringLiteral("id");
const QString OkKey = QStringLiteral("ok");
const QString MessageKey = QStringLiteral("message");
const QString ExitKey = QStringLiteral("exit");
const QString SentKey = QStringLiteral("sent");
const QString ConfirmedKey = QStringLiteral("confirmed");
const QString OutputKey = QStringLiteral("output");
const QString AskedKey = QStringLiteral("asked");
const QString StoredKey = QStringLiteral("stored");

// QJsonObject keeps its keys sorted by name, so the wanted order has to travel as a list.
QStringList ResultOrder() {
    return QStringList{IdKey, OkKey, MessageKey, ExitKey, SentKey, ConfirmedKey} + FieldOrder() +
           QStringList{OutputKey, AskedKey, StoredKey};
}
} // namespace

BoardResult RefusedResult(const QString& message, int exitCode, const QJsonValue& id) {
    BoardResult result;
    result.id = id;
    result.error = message;
    result.exitCode = exitCode;
    return result;
}

QJsonObject BoardResultObject(const BoardResult& result) {
    QJsonObject object = result.fields;
    if (!result.id.isNull() && !result.id.isUndefined())
        object[IdKey] = result.id;
    object[OkKey] = result.Ok();
    object[MessageKey] = result.Ok() && result.error.isEmpty() ? result.note : result.error;
    object[ExitKey] = result.exitCode;
    object[SentKey] = result.sent;
    object[ConfirmedKey] = result.confirmed;
    if (!result.fields.isEmpty())
        object[OutputKey] = result.text;
    if (!result.asked.isEmpty())
        object[AskedKey] = result.asked;
    if (!result.stored.isEmpty())
        object[StoredKey] = result.stored;
    return object;
}

QByteArray EncodeBoardResult(const BoardResult& result) {
    return CompactJson(BoardResultObject(result), ResultOrder()).toUtf8() + '\n';
}

std::optional<BoardResult> DecodeBoardResult(QByteArrayView line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    // A numeric exit code marks a result line; an object without one is turned away.
    if (!object.value(ExitKey).isDouble())
        return std::nullopt;
    BoardResult result;
    result.id = object.take(IdKey);
    // take() gives Undefined for an absent key, while a result without an id holds null.
    if (result.id.isUndefined())
        result.id = QJsonValue();
    // Goes before the message, because Ok() reads the code: with 0 the text becomes the note, with
    // 1 the error.
    result.exitCode = object.take(ExitKey).toInt();
    (result.Ok() ? result.note : result.error) = object.take(MessageKey).toString();
    result.text = object.take(OutputKey).toString();
    result.sent = object.take(SentKey).toBool();
    result.confirmed = object.take(ConfirmedKey).toBool();
    result.asked = object.take(AskedKey).toObject();
    result.stored = object.take(StoredKey).toObject();
    // Ok() derives this from the exit code; left in, it would count as a field.
    object.remove(OkKey);
    result.fields = object;
    return result;
}
