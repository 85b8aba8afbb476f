#pragma once

// The operating system's side of a serial port: what a port name stands for, what the device
// is across re-plugging, holding it alone, and the modem lines of a device that has none.

#include <QString>
#include <QtGlobal>

class QSerialPort;

// The most a port holds of what it has received and not yet read, and so the most one read
// returns. At 9600 baud that is seconds of bytes; a device that sends faster than anyone reads
// (a pseudo-terminal pushing megabytes) waits in the system's buffer, not in ours.
inline constexpr qint64 SerialReadBufferBytes = 4096;

// A port name is a file path (a link to a device, a pseudo-terminal) rather than a name the
// system gives its ports (ttyUSB0, COM3, \\.\COM12).
bool IsPortPath(const QString& name);
// The device a port name stands for, links not followed: a system name's device file
// (/dev/ttyUSB0) or a path as given, made absolute; on Windows the COM name (COM12 for
// \\.\COM12).
QString PortDevice(const QString& name);
// PortDevice with every link followed; PortDevice itself while nothing is there.
QString ResolvedPortDevice(const QString& name);
// The device a port name stands for is there now (a pulled adapter takes it away).
bool PortDeviceExists(const QString& name);
// The user may not open the port's device, as told apart from another program holding it.
bool PortAccessDenied(const QString& name);

// Where the system keeps links named after each device, which stay the same across
// re-plugging (/dev/serial/by-id); empty where there is no such folder.
QString StableLinkFolder();
// The name of the link in `folder` that leads to `device`; empty when none does.
QString StableLinkName(const QString& device, const QString& folder = StableLinkFolder());

// What an open port leads to, to tell whether a name that came back after a loss leads to the
// same device.
struct SerialDevice {
    QString path;       // the device, every link followed
    quint64 number = 0; // its device number; 0 where the system has none
    // A name that stays with the device across re-plugging: its by-id link, the COM name;
    // empty when it has none.
    QString stableName;
    // A device made anew each time (a pseudo-terminal's node, a loopback line): when it was
    // made, so that a number or name used again by another is another device.
    qint64 madeNs = 0;
};
// The device the port opened at `path` is; `handle` is the port's own (QSerialPort::handle).
SerialDevice IdentifyOpenDevice(const QString& path, qintptr handle);

// Holds a device alone while it is open here, against every other name of it, in this process
// or another. On Windows the system opens a COM port for one holder only, so there is nothing
// to take.
class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock() { Release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the device at `path`. False only when another holds it; a device that cannot be
    // opened or takes no lock is left to the port's own open and guards.
    bool Take(const QString& path);
    void Release();

private:
    int fd = -1;
};

// Drops DTR and RTS on the open port. True when both are down or the device has no modem lines
// (a pseudo-terminal, an emulator, some drivers refuse them, which is harmless); false with the
// port's reason for any other refusal.
bool LowerModemLines(QSerialPort& port, QString* reason);
