// Command-line values into bridge options: URL forms, ids, prefix, QoS, password and CA files.
#include "mqtt/mqtt_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

MqttArguments Url(const QString& url) {
    MqttArguments arguments;
    arguments.url = url;
    arguments.portName = QStringLiteral("/dev/ttyUSB0");
    return arguments;
}

TEST(MqttOptions, AcceptedForms) {
    struct Row {
        const char* name;
        MqttArguments arguments;
        QString host;
        int port;
        bool tls;
        QString id;
    };
    MqttArguments withId = Url("mqtt://broker.lan");
    withId.id = QStringLiteral("Greenhouse_2-north");
    MqttArguments pts = Url("mqtt://10.0.0.2:1884/");
    pts.portName = QStringLiteral("/dev/pts/3");
    MqttArguments byId = Url("MQTTS://[::1]:8884");
    byId.portName = QStringLiteral("/dev/serial/by-id/usb-Adapter_12:34.5-if00");
    byId.byIdFolder = QStringLiteral("/dev/serial/by-id");
    MqttArguments com = Url("mqtt://h");
    com.portName = QStringLiteral("COM3");
    const Row rows[] = {
        {"plain default port", Url("mqtt://broker.lan"), "broker.lan", 1883, false, "ttyUSB0"},
        {"tls default port", Url("mqtts://broker.lan"), "broker.lan", 8883, true, "ttyUSB0"},
        {"given port, slash, pts", pts, "10.0.0.2", 1884, false, "pts_3"},
        {"ipv6, upper-case scheme, by-id", byId, "::1", 8884, true, "usb-Adapter_12_34_5-if00"},
        {"windows port name", com, "h", 1883, false, "COM3"},
        {"given id kept as given", withId, "broker.lan", 1883, false, "Greenhouse_2-north"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const auto options = MqttOptionsFromArguments(row.arguments, &error);
        ASSERT_TRUE(options) << error.toStdString();
        EXPECT_EQ(options->host, row.host);
        EXPECT_EQ(options->port, row.port);
        EXPECT_EQ(options->tls, row.tls);
        EXPECT_EQ(options->id, row.id);
        EXPECT_EQ(options->discoveryPrefix, QStringLiteral("homeassistant"));
        EXPECT_EQ(options->baseTopic, QStringLiteral("zavo"));
        EXPECT_EQ(options->qos, 0);
        EXPECT_TRUE(options->discovery);
        EXPECT_FALSE(options->commands);
    }

    MqttArguments chosen = Url("mqtt://broker.lan");
    chosen.discoveryPrefix = QStringLiteral("ha/discovery");
    chosen.baseTopic = QStringLiteral("site 1/boards");
    chosen.discovery = false;
    chosen.commands = true;
    QString error;
    const auto options = MqttOptionsFromArguments(chosen, &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->discoveryPrefix, QStringLiteral("ha/discovery"));
    EXPECT_EQ(options->baseTopic, QStringLiteral("site 1/boards"));
    EXPECT_FALSE(options->discovery);
    EXPECT_TRUE(options->commands);
}

constexpr const char* IdRule = "--id takes letters A to Z and a to z, digits, '_' and '-' only";

TEST(MqttOptions, RefusedValuesSayWhy) {
    struct Row {
        const char* name;
        MqttArguments arguments;
        const char* message;
    };
    auto with = [](void (*change)(MqttArguments&)) {
        MqttArguments arguments = Url("mqtt://broker.lan");
        change(arguments);
        return arguments;
    };
    const Row rows[] = {
        {"no URL", Url(""), "needs a broker URL"},
        {"other scheme", Url("http://broker.lan"), "is not a broker URL"},
        {"no host", Url("mqtt://:1883"), "is not a broker URL"},
        {"a path", Url("mqtt://broker.lan/topic"), "is not a broker URL"},
        {"a query", Url("mqtt://broker.lan?x=1"), "is not a broker URL"},
        {"bad port", Url("mqtt://broker.lan:99999"), "not a broker URL"},
        {"user in URL", Url("mqtt://me:secret@broker.lan"), "must not contain a user or password"},
        // Two ids never meet after cleaning: kitchen.1 and kitchen_1 would.
        {"dot in id", with([](MqttArguments& a) { a.id = "kitchen.1"; }), IdRule},
        {"space in id", with([](MqttArguments& a) { a.id = "Greenhouse 2"; }), IdRule},
        {"plus in id", with([](MqttArguments& a) { a.id = "a+b"; }), IdRule},
        {"hash in id", with([](MqttArguments& a) { a.id = "a#"; }), IdRule},
        {"slash in id", with([](MqttArguments& a) { a.id = "site/1"; }), IdRule},
        {"newline in id", with([](MqttArguments& a) { a.id = "a\nb"; }), IdRule},
        {"nul in id", with([](MqttArguments& a) { a.id = QString(QChar(0)) + "x"; }), IdRule},
        {"letter outside A to Z", with([](MqttArguments& a) { a.id = QStringLiteral("küche"); }),
         IdRule},
        {"empty id", with([](MqttArguments& a) { a.id = ""; }), "--id must not be empty"},
        {"prefix wildcard", with([](MqttArguments& a) { a.discoveryPrefix = "ha/#"; }),
         "--discovery-prefix must not contain"},
        {"prefix empty level", with([](MqttArguments& a) { a.discoveryPrefix = "ha/"; }),
         "--discovery-prefix must not have an empty topic level"},
        {"empty prefix", with([](MqttArguments& a) { a.discoveryPrefix = ""; }),
         "--discovery-prefix must not be empty"},
        {"empty base topic", with([](MqttArguments& a) { a.baseTopic = ""; }),
         "--base-topic must not be empty"},
        {"base topic wildcard", with([](MqttArguments& a) { a.baseTopic = "site/+"; }),
         "--base-topic must not contain '+', '#'"},
        {"base topic control character", with([](MqttArguments& a) { a.baseTopic = "a\tb"; }),
         "--base-topic must not contain '+', '#' or control characters"},
        {"base topic empty level", with([](MqttArguments& a) { a.baseTopic = "site//zavo"; }),
         "--base-topic must not have an empty topic level"},
        {"qos 2", with([](MqttArguments& a) { a.qos = "2"; }), "--qos takes 0 or 1"},
        {"qos text", with([](MqttArguments& a) { a.qos = "one"; }), "--qos takes 0 or 1"},
        {"password without user", with([](MqttArguments& a) { a.passwordFile = "/etc/hostname"; }),
         "needs --username"},
        {"missing password file", with([](MqttArguments& a) {
             a.username = "u";
             a.passwordFile = "/nonexistent/zavo-password";
         }),
         "cannot read the password file /nonexistent/zavo-password"},
        {"CA file without TLS", with([](MqttArguments& a) { a.caFile = "/etc/hostname"; }),
         "--ca-file needs an mqtts:// URL"},
        {"missing CA file", with([](MqttArguments& a) {
             a.url = "mqtts://broker.lan";
             a.caFile = "/nonexistent/ca.crt";
         }),
         "cannot read the CA file /nonexistent/ca.crt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(MqttOptionsFromArguments(row.arguments, &error));
        EXPECT_TRUE(error.contains(QLatin1String(row.message))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("secret"))) << error.toStdString();
    }
}

TEST(MqttOptions, PasswordIsTheFileFirstLineAndNeverInAMessage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("password");
    auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    MqttArguments arguments = Url("mqtt://broker.lan");
    arguments.username = QStringLiteral("zavo");
    arguments.passwordFile = path;

    write("s3cret pass\r\nsecond line\n");
    QString error;
    auto options = MqttOptionsFromArguments(arguments, &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->username, QStringLiteral("zavo"));
    EXPECT_EQ(options->password, QByteArray("s3cret pass"));

    write("\n");
    EXPECT_FALSE(MqttOptionsFromArguments(arguments, &error));
    EXPECT_TRUE(error.contains("holds no password")) << error.toStdString();

    // A file the user cannot read (root reads everything, so only check as another user).
    write("s3cret pass\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    if (!QFile(path).open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(MqttOptionsFromArguments(arguments, &error));
        EXPECT_TRUE(error.contains("cannot read the password file")) << error.toStdString();
    }

    // Whatever else is wrong, the password is not repeated.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    arguments.qos = QStringLiteral("3");
    EXPECT_FALSE(MqttOptionsFromArguments(arguments, &error));
    EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
}

TEST(MqttOptions, DefaultIdIsTheHostAndThePort) {
    struct Row {
        const char* host;
        const char* port;
        const char* id;
    };
    const Row rows[] = {
        {"greenhouse-pi", "/dev/ttyUSB0", "greenhouse-pi-ttyUSB0"},
        {"greenhouse-pi.lan", "ttyUSB0", "greenhouse-pi-ttyUSB0"},
        {"Shed #2", "/dev/serial/by-id/usb-A:1", "Shed__2-usb-A_1"},
        {"", "/dev/ttyACM0", "ttyACM0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DefaultId(row.host, row.port), row.id) << row.host << " " << row.port;
        MqttArguments arguments = Url("mqtt://broker.lan");
        arguments.hostName = row.host;
        arguments.portName = row.port;
        QString error;
        const auto options = MqttOptionsFromArguments(arguments, &error);
        ASSERT_TRUE(options) << error.toStdString();
        EXPECT_EQ(options->id, row.id);
    }
}

// A folder of links stands in for /dev/serial/by-id: the device's path, its link and the same
// adapter re-plugged under another kernel name give one id.
TEST(MqttOptions, DefaultIdKeepsToTheDeviceAcrossNamesAndReplugging) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dev = dir.filePath("dev");
    const QString byId = dir.filePath("by-id");
    ASSERT_TRUE(QDir().mkpath(dev) && QDir().mkpath(byId));
    const auto plug = [&](const QString& kernelName) {
        QFile device(dev + "/" + kernelName);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        QFile::remove(byId + "/usb-FTDI_FT232R_A50285BI-if00-port0");
        ASSERT_TRUE(
            QFile::link("../dev/" + kernelName, byId + "/usb-FTDI_FT232R_A50285BI-if00-port0"));
    };
    const QString expected = "greenhouse-pi-usb-FTDI_FT232R_A50285BI-if00-port0";
    plug("ttyUSB0");
    EXPECT_EQ(DefaultId("greenhouse-pi", dev + "/ttyUSB0", byId), expected);
    EXPECT_EQ(DefaultId("greenhouse-pi", dev + "/./ttyUSB0", byId), expected);
    EXPECT_EQ(DefaultId("greenhouse-pi", byId + "/usb-FTDI_FT232R_A50285BI-if00-port0", byId),
              expected);
    QFile::remove(dev + "/ttyUSB0");
    plug("ttyUSB1");
    EXPECT_EQ(DefaultId("greenhouse-pi", dev + "/ttyUSB1", byId), expected);
    // Another device, with no link, keeps its own resolved path.
    QFile other(dev + "/ttyACM0");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    EXPECT_EQ(DefaultId("greenhouse-pi", dev + "/ttyACM0", byId),
              "greenhouse-pi-" + TopicSafeId(QFileInfo(dev + "/ttyACM0").canonicalFilePath()));
    // Through the options too.
    MqttArguments arguments = Url("mqtt://broker.lan");
    arguments.hostName = "greenhouse-pi";
    arguments.portName = dev + "/ttyUSB1";
    arguments.byIdFolder = byId;
    EXPECT_EQ(MqttOptionsFromArguments(arguments, nullptr)->id, expected);
}

} // namespace
