/*
 * Turns one board event into the signals that clients connect to. Deliver first passes the whole
 * event on, then emits the signal matching its kind. A frame event goes through FrameOf, which
 * rebuilds the status or record from the event's bytes, so that a frame read from a wire line and
 * one from a local session look the same to listeners.
 */
#include "core/service/board.h"

CheckedFrame FrameOf(const BoardEvent& event) {
    CheckedFrame frame;
    frame.kind = event.frameKind;
    frame.bytes = event.bytes;
    if (frame.kind == CheckedFrame::Kind::Status) {
        // The kind stays Status even if the bytes do not decode; the status then keeps its default
        // values.
        if (const std::optional<StatusReply> status = DecodeStatusReply(frame.bytes))
            frame.status = *status;
    } else if (frame.kind == CheckedFrame::Kind::Record) {
        if (const std::optional<ParameterRecord> record = DecodeParameterRecord(frame.bytes))
            frame.record = *record;
    }
    return frame;
}

void Board::Deliver(const BoardEvent& event) {
    using Kind = BoardEvent::Kind;
    Q_EMIT EventOccurred(event);
    switch (event.kind) {
    // Hello has no signal of its own; only EventOccurred carries it.
    case Kind::Hello:
        return;
    case Kind::Opened:
        Q_EMIT Opened();
        return;
    case Kind::Closed:
        Q_EMIT Closed();
        return;
    case Kind::Received:
        Q_EMIT BytesReceived(event.bytes);
        return;
    case Kind::Sent:
        Q_EMIT BytesSent(event.bytes);
        return;
    case Kind::Timeout:
        Q_EMIT TimedOut();
        return;
    case Kind::Poll:
        Q_EMIT PollTick();
        return;
    case Kind::Lost:
        Q_EMIT PortLost(event.message, event.waiting);
        return;
    case Kind::Reconnected:
        Q_EMIT Reconnected();
        return;
    case Kind::CommandCut:
        Q_EMIT CommandCut();
        return;
    case Kind::Transaction:
        Q_EMIT TransactionRunning(event.running);
        return;
    case Kind::Frame:
        break;
    }
    // Only a Frame event gets this far, as the other kinds have returned. FrameChecked goes out
    // before the signal for the frame's content.
    const CheckedFrame frame = FrameOf(event);
    Q_EMIT FrameChecked(frame);
    switch (frame.kind) {
    case CheckedFrame::Kind::Status:
        Q_EMIT StatusReceived(frame.status);
        break;
    case CheckedFrame::Kind::Record:
        Q_EMIT RecordReceived(frame.record);
        break;
    case CheckedFrame::Kind::BadChecksum:
        Q_EMIT ChecksumError();
        break;
    case CheckedFrame::Kind::TooShort:
    case CheckedFrame::Kind::Accepted:
        break;
    }
}
