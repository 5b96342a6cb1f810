#include "link/Link.h"

namespace mv {

void ReceiveRing::put(std::uint8_t value) {
    slots_[writePos_] = value;
    writePos_ = writePos_ == kSlots - 1 ? 0 : static_cast<std::uint16_t>(writePos_ + 1);
    ++heldCount_;
}

std::uint8_t ReceiveRing::take() {
    std::uint8_t value = slots_[readPos_];
    readPos_ = readPos_ == kSlots - 1 ? 0 : static_cast<std::uint16_t>(readPos_ + 1);
    --heldCount_;
    return value;
}

void LineTime::byteHandedOn(std::uint32_t now) {
    if (!busy_ || static_cast<std::int32_t>(freeTick_ - now) < 0) {
        freeTick_ = now;
        freeParts_ = 0;
        busy_ = true;
    }
    freeParts_ += kPartsPerByte;
    if (freeParts_ >= kPartsPerTick) {
        freeParts_ -= kPartsPerTick;
        ++freeTick_;
    }
}

std::uint32_t LineTime::waitStart(std::uint32_t now) const {
    return !busy_ || tickReached(now, freeTick_) ? now : freeTick_;
}

SerialLink openSerialLink(SerialPort& port) {
    return SerialLink(port);
}

std::optional<std::string> closeSerialLink(SerialLink& link) {
    return link.port.restore();
}

// Runs wherever the transfer waits for or looks at the ring; bytes not yet
// taken in wait in the device's own buffer.
void takeIntoReceiveRing(SerialLink& link) {
    while (link.receiveRing.hasRoom()) {
        std::optional<std::uint8_t> byte = link.port.takeReceived();
        if (!byte) return;
        link.receiveRing.put(*byte);
    }
}

namespace {

void timedOut(LinkContext& c) {
    c.status.fault = true;
    c.status.message = "Timed out !";
}

}  // namespace

// The serial waits sleep in the device until something happens or the 48 ticks
// are over, instead of counting polling passes on a busy core.
void serialSendByte(SerialLink& link, LinkContext& context, std::uint8_t value) {
    std::uint32_t deadline = context.clock.ticks() + kSerialWaitTicks;
    for (;;) {
        if (link.port.transmitReady()) break;
        std::uint32_t now = context.clock.ticks();
        if (tickReached(now, deadline)) break;
        link.port.waitTransmittable(msUntil(now, deadline));
    }
    std::uint32_t now = context.clock.ticks();
    if (tickReached(now, deadline)) return timedOut(context);
    if (std::optional<std::string> refused = link.port.transmit(value)) {
        context.status.fault = true;
        context.status.message = *refused;
        return;
    }
    link.line.byteHandedOn(now);
}

// The calculator cannot answer what it has not had: the 48 ticks count from
// the moment the line can have carried the last byte handed on.
std::uint8_t serialReceiveByte(SerialLink& link, LinkContext& context) {
    std::uint32_t deadline = link.line.waitStart(context.clock.ticks()) + kSerialWaitTicks;
    for (;;) {
        takeIntoReceiveRing(link);
        if (link.receiveRing.holdsByte()) break;
        std::uint32_t now = context.clock.ticks();
        if (tickReached(now, deadline)) break;
        link.port.waitReceivable(msUntil(now, deadline));
    }
    // As with the parallel waits, a byte that turns up only at the deadline is too late.
    if (tickReached(context.clock.ticks(), deadline)) {
        timedOut(context);
        return 0;
    }
    return link.receiveRing.take();
}

}  // namespace mv
