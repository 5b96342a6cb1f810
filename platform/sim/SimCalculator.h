// The far end of the link cable in the simulated PC: the calculator's own
// system and the receiver program, at the level of whole bytes. The parallel
// line pair and the serial line (SimPorts.h) carry its bytes; a test sets its
// answers and faults, then reads what it received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mv::sim {

inline constexpr std::size_t kPlaneBytes = 3840;

class SimCalculator {
  public:
    // Answers; the defaults are a running receiver that has what it needs.
    std::array<std::uint8_t, 4> firstAnswer{0x10, 0x10, 0x10, 0x10};  // to the first header
    std::array<std::uint8_t, 4> laterAnswer{0x10, 0x10, 0x10, 0x10};  // to every later one
    std::uint8_t libraryAnswer = 0x02;                                // to 0x20 and 0x30
    std::uint8_t memoryAnswer = 0x02;                                 // to 0x12 and 0x13
    std::uint8_t planeReply = 0x00;                                   // after each plane
    // Takes no byte after this many and answers nothing more (a stalled link).
    std::optional<std::size_t> stallAfter;
    // False: a bare link end that records what arrives and sends only what a
    // test puts in the outbox.
    bool runsReceiver = true;
    // Called after each byte taken, with the count so far.
    std::function<void(std::size_t)> onByteFromPc;

    // The calculator's own system answers the header: the receiver is not running.
    void atHomeScreen() { firstAnswer = {0x89, 0x56, 0x00, 0x00}; }

    // Cable side.
    bool stalled() const { return stallAfter && received.size() >= *stallAfter; }
    void fromPc(std::uint8_t value);
    bool hasByteForPc() const { return !stalled() && !outbox.empty(); }
    std::uint8_t takeByteForPc();

    // What happened.
    std::vector<std::uint8_t> received;               // every byte taken from the PC
    std::vector<std::uint8_t> sent;                   // every byte that left for the PC
    std::array<std::vector<std::uint8_t>, 3> planes;  // of the latest transfer
    int headers = 0;
    std::vector<std::string> complaints;  // bytes the receiver did not expect
    std::deque<std::uint8_t> outbox;      // bytes waiting to leave for the PC

  private:
    void receiver(std::uint8_t value);
    void command(std::uint8_t value);
    void answer(std::initializer_list<std::uint8_t> bytes);
    void answer(const std::array<std::uint8_t, 4>& bytes);

    enum class State { command, header, plane };
    State state_ = State::command;
    int headerIndex_ = 0;
    int plane_ = 0;
    int planesLeft_ = 0;
};

}  // namespace mv::sim
