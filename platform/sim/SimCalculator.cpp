/*
 * Plays the receiving end of the link protocol one byte at a time. fromPc records each byte and
 * passes it to a small state machine that expects a command, the rest of a four-byte header or
 * plane data. The replies it chooses wait in the outbox until the cable code takes them with
 * takeByteForPc. An unexpected byte adds a complaint but does not stop the exchange.
 */
#include "platform/sim/SimCalculator.h"

namespace mv::sim {
namespace {

constexpr std::uint8_t kHeader[4] = {0x09, 0x68, 0x00, 0x00};

std::string hex(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[v >> 4] + kDigits[v & 15];
}

}  // namespace

// The outbox must not be empty, so callers ask hasByteForPc first.
std::uint8_t SimCalculator::takeByteForPc() {
    std::uint8_t v = outbox.front();
    outbox.pop_front();
    sent.push_back(v);
    return v;
}

void SimCalculator::answer(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) outbox.push_back(b);
}

void SimCalculator::answer(const std::array<std::uint8_t, 4>& bytes) {
    for (std::uint8_t b : bytes) outbox.push_back(b);
}

void SimCalculator::fromPc(std::uint8_t value) {
    // A byte dropped here is not recorded, so received stays at the stallAfter count.
    if (stalled()) return;
    received.push_back(value);
    if (runsReceiver) receiver(value);
    // Runs after the receiver, so a reply to this byte is already in the outbox.
    if (onByteFromPc) onByteFromPc(received.size());
}

void SimCalculator::receiver(std::uint8_t value) {
    switch (state_) {
        case State::command:
            command(value);
            break;
        case State::header:
            if (value != kHeader[headerIndex_]) {
                complaints.push_back("header byte " + std::to_string(headerIndex_) + " was " +
                                     hex(value));
            }
            if (++headerIndex_ == 4) {
                answer(headers == 0 ? firstAnswer : laterAnswer);
                ++headers;
                state_ = State::command;
            }
            break;
        case State::plane:
            planes[plane_].push_back(value);
            if (planes[plane_].size() == kPlaneBytes) {
                answer({planeReply});
                if (--planesLeft_ > 0) {
                    ++plane_;
                } else {
                    state_ = State::command;
                }
            }
            break;
    }
}

void SimCalculator::command(std::uint8_t value) {
    auto planesFollow = [this](int first, int count) {
        // The size of a plane decides when it is complete, so old data has to go first.
        for (int p = first; p < first + count; ++p) planes[p].clear();
        plane_ = first;
        planesLeft_ = count;
        state_ = State::plane;
    };
    switch (value) {
        case 0x09:
            // The command byte 0x09 was itself header byte 0.
            headerIndex_ = 1;
            state_ = State::header;
            break;
        case 0x20:
        case 0x30:
            answer({libraryAnswer});
            break;
        case 0x11:
            planesFollow(0, 1);
            break;
        case 0x12:
        case 0x13:
            answer({memoryAnswer});
            // After another answer the state stays at command, and the next byte is read as a new
            // command.
            if (memoryAnswer == 0x02) planesFollow(1, value == 0x12 ? 1 : 2);
            break;
        default:
            complaints.push_back("unexpected command " + hex(value));
            break;
    }
}

}  // namespace mv::sim
