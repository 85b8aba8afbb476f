#pragma once

// What went over the wire, by the clock: which commands the board saw, and when the tool
// wrote each byte.

#include "platform/com_port.h"
#include "sim/sim_host.h"

#include <QSerialPort>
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

// The moments the serial component reported bytes handed to the device, and how many each
// time. Taken on the tool's side, so the board's wake-up delays do not blur the pauses. The
// report of a write may come as late as the next write (or the next pass of the event loop),
// never before the write itself, so the gaps between reports are gaps between writes.
class WriteClock {
public:
    explicit WriteClock(ComPort* comm) {
        QSerialPort* port = comm->findChild<QSerialPort*>();
        EXPECT_NE(port, nullptr);
        if (port)
            connection = QObject::connect(port, &QSerialPort::bytesWritten, [this](qint64 n) {
                writes.push_back({std::chrono::steady_clock::now(), n});
            });
    }
    ~WriteClock() { QObject::disconnect(connection); }
    WriteClock(const WriteClock&) = delete;
    WriteClock& operator=(const WriteClock&) = delete;

    size_t Count() const { return writes.size(); }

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
