#pragma once

// zavo-cli monitor --mqtt against faults: the simulated board on a pseudo-terminal, a broker of
// the test's own with TLS (a CA made here) and a password, and the monitor as a process.
#include "broker.h"
#include "cli_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class MonitorFaultTest : public CliBoardTest {
protected:
    static constexpr const char* User = "zavo";
    static constexpr const char* Password = "right horse";

    void SetUp() override {
        CliBoardTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // scripts/soak runs with the real back-off.
        bool given = false;
        const int soakBackoff = qEnvironmentVariableIntValue("ZAVO_SOAK_BACKOFF_MS", &given);
        if (given && soakBackoff > 0)
            firstBackoffMs = soakBackoff;
        qputenv("ZAVO_TEST_BACKOFF_MS", QByteArray::number(firstBackoffMs));
        QString error;
        ASSERT_TRUE(MakeCertificates(files.path(), &error)) << error.toStdString();
        ASSERT_TRUE(MakePasswordFile(Path("passwords"), User, Password, &error))
            << error.toStdString();
        WriteFile("right", QByteArray(Password) + "\n");
        broker = std::make_unique<Broker>(
            files.path(),
            Broker::Settings{Path("passwords"), Path("server.crt"), Path("server.key")});
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    }

    void TearDown() override {
        broker.reset();
        qunsetenv("ZAVO_TEST_BACKOFF_MS");
        qunsetenv("ZAVO_TEST_HOSTS");
        CliBoardTest::TearDown();
    }

    // monitor --format jsonl over TLS with the user and password, on the fixture's board.
    // `port` is the fixture's link when empty.
    QStringList MonitorArguments(const QStringList& more = {}, const QString& url = {},
                                 const QString& port = {}) const {
        return QStringList{"monitor",
                           "--format",
                           "jsonl",
                           "--port",
                           port.isEmpty() ? link : port,
                           "--mqtt",
                           url.isEmpty() ? broker->Url() : url,
                           "--ca-file",
                           Path("ca.crt"),
                           "--username",
                           User,
                           "--password-file",
                           Path("right")} +
               more;
    }

    // A subscriber to everything on the broker's plain port, made after the broker's last start.
    std::unique_ptr<Subscriber> Listen() const {
        auto subscriber = std::make_unique<Subscriber>();
        EXPECT_TRUE(subscriber->Connect(broker->PlainPort(), User, Password));
        return subscriber;
    }

    // Waits until the broker holds a state of the board with `adc` and "online" for `id`.
    bool BrokerShows(const QString& id, int adc, int timeoutMs) const {
        const auto subscriber = Listen();
        return QTest::qWaitFor(
            [&] {
                const auto state = subscriber->Last("zavo/" + id + "/state");
                const auto online = subscriber->Last("zavo/" + id + "/board");
                return state && online && online->payload == "online" &&
                       QJsonDocument::fromJson(state->payload).object()["adc"].toInt() == adc;
            },
            timeoutMs);
    }

    QString Path(const QString& name) const { return files.path() + QLatin1Char('/') + name; }

    void WriteFile(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // The first back-off step the monitors use here; the longest is 60 times it.
    int firstBackoffMs = 250;
    int LongestBackoffMs() const { return firstBackoffMs * 60; }

    QTemporaryDir files;
    std::unique_ptr<Broker> broker;
};

// How often `text` occurs in `bytes`.
inline int Occurrences(const QByteArray& bytes, const QByteArray& text) {
    return int(bytes.count(text));
}
