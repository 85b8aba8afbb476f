/*
 * Translates board requests between JSON and BoardRequest in both directions, and tells what a
 * request means for the board. ParseBoardRequest checks the size, the JSON, the id, the kind, the
 * keys allowed for that kind, the shared options and last the kind's own fields, and stops at the
 * first failure. BoardRequestObject writes the same keys from the same name lists. A list position
 * is cast straight to or from an enum value or a factory row, so the lists and the enums must keep
 * the same order. Numbers are kept as decimal text and tested here only for being numbers, not for
 * their range.
 */
#include "core/service/board_request.h"

#include "core/link/parameter_edit.h"
#include "core/link/reading.h"

#include <QJsonArray>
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
const QString IdKey = QStringLiteral("id");
const QString TimeoutKey = QStringLiteral("timeout_ms");
const QString TargetKey = QStringLiteral("target");
const QString NamesKey = QStringLiteral("names");
// The position is the FieldNaming value: the parser casts the index it finds, and the writer
// indexes with the enum.
const QStringList NamingNames = {QStringLiteral("keys"), QStringLiteral("options"),
                                 QStringLiteral("labels")};

// Indexed by RequestKind without a bounds check, so a kind added to the enum needs its name here
// at the same position.
constexpr std::array<const char*, 7> KindNames = {"status",   "read",   "write", "relay",
                                                  "defaults", "cancel", "send"};
const QString CommandKey = QStringLiteral("command");
const QString RecordKey = QStringLiteral("record");
const QStringList CommandNames = {QStringLiteral("read_parameters"),
                                  QStringLiteral("request_status"), QStringLiteral("toggle_relay"),
                                  QStringLiteral("write_record"), QStringLiteral("write_defaults")};
const QStringList RelayNames = {QStringLiteral("on"), QStringLiteral("off"),
                                QStringLiteral("toggle")};
// The position is the factory row itself. A defaults request and a write_defaults command both use
// this list.
const QStringList DefaultsNames = {QStringLiteral("normal"), QStringLiteral("septic")};

// An id is echoed as it came: any plain value, never a structure that could grow a reply.
bool IdUsable(const QJsonValue& id) {
    // The limit is inclusive: a text of 64 characters passes and one of 65 does not. A missing key
    // gives an undefined value, which fails every test here and so counts as unusable.
    if (id.isString())
        return id.toString().size() <= LongestNumberText;
    return id.isDouble() || id.isBool() || id.isNull();
}

