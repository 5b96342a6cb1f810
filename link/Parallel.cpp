#include "link/Link.h"

namespace mv {
namespace {

constexpr std::uint8_t kReleaseBoth = 3;
constexpr std::uint8_t kPullA = 1;
constexpr std::uint8_t kPullB = 2;
constexpr std::uint8_t kLineAHigh = 0x10;
constexpr std::uint8_t kLineBHigh = 0x20;

// Polls until `holds` or 50 ticks have passed; a reading of the clock taken
// after the polling decides, so a state seen just as time ran out still fails.
template <typename Holds>
bool timedWait(LinkContext& c, Holds holds) {
    std::uint32_t deadline = c.clock.ticks() + kParallelWaitTicks;
    while (!holds() && !tickReached(c.clock.ticks(), deadline)) {
    }
    if (!tickReached(c.clock.ticks(), deadline)) return true;
    c.status.fault = true;
    c.status.message = "Timed out !";
    return false;
}

bool keyAbort(LinkContext& c) {
    if (!c.keys.keyWaiting()) return false;
    c.status.fault = true;
    c.status.abortedByKey = true;
    c.status.message = "User abort !";
    return true;
}

void releaseThreeTimes(ParallelPort& port) {
    for (int i = 0; i < 3; ++i) port.writeData(kReleaseBoth);
}

}  // namespace

ParallelLink openParallelLink(ParallelPort& port) {
    releaseThreeTimes(port);
    return ParallelLink{port};
}

void parallelSendByte(ParallelLink& link, LinkContext& context, std::uint8_t value) {
    if (keyAbort(context)) return;
    ParallelPort& port = link.port;
    for (int bit = 0; bit < 8; ++bit) {
        // A 1 goes out on line B and is answered on line A; a 0 the other way round.
        bool one = (value >> bit) & 1;
        std::uint8_t answer = one ? kLineAHigh : kLineBHigh;
        port.writeData(one ? kPullB : kPullA);
        if (!timedWait(context, [&] { return (port.readStatus() & answer) == 0; })) return;
        port.writeData(kReleaseBoth);
        if (!timedWait(context, [&] { return (port.readStatus() & answer) != 0; })) return;
        releaseThreeTimes(port);
    }
    context.speaker.delayMs(1);
}

std::uint8_t parallelReceiveByte(ParallelLink& link, LinkContext& context) {
    if (keyAbort(context)) return 0;
    ParallelPort& port = link.port;
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        std::uint8_t s = port.readStatus() & (kLineAHigh | kLineBHigh);
        bool firstTest = true;
        bool started = timedWait(context, [&] {
            if (!firstTest) s = port.readStatus() & (kLineAHigh | kLineBHigh);
            firstTest = false;
            return s != (kLineAHigh | kLineBHigh);
        });
        if (!started) return 0;
        if (s == kLineAHigh) {
            value = static_cast<std::uint8_t>((value >> 1) | 0x80);
            port.writeData(kPullA);
            if (!timedWait(context, [&] { return (port.readStatus() & kLineBHigh) != 0; }))
                return 0;
        } else {
            // Line A low, whatever line B shows, is a 0.
            value = static_cast<std::uint8_t>(value >> 1);
            port.writeData(kPullB);
            if (!timedWait(context, [&] { return (port.readStatus() & kLineAHigh) != 0; }))
                return 0;
        }
        port.writeData(kReleaseBoth);
        releaseThreeTimes(port);
    }
    return value;
}

}  // namespace mv
