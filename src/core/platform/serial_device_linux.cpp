// What Linux adds to the serial device: the by-id links and the pseudo-terminals' numbers.
#include "core/platform/serial_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
bool IsPseudoTerminal(dev_t number) {
    // The slave side of the Unix 98 pseudo-terminals.
    return major(number) >= 136 && major(number) <= 143;
}
} // namespace

QString StableLinkFolder() {
    return QStringLiteral("/dev/serial/by-id");
}

SerialDevice IdentifyOpenDevice(const QString& path, qintptr handle) {
    SerialDevice device;
    struct stat st {};
    if (::fstat(int(handle), &st) != 0)
        return device;
    device.path = path;
    device.number = quint64(st.st_rdev);
    device.stableName = StableLinkName(path);
    if (IsPseudoTerminal(st.st_rdev))
        device.madeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return device;
}
