// Runs the real program in a pseudo-terminal and reads what it shows through
// a real terminal emulator (libvterm), so tests can check text at cells.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace mv::test {

class PtyTerminal {
  public:
    // Starts `program` in a pty of columns x rows, in folder `cwd`; extra "NAME=value" env entries.
    PtyTerminal(const std::string& program, const std::string& cwd, int columns = 80, int rows = 25,
                const std::vector<std::string>& env = {});
    ~PtyTerminal();  // kills the program if still running
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    void send(const std::string& bytes);                          // bytes as a terminal sends them
    bool waitFor(const std::string& text, int timeoutMs = 5000);  // anywhere on screen
    bool waitForAt(int column, int row, const std::string& text, int timeoutMs = 5000);
    std::string rowText(int row);                   // 1-based, UTF-8
    std::string screenText();                       // all rows joined with '\n'
    std::uint32_t foreground(int column, int row);  // 0xRRGGBB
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
    std::uint32_t colourAt(int column, int row, bool foreground);

    int master_ = -1;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    bool exited_ = false;
    int columns_;
    int rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string output_;

  public:
    // Updated by libvterm callbacks.
    bool altScreen_ = false;
    bool cursorVisible_ = true;
};

inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";

}  // namespace mv::test