// Plain decimal digits: the editor's check takes no exponent, and a huge value must still
// read as a number that is out of range.
QString DecimalText(double value) {
    // Six fixed decimals are written and then trimmed: 2.5 becomes "2.500000" and then "2.5". A
    // tiny negative value such as -0.0000001 rounds to "-0.000000" and trims to "-0", which the
    // last line turns into "0".
    QString text = QString::number(value, 'f', 6);
    // The decimal point stops this loop, so the zeros of a whole number survive: "100.000000"
    // becomes "100." and then "100".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

// The value as the request holds it, for a message: a text as it stands, anything else as JSON.
QString GivenText(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    // A QJsonDocument holds only an array or an object, so a plain value is wrapped in an array
    // and the two brackets are cut off again: [true] gives true.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// An absent key is a success that leaves *out unset, which a write takes as "keep the board's
// value". False comes with *error set. The range of 0 to 0 given to the check does not matter,
// because only its NoNumber result is looked at; a number outside the board's limits passes here.
bool ReadNumber(const QJsonObject& json, Field field, std::optional<QString>* out, QString* error) {
    const QString key = FieldKey(field);
    if (!json.contains(key))
        return true;
    const QJsonValue value = json.value(key);
    // A number as text goes to the editor's checks as it stands, as a value typed on the
    // command line does.
    if (value.isString() && value.toString().size() <= LongestNumberText) {
        // Checked now as the command line checks it, so that no board is asked for nothing.
        if (CheckNumberRange(value.toString(), 0, 0).result == NumberCheck::Result::NoNumber) {
            *error = NoNumberMessage(field, value.toString(), FieldNaming::Json);
            return false;
        }
        *out = value.toString();
        return true;
    }
    // A text over the length limit also lands here and is refused, since it is not a JSON number.
    // The message quotes at most its first 64 characters, so a long value cannot swell the reply.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        *error =
            NoNumberMessage(field, GivenText(value).left(LongestNumberText), FieldNaming::Json);
        return false;
    }
    *out = DecimalText(value.toDouble());
    return true;
}

// One of `choices` as a JSON string; its index, or -1 with a message.
int ReadChoice(const QJsonObject& json, const QString& key, const QStringList& choices,
               QString* error) {
    const QJsonValue value = json.value(key);
    // A missing key, a value that is not a string and an unknown name all give -1 and the same
    // message. The comparison is case-sensitive, so "ON" does not match "on".
    const int index = value.isString() ? int(choices.indexOf(value.toString())) : -1;
    if (index < 0)
        *error = QStringLiteral("\"%1\" must be one of: %2")
                     .arg(key, choices.join(QStringLiteral(", ")));
    return index;
}

// Fills in the fields that are present and stops at the first bad one, so *error names that one.
// Fields read before the failure stay set in *request, which the caller then discards.
bool ReadWriteFields(const QJsonObject& json, BoardRequest* request, QString* error) {
    if (!ReadNumber(json, Field::T1, &request->t1, error) ||
        !ReadNumber(json, Field::T2, &request->t2, error) ||
        !ReadNumber(json, Field::ShortCycle, &request->shortCycleSeconds, error))
        return false;
    const QString lockoutKey = FieldKey(Field::Lockout);
    if (json.contains(lockoutKey)) {
        const QJsonValue lockout = json.value(lockoutKey);
        // Only JSON true or false is taken; 0, 1 or the text "true" is refused rather than
        // converted.
        if (!lockout.isBool()) {
            *error = QStringLiteral("%1 must be true or false")
                         .arg(FieldName(Field::Lockout, FieldNaming::Json));
            return false;
        }
        request->lockout = lockout.toBool();
    }
    const QString modeKey = FieldKey(Field::Mode);
    if (json.contains(modeKey)) {
        const QJsonValue mode = json.value(modeKey);
        const std::optional<uint8_t> code =
            mode.isString() ? ModeCodeFromName(mode.toString()) : std::nullopt;
        if (!code) {
            *error = QStringLiteral("%1 must be one of: range-on, range-off, heating, cooling, "
                                    "manual")
                         .arg(FieldName(Field::Mode, FieldNaming::Json));
            return false;
        }
        request->mode = code;
    }
    // These tests ask whether a value was given, not what it is: a write holding nothing but a
    // lockout of false is valid.
    if (!request->t1 && !request->t2 && !request->shortCycleSeconds && !request->lockout &&
        !request->mode) {
        *error = QStringLiteral("a write needs at least one of: %1")
                     .arg(FieldKeys(RecordFields()).join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// The keys a request of this kind may hold.
QStringList AllowedKeys(RequestKind kind, RequestSource source) {
    // These two keys are all that an MQTT payload may hold besides the fields of its kind. Status
    // and read requests add no fields of their own.
    QStringList keys = {UnitKey, IdKey};
    if (source == RequestSource::Socket)
        keys << RequestKey << TimeoutKey << NamesKey;
    // Cancel and send return a list of their own instead of extending the common one, so "unit"
    // and "names" are refused there, and a cancel takes no time limit either. Both lists name the
    // request key whatever the source, because only a socket request can have these kinds.
    if (kind == RequestKind::Cancel)
        return {RequestKey, IdKey, TargetKey};
    if (kind == RequestKind::Send)
        return {RequestKey, IdKey, TimeoutKey, CommandKey, RecordKey, DefaultsKey};
    if (kind == RequestKind::Write)
        keys << FieldKeys(RecordFields());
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

QStringList RequestKindNames() {
    QStringList names;
    for (const char* name : KindNames)
        names << QString::fromLatin1(name);
    return names;
}

bool ChangesTheBoard(RequestKind kind) {
    // A plain command counts as sent once its bytes are out, whatever it asks.
    return kind == RequestKind::Write || kind == RequestKind::Relay ||
           kind == RequestKind::Defaults || kind == RequestKind::Send;
}

// Optional settings are written only where they differ from what ParseBoardRequest assumes for a
// missing key, such as Celsius or JSON field names. The enum values and the factory row index the
// name lists unchecked, so they must be in range.
QJsonObject BoardRequestObject(const BoardRequest& request) {
    QJsonObject object{{RequestKey, RequestKindName(request.kind)}};
    // A null id is left out, and a request without an id is read back with a null one.
    if (!request.id.isNull() && !request.id.isUndefined())
        object[IdKey] = request.id;
    if (request.timeoutMs)
        object[TimeoutKey] = *request.timeoutMs;
    if (request.fahrenheit)
        object[UnitKey] = QStringLiteral("F");
    if (request.names != FieldNaming::Json)
        object[NamesKey] = NamingNames[int(request.names)];
    // The pairs hold pointers to the optionals, so *value tests for presence and **value is the
    // text. The fields are written for whatever kind holds them, but ParseBoardRequest accepts
    // them only in a write. DecimalText can itself make a text over the limit: 1e100 becomes 101
    // digits, which ReadNumber would refuse as a string but takes as a number.
    for (auto [field, value] :
         {std::pair{Field::T1, &request.t1}, std::pair{Field::T2, &request.t2},
          std::pair{Field::ShortCycle, &request.shortCycleSeconds}}) {
        if (!*value)
            continue;
        // A number longer than a typed text travels as a number, which reads back the same.
        if ((*value)->size() <= LongestNumberText)
            object[FieldKey(field)] = **value;
        else
            object[FieldKey(field)] = (*value)->toDouble();
    }
    if (request.lockout)
        object[FieldKey(Field::Lockout)] = *request.lockout;
    if (request.mode)
        object[FieldKey(Field::Mode)] = ModeName(*request.mode);
    if (request.kind == RequestKind::Relay)
        object[RelayKey] = RelayNames[int(request.relay)];
    if (request.kind == RequestKind::Defaults)
        object[DefaultsKey] = DefaultsNames[request.defaultsRow];
    if (request.kind == RequestKind::Cancel)
        object[TargetKey] = request.target;
    // The record and the row are written only for the command that uses them, because the parser
    // refuses either key with another command.
    if (request.kind == RequestKind::Send) {
        object[CommandKey] = CommandNames[int(request.command)];
        if (request.command == BoardCommand::WriteRecord)
            object[RecordKey] = QString::fromLatin1(EncodeParameterRecord(request.record).toHex());
        if (request.command == BoardCommand::WriteDefaults)
            object[DefaultsKey] = DefaultsNames[request.defaultsRow];
    }
    return object;
}

std::optional<BoardRequest> ParseBoardRequest(QByteArrayView bytes, RequestSource source,
                                              QString* error, QJsonValue* id) {
    // Tested before parsing, so an oversized request costs no JSON work. Exactly 4096 bytes are
    // still accepted.
    if (bytes.size() > LongestBoardRequest) {
        *error = QStringLiteral("the request is longer than %1 bytes").arg(LongestBoardRequest);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &parseError);
    // Must come before the general test below, which would otherwise report a bad number as a
    // request that is not a JSON object.
    if (parseError.error == QJsonParseError::IllegalNumber) {
        *error = QStringLiteral("a number in the request is too large or not written as one");
        return std::nullopt;
    }
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("the request is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject json = document.object();

    BoardRequest request;
    // The id is read before the kind and the other fields so that their refusals can carry it. A
    // refusal up to this point, including one for an unusable id, leaves *id untouched.
    if (json.contains(IdKey)) {
        if (!IdUsable(json.value(IdKey))) {
            *error = QStringLiteral("\"id\" must be a number, a short text, true, false or null");
            return std::nullopt;
        }
        request.id = json.value(IdKey);
        if (id)
            *id = request.id;
    }
    if (source == RequestSource::Socket) {
        const int kind = ReadChoice(json, RequestKey, RequestKindNames(), error);
        if (kind < 0)
            return std::nullopt;
        request.kind = RequestKind(kind);
    } else {
        // A payload with both keys counts as a relay request, and the key check below then refuses
        // "defaults". One with neither is a write, so an empty object ends in the message that a
        // write needs at least one field.
        request.kind = json.contains(RelayKey)      ? RequestKind::Relay
                       : json.contains(DefaultsKey) ? RequestKind::Defaults
                                                    : RequestKind::Write;
    }

    const QStringList allowed = AllowedKeys(request.kind, source);
    // An unknown key refuses the whole request instead of being ignored; otherwise a write with a
    // misspelled field would go through without that value. The kind must be known by now, since
    // it decides which keys are allowed.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!allowed.contains(it.key())) {
            *error = QStringLiteral("\"%1\" is not a field of a %2 request")
                         .arg(it.key(), RequestKindName(request.kind));
            return std::nullopt;
        }
    }
    if (json.contains(TimeoutKey)) {
        const QJsonValue timeout = json.value(TimeoutKey);
        const double ms = timeout.toDouble(-1);
        // The bounds are tested before the cast, so int(ms) only sees values that fit. The last
        // test catches fractions: 1.5 casts to 1, which differs, and is refused.
        if (!timeout.isDouble() || ms < 1 || ms > LongestRequestTimeoutMs || ms != int(ms)) {
            *error = QStringLiteral("\"timeout_ms\" must be a whole number of milliseconds from 1 "
                                    "to %1")
                         .arg(LongestRequestTimeoutMs);
            return std::nullopt;
        }
        request.timeoutMs = int(ms);
    }
    if (json.contains(UnitKey)) {
        const int unit =
            ReadChoice(json, UnitKey, {QStringLiteral("C"), QStringLiteral("F")}, error);
        if (unit < 0)
            return std::nullopt;
        request.fahrenheit = unit == 1;
    }
    if (json.contains(NamesKey)) {
        const int names = ReadChoice(json, NamesKey, NamingNames, error);
        if (names < 0)
            return std::nullopt;
        request.names = FieldNaming(names);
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
        const int action = ReadChoice(json, RelayKey, RelayNames, error);
        if (action < 0)
            return std::nullopt;
        request.relay = RelayAction(action);
        break;
    }
    case RequestKind::Defaults: {
        const int row = ReadChoice(json, DefaultsKey, DefaultsNames, error);
        if (row < 0)
            return std::nullopt;
        request.defaultsRow = row;
        break;
    }
    case RequestKind::Cancel: {
        const QJsonValue target = json.value(TargetKey);
        // Null is a valid id but not a valid target, since a null id is also what a request
        // without an id has and would single out none.
        if (!json.contains(TargetKey) || !IdUsable(target) || target.isNull()) {
            *error = QStringLiteral("a cancel needs the \"target\" id of a request");
            return std::nullopt;
        }
        request.target = target;
        break;
    }
    // AllowedKeys lets "record" and "defaults" through for any send, so the rule that each belongs
    // to one command is kept here.
    case RequestKind::Send: {
        const int command = ReadChoice(json, CommandKey, CommandNames, error);
        if (command < 0)
            return std::nullopt;
        request.command = BoardCommand(command);
        if (request.command == BoardCommand::WriteRecord) {
            const QByteArray hex = json.value(RecordKey).toString().toLatin1();
            const std::optional<ParameterRecord> record =
                DecodeParameterRecord(QByteArray::fromHex(hex));
            // Both tests are needed. QByteArray::fromHex skips characters that are not hex digits,
            // so a text with spaces could still decode to a full record; the length test demands
            // exactly two characters per byte. A missing or non-string value becomes an empty text
            // and fails it too.
            if (hex.size() != 2 * ParameterRecordLength || !record) {
                *error = QStringLiteral("\"record\" must be the record's %1 bytes in hexadecimal")
                             .arg(ParameterRecordLength);
                return std::nullopt;
            }
            request.record = *record;
        } else if (json.contains(RecordKey)) {
            *error = QStringLiteral("\"record\" belongs to write_record only");
            return std::nullopt;
        }
        if (request.command == BoardCommand::WriteDefaults) {
            const int row = ReadChoice(json, DefaultsKey, DefaultsNames, error);
            if (row < 0)
                return std::nullopt;
            request.defaultsRow = row;
        } else if (json.contains(DefaultsKey)) {
            *error = QStringLiteral("\"defaults\" belongs to write_defaults only");
            return std::nullopt;
        }
        break;
    }
    }
    return request;
}

BoardRequest ServedRequest(RequestKind kind, int defaultsRow) {
    BoardRequest request;
    request.kind = kind;
    request.defaultsRow = defaultsRow;
    return request;
}

// The record and the row are stored whatever the command is; BoardRequestObject later writes only
// the one that the command uses.
BoardRequest CommandRequest(BoardCommand command, const ParameterRecord& record, int row) {
    BoardRequest request;
    request.kind = RequestKind::Send;
    request.command = command;
    request.record = record;
    request.defaultsRow = row;
    return request;
}

int CommandLength(BoardCommand command) {
    constexpr int Request = 2; // ':' and the letter
    switch (command) {
    case BoardCommand::ReadParameters:
    case BoardCommand::RequestStatus:
        return Request;
    case BoardCommand::ToggleRelay:
        // The toggle is followed by a status request, so two commands of 2 bytes make 4.
        return 2 * Request;
    case BoardCommand::WriteRecord:
    case BoardCommand::WriteDefaults:
        // The write command, the record behind it, and the parameter read that follows the pause.
        return Request + ParameterRecordLength + Request;
    }
    return Request;
}

ParameterChanges ChangesOf(const BoardRequest& request) {
    // The values are matched by position, so their order must follow that of ParameterChanges.
    // Unset fields are passed on unset.
    return {request.t1, request.t2, request.shortCycleSeconds, request.lockout, request.mode};
}
