#pragma once

// What Home Assistant would show for discovery configs and the last message of each topic: the
// templates rendered by a Jinja2 sandbox (home_assistant_view.py, python3-jinja2).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <utility>

// Each entity's name with "unavailable", "unknown", "invalid: ..." or its state.
inline QJsonObject RunHomeAssistantView(const QJsonObject& request) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(HOME_ASSISTANT_VIEW)});
    if (!python.waitForStarted()) {
        ADD_FAILURE() << "python3 does not start (scripts/bootstrap installs python3-jinja2)";
        return {};
    }
    python.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    python.waitForFinished(30000);
    const QByteArray output = python.readAllStandardOutput();
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(output).object();
}

// `expired`: topics whose last message is older than any expire_after.
inline QJsonObject HomeAssistantView(const QList<std::pair<QString, QByteArray>>& configs,
                                     const QMap<QString, QByteArray>& retained,
                                     const QStringList& expired = {}) {
    QJsonArray entities;
    for (const auto& [topic, payload] : configs) {
        if (payload.isEmpty())
            continue;
        entities.append(QJsonArray{topic.section(QLatin1Char('/'), -4, -4),
                                   QJsonDocument::fromJson(payload).object()});
    }
    QJsonObject messages;
    for (auto it = retained.begin(); it != retained.end(); ++it)
        messages[it.key()] = QString::fromUtf8(it.value());
    return RunHomeAssistantView({{"configs", entities},
                                 {"retained", messages},
                                 {"expired", QJsonArray::fromStringList(expired)}});
}

// Command templates rendered with `value`, as Home Assistant sends them.
inline QStringList RenderCommands(const QList<std::pair<QString, QJsonValue>>& commands) {
    QJsonArray list;
    for (const auto& [commandTemplate, value] : commands)
        list.append(QJsonArray{commandTemplate, value});
    QStringList rendered;
    for (const QJsonValue& text : RunHomeAssistantView({{"commands", list}})["commands"].toArray())
        rendered << text.toString();
    return rendered;
}
