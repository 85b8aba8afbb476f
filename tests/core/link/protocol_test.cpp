// The board's records and frames as bytes: no windows, no port.
#include "core/link/protocol.h"
#include "core/link/readings.h"

#include <gtest/gtest.h>

namespace {

// Adjacent literals in the calls below are joined before they get here, so where a frame is split
// has no meaning.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// The name becomes part of the gtest test name, so it must be unique within the suite and hold
// only letters, digits or underscores.
struct ChecksumCase {
    const char* name;
    const char* frame;
    bool ok;
};

class FrameChecksum : public testing::TestWithParam<ChecksumCase> {};

// The sum covers everything before the last two bytes, modulo 256: 01 + FF + 30 is 130 hex, so the
// checksum is 30. A 3B among the data is summed like any other byte, because only the position
// marks the terminator.
TEST_P(FrameChecksum, ComparesTheByteSumWithTheByteBeforeTheEnd) {
    EXPECT_EQ(FrameChecksumOk(Hex(GetParam().frame)), GetParam().ok);
}

// 003B is the shortest frame that passes, with no data and a sum of 0. A lone 3B leaves no byte
// for the checksum and fails.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameChecksum,
    testing::Values(ChecksumCase{"StatusReply", "01FF30303B", true},
                    ChecksumCase{"ParameterRecord", "01C701FF003200FA3B", true},
                    ChecksumCase{"SumWrapsAt256", "FFFF02003B", true},
                    ChecksumCase{"DataByte3BInside", "013B306C3B", true},
                    ChecksumCase{"OneBitOff", "01FF30313B", false},
                    // Only the last byte is the terminator; the checksum itself is not summed.
                    ChecksumCase{"ChecksumNotSummed", "01FF30603B", false},
                    ChecksumCase{"EmptyDataSumsToZero", "003B", true},
                    ChecksumCase{"EmptyDataNonZeroChecksum", "013B", false},
                    ChecksumCase{"LoneTerminator", "3B", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding does not compare the checksum: 03 + FF + 31 ends in 33, yet the frame with 61 is
// decoded. That comparison is FrameChecksumOk's, and a caller needs both.
TEST(Records, DecodeReadsFromTheStartOfTheFrameHighByteFirst) {
    const auto status = DecodeStatusReply(Hex("03FF3161"
                                              "3B"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Reading, 0x03FF);
    EXPECT_EQ(status->Status, 0x31);
    // Status 0x31 carries the hardware minor version in its high four bits, 3, and the relay in
    // the low ones. 0xF0 gives 15 with the relay off.
    EXPECT_TRUE(status->RelayOn());
    EXPECT_EQ(status->HardwareMinor(), 3);
    EXPECT_FALSE((StatusReply{0, 0xF0}.RelayOn()));
    EXPECT_EQ((StatusReply{0, 0xF0}.HardwareMinor()), 15);

    const auto record = DecodeParameterRecord(Hex("03330351FFFF04"
                                                  "AA3B"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Setpoint1, 0x0333);
    EXPECT_EQ(record->Setpoint2, 0x0351);
    EXPECT_EQ(record->ShortCycle, LockoutTime);
    EXPECT_EQ(record->Mode, 4);

    // Bytes between the record and the checksum are ignored.
    const auto longer = DecodeStatusReply(Hex("000512AB00003B"));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->Reading, 5);
    EXPECT_EQ(longer->Status, 0x12);
}

// The minimum length counts all bytes of the frame, checksum and terminator included: three for a
// status, seven for a record. In the seven-byte frame the final 3B is therefore read as the mode.
TEST(Records, DecodeNeverReadsPastTheEndOfAShortFrame) {
    EXPECT_FALSE(DecodeStatusReply(Hex("003B")));
    EXPECT_TRUE(DecodeStatusReply(Hex("01013B"))); // three bytes: ";" is read as the status
    EXPECT_FALSE(DecodeParameterRecord(Hex("01020304103B")));
    EXPECT_TRUE(DecodeParameterRecord(Hex("0102030401113B")));
}

// Three 16-bit fields and one mode byte. Checksum and terminator are not part of the result.
TEST(Records, EncodeWritesSevenBytesHighByteFirst) {
    EXPECT_EQ(EncodeParameterRecord({0x01C7, 0x01FF, 0x0032, 0}), Hex("01C701FF003200"));
    EXPECT_EQ(EncodeParameterRecord({0xABCD, 0x0001, LockoutTime, 4}), Hex("ABCD0001FFFF04"));
    // Round trip through a frame.
    const ParameterRecord record{961, 72, 30000, 2};
    // Adds a checksum and a terminator to make a frame; the 00 need not be the right sum, as
    // decoding ignores it. Setpoint 1 above Setpoint 2 passes too, since the order is not checked
    // at this level.
    const auto back = DecodeParameterRecord(EncodeParameterRecord(record) + Hex("003B"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Setpoint1, 961);
    EXPECT_EQ(back->Setpoint2, 72);
    EXPECT_EQ(back->ShortCycle, 30000);
    EXPECT_EQ(back->Mode, 2);
}

// In decimal: 455, 511 and 50 tenths in mode 0, then 819, 849 and 50 tenths in mode 1.
TEST(Records, FactoryDefaultsAreTheNormalAndSepticSets) {
    EXPECT_EQ(EncodeParameterRecord(FactoryDefaults[0]), Hex("01C701FF003200"));
    EXPECT_EQ(EncodeParameterRecord(FactoryDefaults[1]), Hex("03330351003201"));
}

// Code 4 is the window's second item, which moves codes 1 to 3 down by one place. Passing an item
// where a code is expected would therefore select another mode.
TEST(ModeCode, BoardCodesAndWindowItemsMapBothWays) {
    // code -> item: 0->0, 1->2, 2->3, 3->4, 4->1.
    const int itemOfCode[] = {0, 2, 3, 4, 1};
    for (int code = 0; code < 5; ++code) {
        EXPECT_EQ(ModeItemFromCode(code), itemOfCode[code]) << "code " << code;
        EXPECT_EQ(ModeCodeFromItem(itemOfCode[code]), code) << "item " << itemOfCode[code];
    }
    // Unknown codes, -1 included, fall back to Manual, which is code 3 and item 4.
    for (int code : {5, 6, 127, 255, -1}) {
        EXPECT_EQ(ModeItemFromCode(code), 4) << "code " << code; // "Manual"
        EXPECT_EQ(BoardModeFromCode(code), BoardMode::Manual) << "code " << code;
    }
}

TEST(ModeCode, CaptionsAsTheWindowAndTheLogShowThem) {
    const QStringList captions = ModeItemCaptions();
    ASSERT_EQ(captions.size(), 5);
    for (int item = 0; item < 5; ++item)
        EXPECT_EQ(ModeCodeFromCaption(captions.at(item).toLatin1()), ModeCodeFromItem(item))
            << captions.at(item).toStdString();
    EXPECT_EQ(ModeCodeFromCaption("Range (OFF) -- Requires HW. Ver >= 1.3"),
              int(BoardMode::RangeOff));
    // Captions have to match exactly: case, a trailing space or extra characters give -1. The long
    // form with the hardware note is the one accepted variant.
    for (const char* other : {"", "range (on)", "Range (ON) ", "Manual2", "Range (OFF)--"})
        EXPECT_EQ(ModeCodeFromCaption(other), -1) << other;

    // Hardware 1.0 leaves the caption as it was; 1.1 and 1.2 lack the mode.
    EXPECT_FALSE(RangeOffCaption(0).has_value());
    for (int minor : {1, 2})
        EXPECT_EQ(RangeOffCaption(minor), QStringLiteral("Range (OFF) -- Requires HW. Ver >= 1.3"));
    // The plain caption applies from minor version 3 on; 15 is the highest that four bits can
    // hold.
    for (int minor : {3, 15})
        EXPECT_EQ(RangeOffCaption(minor), captions.at(RangeOffItem));
}

// Converted values are compared with a small tolerance, the limits exactly: 23.5 * 9 / 5 + 32 =
// 74.3.
TEST(Units, ConversionsAndLimitsOfEachUnit) {
    EXPECT_DOUBLE_EQ(double(CelsiusToFahrenheit(-25)), -13.0);
    EXPECT_DOUBLE_EQ(double(FahrenheitToCelsius(212)), 100.0);
    EXPECT_DOUBLE_EQ(double(CelsiusInUnit(23.5L, true)), 74.3);
    EXPECT_DOUBLE_EQ(double(CelsiusInUnit(23.5L, false)), 23.5);
    EXPECT_EQ(TemperatureLimits(false).min, -25.0);
    EXPECT_EQ(TemperatureLimits(false).max, 100.0);
    EXPECT_EQ(TemperatureLimits(true).min, -13.0);
    EXPECT_EQ(TemperatureLimits(true).max, 212.0);
}

struct TenthsCase {
    double seconds;
    uint16_t tenths;
};

class ShortCycle : public testing::TestWithParam<TenthsCase> {};

// Halves go to the even neighbour: 0.05 s is 0.5 tenths and gives 0, 0.25 s is 2.5 and gives 2,
// 0.15 s is 1.5 and gives 2. Larger values wrap, so 6600 s is 66000 - 65536 = 464. -0.1 s becomes
// 0xFFFF, the same value as lockout, so callers have to check the range first.
TEST_P(ShortCycle, TimesTenRoundedHalfToEvenLow16Bits) {
    EXPECT_EQ(ShortCycleTenths(GetParam().seconds), GetParam().tenths)
        << GetParam().seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, ShortCycle,
    testing::Values(TenthsCase{2.25, 0x0016}, TenthsCase{2.75, 0x001C}, TenthsCase{5.0, 50},
                    TenthsCase{0.05, 0}, TenthsCase{0.25, 2}, TenthsCase{0.15, 2},
                    TenthsCase{0.26, 3}, TenthsCase{0.0, 0}, TenthsCase{3000.0, 30000},
                    // Above 6553.5 s only the low 16 bits go out.
                    TenthsCase{6553.6, 0}, TenthsCase{6600.0, 464}, TenthsCase{-0.1, 0xFFFF}));

// No separator between bytes, and no bytes give an empty text.
TEST(HexTrace, EachByteInParenthesesUpperCase) {
    EXPECT_EQ(FormatHexTrace(Hex("01C73B")), "(01)(C7)(3B)");
    EXPECT_EQ(FormatHexTrace(Hex("00FFab")), "(00)(FF)(AB)");
    EXPECT_EQ(FormatHexTrace(QByteArray()), "");
}

} // namespace
