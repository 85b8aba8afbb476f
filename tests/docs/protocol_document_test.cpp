// docs/protocol.md stays true to the codecs: every request kind, request field, watch event
// and frame kind they know is described there, and the version it names is the one in hello.
#include "core/link/record_fields.h"
#include "core/server/board_watch.h"
#include "core/service/board_request.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString Document() {
    QFile file(QStringLiteral(ZAVO_PROTOCOL_DOCUMENT));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A name as the document writes it in code: `name` or "name" (in a JSON example).
bool Names(const QString& document, const QString& name) {
    return document.contains(QLatin1Char('`') + name + QLatin1Char('`')) ||
           document.contains(QLatin1Char('"') + name + QLatin1Char('"'));
}

TEST(ProtocolDocument, NamesEverythingTheCodecsKnow) {
    const QString document = Document();
    ASSERT_FALSE(document.isEmpty()) << ZAVO_PROTOCOL_DOCUMENT;
    const struct {
        const char* what;
        QStringList names;
    } groups[] = {
        {"request kind", RequestKindNames() << QStringLiteral("watch")},
        {"write field", FieldKeys(RecordFields())},
        {"watch event", WatchEventNames()},
        {"frame kind", WatchFrameKindNames()},
    };
    for (const auto& group : groups) {
        ASSERT_FALSE(group.names.isEmpty()) << group.what;
        for (const QString& name : group.names)
            EXPECT_TRUE(Names(document, name)) << group.what << " " << name.toStdString();
    }
    // Each event has an example line of its own, as the stream sends it.
    for (const QString& event : WatchEventNames())
        EXPECT_TRUE(document.contains(QStringLiteral("\"watch\":\"%1\"}").arg(event)))
            << event.toStdString();
}

TEST(ProtocolDocument, TellsTheVersionHelloCarries) {
    const QString document = Document();
    EXPECT_TRUE(
        document.contains(QStringLiteral("Protocol version: **%1**").arg(BoardProtocolVersion)));
    WatchEvent hello;
    const QJsonObject line = QJsonDocument::fromJson(EncodeWatchEvent(hello)).object();
    EXPECT_EQ(line.value(QStringLiteral("protocol")).toInt(), BoardProtocolVersion);
    EXPECT_TRUE(document.contains(QStringLiteral("\"protocol\":%1").arg(BoardProtocolVersion)));
}

} // namespace
