#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The board's records and commands as bytes. No windows here.

// The parameter record: two setpoints as ADC values, the short-cycle time in tenths of a
// second (0xFFFF: lockout, no time) and the board's mode code.
struct ParameterRecord {
    uint16_t Setpoint1 = 0;
    uint16_t Setpoint2 = 0;
    uint16_t ShortCycle = 0;
    uint8_t Mode = 0;
};

// The live state: the ADC reading and the status byte (bit 0 relay, bits 4-7 hardware minor).
struct StatusReply {
    uint16_t Reading = 0;
    uint8_t Status = 0;
    bool RelayOn() const { return (Status & 0x01) != 0; }
    int HardwareMinor() const { return Status >> 4; }
};

constexpr uint16_t LockoutTime = 0xFFFF;
constexpr int StatusReplyLength = 3;
constexpr int ParameterRecordLength = 7;

// The board's mode codes. The window lists the same modes in another order (its items).
enum class BoardMode : uint8_t { RangeOn = 0, Heating = 1, Cooling = 2, Manual = 3, RangeOff = 4 };
// The window's mode items, in the order the mode box lists them.
enum ModeItem : int {
    RangeOnItem = 0,
    RangeOffItem = 1,
    HeatingItem = 2,
    CoolingItem = 3,
    ManualItem = 4
};

// The mode of a code as the board acts on it; codes outside 0..4 act as Manual.
BoardMode BoardModeFromCode(int code);
// The mode item of the window for a board mode code; codes outside 0..4 give ManualItem.
int ModeItemFromCode(int code);
// The board's mode code for a mode item of the window (Manual's for any other index).
uint8_t ModeCodeFromItem(int item);

// The two factory parameter sets, indexed by the Tag of the menu item that sends them.
extern const std::array<ParameterRecord, 2> FactoryDefaults;

// The seven bytes of a record, 16-bit fields high byte first.
QByteArray EncodeParameterRecord(const ParameterRecord& record);
// Bytes 1-7 of a frame; nullopt when the frame is shorter than the record.
std::optional<ParameterRecord> DecodeParameterRecord(const QByteArray& frame);
// Bytes 1-3 of a frame; nullopt when the frame is shorter than the record.
std::optional<StatusReply> DecodeStatusReply(const QByteArray& frame);

// True when the sum of all bytes but the last two, modulo 256, equals the second-to-last byte;
// false for a frame of fewer than two bytes.
bool FrameChecksumOk(const QByteArray& frame);

// Short-cycle seconds to tenths, rounded half to even, low 16 bits.
uint16_t ShortCycleTenths(double seconds);

// "(01)(C7)(3B)": each byte in upper-case hexadecimal within parentheses.
QString FormatHexTrace(const QByteArray& bytes);
