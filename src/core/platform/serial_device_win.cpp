// The serial device on Windows: ports are COM names, which are also their identity, and the
// system opens a COM port for one holder only.
#include "core/platform/serial_device.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <initializer_list>
#include <utility>
#include <windows.h>

namespace {
const QString DevicePrefix = QStringLiteral("\\\\.\\");

// The name without the device namespace's prefix: COM12 for \\.\COM12.
QString WithoutPrefix(const QString& name) {
    return name.startsWith(DevicePrefix) ? name.mid(DevicePrefix.size()) : name;
}
} // namespace

bool IsPortPath(const QString& name) {
    const QString rest = WithoutPrefix(name);
    return rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('\\'));
}

QString PortDevice(const QString& name) {
    if (IsPortPath(name))
        return QDir::cleanPath(QDir::current().absoluteFilePath(name));
    // COM names are the same in any case.
    return WithoutPrefix(name).toUpper();
}

QString ResolvedPortDevice(const QString& name) {
    return PortDevice(name);
}

bool PortDeviceExists(const QString& name) {
    const QString device = PortDevice(name);
    if (IsPortPath(name))
        return QFileInfo::exists(device);
    wchar_t target[MAX_PATH];
    return ::QueryDosDeviceW(reinterpret_cast<const wchar_t*>(device.utf16()), target, MAX_PATH) !=
           0;
}

bool PortAccessDenied(const QString&) {
    // Windows refuses a COM port that another program holds as access denied: it is in use.
    return false;
}

QString StableLinkFolder() {
    return {};
}

QString StableLinkName(const QString&, const QString&) {
    return {};
}

SerialDevice IdentifyOpenDevice(const QString& path, qintptr) {
    SerialDevice device;
    device.path = path;
    device.stableName = path;
    return device;
}

bool DeviceLock::Take(const QString&) {
    return true;
}

void DeviceLock::Release() {
    fd = -1;
}

bool LowerModemLines(QSerialPort& port, QString* reason) {
    const HANDLE handle = reinterpret_cast<HANDLE>(port.handle());
    for (auto [lower, function] : {std::pair{&QSerialPort::setDataTerminalReady, DWORD(CLRDTR)},
                                   std::pair{&QSerialPort::setRequestToSend, DWORD(CLRRTS)}}) {
        if ((port.*lower)(false) || port.error() == QSerialPort::UnsupportedOperationError) {
            port.clearError();
            continue;
        }
        // Qt reports a driver's refusal as an unknown error: ask the driver itself, and take
        // only its own "not supported" for a device without the line.
        const QString said = port.errorString();
        port.clearError();
        if (::EscapeCommFunction(handle, function))
            continue;
        const DWORD why = ::GetLastError();
        if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION)
            continue;
        *reason = said;
        return false;
    }
    return true;
}
