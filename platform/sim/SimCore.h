// The simulated PC exists so that every behaviour of the program can be run
// and checked without a terminal, a device or a real clock: it keeps the text
// page as 4,000 bytes a test reads cell by cell, plays back scripted keys
// (running out of them fails the test at once instead of hanging), records
// every tone with its length in virtual time and counts virtual ticks.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv::sim {

// Thrown when the program asks for a key the test did not script.
struct OutOfKeys : std::runtime_error {
    OutOfKeys() : std::runtime_error("the program waited for a key the test did not script") {}
};
// Thrown where the real program would end the process.
struct ProgramExit : std::runtime_error {
    int code;
    std::string line;
    ProgramExit(int c, std::string l)
        : std::runtime_error("program exit " + std::to_string(c) + ": " + l),
          code(c),
          line(std::move(l)) {}
};

class SimScreen final : public TextScreen {
  public:
    SimScreen();
    TextPage& page() override { return page_; }
    void setCursorShape(std::uint16_t shape) override { cursorShape = shape; }
    void moveCursor(int column, int row) override {
        cursorColumn = column;
        cursorRow = row;
    }
    void cursorPosition(int& column, int& row) override {
        column = cursorColumn;
        row = cursorRow;
    }
    void flush() override { ++flushes; }

    // Helpers for tests: 1-based cells.
    std::uint8_t charAt(int column, int row) const;
    std::uint8_t attrAt(int column, int row) const;
    // The characters of `count` cells from column on a row, as a string.
    std::string textAt(int column, int row, int count) const;
    std::string rowText(int row) const { return textAt(1, row, kColumns); }

    std::uint16_t cursorShape = 0x0607;
    int cursorColumn = 1;
    int cursorRow = 1;
    int flushes = 0;

  private:
    TextPage page_{};
};

class SimKeys final : public Keyboard {
  public:
    std::uint8_t readKey() override;
    bool keyWaiting() override { return !queue.empty(); }

    // Scripts: plain bytes, an extended key (0 then code), Up/Down/Enter/Esc.
    SimKeys& type(const std::string& bytes);
    SimKeys& key(std::uint8_t code);
    SimKeys& extended(std::uint8_t code);
    SimKeys& up() { return extended(72); }
    SimKeys& down() { return extended(80); }
    SimKeys& enter() { return key(13); }
    SimKeys& esc() { return key(27); }

    std::deque<std::uint8_t> queue;
    int reads = 0;
};

struct Tone {
    int hertz;
    int milliseconds;  // virtual time between tone() and silence()
};

class SimClock final : public Clock {
  public:
    // Every `readsPerTick` reads advance the count by one tick (0: never), so
    // polling loops make progress without a real clock.
    std::uint32_t ticks() override;
    void advance(std::uint32_t n) { now += n; }
    // Virtual time spent asleep; fractions of a tick are kept for the next call.
    void advanceMs(int milliseconds);

    std::uint32_t now = 0;
    int readsPerTick = 1000;
    int readsSinceTick = 0;
    std::uint64_t reads = 0;
    double tickFraction = 0;
};

class SimSpeaker final : public Speaker {
  public:
    void tone(int hertz) override;
    void silence() override;
    void delayMs(int milliseconds) override;

    std::vector<Tone> tones;
    std::uint64_t virtualMs = 0;
    std::vector<int> delays;

  private:
    int playing_ = 0;
    std::uint64_t startedAt_ = 0;
};

class SimProcess final : public Process {
  public:
    [[noreturn]] void exitWithLine(int code, const std::string& line) override;
};

}  // namespace mv::sim
