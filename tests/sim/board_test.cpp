/*
 * Drives the simulated board directly, command bytes in and reply bytes out, with no serial port
 * or event loop. Time is a millisecond value passed with the calls, so time-outs and relay delays
 * are exact without any waiting. Small helpers build the commands; replies are compared as frames,
 * and the board's record, relay and reading show the state behind them. A status request also runs
 * the relay control, so asking for the relay can change it.
 */
#include "sim/board.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string_view>

using sim::Board;
using sim::BoardMode;
using sim::StoredRecord;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default record, high bytes first: setpoints 0x01C7 = 455 and 0x01FF = 511, short-cycle time
// 0x0032 = 50, mode 0. The checksum is the low byte of the sum of these seven bytes (0x1FA gives
// 0xFA); 0x3B ends the frame.
const Bytes kDefaultRecordFrame = {0x01, 0xC7, 0x01, 0xFF, 0x00, 0x32, 0x00, 0xFA, 0x3B};

Bytes WriteCommand(const StoredRecord& r) {
    const auto bytes = r.Bytes();
    return Cat(Text(":w"), Bytes(bytes.begin(), bytes.end()));
}

// The relay bit of a fresh status reply.
bool StatusRelay(Board& board, int64_t nowMs) {
    // The request lets the board decide about its relay first, so a call is a step of the test and
    // not just a look. A reply of the wrong length fails the test and counts as relay off.
    const Bytes reply = board.Receive(Text(":a"), nowMs);
    EXPECT_EQ(reply.size(), 5u);
    return reply.size() == 5 && (reply[2] & 1) != 0;
}

// An empty `expected` means the board must stay quiet. `name` becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct ReplyCase {
    const char* name;
    Bytes input;
    int reading;
    int hardware;
    Bytes expected;
};

// GoogleTest finds this by the argument's type and prints the name in failures instead of the
// struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(BoardReplies, AnswersCommandWithFrame) {
    const ReplyCase& c = GetParam();
    Board board;
    board.SetReading(c.reading);
    board.SetHardwareVersion(c.hardware);
    EXPECT_EQ(board.Receive(c.input, 0), c.expected);
}

