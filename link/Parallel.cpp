#include "link/Link.h"

namespace mv {
namespace {

constexpr std::uint8_t kReleaseBoth = 3;
constexpr std::uint8_t kPullA = 1;
constexpr std::uint8_t kPullB = 2;
constexpr std::uint8_t kLineAHigh = 0x10;
constexpr std::uint8_t kLineBHigh = 0x20;

// The port's registers during one byte operation. The first access the device
// refuses ends the operation with the device's reason; the accesses after it
// are skipped, so a dead device is not mistaken for a silent calculator.
class Registers {
  public:
    Registers(ParallelPort& port, LinkContext& context) : port_(port), context_(context) {}

    bool failed() const { return failed_; }

    void write(std::uint8_t value) {
        if (failed_) return;
        if (std::optional<std::string> refused = port_.writeData(value)) fail(*refused);
    }

    // Meaningless once failed(); callers check before they judge it.
    std::uint8_t status() {
        if (failed_) return 0;
        StatusRead read = port_.readStatus();
        if (read.error) fail(*read.error);
        return read.value;
    }

    void fail(const std::string& message) {
        failed_ = true;
        context_.status.fault = true;
        context_.status.message = message;
    }

  private:
    ParallelPort& port_;
    LinkContext& context_;
    bool failed_ = false;
};

// Polls until `holds` or 50 ticks have passed; a reading of the clock taken
// after the polling decides, so a state seen just as time ran out still fails.
template <typename Holds>
bool timedWait(LinkContext& c, Registers& registers, Holds holds) {
    if (registers.failed()) return false;
    std::uint32_t deadline = c.clock.ticks() + kParallelWaitTicks;
    while (!holds() && !registers.failed() && !tickReached(c.clock.ticks(), deadline)) {
    }
    if (registers.failed()) return false;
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

void releaseThreeTimes(Registers& registers) {
    for (int i = 0; i < 3; ++i) registers.write(kReleaseBoth);
}

// A release refused at opening ends the first byte operation with its reason.
bool openingRefused(ParallelLink& link, Registers& registers) {
    if (!link.openingRefusal) return false;
    registers.fail(*link.openingRefusal);
    link.openingRefusal.reset();
    return true;
}

}  // namespace

ParallelLink openParallelLink(ParallelPort& port) {
    ParallelLink link{port, std::nullopt};
    for (int i = 0; i < 3; ++i) {
        if (std::optional<std::string> refused = port.writeData(kReleaseBoth)) {
            link.openingRefusal = refused;
            break;
        }
    }
    return link;
}

void parallelSendByte(ParallelLink& link, LinkContext& context, std::uint8_t value) {
    if (keyAbort(context)) return;
    Registers port(link.port, context);
    if (openingRefused(link, port)) return;
    for (int bit = 0; bit < 8; ++bit) {
        // A 1 goes out on line B and is answered on line A; a 0 the other way round.
        bool one = (value >> bit) & 1;
        std::uint8_t answer = one ? kLineAHigh : kLineBHigh;
        port.write(one ? kPullB : kPullA);
        if (!timedWait(context, port, [&] { return (port.status() & answer) == 0; })) return;
        port.write(kReleaseBoth);
        if (!timedWait(context, port, [&] { return (port.status() & answer) != 0; })) return;
        releaseThreeTimes(port);
    }
    if (port.failed()) return;
    context.speaker.delayMs(1);
}

std::uint8_t parallelReceiveByte(ParallelLink& link, LinkContext& context) {
    if (keyAbort(context)) return 0;
    Registers port(link.port, context);
    if (openingRefused(link, port)) return 0;
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        std::uint8_t s = port.status() & (kLineAHigh | kLineBHigh);
        bool firstTest = true;
        bool started = timedWait(context, port, [&] {
            if (!firstTest) s = port.status() & (kLineAHigh | kLineBHigh);
            firstTest = false;
            return s != (kLineAHigh | kLineBHigh);
        });
        if (!started) return 0;
        if (s == kLineAHigh) {
            value = static_cast<std::uint8_t>((value >> 1) | 0x80);
            port.write(kPullA);
            if (!timedWait(context, port, [&] { return (port.status() & kLineBHigh) != 0; }))
                return 0;
        } else {
            // Line A low, whatever line B shows, is a 0.
            value = static_cast<std::uint8_t>(value >> 1);
            port.write(kPullB);
            if (!timedWait(context, port, [&] { return (port.status() & kLineAHigh) != 0; }))
                return 0;
        }
        port.write(kReleaseBoth);
        releaseThreeTimes(port);
    }
    return port.failed() ? 0 : value;
}

}  // namespace mv
