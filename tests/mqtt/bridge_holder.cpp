// Holds one bridge connection until killed: `bridge_holder PORT ID`. Prints "connected" once
// the broker has accepted it and the first reading is out.
#include "core/link/reading.h"
#include "core/thermistor/thermistor_unit.h"
#include "mqtt/mqtt_bridge.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    MqttOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = QString::fromLocal8Bit(argv[1]).toInt();
    options.id = QString::fromLocal8Bit(argv[2]);
    const ThermistorModel noTable; // its reading is a wiring fault: nothing to convert
    MqttBridge bridge(options, noTable);
    Reading reading;
    reading.link = LinkCondition::Ok;
    reading.status = StatusReply{0, 0x31};
    bridge.PublishReading(reading);
    QObject::connect(&bridge, &MqttBridge::Connected, [] {
        std::fputs("connected\n", stdout);
        std::fflush(stdout);
    });
    QString error;
    if (!bridge.Start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
