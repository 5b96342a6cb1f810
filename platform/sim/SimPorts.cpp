/*
 * Connects the program's port interfaces to simulated cables, each with a calculator at its far
 * end. The port objects only forward calls and count openings and closings; all state lives in the
 * cable, which must outlive them. On a line pair, each accepted register access moves a bit-level
 * state machine by one step, while the other two cables pass whole bytes and move the virtual
 * clock when a wait finds nothing to do. Opening a port picks the cable by its code.
 */
#include "platform/sim/SimPorts.h"

#include <algorithm>

namespace mv::sim {
namespace {

bool atOrAfter(std::uint32_t a, std::uint32_t b) {
    // Reading the difference as signed keeps the order right across the counter's wrap: 5 is after
    // 0xFFFFFFFE, since the difference is 7. It holds while the two ticks lie less than half the
    // range apart.
    return static_cast<std::int32_t>(a - b) >= 0;
}

class LinePairPort final : public ParallelPort {
  public:
    explicit LinePairPort(SimLinePair& cable) : cable_(cable) { ++cable_.opens; }
    ~LinePairPort() override { ++cable_.closes; }
    std::optional<std::string> writeData(std::uint8_t value) override {
        // Asked once per access, because asking is what counts it. A refused write returns before
        // the cable sees it, so the lines stay as they were and the calculator gets no step.
        if (std::optional<std::string> refused = cable_.refusalFor(true)) return refused;
        cable_.writeData(value);
        return std::nullopt;
    }
    StatusRead readStatus() override {
        if (std::optional<std::string> refused = cable_.refusalFor(false)) return {0, refused};
        return {cable_.readStatus(), std::nullopt};
    }

  private:
    SimLinePair& cable_;
};

class SerialLinePort final : public SerialPort {
  public:
    explicit SerialLinePort(SimSerialLine& cable) : cable_(cable) { ++cable_.opens; }
    ~SerialLinePort() override { ++cable_.closes; }
    bool transmitReady() override { return cable_.transmitReady(); }
    void waitTransmittable(int milliseconds) override { cable_.waitTransmittable(milliseconds); }
    std::optional<std::string> transmit(std::uint8_t value) override {
        return cable_.transmit(value);
    }
    std::optional<std::uint8_t> takeReceived() override { return cable_.takeReceived(); }
    void waitReceivable(int milliseconds) override { cable_.waitReceivable(milliseconds); }
    std::optional<std::string> restore() override { return cable_.restore(); }

  private:
    SimSerialLine& cable_;
};

class CableLinkPort final : public CablePort {
  public:
    explicit CableLinkPort(SimCableLink& cable) : cable_(cable) { ++cable_.opens; }
    ~CableLinkPort() override { close(); }
    std::size_t largestPiece() override { return cable_.piece; }
    CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds) override {
        return cable_.send(bytes, n, milliseconds);
    }
    CableIo receive(int milliseconds) override { return cable_.receive(milliseconds); }
    void close() override {
        // An explicit close followed by destruction counts as one close.
        if (open_) ++cable_.closes;
        open_ = false;
    }

  private:
    SimCableLink& cable_;
    bool open_ = true;
};

}  // namespace

// ---- Library cable -------------------------------------------------------------

std::unique_ptr<CablePort> SimCableLink::openPort() {
    return std::make_unique<CableLinkPort>(*this);
}

CableIo SimCableLink::send(const std::uint8_t* bytes, std::size_t n, int milliseconds) {
    waitsMs.push_back(milliseconds);
    if (sendRefusal) return {CableIo::Status::failed, 0, *sendRefusal};
    // A piece is taken whole or not at all, so one larger than `piece` keeps waiting however often
    // it is sent. Each waiting send uses up its full time on the virtual clock.
    if (full || n > piece || waitingSends > 0) {
        if (waitingSends > 0) --waitingSends;
        clock_.advanceMs(milliseconds);
        return {CableIo::Status::waiting, 0, {}};
    }
    pieces.push_back(n);
    for (std::size_t i = 0; i < n; ++i) calculator_.fromPc(bytes[i]);
    return {};
}

CableIo SimCableLink::receive(int milliseconds) {
    waitsMs.push_back(milliseconds);
    if (receiveRefusal) return {CableIo::Status::failed, 0, *receiveRefusal};
    // Gives one byte per call, and time passes only when there is none to give.
    if (calculator_.hasByteForPc()) return {CableIo::Status::done, calculator_.takeByteForPc(), {}};
    clock_.advanceMs(milliseconds);
    return {CableIo::Status::waiting, 0, {}};
}

// ---- Line pair --------------------------------------------------------------

std::unique_ptr<ParallelPort> SimLinePair::openPort() {
    return std::make_unique<LinePairPort>(*this);
}

std::optional<std::string> SimLinePair::refusalFor(bool write) {
    // Writes and status reads share this count. With failFromAccess at 3, accesses 0 to 2 pass and
    // the fourth is the first that can be refused.
    std::size_t index = accesses++;
    const std::optional<std::string>& refusal = write ? writeRefusal : statusRefusal;
    if (!refusal || index < failFromAccess) return std::nullopt;
    ++refusals;
    return refusal;
}

