/*
 * Plays the board's end of the serial link: a byte parser collects commands, which read or change
 * the stored record and the relay, and replies are returned as framed bytes. The class has no
 * clock of its own, so callers pass the time, and it has to come from one steady source. Where
 * time passes, MoveReading() runs before Control(), so the reading moves under the relay state
 * that held until now and the control logic then judges the new reading. Relay changes go through
 * Switch(), which keeps the switching time and the lockout latch.
 */
#include "sim/board.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sim {

namespace {

constexpr uint8_t kStart = ':';
constexpr uint8_t kTerminator = ';';
constexpr size_t kRecordSize = 7;
// Readings at or below this are a broken sensor circuit.
constexpr int kWiringFaultMax = 4;

// A 64-bit value needs at most 20 characters with its sign, so the buffer is large enough.
std::string Number(long long value) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, ec == std::errc() ? end : text);
}

std::string Hex(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 0x0F]};
}

// Accepts exactly seven hexadecimal tokens of at most FF; an eighth token, a 0x prefix or stray
// characters reject the whole text. "01 C7 01 FF 00 32 00" gives setpoints 455 and 511,
// short-cycle 50 and mode 0.
std::optional<StoredRecord> ParseStateText(const std::string& text) {
    std::istringstream in(text);
    std::array<uint8_t, kRecordSize> bytes{};
    std::string token;
    size_t count = 0;
    while (in >> token) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
        if (ec != std::errc() || end != token.data() + token.size() || value > 0xFF ||
            count == kRecordSize)
            return std::nullopt;
        bytes[count++] = static_cast<uint8_t>(value);
    }
    if (count != kRecordSize)
        return std::nullopt;
    return StoredRecord::FromBytes(bytes);
}

} // namespace

std::array<uint8_t, 7> StoredRecord::Bytes() const {
    return {static_cast<uint8_t>(setpoint1 >> 8),
            static_cast<uint8_t>(setpoint1 & 0xFF),
            static_cast<uint8_t>(setpoint2 >> 8),
            static_cast<uint8_t>(setpoint2 & 0xFF),
            static_cast<uint8_t>(shortCycle >> 8),
            static_cast<uint8_t>(shortCycle & 0xFF),
            mode};
}

StoredRecord StoredRecord::FromBytes(std::span<const uint8_t, 7> b) {
    StoredRecord r;
    r.setpoint1 = static_cast<uint16_t>(b[0] << 8 | b[1]);
    r.setpoint2 = static_cast<uint16_t>(b[2] << 8 | b[3]);
    r.shortCycle = static_cast<uint16_t>(b[4] << 8 | b[5]);
    r.mode = b[6];
    return r;
}

// The path is adopted only after a good load, so a file that holds no valid record is not
// overwritten by a later save. A missing file is not created here but by the first Store().
bool Board::UseStateFile(const std::string& path, std::string* error) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::optional<StoredRecord> stored = in ? ParseStateText(text.str()) : std::nullopt;
        if (!stored) {
            if (error)
                *error = "cannot read a record of 7 hexadecimal bytes from " + path;
            return false;
        }
        record = *stored;
    }
    statePath = path;
    stateError.clear();
    return true;
}

void Board::SaveState() {
    if (statePath.empty())
        return;
    std::string line;
    for (uint8_t b : record.Bytes()) {
        if (!line.empty())
            line += ' ';
        line += Hex(b);
    }
    line += '\n';
    // Written beside and renamed, so a killed simulator never leaves half a record.
    const std::string temporary = statePath + ".new";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << line;
        if (!out.flush()) {
            stateError = "cannot write " + temporary;
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, statePath, ec);
    // Success clears the text, so it tells of the last save only.
    stateError = ec ? "cannot replace " + statePath + ": " + ec.message() : std::string();
}

