#pragma once

#include "mqtt/mqtt_options.h"

#include <QString>

// The topics of one board: <baseTopic>/<id>/<leaf>.
QString BoardTopic(const MqttOptions& options, const QString& leaf);
// One JSON object per reading, retained.
QString StateTopic(const MqttOptions& options);
// The bridge's own availability: "online" while connected, "offline" (also the last will).
QString AvailabilityTopic(const MqttOptions& options);
// The board's availability: "online" only while the link is ok.
QString BoardAvailabilityTopic(const MqttOptions& options);
QString SetTopic(const MqttOptions& options);
QString ResultTopic(const MqttOptions& options);
// Where Home Assistant announces itself ("online" when it starts): <discoveryPrefix>/status.
QString HomeAssistantStatusTopic(const MqttOptions& options);

// The discovery node of the board, unique per base topic and id: the base topic with every
// character but a letter or digit written as '_' and its code in hexadecimal (so it holds no
// '-'), then '-' and the id ("zavo" and "shed-2" give "zavo-shed-2"; "home/zavo" gives
// "home_2Fzavo-shed-2").
QString DiscoveryNode(const MqttOptions& options);

// The port's name that stays the same across re-plugging and spellings: the name of its link
// in `byIdFolder` when there is one, else the resolved device path ("ttyUSB0" is /dev/ttyUSB0).
QString StablePortName(const QString& portName, const QString& byIdFolder = SerialByIdFolder);
// A port name as a topic level: "/dev/" dropped, every character other than a letter, a digit,
// '_' or '-' replaced by '_' ("/dev/pts/3" gives "pts_3"); "zavo" when nothing is left.
QString TopicSafeId(const QString& portName);
// The default id of a board: the host name (up to its first dot) and the port's stable name,
// joined by '-' ("greenhouse-pi" and /dev/ttyUSB0 with no link give "greenhouse-pi-ttyUSB0"),
// with the characters of TopicSafeId; the port's part alone when the host has no name.
QString DefaultId(const QString& hostName, const QString& portName,
                  const QString& byIdFolder = SerialByIdFolder);
// The reason a given id cannot be used, or an empty text when it can.
QString CheckTopicId(const QString& id);