void SimLinePair::writeData(std::uint8_t value) {
    dataWrites.push_back(value);
    // Set before the step, so the calculator can notice the new lines during this same access.
    pcData_ = value;
    step();
}

std::uint8_t SimLinePair::readStatus() {
    // The step comes first, so the status read already shows what the calculator did in it.
    step();
    // Bits 4 and 5 come from the lines alone. With the default 0xCF, both lines high read as 0xFF
    // and line A low as 0xEF.
    std::uint8_t s = otherStatusBits & static_cast<std::uint8_t>(~0x30);
    if (lineAHigh()) s |= 0x10;
    if (lineBHigh()) s |= 0x20;
    return s;
}

// The calculator notices a state at the first access that shows it and acts
// `reactAfter` accesses later, as a polling loop with work between its looks.
bool SimLinePair::react(bool condition) {
    if (!noticed_ && condition) noticed_ = true;
    // With reactAfter at 2, the access that notices and the next one return false, and the third
    // acts. Once noticed, the condition is not checked again, so the reaction comes even if the
    // lines have changed since.
    if (!noticed_ || waited_++ < reactAfter) return false;
    noticed_ = false;
    waited_ = 0;
    if (!reacted_) {
        reacted_ = true;
        // Happens once in the life of the cable, to let a test make the calculator slow to answer
        // at first.
        clock_.advance(lateFirstReactionTicks);
    }
    return true;
}

void SimLinePair::startBit() {
    // A new byte is fetched only at bit 0, which is reached from idle after hasByteForPc() was
    // true. Bits go out lowest first: 0x05 is sent as 1, 0, 1 and then five 0s.
    if (txBit_ == 0) txByte_ = calculator_.takeByteForPc();
    if ((txByte_ >> txBit_) & 1) {
        pullB_ = true;
        state_ = State::txOneAck;
    } else {
        pullA_ = true;
        if (zeroOnBothLines) pullB_ = true;
        state_ = State::txZeroAck;
    }
}

void SimLinePair::endTxBit(int bit) {
    bitsToPc.push_back(bit);
    if (++txBit_ == 8) {
        txBit_ = 0;
        state_ = State::idle;
    } else {
        // Between the bits of a byte the machine waits in txGap rather than idle, so a line pulled
        // by the PC there is not taken as a new bit from it.
        state_ = State::txGap;
    }
}

void SimLinePair::endRxBit(int bit) {
    bitsFromPc.push_back(bit);
    if (bit) rxByte_ = static_cast<std::uint8_t>(rxByte_ | (1 << rxBit_));
    // Idle also lies between received bits; a nonzero rxBit_ then keeps the calculator from
    // starting a byte of its own halfway through the PC's.
    state_ = State::idle;
    if (++rxBit_ == 8) {
        std::uint8_t value = rxByte_;
        rxBit_ = 0;
        rxByte_ = 0;
        calculator_.fromPc(value);
    }
}

void SimLinePair::step() {
    // Bits of both directions count: a limit of 12 stops in the middle of the second byte. The
    // lines stay frozen as the calculator last left them.
    if (stallAfterBits && bitsFromPc.size() + bitsToPc.size() >= *stallAfterBits) return;
    // These are the PC's own pulls, not the state of the lines, so the calculator cannot take its
    // own pull for the PC's answer.
    bool a = pcPullsA();
    bool b = pcPullsB();
    switch (state_) {
        case State::idle:
            // Checked only here, so a bit already under way is still finished.
            if (calculator_.stalled()) return;
            // The choice is held from the moment of noticing until react() lets it happen,
            // whatever the lines do meanwhile.
            if (!noticed_) {
                if (b && !a) {
                    idleAction_ = State::rxOne;
                } else if (a && !b) {
                    idleAction_ = State::rxZero;
                } else if (!a && !b && rxBit_ == 0 && calculator_.hasByteForPc()) {
                    idleAction_ = State::txGap;
                } else {
                    idleAction_ = State::idle;
                }
            }
            if (!react(idleAction_ != State::idle)) break;
            if (idleAction_ == State::rxOne) {
                // A bit is acknowledged on the opposite line: the PC pulls B for a 1, the
                // calculator answers on A and holds it until B is released. A 0 is the mirror
                // image.
                pullA_ = true;
                state_ = State::rxOne;
            } else if (idleAction_ == State::rxZero) {
                pullB_ = true;
                state_ = State::rxZero;
            } else {
                startBit();
            }
            break;
        case State::rxOne:
            if (react(!b)) {
                pullA_ = false;
                endRxBit(1);
            }
            break;
        case State::rxZero:
            if (react(!a)) {
                pullB_ = false;
                endRxBit(0);
            }
            break;
        case State::txGap:
            if (react(!a && !b)) startBit();
            break;
        case State::txOneAck:
            if (react(a)) {
                pullB_ = false;
                state_ = State::txOneRelease;
            }
            break;
        case State::txOneRelease:
            if (react(!a)) endTxBit(1);
            break;
        case State::txZeroAck:
            if (react(b)) {
                pullA_ = false;
                // Line B is pulled here only with zeroOnBothLines, but it must be released before
                // the bit can end.
                pullB_ = false;
                state_ = State::txZeroRelease;
            }
            break;
        case State::txZeroRelease:
            if (react(!b)) endTxBit(0);
            break;
    }
}

