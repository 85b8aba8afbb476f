#pragma once

// What went over the wire, by the clock: which commands the board saw, and when the tool
// wrote each byte.

#include "core/link/board_session.h"
#include "sim/sim_host.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

using std::chrono::milliseconds;

// Arrival times at the board of every command with this letter (the byte after a ':').
inline std::vector<std::chrono::steady_clock::time_point>
CommandTimes(const std::vector<sim::ReceivedByte>& log, char letter) {
    std::vector<std::chrono::steady_clock::time_point> times;
    for (size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].byte == ':' && log[i + 1].byte == uint8_t(letter))
            times.push_back(log[i].at);
    return times;
}

inline long long Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
}

// The moments the session handed each write to the port, and how many bytes each was. Taken
// on the tool's side, so the board's wake-up delays do not blur the pauses; and taken when the
// write returns, not when the port later reports it, which a busy event loop may delay.
class WriteClock {
public:
    explicit WriteClock(BoardSession* session) {
        connection =
            QObject::connect(session, &BoardSession::BytesSent, [this](const QByteArray& b) {
                writes.push_back({std::chrono::steady_clock::now(), b.size()});
            });
    }
    ~WriteClock() { QObject::disconnect(connection); }
    WriteClock(const WriteClock&) = delete;
    WriteClock& operator=(const WriteClock&) = delete;

    size_t Count() const { return writes.size(); }
    // The time between write i and the one before it.
    std::chrono::steady_clock::duration Gap(size_t i) const {
        return writes.at(i).at - writes.at(i - 1).at;
    }

    // Every write carried one byte and came at least 20 ms after the one before.
    void ExpectPaced() const {
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].bytes, 1) << "write " << i;
            if (i == 0)
                continue;
            EXPECT_GE(writes[i].at - writes[i - 1].at, milliseconds(20))
                << "write " << i << " came " << Ms(writes[i].at - writes[i - 1].at)
                << " ms after the one before";
        }
    }

private:
    struct Write {
        std::chrono::steady_clock::time_point at;
        qint64 bytes;
    };
    std::vector<Write> writes;
    QMetaObject::Connection connection;
};
