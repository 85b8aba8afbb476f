#pragma once

// The answers a monitor publishes on its result topic, as the tests read them.
#include "broker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <vector>

inline QJsonObject JsonOf(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// What an answer repeats of its command: all but the answer's own fields.
inline QJsonObject AskedPart(QJsonObject result) {
    for (const char* key : {"ok", "message", "sent", "confirmed", "stored"})
        result.remove(QLatin1String(key));
    return result;
}

// The answers on `topic`, in order of arrival.
inline std::vector<QJsonObject> Results(const Subscriber& subscriber, const QString& topic) {
    std::vector<QJsonObject> results;
    for (const ReceivedMessage& message : subscriber.Messages())
        if (message.topic == topic)
            results.push_back(JsonOf(message.payload));
    return results;
}

// The answer to `asked` among the answers from the `from`th on, if it has come.
inline std::optional<QJsonObject> AnswerTo(const Subscriber& subscriber, const QString& topic,
                                           const QJsonObject& asked, size_t from = 0) {
    const std::vector<QJsonObject> results = Results(subscriber, topic);
    for (size_t i = from; i < results.size(); ++i)
        if (AskedPart(results[i]) == asked)
            return results[i];
    return std::nullopt;
}
