#pragma once

#include "mqtt/mqtt_options.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

struct Reading;
class ThermistorModel;

// What the bridge publishes, as pure functions of the options and a reading: no network.

inline const QByteArray OnlinePayload = QByteArrayLiteral("online");
inline const QByteArray OfflinePayload = QByteArrayLiteral("offline");

// The state payload of a reading: its JSON fields in °C as `model` converts them and
// "last_seen", the time the board last answered (null when it has not), compact. `*lastSeen`
// holds that time from the readings before (none given: null) and moves to this reading's when
// the board answered it.
QByteArray StatePayload(const ThermistorModel& model, const Reading& reading,
                        QJsonValue* lastSeen = nullptr);
// True when the board answered this reading with a good frame, a wiring fault included (it
// still reports its relay and takes writes): its entities are available.
bool BoardOnline(const Reading& reading);
// How long Home Assistant keeps a reading's values without a newer one: a few readings missed.
int ExpireAfterSeconds(const MqttOptions& options);
// The answer published when commands are off: nothing reached the board.
QByteArray CommandsOffResult();

// Topic and payload of each Home Assistant discovery config, `hardware` the board's version
// ("1.3", empty while unknown). Every entity exists whether commands are on or not, so its id
// never changes; with commands off they are refused with a message on the result topic.
QList<std::pair<QString, QByteArray>> DiscoveryConfigs(const MqttOptions& options,
                                                       const QString& hardware);
// The discovery topics that earlier versions of this program published for the same id (its
// node then was the id alone), for --mqtt-forget to empty.
QStringList RetiredDiscoveryTopics(const MqttOptions& options);
