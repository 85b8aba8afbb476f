#pragma once

#include "core/link/protocol.h"
#include "core/link/reading.h"
#include "core/link/readings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class Board;
class ThermistorModel;

// What a display shows of a board, computed once from its readings and records: the temperature
// caption and unit, the setpoint texts, the mode caption, the relay, the hardware version, the
// link state and the last update. The window's labels, its log, the monitor's output and log and
// the MQTT state all take it from here. A display with an editor tells it what the editor's
// boxes show (a record read back may leave an edit standing). Values are converted by the
// owner's thermistor model, which must outlive the view.
class BoardView : public QObject {
    Q_OBJECT
public:
    explicit BoardView(const ThermistorModel& model, QObject* parent = nullptr);

    // Follows the board from now on. Attach before the display's own handlers, so that they
    // find the view up to date.
    void Attach(Board* board);

    // The temperature label: "N/A" before any reading and while the port is away, "Timeout",
    // "Wiring Error", the one-decimal temperature with "°C" or "°F", or empty after a unit
    // switch of a text that is no temperature.
    QString TemperatureText() const { return temperature; }
    // The relay as shown; nullopt while the port is away (no current reading).
    std::optional<bool> RelayOn() const { return relay; }
    // "Hardware Version: v1.N", or "Hardware Version: (none detected)".
    QString HardwareText() const;
    std::optional<int> HardwareMinor() const { return hardwareMinor; }
    // The mode box's captions (Range (OFF) lengthened on hardware 1.1 and 1.2), the item shown
    // and its caption.
    QStringList ModeCaptions() const { return captions; }
    int ModeItem() const { return modeItem; }
    QString ModeCaption() const;
    // The setpoint texts shown (1 or 2): "-" before any record, as the boxes show them.
    QString SetpointText(int box) const;
    // When the last status reply came; invalid before the first.
    QDateTime LastUpdate() const { return lastUpdate; }
    // The link as the last event left it, with the status reply it came from (none after a
    // timeout, a checksum error, a loss) and the last record read.
    LinkCondition Link() const { return link; }
    std::optional<StatusReply> Status() const { return status; }
    std::optional<ParameterRecord> Record() const { return record; }
    // The reading as clients report it, stamped now, on `port`.
    Reading Current(const QString& port) const;
    // A status reply older than `ms` is no current reading: the link says no-reading.
    void ForgetStatusOlderThan(qint64 ms);

    bool Fahrenheit() const { return fahrenheit; }
    // The unit of the readings and records shown from now on.
    void SetFahrenheit(bool on) { fahrenheit = on; }
    // The unit switch of the temperature text as it stands: checked against the range of the
    // unit being left, a text that is no temperature becomes empty until the next reading.
    // Setpoint texts are the editor's to convert.
    void ConvertTemperatureText(bool toFahrenheit);

    // What the display's own controls show now: its setpoint boxes (1 or 2), the mode item
    // selected, and a temperature or relay state it shows otherwise (tests, a display of its own).
    void ShowSetpointText(int box, const QString& text);
    void ShowModeItem(int item);
    void ShowTemperatureText(const QString& text);
    void ShowRelay(std::optional<bool> on);

Q_SIGNALS:
    void Changed();

private:
    void TakeStatus(const StatusReply& reply);
    void TakeRecord(const ParameterRecord& record);

    const ThermistorModel& model;
    bool fahrenheit = false;
    QString temperature = QString::fromLatin1(NoReadingText);
    std::optional<bool> relay = false;
    std::optional<int> hardwareMinor;
    QStringList captions;
    int modeItem = 0;
    QString setpoint1 = QStringLiteral("-");
    QString setpoint2 = QStringLiteral("-");
    QDateTime lastUpdate;
    LinkCondition link = LinkCondition::NoReading;
    std::optional<StatusReply> status;
    QElapsedTimer statusClock; // since `status` came
    std::optional<ParameterRecord> record;
};