// ---- Serial line -----------------------------------------------------------

std::unique_ptr<SerialPort> SimSerialLine::openPort() {
    return std::make_unique<SerialLinePort>(*this);
}

double SimSerialLine::nowTicks() const {
    return static_cast<double>(clock_.now) + clock_.tickFraction;
}

void SimSerialLine::collect() {
    // Bytes that have crossed the line go to the calculator first, so that its answers to them are
    // picked up in this same call. The queue is in order of time, so looking at the front is
    // enough.
    while (!onLine_.empty() && onLine_.front().first <= nowTicks()) {
        calculator_.fromPc(onLine_.front().second);
        onLine_.pop_front();
    }
    while (calculator_.hasByteForPc()) held.push_back(calculator_.takeByteForPc());
    // Arrivals may be scripted in any order, so all are checked rather than just the first.
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
        if (atOrAfter(clock_.now, it->first)) {
            held.push_back(it->second);
            it = arrivals_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimSerialLine::sleep(int milliseconds) {
    sleepsMs.push_back(milliseconds);
    std::uint32_t before = clock_.now;
    double beforeTicks = nowTicks();
    // The clock first moves the full time and is then set back to whatever ends the sleep sooner.
    clock_.advanceMs(milliseconds);
    // An arrival in the meantime ends the sleep at its tick.
    for (const auto& [tick, value] : arrivals_) {
        // Each hit moves the clock back, which narrows the window for the rest. Sleeping from 100
        // to 110 with arrivals at 107 and 104 stops at 107, then at 104.
        if (!atOrAfter(before, tick) && atOrAfter(clock_.now, tick)) {
            clock_.now = tick;
            clock_.tickFraction = 0;
        }
    }
    // So does the line's last byte reaching the calculator, which may answer it.
    if (!onLine_.empty() && onLine_.back().first > beforeTicks &&
        onLine_.back().first <= nowTicks()) {
        double at = onLine_.back().first;
        // Splits the time into whole ticks and a fraction, 12.25 into 12 and 0.25, so that
        // collect() finds the byte due at exactly this moment.
        clock_.now = static_cast<std::uint32_t>(at);
        clock_.tickFraction = at - clock_.now;
    }
}

void SimSerialLine::waitTransmittable(int milliseconds) {
    if (!transmitReady()) sleep(milliseconds);
}

std::optional<std::string> SimSerialLine::transmit(std::uint8_t value) {
    if (transmitRefusal) return transmitRefusal;
    if (lineBytesPerSecond <= 0) {
        calculator_.fromPc(value);
        return std::nullopt;
    }
    // A byte starts when the line is free or now, whichever is later. At 2 ticks a byte, with the
    // line busy until 10 and the time at 7, it arrives at 12 and the next at 14. This keeps
    // onLine_ in the order collect() relies on.
    lineFree_ = std::max(lineFree_, nowTicks()) + kTicksPerSecond / lineBytesPerSecond;
    onLine_.push_back({lineFree_, value});
    return std::nullopt;
}

std::optional<std::uint8_t> SimSerialLine::takeReceived() {
    collect();
    if (held.empty()) return std::nullopt;
    std::uint8_t v = held.front();
    held.pop_front();
    return v;
}

void SimSerialLine::waitReceivable(int milliseconds) {
    collect();
    // Does not collect again after sleeping; the next takeReceived() does that.
    if (held.empty()) sleep(milliseconds);
}

// ---- Ports -------------------------------------------------------------------

PortOpen SimPorts::open(std::uint8_t portCode) {
    ++opens;
    // A test's own function replaces the lookup entirely, but the opening has been counted by
    // then.
    if (connect) return connect(portCode);
    PortOpen opened;
    // Each range check comes before its lookup, and the offset turns the code into an index: code
    // 9 is cables_[1]. A valid code with nothing plugged in falls through to the error.
    if (portCode < 4 && parallel_[portCode]) {
        opened.parallel = parallel_[portCode]->openPort();
    } else if (portCode >= 4 && portCode < 8 && serial_[portCode - 4]) {
        opened.serial = serial_[portCode - 4]->openPort();
    } else if (portCode >= 8 && portCode <= kLastPortCode && cables_[portCode - 8]) {
        opened.cable = cables_[portCode - 8]->openPort();
    } else {
        opened.error =
            portName(portCode) + ": no such port on this machine" + kSeeChangeConfiguration;
    }
    return opened;
}

}  // namespace mv::sim