// A status frame holds the reading in two bytes, then the hardware version in the high half of the
// third byte and the relay in its bit 0. Reading 315 is 0x013B, so a data byte equals the
// terminator, and 0x01 + 0x3B + 0x30 gives the checksum 0x6C.
INSTANTIATE_TEST_SUITE_P(
    Commands, BoardReplies,
    testing::Values(
        ReplyCase{"RecordRead", Text(":d"), 511, 3, kDefaultRecordFrame},
        // 511 lies within the default range, so the status request switches the relay on.
        ReplyCase{"StatusInRange", Text(":a"), 511, 3, {0x01, 0xFF, 0x31, 0x31, 0x3B}},
        ReplyCase{"StatusWith3BDataByte", Text(":a"), 315, 3, {0x01, 0x3B, 0x30, 0x6C, 0x3B}},
        ReplyCase{"StatusHardware1", Text(":a"), 1024, 1, {0x04, 0x00, 0x10, 0x14, 0x3B}},
        ReplyCase{"StatusWiringFault", Text(":a"), 4, 3, {0x00, 0x04, 0x30, 0x34, 0x3B}},
        ReplyCase{"NoiseBeforeStartIgnored", Text("xa;d:d"), 511, 3, kDefaultRecordFrame},
        ReplyCase{"UnknownAndUpperCaseLettersIgnored", Text(":x:D:A:;"), 511, 3, {}},
        ReplyCase{"RepeatedStartWaitsForLetter", Text("::d"), 511, 3, kDefaultRecordFrame},
        ReplyCase{"TwoCommandsInOneChunk", Text(":d:a"), 511, 3,
                  Cat(kDefaultRecordFrame, {0x01, 0xFF, 0x31, 0x31, 0x3B})},
        ReplyCase{"WriteAnswersNothing", WriteCommand(StoredRecord{}), 511, 3, {}},
        ReplyCase{"RelayCommandAnswersNothing", Text(":o"), 511, 3, {}}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(Board, WriteStoresPayloadEvenWhenItHoldsStartAndTerminatorBytes) {
    Board board;
    // The payload contains 0x3A (':') and 0x3B (';'), so the board has to count seven bytes after
    // ":w" and not look for a start or an end among them.
    const StoredRecord written{0x013A, 0x033B, 0x3A3B, 4};
    // Byte by byte, as the tool sends it.
    int64_t now = 0;
    for (uint8_t b : WriteCommand(written))
        EXPECT_TRUE(board.Receive(Bytes{b}, now += 20).empty());
    EXPECT_EQ(board.Record(), written);
    EXPECT_EQ(board.Receive(Text(":d"), now),
              (Bytes{0x01, 0x3A, 0x03, 0x3B, 0x3A, 0x3B, 0x04, 0xF2, 0x3B}));
}

TEST(Board, IncompleteCommandIsDroppedAfterOneSecond) {
    Board board;
    board.Receive(Text(":"), 0);
    // At 999 ms the letter still completes the command; in the next step, at exactly 1000 ms, it
    // comes too late.
    EXPECT_EQ(board.Receive(Text("d"), 999), kDefaultRecordFrame);

    board.Receive(Text(":"), 2000);
    EXPECT_TRUE(board.Receive(Text("d"), 3000).empty());
    EXPECT_EQ(board.Receive(Text(":d"), 3001), kDefaultRecordFrame);

    // A write cut short must not swallow the next command as its payload.
    board.Receive(Cat(Text(":w"), {0x03, 0x33, 0x03}), 5000);
    // Only three of the seven payload bytes came. Were the write still open, ':' and 'd' would
    // become its fourth and fifth.
    EXPECT_EQ(board.Receive(Text(":d"), 6000), kDefaultRecordFrame);
    EXPECT_EQ(board.Record(), StoredRecord{});
}

TEST(Board, StateFileKeepsRecordAcrossRestarts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("board.state").toStdString();
    const StoredRecord written{819, 849, 50, 1};
    {
        Board board;
        ASSERT_TRUE(board.UseStateFile(path)); // missing file: defaults
        EXPECT_EQ(board.Record(), StoredRecord{});
        board.Receive(WriteCommand(written), 0);
        EXPECT_TRUE(board.StateFileError().empty());
    }
    Board restarted;
    ASSERT_TRUE(restarted.UseStateFile(path));
    // 819 is 0x0333 and 849 is 0x0351. This board has received no write, so the values can only
    // come from the file.
    EXPECT_EQ(restarted.Receive(Text(":d"), 0),
              (Bytes{0x03, 0x33, 0x03, 0x51, 0x00, 0x32, 0x01, 0xBD, 0x3B}));
}

TEST(Board, UnreadableStateFileIsRefusedAndDefaultsKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Contents that differ from seven two-digit hex bytes: one byte short, one too many, one that
    // is not hex, one with three digits.
    for (const char* content : {"01 C7 01 FF 00 32", "01 C7 01 FF 00 32 00 00",
                                "01 C7 zz FF 00 32 00", "01 C7 1FF FF 00 32 00", ""}) {
        SCOPED_TRACE(content);
        const QString path = dir.filePath("bad.state");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        Board board;
        std::string error;
        EXPECT_FALSE(board.UseStateFile(path.toStdString(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(board.Record(), StoredRecord{});
        // A refused file is left alone by later writes.
        board.Receive(WriteCommand(StoredRecord{1, 2, 3, 3}), 0);
        file.open(QIODevice::ReadOnly);
        EXPECT_EQ(file.readAll(), QByteArray(content));
        file.close();
    }
}

struct ControlCase {
    const char* name;
    uint8_t mode;
    uint16_t setpoint1;
    uint16_t setpoint2;
    // The steps run in this order on one board, so a result can depend on the steps before it.
    std::vector<std::pair<int, bool>> readingThenRelay;
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardControl : public testing::TestWithParam<ControlCase> {};

// Short-cycle time 0, so every step shows the mode's own decision.
TEST_P(BoardControl, SwitchesRelayByMode) {
    const ControlCase& c = GetParam();
    Board board;
    board.Store({c.setpoint1, c.setpoint2, 0, c.mode});
    int64_t now = 0;
    for (auto [reading, relay] : c.readingThenRelay) {
        board.SetReading(reading);
        EXPECT_EQ(StatusRelay(board, now += 100), relay) << "reading " << reading;
    }
}

// RangeOn counts both setpoints as inside: 455 and 511 switch on, 454 and 512 off. Heating
// switches on at 455 and off at 511, Cooling the other way round; between the two the relay keeps
// its state, so in Heating 510 is on after 455 but 456 is off after 511. A reading of 4 forces the
// relay off even where RangeOff would have it on, while 5 is a normal reading again.
INSTANTIATE_TEST_SUITE_P(
    Modes, BoardControl,
    testing::Values(
        ControlCase{"RangeOn", 0, 455, 511, {{454, false}, {455, true}, {511, true}, {512, false}}},
        ControlCase{"RangeOnSetpointsReversed", 0, 511, 455, {{480, true}, {600, false}}},
        ControlCase{
            "RangeOff", 4, 455, 511, {{454, true}, {455, false}, {511, false}, {512, true}}},
        ControlCase{
            "Heating",
            1,
            455,
            511,
            {{480, false}, {455, true}, {510, true}, {511, false}, {456, false}, {455, true}}},
        ControlCase{
            "Cooling",
            2,
            455,
            511,
            {{480, false}, {511, true}, {456, true}, {455, false}, {510, false}, {511, true}}},
        ControlCase{"Manual", 3, 455, 511, {{480, false}, {100, false}, {900, false}}},
        ControlCase{"UnknownCodeActsAsManual", 9, 455, 511, {{480, false}}},
        ControlCase{"WiringFaultSwitchesOff", 4, 455, 511, {{600, true}, {4, false}, {5, true}}}),
    [](const testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

TEST(Board, TickRunsControlWithinShortCycleTime) {
    Board board;
    // 50 means 5 s: switching on at 10'000 blocks the next change until 15'000, and that one
    // blocks until 20'000. The checks 1 ms earlier pin both limits.
    board.Store({455, 511, 50, static_cast<uint8_t>(BoardMode::RangeOn)});
    board.SetReading(480);
    board.Tick(10'000);
    EXPECT_TRUE(board.RelayOn()); // the first switching waits for nothing
    board.SetReading(600);
    board.Tick(14'999);
    EXPECT_TRUE(StatusRelay(board, 14'999));
    board.Tick(15'000);
    EXPECT_FALSE(board.RelayOn());
    board.SetReading(480);
    board.Tick(19'999);
    EXPECT_FALSE(board.RelayOn());
    board.Tick(20'000);
    EXPECT_TRUE(board.RelayOn());
}

TEST(Board, ManualRelayCommandTogglesWithoutShortCycleWait) {
    Board board;
    board.Store({455, 511, 50, static_cast<uint8_t>(BoardMode::Manual)});
    board.Receive(Text(":o"), 0);
    EXPECT_TRUE(StatusRelay(board, 10));
    board.Receive(Text(":o"), 20);
    EXPECT_FALSE(StatusRelay(board, 30));
}

TEST(Board, LockoutHoldsRelayOnUntilRestart) {
    Board board;
    board.Store({455, 511, sim::kLockout, static_cast<uint8_t>(BoardMode::RangeOn)});
    board.SetReading(600);
    EXPECT_FALSE(StatusRelay(board, 0));
    board.SetReading(480);
    // Reading 480 is in range, and this first switching on sets the lock; until then the relay
    // could still be off.
    EXPECT_TRUE(StatusRelay(board, 100));
    board.SetReading(600);
    EXPECT_TRUE(StatusRelay(board, 200));
    // Neither clearing the lockout nor the relay command lets go.
    board.Receive(WriteCommand({455, 511, 0, static_cast<uint8_t>(BoardMode::Manual)}), 300);
    board.Receive(Text(":o"), 400);
    EXPECT_TRUE(StatusRelay(board, 500));
    EXPECT_TRUE(board.LockedOn());

    Board restarted;
    // The lock is not carried by the record: a new board given the same record starts with the
    // relay off.
    restarted.Store(board.Record());
    restarted.SetReading(600);
    EXPECT_FALSE(StatusRelay(restarted, 0));
}

TEST(Board, SilentBoardNeitherAnswersNorActs) {
    Board board;
    board.SetSilent(true);
    EXPECT_TRUE(board.Receive(Text(":d"), 0).empty());
    // The write is lost, not merely unanswered: the last read of this test still returns the
    // defaults.
    EXPECT_TRUE(board.Receive(WriteCommand({1, 2, 3, 3}), 10).empty());
    board.Receive(Text(":"), 20);
    board.SetSilent(false);
    EXPECT_TRUE(board.Receive(Text("d"), 30).empty()); // the start came while silent
    EXPECT_EQ(board.Receive(Text(":d"), 40), kDefaultRecordFrame);
}

TEST(Board, CorruptsChecksumOfNextRepliesOnly) {
    Board board;
    board.CorruptNextReplies(2);
    const Bytes first = board.Receive(Text(":d"), 0);
    const Bytes second = board.Receive(Text(":a"), 10);
    ASSERT_EQ(first.size(), 9u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 7, kDefaultRecordFrame.begin()));
    // Only the checksum at index 7 is spoiled. The data before it and the terminator after it stay
    // intact, so a receiver can notice the damage by the sum alone.
    EXPECT_NE(first[7], kDefaultRecordFrame[7]);
    EXPECT_EQ(first[8], 0x3B);
    EXPECT_NE(second[3], static_cast<uint8_t>(second[0] + second[1] + second[2]));
    EXPECT_EQ(board.Receive(Text(":d"), 20), kDefaultRecordFrame);
}

TEST(Board, DriftMovesReadingWhileRelayOnAndBackWhenOff) {
    for (auto [drift, sign] : {std::pair{sim::Drift::Heat, 1}, std::pair{sim::Drift::Cool, -1}}) {
        Board board;
        // In manual mode the readings do not switch the relay, so it stays as SetRelay leaves it.
        board.Store({455, 511, 0, static_cast<uint8_t>(BoardMode::Manual)});
        board.SetDrift(drift);
        board.Tick(0);
        board.SetRelay(true, 0);
        int previous = board.Reading();
        for (int64_t t = 1000; t <= 20'000; t += 1000) {
            board.Tick(t);
            // Multiplying by the sign lets one check serve both directions; the reading has to
            // move in every one-second step.
            EXPECT_GT((board.Reading() - previous) * sign, 0) << "at " << t;
            previous = board.Reading();
        }
        board.SetRelay(false, 20'000);
        // The 580 s since switching off pass in a single Tick, and the reading must end exactly at
        // its default.
        board.Tick(600'000);
        EXPECT_EQ(board.Reading(), Board::kDefaultReading);
    }
}

} // namespace
