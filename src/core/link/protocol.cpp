/*
 * Converts between the board's frames and the record and status structs, and between the board's
 * mode codes and the window's items. Decoding checks only the length: the checksum test is a
 * separate step that no decoder here calls. One table serves both directions of the mode mapping,
 * so the two cannot drift apart.
 */
#include "core/link/protocol.h"

#include <cmath>

namespace {
// The board numbers its modes differently from the window: item index by board code.
constexpr std::array<int, 5> ItemOfCode = {RangeOnItem, HeatingItem, CoolingItem, ManualItem,
                                           RangeOffItem};

// The cast keeps bytes from 0x80 up positive where char is signed. The index must lie within the
// array, so callers check the length first.
uint8_t Byte(const QByteArray& bytes, int index) {
    return static_cast<uint8_t>(bytes.at(index));
}

uint16_t Word(const QByteArray& bytes, int index) {
    return static_cast<uint16_t>(Byte(bytes, index) << 8 | Byte(bytes, index + 1));
}

void AppendWord(QByteArray& bytes, uint16_t value) {
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}
} // namespace

const std::array<ParameterRecord, 2> FactoryDefaults = {{
    {0x01C7, 0x01FF, 0x0032, uint8_t(BoardMode::RangeOn)}, // "Normal": 20.0 °C to 25.0 °C, 5.0 s
    {0x0333, 0x0351, 0x0032, uint8_t(BoardMode::Heating)}, // "Septic": 60.0 °C to 65.5 °C, 5.0 s
}};

// Needs the enum values to stay equal to the table's indices 0 to 4.
BoardMode BoardModeFromCode(int code) {
    if (code < 0 || code >= int(ItemOfCode.size()))
        return BoardMode::Manual;
    return static_cast<BoardMode>(code);
}

int ModeItemFromCode(int code) {
    if (code < 0 || code >= int(ItemOfCode.size()))
        return ManualItem;
    return ItemOfCode[static_cast<size_t>(code)];
}

uint8_t ModeCodeFromItem(int item) {
    // Searches the table backwards: RangeOffItem (1) stands at index 4, so the code is 4.
    for (size_t code = 0; code < ItemOfCode.size(); ++code)
        if (ItemOfCode[code] == item)
            return static_cast<uint8_t>(code);
    // Recurses once at most, because ManualItem is in the table.
    return static_cast<uint8_t>(ModeCodeFromItem(ManualItem));
}

QByteArray EncodeParameterRecord(const ParameterRecord& record) {
    QByteArray bytes;
    bytes.reserve(ParameterRecordLength);
    AppendWord(bytes, record.Setpoint1);
    AppendWord(bytes, record.Setpoint2);
    AppendWord(bytes, record.ShortCycle);
    bytes.append(static_cast<char>(record.Mode));
    return bytes;
}

std::optional<ParameterRecord> DecodeParameterRecord(const QByteArray& frame) {
    if (frame.size() < ParameterRecordLength)
        return std::nullopt;
    return ParameterRecord{Word(frame, 0), Word(frame, 2), Word(frame, 4), Byte(frame, 6)};
}

std::optional<StatusReply> DecodeStatusReply(const QByteArray& frame) {
    if (frame.size() < StatusReplyLength)
        return std::nullopt;
    return StatusReply{Word(frame, 0), Byte(frame, 2)};
}

// The sum wraps at 256: 01, C7 and 3B add up to 0x103, so the byte after them must be 03. The last
// byte takes no part.
bool FrameChecksumOk(const QByteArray& frame) {
    if (frame.size() < 2)
        return false;
    uint8_t sum = 0;
    for (qsizetype i = 0; i < frame.size() - 2; ++i)
        sum = static_cast<uint8_t>(sum + Byte(frame, int(i)));
    return sum == Byte(frame, int(frame.size() - 2));
}

uint16_t ShortCycleTenths(double seconds) {
    // nearbyint in the default rounding mode takes halves to the even neighbour. A value that
    // does not fit 64 bits has no meaningful low 16 bits; send 0 rather than overflow.
    const double tenths = std::nearbyint(seconds * 10.0);
    if (!std::isfinite(tenths) || std::fabs(tenths) >= 9.2e18)
        return 0;
    // Goes through the signed type because converting a negative double straight to an unsigned
    // one is undefined. 5 s gives 50 (0x0032); 6553.6 s gives 65536, whose low 16 bits are 0.
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(tenths)) & 0xFFFF);
}

QString FormatHexTrace(const QByteArray& bytes) {
    static const char Digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 4);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        text += QLatin1Char('(');
        text += QLatin1Char(Digits[b >> 4]);
        text += QLatin1Char(Digits[b & 0x0F]);
        text += QLatin1Char(')');
    }
    return text;
}
