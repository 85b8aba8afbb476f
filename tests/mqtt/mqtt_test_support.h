#pragma once

#include "broker.h"
#include "core/link/reading.h"
#include "core/thermistor/thermistor_unit.h"
#include "mqtt/mqtt_bridge.h"
#include "mqtt_results.h"
#include "temp_program_folder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A reading as the board gives it: `adc`, the relay and hardware 1.`minor` in the status byte,
// and a record (setpoints 400 and 600, 5 s short cycle, heating).
inline Reading BoardReading(int adc, bool relay = true, int minor = 3,
                            LinkCondition link = LinkCondition::Ok, const QDateTime& time = {}) {
    Reading reading;
    reading.time = time.isValid()
                       ? time
                       : QDateTime(QDate(2026, 12, 16), QTime(6, 30, 0), Qt::OffsetFromUTC, 3600);
    reading.port = QStringLiteral("/dev/ttyUSB0");
    reading.link = link;
    if (link == LinkCondition::Ok || link == LinkCondition::Wiring)
        reading.status = StatusReply{uint16_t(adc), uint8_t((minor << 4) | (relay ? 1 : 0))};
    reading.record = ParameterRecord{400, 600, 50, 1};
    return reading;
}

// A broker in a temporary folder, a model with the default thermistor table, and options for it.
class MqttTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(model.LoadThermistorTable(
            QFile::encodeName(folder.File("thermistor.txt")).toStdString()));
    }

    // Starts `broker` (the plain one unless set) and fails the test when it cannot.
    void StartBroker(const Broker::Settings& settings = {}) {
        broker = std::make_unique<Broker>(files.path(), settings);
        QString error;
        ASSERT_TRUE(broker->Start(&error)) << error.toStdString();
    }

    MqttOptions OptionsFor(const QString& id = QStringLiteral("greenhouse-1")) const {
        MqttOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = broker->Port();
        options.id = id;
        return options;
    }

    QString Path(const QString& name) const { return files.path() + QLatin1Char('/') + name; }

    TempProgramFolder folder;
    ThermistorModel model;
    QTemporaryDir files;
    std::unique_ptr<Broker> broker;
};
