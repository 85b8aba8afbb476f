#pragma once

#include "core/platform/serial_device.h"

#include <QByteArray>
#include <QString>
#include <optional>

// How to reach the broker and under which name the board appears there.
// Temperatures on the broker are always in °C: Home Assistant converts them for its users.
struct MqttOptions {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificates (with tls)
    QString id;     // the topic level of this board: <baseTopic>/<id>/...; [A-Za-z0-9_-] only
    QString username;
    QByteArray password; // read from the password file; never printed
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString baseTopic = QStringLiteral("zavo");
    int qos = 0;
    bool discovery = true;   // false: no discovery configs published, none removed
    bool commands = false;   // commands on the set topic reach the board; refused otherwise
    QString softwareVersion; // this program's version, for the discovery origin
    QString deviceName;      // the device's name in Home Assistant; the id when empty
    // How often a reading is published: the readings' values expire after a few missed.
    int readingIntervalSeconds = 1;
};

// The folder of the stable names of serial devices.
inline const QString SerialByIdFolder = StableLinkFolder();

// The command-line values, as given (empty when not given; the optional ones tell a value
// given empty from one not given).
struct MqttArguments {
    QString url;
    std::optional<QString> id;
    QString username;
    QString passwordFile;
    QString caFile;
    std::optional<QString> discoveryPrefix;
    std::optional<QString> baseTopic;
    std::optional<QString> deviceName;
    QString qos;
    QString portName;                      // the serial port, for the default id
    QString hostName;                      // this machine's name, for the default id
    QString byIdFolder = SerialByIdFolder; // where the port's stable name is looked up
    bool discovery = true;
    bool commands = false;
};

// The options from the command-line values; nullopt with a message in `error` for an unusable
// URL, id, prefix, base topic, device name, QoS, or an unreadable password or CA file. The
// message never contains the password.
std::optional<MqttOptions> MqttOptionsFromArguments(const MqttArguments& arguments, QString* error);
