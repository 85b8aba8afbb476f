/*
 * Turns a board's events into the values a display shows. Frame, timeout, port and close signals
 * are handled in the lambdas of Attach, which update the cached texts, relay, link and status and
 * then emit Changed; the getters only read that cache. Each event clears only what it disproves,
 * so a caption can outlive the status it came from. Setters for the display's own controls write
 * to the same cache, and the next record or status overwrites what they put there.
 */
#include "core/view/board_view.h"

#include "core/link/parameter_edit.h"
#include "core/link/readings.h"
#include "core/platform/number_format.h"
#include "core/service/board.h"

namespace {
// Drops the two characters of "°C" or "°F", so "25.0°C" gives "25.0"; the clamp to 0 makes an
// empty caption stay empty.
QString WithoutUnitSuffix(const QString& caption) {
    return caption.left(std::max<qsizetype>(0, caption.size() - 2));
}
} // namespace

BoardView::BoardView(const ThermistorModel& model, QObject* parent)
    : QObject(parent), model(model), captions(ModeItemCaptions()) {}

void BoardView::Attach(Board* board) {
    // From the frame itself, which a display hears of before the status or the record.
    connect(board, &Board::FrameChecked, this, [this](const CheckedFrame& frame) {
        switch (frame.kind) {
        case CheckedFrame::Kind::Status:
            TakeStatus(frame.status);
            break;
        case CheckedFrame::Kind::Record:
            TakeRecord(frame.record);
            break;
        case CheckedFrame::Kind::BadChecksum:
            // Temperature and relay keep their last values here; only the status and the link show
            // that the frame was bad.
            status.reset();
            link = LinkCondition::Checksum;
            Q_EMIT Changed();
            break;
        case CheckedFrame::Kind::TooShort:
        case CheckedFrame::Kind::Accepted:
            break;
        }
    });
    connect(board, &Board::TimedOut, this, [this] {
        status.reset();
        link = LinkCondition::Timeout;
        temperature = QString::fromLatin1(TimeoutText);
        hardwareMinor.reset();
        Q_EMIT Changed();
    });
    connect(board, &Board::PortLost, this, [this](const QString&, bool waiting) {
        status.reset();
        link = LinkCondition::NoReading;
        // Nothing comes from the board meanwhile: the last reading is no current one.
        if (waiting) {
            temperature = QString::fromLatin1(NoReadingText);
            relay.reset();
        }
        Q_EMIT Changed();
    });
    connect(board, &Board::Closed, this, [this] {
        hardwareMinor.reset();
        Q_EMIT Changed();
    });
}

void BoardView::TakeStatus(const StatusReply& reply) {
    status = reply;
    // Restarted with each status, since ForgetStatusOlderThan measures age on this clock and not
    // on lastUpdate, which is wall-clock time.
    statusClock.start();
    link = LinkConditionOf(reply);
    temperature = TemperatureCaption(model, reply.Reading, fahrenheit);
    relay = reply.RelayOn();
    hardwareMinor = reply.HardwareMinor();
    if (const std::optional<QString> caption = RangeOffCaption(reply.HardwareMinor()))
        captions[RangeOffItem] = *caption;
    lastUpdate = QDateTime::currentDateTime();
    Q_EMIT Changed();
}

void BoardView::TakeRecord(const ParameterRecord& r) {
    record = r;
    // The leading :: is needed: the member SetpointText would otherwise hide the free function
    // that formats the value.
    setpoint1 = ::SetpointText(model, r.Setpoint1, fahrenheit);
    setpoint2 = ::SetpointText(model, r.Setpoint2, fahrenheit);
    modeItem = ModeItemFromCode(r.Mode);
    Q_EMIT Changed();
}

QString BoardView::HardwareText() const {
    return hardwareMinor ? QStringLiteral("Hardware Version: v1.%1").arg(*hardwareMinor)
                         : QStringLiteral("Hardware Version: (none detected)");
}

QString BoardView::ModeCaption() const {
    // value() returns an empty string for an index outside the list, where operator[] would not be
    // allowed.
    return captions.value(modeItem);
}

QString BoardView::SetpointText(int box) const {
    return box == 1 ? setpoint1 : setpoint2;
}

Reading BoardView::Current(const QString& port) const {
    Reading reading;
    reading.time = QDateTime::currentDateTime();
    reading.port = port;
    reading.link = link;
    reading.status = status;
    reading.record = record;
    return reading;
}

// Call this before Current so that an old status is not reported. An age of exactly ms is still
// kept. With no status held, the link stays as it is, so a Timeout or Checksum state is not
// replaced by NoReading. Changed is not emitted.
void BoardView::ForgetStatusOlderThan(qint64 ms) {
    if (status && statusClock.isValid() && statusClock.elapsed() > ms) {
        status.reset();
        link = LinkCondition::NoReading;
    }
}

// Works from the shown text, not the raw reading: with on true, "25.0°C" becomes "77.0°F". The
// fahrenheit flag is not touched, so SetFahrenheit must be called as well for later readings.
void BoardView::ConvertTemperatureText(bool on) {
    // The text is still in the unit being left, so it is checked against that unit's range: a
    // valid -20.0 °C must become -4.0 °F, not vanish.
    const TemperatureRange left = TemperatureLimits(!on);
    const QString text = WithoutUnitSuffix(temperature);
    const NumberCheck check =
        CheckNumberRange(text, left.min, left.max, DecimalSeparators::Regional);
    temperature.clear();
    if (check.result == NumberCheck::Result::InRange)
        temperature = FormatOneDecimal(on ? CelsiusToFahrenheit(check.value)
                                          : FahrenheitToCelsius(check.value)) +
                      (on ? QStringLiteral("°F") : QStringLiteral("°C"));
    Q_EMIT Changed();
}

void BoardView::ShowSetpointText(int box, const QString& text) {
    (box == 1 ? setpoint1 : setpoint2) = text;
    Q_EMIT Changed();
}

void BoardView::ShowModeItem(int item) {
    // An index outside the captions leaves the selection as it was, though Changed is still
    // emitted.
    if (item >= 0 && item < captions.size())
        modeItem = item;
    Q_EMIT Changed();
}

void BoardView::ShowTemperatureText(const QString& text) {
    temperature = text;
    Q_EMIT Changed();
}

void BoardView::ShowRelay(std::optional<bool> on) {
    relay = on;
    Q_EMIT Changed();
}