std::vector<uint8_t> Board::Receive(std::span<const uint8_t> bytes, int64_t nowMs) {
    std::vector<uint8_t> out;
    // One check per call is enough, because all bytes of a call share the same time. After a ':'
    // at 0 ms, a letter at 999 ms still counts; at 1000 ms the command is dropped.
    if (parse != Parse::Idle && nowMs - lastByteMs >= kCommandTimeoutMs)
        parse = Parse::Idle;
    for (uint8_t b : bytes) {
        if (silent) {
            parse = Parse::Idle;
            continue;
        }
        lastByteMs = nowMs;
        switch (parse) {
        case Parse::Idle:
            if (b == kStart)
                parse = Parse::Letter;
            break;
        case Parse::Letter:
            if (b == kStart)
                break; // a fresh start: still waiting for the letter
            // Back to Idle before the letter runs, so after an unknown letter the bytes that
            // follow are ignored until the next ':'.
            parse = Parse::Idle;
            if (b == 'w') {
                payload.clear();
                parse = Parse::Payload;
            } else {
                Execute(b, nowMs, out);
            }
            break;
        case Parse::Payload:
            // Payload bytes are taken by count alone. A ':' here is data, not a new start:
            // setpoint 314 is 01 3A, and 3A is the code of ':'.
            payload.push_back(b);
            if (payload.size() == kRecordSize) {
                parse = Parse::Idle;
                Execute('w', nowMs, out);
            }
            break;
        }
    }
    return out;
}

void Board::Execute(uint8_t letter, int64_t nowMs, std::vector<uint8_t>& out) {
    switch (letter) {
    case 'd': {
        const auto bytes = record.Bytes();
        AppendFrame(bytes, out);
        break;
    }
    case 'a': {
        // Brings the model up to date first, so the reading and the relay bit in the reply belong
        // to the same moment.
        MoveReading(nowMs);
        Control(nowMs);
        const int reading = Reading();
        const uint8_t data[3] = {static_cast<uint8_t>(reading >> 8),
                                 static_cast<uint8_t>(reading & 0xFF), StatusByte()};
        AppendFrame(data, out);
        break;
    }
    case 'w':
        Store(StoredRecord::FromBytes(std::span<const uint8_t, 7>(payload.data(), kRecordSize)));
        break;
    case 'o':
        // The user's own order: not held back by the short-cycle time, only by the lockout.
        if (!(latched && relay))
            Switch(nowMs);
        break;
    default:
        break;
    }
}

