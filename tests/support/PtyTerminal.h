// Runs the real program in a pseudo-terminal and reads what it shows through
// a real terminal emulator (libvterm), so tests can check text at cells.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ScreenEmulator.h"

namespace mv::test {

class PtyTerminal {
  public:
    // Starts `program` in a pty of columns x rows, in folder `cwd`; extra "NAME=value" env entries.
    PtyTerminal(const std::string& program, const std::string& cwd, int columns = 80, int rows = 25,
                const std::vector<std::string>& env = {});
    ~PtyTerminal();  // kills the program if still running
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    void send(const std::string& bytes);  // bytes as a terminal sends them
    // Reads what the program writes until `done` holds (true) or the time is up (false).
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    bool waitFor(const std::string& text, int timeoutMs = 5000);  // anywhere on screen
    bool waitForAt(int column, int row, const std::string& text, int timeoutMs = 5000);
    std::string rowText(int row);                        // 1-based, UTF-8
    std::string textAt(int column, int row, int count);  // `count` cells, UTF-8
    std::string screenText();                            // all rows joined with '\n'
    std::uint32_t foreground(int column, int row);       // 0xRRGGBB
    std::uint32_t background(int column, int row);
    bool cursorVisible();
    int waitExit(int timeoutMs = 5000);  // exit code; -1 on time-out; 128+n when killed by signal n
    void signal(int sig);
    void resize(int columns, int rows);
    bool altScreen();
    std::string output();  // every byte the program wrote
    int masterFd() const { return master_; }
    pid_t pid() const { return pid_; }

    // Reads what the program wrote during the given time (or until it exits).
    void pump(int milliseconds);

  private:
    bool readSome(int timeoutMs);

    int master_ = -1;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    bool exited_ = false;
    ScreenEmulator screen_;
    std::string output_;
};

inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";

}  // namespace mv::test
