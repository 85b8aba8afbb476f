#pragma once

// The simulated relay board: the firmware as the tool sees it over the wire. Written from
// the board's side only, so that it shares no framing code with the tool it talks to.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Short-cycle value that means "lockout set, no time".
inline constexpr uint16_t kLockout = 0xFFFF;

// Mode codes as the board stores them.
enum class BoardMode : uint8_t {
    RangeOn = 0,
    SetpointHeating = 1,
    SetpointCooling = 2,
    Manual = 3,
    RangeOff = 4,
};

// Which way the reading moves while the relay is on (off: back toward the ambient reading).
enum class Drift { None, Heat, Cool };

// The settings the board keeps in its non-volatile memory; 7 bytes on the wire.
struct StoredRecord {
    uint16_t setpoint1 = 455; // ADC value
    uint16_t setpoint2 = 511; // ADC value
    uint16_t shortCycle = 50; // tenths of a second, or kLockout
    uint8_t mode = 0;         // BoardMode code; other values act as Manual

    // The record's 7 bytes, 16-bit fields high byte first.
    std::array<uint8_t, 7> Bytes() const;
    // The record read from its 7 bytes.
    static StoredRecord FromBytes(std::span<const uint8_t, 7> bytes);

    bool operator==(const StoredRecord&) const = default;
};

class Board {
public:
    // Reading the model starts from: ADC 511, about 25 °C.
    static constexpr int kDefaultReading = 511;
    // A command whose next byte does not come within this time is dropped.
    static constexpr int64_t kCommandTimeoutMs = 1000;
    // Time constant and end points of the drift model, in ADC values.
    static constexpr double kDriftTauMs = 30000.0;
    static constexpr int kHeatTarget = 900;
    static constexpr int kCoolTarget = 150;

    Board() = default;

    // Keeps the stored record in `path` (hexadecimal bytes on one line) from now on: loads it
    // when the file exists. Returns false with a reason, and keeps the defaults without a file,
    // when the file exists but cannot be read or holds no record.
    bool UseStateFile(const std::string& path, std::string* error = nullptr);

    // Takes bytes received at `nowMs` (steady clock) and returns the bytes to send back,
    // empty when there is nothing to answer.
    std::vector<uint8_t> Receive(std::span<const uint8_t> bytes, int64_t nowMs);
    // Lets time pass: moves the reading, runs the control logic, drops a stale command.
    void Tick(int64_t nowMs);

    // A fixed reading (0 to 4 is a wiring fault); also the ambient the drift returns to.
    void SetReading(int adc);
    // Hardware version minor number (0 to 15) reported in the status byte.
    void SetHardwareVersion(int minor);
    // A silent board neither answers nor acts on anything it receives.
    void SetSilent(bool silent);
    // The next `count` replies carry a wrong checksum.
    void CorruptNextReplies(int count);
    void SetDrift(Drift drift);
    // Sets the relay by hand, as a switching at `nowMs`; the control logic may undo it.
    void SetRelay(bool on, int64_t nowMs);
    // Replaces the stored record as a "w" command would (and saves it to the state file).
    void Store(const StoredRecord& record);

    int Reading() const;
    bool RelayOn() const { return relay; }
    bool LockedOn() const { return latched; }
    int HardwareVersion() const { return hardwareMinor; }
    bool Silent() const { return silent; }
    int CorruptPending() const { return corruptPending; }
    Drift CurrentDrift() const { return drift; }
    const StoredRecord& Record() const { return record; }
    uint8_t StatusByte() const;
    // Why the last save of the state file failed; empty when it worked.
    const std::string& StateFileError() const { return stateError; }
    // One line describing the state, for the simulator's "status" command.
    std::string Describe() const;

private:
    enum class Parse { Idle, Letter, Payload };

    void Execute(uint8_t letter, int64_t nowMs, std::vector<uint8_t>& out);
    void AppendFrame(std::span<const uint8_t> data, std::vector<uint8_t>& out);
    void MoveReading(int64_t nowMs);
    void Control(int64_t nowMs);
    void Switch(int64_t nowMs);
    void SaveState();

    StoredRecord record;
    std::string statePath;
    std::string stateError;

    Parse parse = Parse::Idle;
    std::vector<uint8_t> payload;
    int64_t lastByteMs = 0;

    double level = kDefaultReading;
    int ambient = kDefaultReading;
    std::optional<int64_t> modelMs;
    Drift drift = Drift::None;

    bool relay = false;
    bool latched = false;
    std::optional<int64_t> lastSwitchMs;

    int hardwareMinor = 3;
    bool silent = false;
    int corruptPending = 0;
};

} // namespace sim
