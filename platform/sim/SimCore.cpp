/*
 * Simulated screen, keyboard, clock, speaker and process exit, all driven by the test and not by
 * real time or devices. Keys come from a queue, clock ticks from reads or explicit advances, and
 * tone lengths from the virtual milliseconds that delays add up.
 */
#include "platform/sim/SimCore.h"

namespace mv::sim {

SimScreen::SimScreen() {
    // A cleared text page: spaces in light gray on black.
    for (std::size_t i = 0; i < page_.size(); i += 2) {
        page_[i] = ' ';
        page_[i + 1] = 0x07;
    }
}

std::uint8_t SimScreen::charAt(int column, int row) const {
    // Cells are 1-based and take two bytes, character then attribute. The range is not checked, so
    // callers must stay on the page.
    return page_[((row - 1) * kColumns + (column - 1)) * 2];
}

std::uint8_t SimScreen::attrAt(int column, int row) const {
    return page_[((row - 1) * kColumns + (column - 1)) * 2 + 1];
}

std::string SimScreen::textAt(int column, int row, int count) const {
    std::string out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(charAt(column + i, row)));
    return out;
}

std::uint8_t SimKeys::readKey() {
    // Throws where a real keyboard would wait, so a program that asks for too many keys ends its
    // run.
    if (queue.empty()) throw OutOfKeys();
    std::uint8_t k = queue.front();
    queue.pop_front();
    ++reads;
    return k;
}

SimKeys& SimKeys::type(const std::string& bytes) {
    for (char c : bytes) queue.push_back(static_cast<std::uint8_t>(c));
    return *this;
}

SimKeys& SimKeys::key(std::uint8_t code) {
    queue.push_back(code);
    return *this;
}

SimKeys& SimKeys::extended(std::uint8_t code) {
    queue.push_back(0);
    queue.push_back(code);
    return *this;
}

std::uint32_t SimClock::ticks() {
    ++reads;
    // With readsPerTick 3, the third read already returns the new tick, which lets loops that wait
    // on the clock finish; 0 leaves time to advanceMs.
    if (readsPerTick > 0 && ++readsSinceTick >= readsPerTick) {
        readsSinceTick = 0;
        ++now;
    }
    return now;
}

void SimClock::advanceMs(int milliseconds) {
    tickFraction += milliseconds * kTicksPerSecond / 1000.0;
    auto whole = static_cast<std::uint32_t>(tickFraction);
    // Keeps the remainder, so many short advances add up: 2.75 ticks move the clock by 2 and carry
    // 0.75.
    tickFraction -= whole;
    now += whole;
}

void SimSpeaker::tone(int hertz) {
    // Closes the running tone first, so its length is recorded before startedAt_ is overwritten.
    if (playing_ != 0) silence();
    playing_ = hertz;
    startedAt_ = virtualMs;
}

void SimSpeaker::silence() {
    if (playing_ == 0) return;
    // tone(440), delayMs(100), silence() records 440 Hz for 100 ms.
    tones.push_back({playing_, static_cast<int>(virtualMs - startedAt_)});
    playing_ = 0;
}

void SimSpeaker::delayMs(int milliseconds) {
    delays.push_back(milliseconds);
    virtualMs += static_cast<std::uint64_t>(milliseconds);
}

void SimProcess::exitWithLine(int code, const std::string& line) {
    throw ProgramExit(code, line);
}

}  // namespace mv::sim