// Sends the data, the low byte of its sum and the terminator. Reading 511 with the relay off and
// hardware 3 gives 01 FF 30; the sum is 130 hexadecimal, so 30 and ';' follow.
void Board::AppendFrame(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    uint8_t sum = 0;
    for (uint8_t b : data) {
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    if (corruptPending > 0) {
        --corruptPending;
        // The complement differs from the true sum for every value, so the checksum is sure to be
        // wrong.
        sum = static_cast<uint8_t>(~sum);
    }
    out.push_back(sum);
    out.push_back(kTerminator);
}

void Board::Tick(int64_t nowMs) {
    if (parse != Parse::Idle && nowMs - lastByteMs >= kCommandTimeoutMs)
        parse = Parse::Idle;
    MoveReading(nowMs);
    Control(nowMs);
}

// The level closes the share 1 - exp(-dt / tau) of its gap to the target, so many short steps end
// where one long step does. Heating from 511 toward 900 for 30 s covers about 63 % of 389 and
// reads 757.
void Board::MoveReading(int64_t nowMs) {
    if (modelMs && drift != Drift::None && nowMs > *modelMs) {
        double target = ambient;
        if (relay)
            target = drift == Drift::Heat ? kHeatTarget : kCoolTarget;
        const double dt = static_cast<double>(nowMs - *modelMs);
        level += (target - level) * (1.0 - std::exp(-dt / kDriftTauMs));
    }
    // Advances even without drift, so that time before the drift is turned on does not count
    // later. The first call only sets the starting point.
    if (!modelMs || nowMs > *modelMs)
        modelMs = nowMs;
}

void Board::Control(int64_t nowMs) {
    const int r = Reading();
    const int s1 = record.setpoint1;
    const int s2 = record.setpoint2;
    // Both ends belong to the range, and the setpoints may come in either order.
    const bool inRange = r >= std::min(s1, s2) && r <= std::max(s1, s2);
    // Starting from the present state gives the setpoint modes their hysteresis: heating with 455
    // and 511 switches on at 455 or below, off at 511 or above, and changes nothing between.
    bool want = relay;
    switch (static_cast<BoardMode>(record.mode)) {
    case BoardMode::RangeOn:
        want = inRange;
        break;
    case BoardMode::RangeOff:
        want = !inRange;
        break;
    case BoardMode::SetpointHeating:
        if (relay && r >= s2)
            want = false;
        else if (!relay && r <= s1)
            want = true;
        break;
    case BoardMode::SetpointCooling:
        if (relay && r <= s1)
            want = false;
        else if (!relay && r >= s2)
            want = true;
        break;
    default: // Manual and unknown codes: only "o" switches
        return;
    }
    // A broken sensor must not run a heater or cooler.
    if (r <= kWiringFaultMax)
        want = false;
    // Applied last, so it overrides what the mode and the reading ask for.
    if (latched)
        want = true;
    if (want == relay)
        return;
    // Holds back switching in both directions: 50 tenths make 5000 ms. A refused change is not
    // remembered; the next call decides afresh. The first switching has no earlier one to wait
    // for.
    if (!latched && record.shortCycle != kLockout && lastSwitchMs &&
        nowMs - *lastSwitchMs < int64_t{record.shortCycle} * 100)
        return;
    Switch(nowMs);
}

// The latch is set only when the relay goes on under lockout, and storing another short-cycle
// value afterwards does not release it.
void Board::Switch(int64_t nowMs) {
    relay = !relay;
    lastSwitchMs = nowMs;
    if (relay && record.shortCycle == kLockout)
        latched = true;
}

// Moves the level along with the ambient value, so the new reading shows at once instead of being
// drifted to.
void Board::SetReading(int adc) {
    ambient = std::clamp(adc, 0, 0xFFFF);
    level = ambient;
}

void Board::SetHardwareVersion(int minor) {
    hardwareMinor = std::clamp(minor, 0, 15);
}

void Board::SetSilent(bool on) {
    silent = on;
    if (on)
        parse = Parse::Idle;
}

void Board::CorruptNextReplies(int count) {
    corruptPending = std::max(count, 0);
}

// With None the level stays where the drift left it; it does not return to ambient.
void Board::SetDrift(Drift d) {
    drift = d;
}

// Passes over the short-cycle time and the latch. Asking for the present state does nothing, so
// the switching time stays as it was.
void Board::SetRelay(bool on, int64_t nowMs) {
    if (on != relay)
        Switch(nowMs);
}

void Board::Store(const StoredRecord& r) {
    record = r;
    SaveState();
}

int Board::Reading() const {
    return std::clamp(static_cast<int>(std::lround(level)), 0, 0xFFFF);
}

// The version fills the high four bits and the relay the lowest: hardware 3 with the relay on is
// 31 hexadecimal. The clamp to 15 in SetHardwareVersion() keeps the version within its four bits.
uint8_t Board::StatusByte() const {
    return static_cast<uint8_t>(hardwareMinor << 4 | (relay ? 1 : 0));
}

std::string Board::Describe() const {
    // Indexed by the mode code, so the order must follow BoardMode; the drift names below follow
    // Drift in the same way.
    static const char* const modes[] = {"Range (ON)", "Setpoint (Heating)", "Setpoint (Cooling)",
                                        "Manual", "Range (OFF)"};
    static const char* const drifts[] = {"none", "heat", "cool"};
    std::string text = "adc " + Number(Reading());
    if (Reading() <= kWiringFaultMax)
        text += " (wiring fault)";
    text += "; relay ";
    text += relay ? "on" : "off";
    if (latched)
        text += " (locked on)";
    text += "; hw 1." + Number(hardwareMinor);
    text += "; mode " + Number(record.mode) + " " +
            (record.mode < 5 ? modes[record.mode] : "(unknown, acts as Manual)");
    text += "; setpoints " + Number(record.setpoint1) + " " + Number(record.setpoint2);
    text += "; short-cycle ";
    text += record.shortCycle == kLockout ? "lockout" : Number(record.shortCycle);
    text += "; drift ";
    text += drifts[static_cast<int>(drift)];
    text += "; silent ";
    text += silent ? "on" : "off";
    text += "; corrupt " + Number(corruptPending);
    if (!stateError.empty())
        text += "; state file: " + stateError;
    return text;
}

} // namespace sim
