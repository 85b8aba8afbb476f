// Requests from the local socket and from MQTT: one parser, a table of what it takes and
// what it refuses.
#include "core/service/board_request.h"
#include "core/service/board_result.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Feeds JSON text to ParseBoardRequest from two tables and then checks that requests and results
// survive a trip through their written form. An Accepted row pairs input and source with the
// values the parsed request must hold, and TakesRequests compares them one by one. A Refused row
// pairs input with a piece of the error text, which RefusesRequests looks for. The Codec test
// stands apart from the tables: it parses and rewrites whole lines, so it notices fields that no
// Accepted row has a column for, such as the id, the time limit or the record.
struct Accepted {
    const char* name;
    RequestSource source;
    const char* json;
    RequestKind kind;
    const char* t1; // nullptr: not given
    const char* t2;
    const char* time;
    int lockout; // -1: not given
    int mode;    // -1: not given
    bool fahrenheit;
    // Rows that do not ask for a relay action still state one, so the value a request holds by
    // default is checked as well.
    RelayAction relay;
    // 0 where the input names no defaults and 1 for "septic", so a 0 here does not tell a chosen
    // row from none.
    int defaultsRow;
};

// A missing value becomes the same "(none)" that the test puts in place of a nullptr column, so
// one comparison covers both cases. An empty string that was given stays empty and does not pass
// for a missing one.
std::string Text(const std::optional<QString>& value) {
    return value ? value->toStdString() : std::string("(none)");
}

class TakesRequests : public testing::TestWithParam<Accepted> {};

TEST_P(TakesRequests, AsGiven) {
    const Accepted& c = GetParam();
    QString error;
    const std::optional<BoardRequest> request = ParseBoardRequest(c.json, c.source, &error);
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(request.has_value()) << error.toStdString();
    EXPECT_EQ(request->kind, c.kind);
    EXPECT_EQ(Text(request->t1), c.t1 ? c.t1 : "(none)");
    EXPECT_EQ(Text(request->t2), c.t2 ? c.t2 : "(none)");
    EXPECT_EQ(Text(request->shortCycleSeconds), c.time ? c.time : "(none)");
    // The optional is flattened to three values, which keeps an explicit false apart from no
    // lockout at all: write_all gives 0, mqtt_lockout gives 1 and status gives -1.
    EXPECT_EQ(request->lockout ? int(*request->lockout) : -1, c.lockout);
    // The enum is compared by its number, "heating" as 1 and "range-off" as 4, so reordering the
    // modes breaks these rows.
    EXPECT_EQ(request->mode ? int(*request->mode) : -1, c.mode);
    EXPECT_EQ(request->fahrenheit, c.fahrenheit);
    EXPECT_EQ(request->relay, c.relay);
    EXPECT_EQ(request->defaultsRow, c.defaultsRow);
}

// Short names keep the rows below readable; T fills the relay column of rows that expect the
// default action.
constexpr auto S = RequestSource::Socket;
constexpr auto M = RequestSource::Mqtt;
constexpr auto T = RelayAction::Toggle;

// Setpoints come out as text whatever they went in as: 18.5 gives "18.5", 24 gives "24" without a
// decimal point, and 1e20 is spelled out in digits instead of an exponent. MQTT rows carry no
// "request" field, so the kind follows from the content: a "relay" field makes a relay request,
// the other rows a write. The row's name becomes part of the test's name, so it must be unique in
// its table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, TakesRequests,
    testing::Values(
        Accepted{"status", S, R"({"request":"status"})", RequestKind::Status, nullptr, nullptr,
                 nullptr, -1, -1, false, T, 0},
        Accepted{"read_in_f", S, R"({"request":"read","unit":"F"})", RequestKind::Read, nullptr,
                 nullptr, nullptr, -1, -1, true, T, 0},
        Accepted{
            "write_all", S,
            R"({"request":"write","t1":18.5,"t2":24,"short_cycle_s":5,"lockout":false,"mode":"range-off"})",
            RequestKind::Write, "18.5", "24", "5", 0, 4, false, T, 0},
        Accepted{"write_negative_f", S, R"({"request":"write","t1":-13,"unit":"F"})",
                 RequestKind::Write, "-13", nullptr, nullptr, -1, -1, true, T, 0},
        Accepted{"write_huge_stays_a_number", S, R"({"request":"write","t2":1e20})",
                 RequestKind::Write, nullptr, "100000000000000000000", nullptr, -1, -1, false, T,
                 0},
        Accepted{"relay_on", S, R"({"request":"relay","relay":"on"})", RequestKind::Relay, nullptr,
                 nullptr, nullptr, -1, -1, false, RelayAction::On, 0},
        Accepted{"defaults_septic", S, R"({"request":"defaults","defaults":"septic"})",
                 RequestKind::Defaults, nullptr, nullptr, nullptr, -1, -1, false, T, 1},
        // Text is the command line's value as typed, for the editor's own checks.
        Accepted{"write_as_text", S, R"({"request":"write","t1":" 20.5","short_cycle_s":"2.50"})",
                 RequestKind::Write, " 20.5", nullptr, "2.50", -1, -1, false, T, 0},
        Accepted{"mqtt_write", M, R"({"t1":20.25,"mode":"heating"})", RequestKind::Write, "20.25",
                 nullptr, nullptr, -1, 1, false, T, 0},
        Accepted{"mqtt_relay", M, R"({"relay":"off"})", RequestKind::Relay, nullptr, nullptr,
                 nullptr, -1, -1, false, RelayAction::Off, 0},
        Accepted{"mqtt_lockout", M, R"({"lockout":true})", RequestKind::Write, nullptr, nullptr,
                 nullptr, 1, -1, false, T, 0}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    RequestSource source;
    // Holds its own bytes, unlike the literal in Accepted, because the too_long row is built at
    // run time.
    QByteArray bytes;
    const char* message; // a part of the message
};

