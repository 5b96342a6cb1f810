// Ports of the simulated PC: which are present, and what is on their cables.
//
// A parallel cable is a pair of open-collector lines between the PC's data and
// status registers and the calculator's link side, which follows the two-line
// handshake one register access at a time. A serial cable carries whole bytes
// between a device buffer and the calculator. Both record what passed.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SimCalculator.h"
#include "platform/sim/SimCore.h"

namespace mv::sim {

class SimLinePair {
  public:
    SimLinePair(SimCalculator& calculator, SimClock& clock)
        : calculator_(calculator), clock_(clock) {}

    // Hands the PC a port on this cable; destroying it counts as a close.
    std::unique_ptr<ParallelPort> openPort();

    // The PC's side: every access gives the calculator a step to follow.
    void writeData(std::uint8_t value);
    std::uint8_t readStatus();
    // The device's answer to the access numbered `accesses` (counting from 0):
    // the refusal of its kind once failFromAccess is reached, else nothing.
    std::optional<std::string> refusalFor(bool write);

    // The lines as they are on the cable (either side may pull one low).
    bool lineAHigh() const { return !pcPullsA() && !pullA_; }
    bool lineBHigh() const { return !pcPullsB() && !pullB_; }

    // How the calculator's side behaves.
    int reactAfter = 2;                         // register accesses before it follows a change
    std::optional<std::size_t> stallAfterBits;  // follows nothing after this many bits
    std::uint32_t lateFirstReactionTicks = 0;   // its first reaction comes this much later
    bool zeroOnBothLines = false;               // sends a 0 bit with both lines pulled low
    std::uint8_t otherStatusBits = 0xCF;  // what the status register shows beside bits 4 and 5
    // A failing device: from access number failFromAccess on, data writes get
    // writeRefusal and status reads statusRefusal, where set.
    std::optional<std::string> writeRefusal;
    std::optional<std::string> statusRefusal;
    std::size_t failFromAccess = 0;
    std::size_t accesses = 0;  // data writes and status reads the port was asked for
    std::size_t refusals = 0;  // accesses that got a refusal

    // What passed.
    std::vector<std::uint8_t> dataWrites;  // every value the PC wrote
    std::vector<int> bitsFromPc;           // as the calculator took them
    std::vector<int> bitsToPc;             // as the PC acknowledged them
    int opens = 0;
    int closes = 0;

  private:
    enum class State {
        idle,
        rxOne,
        rxZero,
        txGap,
        txOneAck,
        txOneRelease,
        txZeroAck,
        txZeroRelease
    };
    bool pcPullsA() const { return (pcData_ & 0x02) == 0; }
    bool pcPullsB() const { return (pcData_ & 0x01) == 0; }
    void step();
    bool react(bool condition);
    void startBit();
    void endTxBit(int bit);
    void endRxBit(int bit);

    SimCalculator& calculator_;
    SimClock& clock_;
    std::uint8_t pcData_ = 3;
    bool pullA_ = false;
    bool pullB_ = false;
    State state_ = State::idle;
    bool noticed_ = false;
    int waited_ = 0;
    State idleAction_ = State::idle;  // what the calculator noticed while idle
    bool reacted_ = false;
    std::uint8_t rxByte_ = 0;
    int rxBit_ = 0;
    std::uint8_t txByte_ = 0;
    int txBit_ = 0;
};

class SimSerialLine {
  public:
    SimSerialLine(SimCalculator& calculator, SimClock& clock)
        : calculator_(calculator), clock_(clock) {}

    // Hands the PC a port on this cable; destroying it counts as a close.
    std::unique_ptr<SerialPort> openPort();

    // The device as the program sees it. Sleeping moves the virtual clock on,
    // to the next arrival at the latest.
    bool transmitReady() const { return !transmitterStuck; }
    void waitTransmittable(int milliseconds);
    std::optional<std::string> transmit(std::uint8_t value);
    std::optional<std::uint8_t> takeReceived();
    void waitReceivable(int milliseconds);
    std::optional<std::string> restore() {
        ++restores;
        return restoreRefusal;
    }

    // A byte that reaches the device at a tick, besides the calculator's answers.
    void arriveAt(std::uint32_t tick, std::uint8_t value) { arrivals_.push_back({tick, value}); }

    bool transmitterStuck = false;
    std::optional<std::string> transmitRefusal;  // the error a write gets
    std::optional<std::string> restoreRefusal;   // the error putting the settings back gets
    // When above 0, the line carries this many bytes a second while the device
    // takes every byte at once (a kernel or adapter with a large queue): a byte
    // reaches the calculator once the line has carried it. Not across the
    // clock's wrap.
    int lineBytesPerSecond = 0;
    std::deque<std::uint8_t> held;  // bytes in the device, not yet taken
    std::vector<int> sleepsMs;
    int opens = 0;
    int closes = 0;
    int restores = 0;

  private:
    void collect();
    void sleep(int milliseconds);
    double nowTicks() const;

    SimCalculator& calculator_;
    SimClock& clock_;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> arrivals_;
    std::deque<std::pair<double, std::uint8_t>> onLine_;  // tick each reaches the calculator
    double lineFree_ = 0;
};

// A library cable (SilverLink or emulator link): whole bytes in pieces between
// the PC and the calculator, which answers at once.
class SimCableLink {
  public:
    SimCableLink(SimCalculator& calculator, SimClock& clock)
        : calculator_(calculator), clock_(clock) {}

    // Hands the PC a port on this cable.
    std::unique_ptr<CablePort> openPort();

    CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds);
    CableIo receive(int milliseconds);

    std::size_t piece = 4096;                   // the cable's largest piece
    std::optional<std::string> sendRefusal;     // what a send gets instead of going out
    std::optional<std::string> receiveRefusal;  // what a receive gets
    bool full = false;                          // takes nothing: sends keep waiting
    int waitingSends = 0;                       // so many sends take nothing first
    std::vector<std::size_t> pieces;            // the size of every piece that left
    std::vector<int> waitsMs;                   // every wait given to the cable
    int opens = 0;
    int closes = 0;  // close() or destruction of an open port

  private:
    SimCalculator& calculator_;
    SimClock& clock_;
};

class SimPorts final : public Ports {
  public:
    std::vector<std::uint8_t> presentPorts() override { return present; }
    PortOpen open(std::uint8_t portCode) override;
    std::vector<std::string> absentKinds() override { return absent; }

    // Puts a cable on a port: codes 0-3 take a line pair, 4-7 a serial line.
    void plug(std::uint8_t portCode, SimLinePair& cable) { parallel_.at(portCode) = &cable; }
    void plug(std::uint8_t portCode, SimSerialLine& cable) { serial_.at(portCode - 4) = &cable; }
    // Codes 8-12 take a library cable.
    void plug(std::uint8_t portCode, SimCableLink& cable) { cables_.at(portCode - 8) = &cable; }

    std::vector<std::uint8_t> present;
    std::vector<std::string> absent;
    // When set, decides every opening instead of the plugged cables.
    std::function<PortOpen(std::uint8_t portCode)> connect;
    int opens = 0;

  private:
    std::array<SimLinePair*, 4> parallel_{};
    std::array<SimSerialLine*, 4> serial_{};
    std::array<SimCableLink*, kLastPortCode - 7> cables_{};
};

}  // namespace mv::sim
