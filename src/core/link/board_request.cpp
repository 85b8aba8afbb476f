/*
 * Turns one JSON object into a BoardRequest, or refuses it with a message. ParseBoardRequest first
 * settles the kind, from a named field or from the fields present, then rejects keys that kind may
 * not hold, and only then reads the values. The helpers share one convention: on failure they fill
 * *error and the caller gives up at once, so the first problem found is the one reported. Numbers
 * are kept as text and their ranges are left to later checks.
 */
#include "core/link/board_request.h"

#include "core/link/reading.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <array>
#include <cmath>

namespace {
const QString RequestKey = QStringLiteral("request");
const QString UnitKey = QStringLiteral("unit");
const QString RelayKey = QStringLiteral("relay");
const QString DefaultsKey = QStringLiteral("defaults");
// Used for the allowed keys and for the message about an empty write. ReadWriteFields spells the
// keys out itself, so a new field has to be added in both places.
const QStringList WriteKeys = {QStringLiteral("t1"), QStringLiteral("t2"),
                               QStringLiteral("short_cycle_s"), QStringLiteral("lockout"),
                               QStringLiteral("mode")};

// In the order of RequestKind: the index is cast to the enum when parsing and back again for the
// name.
constexpr std::array<const char*, 5> KindNames = {"status", "read", "write", "relay", "defaults"};

// Plain decimal digits: the editor's check takes no exponent, and a huge value must still
// read as a number that is out of range.
QString DecimalText(double value) {
    // Fixed notation always leaves a point here, so trimming zeros stops there: 50 becomes
    // "50.000000", then "50.", then "50". A tiny negative such as -0.0000001 ends as "-0" and is
    // returned as "0".
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

bool ReadNumber(const QJsonObject& json, const QString& key, std::optional<QString>* out,
                QString* error) {
    // An absent key is no error; *out stays unset, which later means that the board's value is
    // kept.
    if (!json.contains(key))
        return true;
    const QJsonValue value = json.value(key);
    // A number as text goes to the editor's checks as it stands, as a value typed on the
    // command line does.
    if (value.isString() && value.toString().size() <= LongestNumberText) {
        *out = value.toString();
        return true;
    }
    // Text longer than LongestNumberText also ends up here and is refused, as are null, booleans
    // and nested values.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        *error = QStringLiteral("\"%1\" must be a number").arg(key);
        return false;
    }
    *out = DecimalText(value.toDouble());
    return true;
}

// One of `choices` as a JSON string; its index, or -1 with a message.
int ReadChoice(const QJsonObject& json, const QString& key, const QStringList& choices,
               QString* error) {
    // A missing key yields a value that is not a string, so it is refused just like a wrong
    // choice; callers with an optional field must check for it first. Matching is case-sensitive,
    // and callers rely on the order of `choices` to give the index its meaning.
    const QJsonValue value = json.value(key);
    const int index = value.isString() ? int(choices.indexOf(value.toString())) : -1;
    if (index < 0)
        *error = QStringLiteral("\"%1\" must be one of: %2")
                     .arg(key, choices.join(QStringLiteral(", ")));
    return index;
}

// May leave *request partly filled when it returns false; the caller then discards it.
bool ReadWriteFields(const QJsonObject& json, BoardRequest* request, QString* error) {
    if (!ReadNumber(json, QStringLiteral("t1"), &request->t1, error) ||
        !ReadNumber(json, QStringLiteral("t2"), &request->t2, error) ||
        !ReadNumber(json, QStringLiteral("short_cycle_s"), &request->shortCycleSeconds, error))
        return false;
    if (json.contains(QStringLiteral("lockout"))) {
        const QJsonValue lockout = json.value(QStringLiteral("lockout"));
        if (!lockout.isBool()) {
            *error = QStringLiteral("\"lockout\" must be true or false");
            return false;
        }
        request->lockout = lockout.toBool();
    }
    if (json.contains(QStringLiteral("mode"))) {
        const QJsonValue mode = json.value(QStringLiteral("mode"));
        const std::optional<uint8_t> code =
            mode.isString() ? ModeCodeFromName(mode.toString()) : std::nullopt;
        if (!code) {
            *error = QStringLiteral("\"mode\" must be one of: range-on, range-off, heating, "
                                    "cooling, manual");
            return false;
        }
        request->mode = code;
    }
    // Tests whether fields were given, not their values: {"lockout": false} is a valid write,
    // while {"unit": "F"} alone is not.
    if (!request->t1 && !request->t2 && !request->shortCycleSeconds && !request->lockout &&
        !request->mode) {
        *error = QStringLiteral("a write needs at least one of: %1")
                     .arg(WriteKeys.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// The keys a request of this kind may hold.
QStringList AllowedKeys(RequestKind kind, RequestSource source) {
    // Status and read requests get no fields beyond these. "request" is allowed only from the
    // socket, so an MQTT command that names its kind is refused.
    QStringList keys = {UnitKey};
    if (source == RequestSource::Socket)
        keys << RequestKey;
    if (kind == RequestKind::Write)
        keys << WriteKeys;
    else if (kind == RequestKind::Relay)
        keys << RelayKey;
    else if (kind == RequestKind::Defaults)
        keys << DefaultsKey;
    return keys;
}
} // namespace

QString RequestKindName(RequestKind kind) {
    return QString::fromLatin1(KindNames[size_t(kind)]);
}

// `error` must not be null, since every refusal writes through it; on success it is left
// untouched.
std::optional<BoardRequest> ParseBoardRequest(QByteArrayView bytes, RequestSource source,
                                              QString* error) {
    // Checked before the bytes are copied and parsed, so an oversized request costs neither;
    // exactly LongestBoardRequest bytes still pass.
    if (bytes.size() > LongestBoardRequest) {
        *error = QStringLiteral("the request is longer than %1 bytes").arg(LongestBoardRequest);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &parseError);
    // A JSON array parses without error, hence the separate test for an object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the request is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject json = document.object();

    BoardRequest request;
    if (source == RequestSource::Socket) {
        QStringList names;
        for (const char* name : KindNames)
            names << QString::fromLatin1(name);
        const int kind = ReadChoice(json, RequestKey, names, error);
        if (kind < 0)
            return std::nullopt;
        request.kind = RequestKind(kind);
    } else {
        // "relay" decides even when write fields are present: {"relay": "on", "t1": 20} becomes a
        // relay request, and the key check below then refuses "t1".
        request.kind = json.contains(RelayKey) ? RequestKind::Relay : RequestKind::Write;
    }

    const QStringList allowed = AllowedKeys(request.kind, source);
    // One unknown key refuses the whole request, so a misspelt field is reported instead of being
    // silently left out of a write.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!allowed.contains(it.key())) {
            *error = QStringLiteral("\"%1\" is not a field of a %2 request")
                         .arg(it.key(), RequestKindName(request.kind));
            return std::nullopt;
        }
    }
    if (json.contains(UnitKey)) {
        const int unit =
            ReadChoice(json, UnitKey, {QStringLiteral("C"), QStringLiteral("F")}, error);
        if (unit < 0)
            return std::nullopt;
        // Index 1 is "F". Only the flag is recorded; t1 and t2 are not converted here.
        request.fahrenheit = unit == 1;
    }

    switch (request.kind) {
    case RequestKind::Status:
    case RequestKind::Read:
        break;
    case RequestKind::Write:
        if (!ReadWriteFields(json, &request, error))
            return std::nullopt;
        break;
    case RequestKind::Relay: {
        // The choices follow the order of RelayAction, so "toggle" at index 2 becomes Toggle. The
        // field is required: a socket request of this kind without it is refused instead of
        // falling back on the struct's default.
        const int action = ReadChoice(
            json, RelayKey, {QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("toggle")},
            error);
        if (action < 0)
            return std::nullopt;
        request.relay = RelayAction(action);
        break;
    }
    case RequestKind::Defaults: {
        // The index is itself the row, so "septic" gives 1; swapping the names would select the
        // other defaults.
        const int row = ReadChoice(json, DefaultsKey,
                                   {QStringLiteral("normal"), QStringLiteral("septic")}, error);
        if (row < 0)
            return std::nullopt;
        request.defaultsRow = row;
        break;
    }
    }
    return request;
}