class RefusesRequests : public testing::TestWithParam<Refused> {};

TEST_P(RefusesRequests, WithAMessage) {
    const Refused& c = GetParam();
    QString error;
    EXPECT_FALSE(ParseBoardRequest(c.bytes, c.source, &error).has_value());
    // Only a part has to match, so the rest of the wording may change without touching the table.
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
}

// Most rows break one rule, so the message shows which check fired. The record in
// send_record_elsewhere is one that write_record takes, which leaves the command as the only
// fault, while "01c7" is just 2 of the 7 bytes. An empty object from MQTT counts as a write with
// nothing in it. 1e999 lies beyond the range of a double. The too_long row is one byte over the
// limit and all spaces, so its message also shows that length is checked before the JSON is read.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusesRequests,
    testing::Values(
        Refused{"not_json", S, "status", "not a JSON object"},
        Refused{"array", M, "[1,2]", "not a JSON object"},
        Refused{"empty", M, "", "not a JSON object"},
        Refused{"no_kind", S, R"({"t1":20})", "\"request\" must be one of"},
        Refused{"unknown_kind", S, R"({"request":"reboot"})", "\"request\" must be one of"},
        Refused{"unknown_field", M, R"({"t1":20,"t3":5})", "\"t3\" is not a field of a write"},
        Refused{"kind_from_mqtt", M, R"({"request":"status"})", "\"request\" is not a field"},
        Refused{"relay_with_write", M, R"({"relay":"on","t1":20})", "\"t1\" is not a field"},
        Refused{"bool_setpoint", S, R"({"request":"write","t1":true})",
                "\"t1\" takes a number, and \"true\" is not one"},
        Refused{"points_no_number", S, R"({"request":"write","short_cycle_s":"1.2.3"})",
                "\"short_cycle_s\" takes a number, and \"1.2.3\" is not one"},
        Refused{"bad_names", S, R"({"request":"read","names":"dashes"})",
                "\"names\" must be one of: keys, options, labels"},
        Refused{"bad_lockout", M, R"({"lockout":"on"})", "\"lockout\" must be true or false"},
        Refused{"bad_mode", M, R"({"mode":"Manual"})", "\"mode\" must be one of"},
        Refused{"bad_unit", M, R"({"t1":20,"unit":"K"})", "\"unit\" must be one of: C, F"},
        Refused{"bad_relay", M, R"({"relay":true})", "\"relay\" must be one of: on, off, toggle"},
        Refused{"bad_defaults", S, R"({"request":"defaults"})", "\"defaults\" must be one of"},
        Refused{"nothing_to_write", M, R"({})", "a write needs at least one of"},
        Refused{"huge_number", M, R"({"t1":1e999})", "too large"},
        Refused{"text_no_number", M, R"({"t1":"abc"})",
                "\"t1\" takes a number, and \"abc\" is not one"},
        Refused{"cancel_without_target", S, R"({"request":"cancel","id":2})", "\"target\" id"},
        Refused{"id_structure", S, R"({"request":"status","id":{"a":1}})", "\"id\" must be"},
        Refused{"timeout_zero", S, R"({"request":"status","timeout_ms":0})", "\"timeout_ms\""},
        Refused{"timeout_mqtt", M, R"({"t1":20,"timeout_ms":5})", "not a field of a write"},
        Refused{"send_unknown_command", S, R"({"request":"send","command":"x"})",
                "\"command\" must be one of"},
        Refused{"send_short_record", S,
                R"({"request":"send","command":"write_record","record":"01c7"})",
                "\"record\" must be the record's 7 bytes"},
        Refused{"send_record_elsewhere", S,
                R"({"request":"send","command":"read_parameters","record":"01c701ff003200"})",
                "\"record\" belongs to write_record"},
        Refused{"send_from_mqtt", M, R"({"command":"toggle_relay"})", "not a field of a write"},
        Refused{"too_long", M, QByteArray(LongestBoardRequest + 1, ' '), "longer than 4096"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// What one front end writes, another reads back unchanged: requests as socket lines (a
// refusal still knows its id), results as lines.
TEST(Codec, RequestsAndResultsReadBackAsWritten) {
    // Each element is wrapped in QByteArray so that the braced list has a single type to loop
    // over.
    for (const QByteArray& line :
         {QByteArray(R"({"request":"write","id":7,"timeout_ms":500,"unit":"F","t1":"68",)"
                     R"("lockout":false,"mode":"manual"})"),
          QByteArray(R"({"request":"relay","id":"a","relay":"on","names":"options"})"),
          QByteArray(R"({"request":"cancel","target":3})"),
          QByteArray(
              R"({"request":"send","id":4,"command":"write_record","record":"01c701ff003200"})"),
          QByteArray(R"({"request":"send","command":"write_defaults","defaults":"septic"})"),
          QByteArray(R"({"request":"send","command":"toggle_relay"})")}) {
        SCOPED_TRACE(line.toStdString());
        QString error;
        const std::optional<BoardRequest> request =
            ParseBoardRequest(line, RequestSource::Socket, &error);
        ASSERT_TRUE(request) << error.toStdString();
        // Comparing objects ignores the order of keys but not their number: a default written out
        // though the line never gave it, such as a timeout on the cancel, fails here too.
        EXPECT_EQ(BoardRequestObject(*request), QJsonDocument::fromJson(line).object());
    }
    QString error;
    QJsonValue id;
    // Refused because it names nothing to write, yet the id is still handed out, so the refusal
    // can be matched to its request.
    EXPECT_FALSE(
        ParseBoardRequest(R"({"request":"write","id":12})", RequestSource::Socket, &error, &id));
    EXPECT_EQ(id, QJsonValue(12));

    BoardResult result;
    result.id = QStringLiteral("x");
    result.exitCode = ExitBoard;
    result.error = QStringLiteral("the write was not confirmed");
    // Sent but left unconfirmed: the two flags differ, so a mix-up between them would show in the
    // encoded line.
    result.sent = true;
    result.fields = {{"t1", 20.5}, {"mode", "manual"}};
    // The degree sign and the line break test the encoding: a raw line break would cut the result
    // in two, as each one travels as a single line.
    result.text = QStringLiteral("Temperature 1: 20.5°C\n");
    // What was asked is kept as text, what is stored as a number, and both types have to survive.
    result.asked = {{"t1", "20.5"}};
    result.stored = {{"t1", 20.5}};
    const QByteArray line = EncodeBoardResult(result);
    // Fixes the order of the leading keys, and shows that the error travels under the name
    // "message".
    EXPECT_TRUE(line.startsWith(R"({"id":"x","ok":false,"message":"the write was not confirmed",)"
                                R"("exit":1,"sent":true,"confirmed":false,)"))
        << line.toStdString();
    const std::optional<BoardResult> back = DecodeBoardResult(line);
    ASSERT_TRUE(back);
    // Encoding again compares everything that was written, but a field lost by the encoder would
    // go unnoticed, so text and fields are also held against the original.
    EXPECT_EQ(EncodeBoardResult(*back), line);
    EXPECT_EQ(back->text, result.text);
    EXPECT_EQ(back->fields, result.fields);
    EXPECT_FALSE(DecodeBoardResult("{\"ok\":true}"));

    // A success's message is its note, read back as the note.
    BoardResult noted;
    // The error stays empty and the exit code untouched, which makes this a success.
    noted.sent = noted.confirmed = true;
    noted.note = QStringLiteral("\"t2\" stored as 69.9 (the board's step)");
    const std::optional<BoardResult> noteBack = DecodeBoardResult(EncodeBoardResult(noted));
    ASSERT_TRUE(noteBack);
    EXPECT_EQ(noteBack->note, noted.note);
    // Note and error share the "message" key, so the text must not turn up in both after decoding.
    EXPECT_TRUE(noteBack->error.isEmpty());
}

} // namespace
