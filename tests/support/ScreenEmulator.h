// A terminal emulator (libvterm) that tests feed with what a program wrote and then read
// cell by cell: text, colours, the alternate screen and the cursor's visibility.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct VTerm;
struct VTermScreen;

namespace mv::test {

class ScreenEmulator {
  public:
    ScreenEmulator(int columns, int rows);
    ~ScreenEmulator();
    ScreenEmulator(const ScreenEmulator&) = delete;
    ScreenEmulator& operator=(const ScreenEmulator&) = delete;

    void feed(const std::string& bytes);
    // Where the emulator's own answers (device attributes, cursor reports) go.
    void onAnswer(std::function<void(const char* bytes, std::size_t length)> answer);
    void resize(int columns, int rows);

    std::uint32_t charAt(int column, int row);           // 1-based; 0 for a cell never written
    std::string textAt(int column, int row, int count);  // UTF-8, a blank cell as ' '
    std::string rowText(int row);                        // the whole row
    std::string screenText();                            // all rows joined with '\n'
    std::uint32_t foreground(int column, int row);       // 0xRRGGBB, reverse video applied
    std::uint32_t background(int column, int row);
    bool altScreen() const { return altScreen_; }
    bool cursorVisible() const { return cursorVisible_; }

    // Set from libvterm's callbacks.
    bool altScreen_ = false;
    bool cursorVisible_ = true;
    std::function<void(const char*, std::size_t)> answer_;

  private:
    std::uint32_t colourAt(int column, int row, bool foreground);

    int columns_;
    int rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

}  // namespace mv::test
