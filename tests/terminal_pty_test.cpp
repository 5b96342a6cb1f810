// The real terminal backend in a pseudo-terminal: on its own in a child
// process (take-over, query, keys kept, size, bell, delay, the exit line),
// and inside the built program (signals, suspension, a small terminal, a
// locale without UTF-8, an unknown terminal, palettes). The program runs with
// a private /dev, so it never sees the machine's ports.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/real/Sys.h"
#include "platform/real/terminal/RealTerminal.h"
#include "platform/real/terminal/TerminalGuard.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// ---- The backend alone -----------------------------------------------------

struct ChildRun {
    // No real run ends with -1, so it marks a run whose report pipe could not be made.
    int status = -1;           // exit code, or 128 + signal
    std::string output;        // what the child sent to its terminal
    std::string report;        // what it wrote to the report pipe
    bool cookedAtEnd = false;  // the terminal echoes and reads lines once the child ended
};

// Runs `child` with a fresh 80x25 pseudo-terminal (800x500 pixels) as its
// terminal; `answer` sees the output so far and may write to the master.
ChildRun runInPty(const std::function<void(int report)>& child,
                  const std::function<void(int master, const std::string& output)>& answer = {}) {
    // The report travels on its own pipe so that a child can tell what it saw without mixing it
    // into the terminal output, which some tests compare byte for byte.
    int report[2];
    if (::pipe(report) != 0) return {};
    // Buffered stdio text must leave before the fork. Otherwise the child would inherit a copy and
    // could flush it onto its own terminal, where it would count as output.
    std::fflush(nullptr);
    // The fields are rows, columns, pixel width and pixel height, so 25 stands before 80. The
    // query test reads the same numbers back as "80x25 800x500".
    winsize ws{25, 80, 800, 500};
    int master = -1;
    // The child gets the slave side as standard input, output and error; the parent keeps the
    // master.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        ::close(report[0]);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        // A child may end in here, for instance through exitWithLine. If it returns instead, the
        // _exit that follows gives status 0 and keeps the child from going on with the parent's
        // remaining tests.
        child(report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    // The parent has just closed its copy of the write end. Without that the report pipe would
    // never reach its end, and each run would last until the deadline.
    ChildRun run;
    bool masterOpen = true;
    bool reportOpen = true;
    // The limit covers the whole run, so a child that hangs costs ten seconds and then fails its
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((masterOpen || reportOpen) && std::chrono::steady_clock::now() < deadline) {
        // poll skips negative descriptors and leaves their revents at 0, so a stream that has
        // ended is no longer looked at while the other is still being read.
        pollfd fds[2] = {{masterOpen ? master : -1, POLLIN, 0},
                         {reportOpen ? report[0] : -1, POLLIN, 0}};
        // A timeout or an interrupted call goes back to the loop condition, so the deadline is
        // looked at about every 100 ms even when the child is silent.
        if (::poll(fds, 2, 100) <= 0) continue;
        char buffer[4096];
        // Any event counts, not just POLLIN: a hang-up may arrive alone, and only the read below
        // turns it into the end of the stream.
        if (fds[0].revents) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.output.append(buffer, static_cast<std::size_t>(n));
                // The callback gets the whole output, since one escape sequence may be split over
                // two reads. It therefore sees old text again and must remember by itself what it
                // has answered.
                if (answer) answer(master, run.output);
            } else {
                // On Linux, reading the master fails with EIO once the slave side has been closed,
                // so an error is the normal end here, just like a count of 0.
                masterOpen = false;
            }
        }
        if (fds[1].revents) {
            ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n > 0) {
                run.report.append(buffer, static_cast<std::size_t>(n));
            } else {
                reportOpen = false;
            }
        }
    }
    // A stream still open here means that the deadline passed. The kill keeps waitpid from
    // blocking, and the run then reports 128 + 9 = 137 unless the child had ended already.
    if (masterOpen || reportOpen) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // waitpid is called without flags and so returns for an ended child, not a stopped one; what
    // did not exit was ended by a signal. SIGTERM, 15, gives 143.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The modes are asked through the master after the child has gone. They belong to the
    // pseudo-terminal, so they show what the child left behind.
    termios modes{};
    run.cookedAtEnd =
        ::tcgetattr(master, &modes) == 0 && (modes.c_lflag & ECHO) && (modes.c_lflag & ICANON);
    ::close(master);
    ::close(report[0]);
    return run;
}

// Writes straight to the descriptor, past stdio, because the _exit at the end of a child flushes
// no buffers. It serves the report pipe as well as the child's terminal.
void tell(int fd, const std::string& text) {
    std::string line = text + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
}

// There is no flush before the exit line, so the terminal has not been taken over. The output is
// compared as a whole: a single escape sequence would fail it, and the bell byte inside the text
// must pass unchanged.
TEST(TerminalBackend, ExitLineBeforeTakeOverLeavesTheScreenAlone) {
    ChildRun run = runInPty([](int) {
        auto t = real::makeTerminal();
        tell(STDOUT_FILENO, "before");
        t->exitWithLine(7, "Error: \a/x/morvane is Read-Only !");
    });
    EXPECT_EQ(run.status, 7);
    // The pty turns each \n into \r\n.
    EXPECT_EQ(run.output, "before\r\nError: \a/x/morvane is Read-Only !\r\n");
}

TEST(TerminalBackend, ExitLineAfterTakeOverComesOnTheNormalScreen) {
    ChildRun run = runInPty([](int report) {
        auto t = real::makeTerminal();
        // The changed page and the flush bring about the take-over; the "no echo" in the report
        // proves that it happened before the exit line is asked for.
        t->page()[0] = 'Q';
        t->flush();
        termios modes{};
        ::tcgetattr(STDIN_FILENO, &modes);
        tell(report, (modes.c_lflag & ECHO) ? "echo" : "no echo");
        t->exitWithLine(3, "late line");
    });
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.report, "no echo\n");
    // The search takes the first entry to the alternate screen but the last return from it, so the
    // order checks hold for the whole run and not for some earlier pair.
    std::size_t enter = run.output.find("\x1b[?1049h");
    std::size_t leave = run.output.rfind("\x1b[?1049l");
    std::size_t line = run.output.find("late line\r\n");
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(enter, leave);
    EXPECT_LT(leave, line) << "the line must follow the return to the normal screen";
    EXPECT_NE(run.output.find("\x1b[?25h", enter), std::string::npos) << "cursor shown again";
}

// runtimeError must not return: the child would then end with 0 instead of 203. The modes are
// checked from outside, after the process has gone.
TEST(TerminalBackend, OutOfMemoryReportPutsTheTerminalBackAndEndsWith203) {
    ChildRun run = runInPty([](int) {
        auto t = real::makeTerminal();
        t->page()[0] = 'Q';
        t->flush();
        runtimeError(*t, 203);
    });
    EXPECT_EQ(run.status, 203);
    EXPECT_TRUE(run.cookedAtEnd);
    std::size_t line = run.output.find("Runtime error 203: out of memory (heap overflow)\r\n");
    ASSERT_NE(line, std::string::npos) << run.output;
    // If the leave sequence were missing, rfind would give npos, the largest value, and the
    // comparison would fail as it should.
    EXPECT_LT(run.output.rfind("\x1b[?1049l"), line) << "the line comes on the normal screen";
}

TEST(TerminalBackend, QueryAnswerIsTakenAndTheKeysAroundItKept) {
    ChildRun run = runInPty(
        [](int report) {
            auto t = real::makeTerminal();
            t->flush();
            // The reply ends with the 'c' given here, and 3000 is the longest wait in
            // milliseconds. Typed keys reach the program before and after the reply in the same
            // stream.
            std::string reply = t->query("\x1b[c", 'c', 3000);
            std::string r =
                reply == "\x1b[?62;22c" ? "reply ok" : "reply '" + reply.substr(1) + "'";
            // Asking twice shows that keyWaiting does not use up the key; the four reads below
            // still find everything.
            bool first = t->keyWaiting();
            bool again = t->keyWaiting();
            r += first && again ? " waiting" : " not waiting";
            // Three keys make four reads: q is 113, the up arrow comes as the pair 0 and 72, and z
            // is 122.
            for (int i = 0; i < 4; ++i) r += " " + std::to_string(t->readKey());
            real::TerminalSize s = t->size();
            r += " size " + std::to_string(s.columns) + "x" + std::to_string(s.rows) + " " +
                 std::to_string(s.pixelWidth) + "x" + std::to_string(s.pixelHeight);
            tell(report, r);
            t->restore();
        },
        [sent = false](int master, const std::string& output) mutable {
            // The output keeps the query text once it has come, so without the flag each later
            // read would send the keys and the reply again.
            if (sent || output.find("\x1b[c") == std::string::npos) return;
            sent = true;
            // One write carries q, the up arrow, the reply and z, so the backend has to cut the
            // reply out of the middle and keep the order of the rest.
            std::string keys = "q\x1b[A\x1b[?62;22cz";
            [[maybe_unused]] ssize_t n = ::write(master, keys.data(), keys.size());
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "reply ok waiting 113 0 72 122 size 80x25 800x500\n");
}

// No answer callback is given, so the master stays silent. An empty reply must come back, and not
// before the 150 ms are over; a query that never returned would be ended by runInPty and leave no
// report.
TEST(TerminalBackend, QueryWithoutAnswerGivesUpInTime) {
    ChildRun run = runInPty([](int report) {
        auto t = real::makeTerminal();
        auto start = std::chrono::steady_clock::now();
        std::string reply = t->query("\x1b_Gi=1;\x1b\\", '\\', 150);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        tell(report,
             (reply.empty() ? "empty " : "reply ") + std::string(ms >= 150 ? "waited" : "early"));
        t->restore();
    });
    EXPECT_EQ(run.report, "empty waited\n");
}

TEST(TerminalBackend, AlertToneRingsOnceAndTheDelaySleeps) {
    ChildRun run = runInPty([](int report) {
        auto t = real::makeTerminal();
        t->page()[0] = 'A';
        t->flush();
        tell(STDOUT_FILENO, "|");  // marks where the tone's bytes begin
        auto start = std::chrono::steady_clock::now();
        // Byte 2 is the character of the second cell, as each cell has a character and an
        // attribute byte. No flush follows, so B has to reach the terminal through the calls
        // below.
        t->page()[2] = 'B';
        t->tone(220);
        t->delayMs(200);
        t->silence();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        tell(report, ms >= 200 ? "slept" : "no sleep: " + std::to_string(ms));
        t->restore();
    });
    EXPECT_EQ(run.report, "slept\n");
    // Cutting at the marker leaves out the bytes of the take-over and the first page, so the
    // single bell counted next belongs to tone, delayMs, silence or restore.
    std::string after = run.output.substr(run.output.find('|'));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\a'), 1);
    EXPECT_NE(after.find('B'), std::string::npos) << "the page is shown before the delay";
}

TEST(TerminalBackend, RestoreGivesCookedModesBack) {
    ChildRun run = runInPty([](int report) {
        auto t = real::makeTerminal();
        t->setCursorShape(0x1000);
        t->flush();
        t->restore();
        t->restore();  // twice is harmless
        // The child reads the modes itself while it is still running, so the result comes from
        // restore and not from anything done at the end of the process.
        termios modes{};
        ::tcgetattr(STDIN_FILENO, &modes);
        tell(report, (modes.c_lflag & ECHO) && (modes.c_lflag & ICANON) ? "cooked" : "raw");
    });
    EXPECT_EQ(run.report, "cooked\n");
    EXPECT_NE(run.output.rfind("\x1b[?25h"), std::string::npos);
    EXPECT_GT(run.output.rfind("\x1b[?1049l"), run.output.rfind("\x1b[?25l"));
}

TEST(TerminalBackend, SignalDuringTakeOverGivesTheTerminalBack) {
    // The signal comes with the first write after the modes were set: the
    // terminal is raw, and the alternate screen is being entered.
    ChildRun run = runInPty([](int) {
        FaultyCalls calls;
        auto t = real::makeTerminal(calls);
        bool modesSet = false;
        calls.refuse = [&modesSet](const char* call) {
            if (std::string(call) == "tcsetattr") modesSet = true;
            if (modesSet && std::string(call) == "write") ::raise(SIGTERM);
            return 0;
        };
        t->flush();
    });
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_TRUE(run.cookedAtEnd);
}

TEST(TerminalBackend, RefusedModesAtTakeOverEndWithALine) {
    ChildRun run = runInPty([](int report) {
        FaultyCalls calls;
        auto t = real::makeTerminal(calls);
        bool first = true;
        calls.refuse = [&first](const char* call) {
            if (std::string(call) != "tcsetattr" || !first) return 0;
            first = false;
            return EIO;
        };
        t->flush();
        tell(report, "ran on");
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.report, "");
    EXPECT_TRUE(run.cookedAtEnd);
    std::size_t line = run.output.find(
        "Morvane cannot set its terminal's modes: " + std::string(std::strerror(EIO)) + "\r\n");
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_LT(run.output.rfind("\x1b[?1049l"), line) << "the line comes on the normal screen";
}

TEST(TerminalGuard, PutsBackTheWholeLeaveSequence) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::string leave;
    // The pieces take 8, 9 or 10 bytes as the number grows from one digit to three: 10 * 8 + 90 *
    // 9 + 211 * 10 = 3000 bytes, from 311 pieces.
    for (int i = 0; leave.size() < 3000; ++i) leave += "\x1b]4;" + std::to_string(i) + ";?\a";
    termios modes{};
    // The order matters: prepare hands over the descriptor, the modes and the bytes, arm makes
    // them count, and putTerminalBack uses them and disarms the guard. A pipe stands in for the
    // terminal so that the bytes can be read back.
    real::guard::prepare(pipeFds[1], modes, leave);
    real::guard::arm();
    real::guard::putTerminalBack();
    EXPECT_FALSE(real::guard::armed());
    ::close(pipeFds[1]);
    std::string written;
    char buffer[4096];
    // The write end was closed above, so read returns 0 after the last byte; with it open the loop
    // would block for ever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(pipeFds[0]);
    EXPECT_EQ(written.size(), leave.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of escape bytes to
    // the log.
    EXPECT_TRUE(written == leave);
}

// ---- Inside the built program ----------------------------------------------

struct Program {
    // The folders are declared before the terminal, and members are destroyed in reverse order, so
    // the terminal goes first and the folders it runs in outlast it.
    TempFolder work;
    TempFolder launcher;
    std::unique_ptr<PtyTerminal> term;

    // An entry of env written NAME=value sets a variable; a bare name such as "COLORTERM" takes it
    // out of the program's environment.
    Program(int columns = 80, int rows = 25, const std::vector<std::string>& env = {}) {
        Launch l;
        l.program = MV_BINARY;
        term = std::make_unique<PtyTerminal>(writeLauncher(launcher.path(), l), work.path(),
                                             columns, rows, env);
    }
    // The status line is up and the page's last byte (the cursor hidden) has come.
    bool menuShown() {
        if (!term->waitForAt(44, 21, " Planes: 2 - Mem: Empty   ")) return false;
        // Up to 250 rounds of 20 ms, each taking in more output. The cursor is looked at once more
        // after the loop, so the last round counts as well.
        for (int waited = 0; waited < 5000 && term->cursorVisible(); waited += 20) term->pump(20);
        return !term->cursorVisible();
    }
    bool cooked() {
        termios modes{};
        return ::tcgetattr(term->masterFd(), &modes) == 0 && (modes.c_lflag & ECHO) &&
               (modes.c_lflag & ICANON);
    }
    // The bar is drawn some time after its key is sent, so the cell is polled for up to 3 seconds.
    // 0xAA0000 is the red of the highlighted menu row.
    bool barOn(int row) {
        for (int waited = 0; waited < 3000; waited += 20) {
            if (term->background(13, row) == 0xAA0000) return true;
            term->pump(20);
        }
        return false;
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define SKIP_WITHOUT_ISOLATION() \
    if (!canIsolate()) GTEST_SKIP() << "no mount namespace for a private /dev"

TEST(TerminalInProgram, EndingSignalsGiveTheTerminalBack) {
    SKIP_WITHOUT_ISOLATION();
    struct Case {
        const char* name;
        int sig;
        std::string typed;  // sent instead of a signal when set
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, ""}, {"SIGHUP", SIGHUP, ""},
                          {"SIGINT", SIGINT, ""},   {"Ctrl+C", SIGINT, "\x03"},
                          {"SIGQUIT", SIGQUIT, ""}, {"Ctrl+\\", SIGQUIT, "\x1c"},
                          {"SIGSEGV", SIGSEGV, ""}, {"SIGABRT", SIGABRT, ""},
                          {"SIGBUS", SIGBUS, ""},   {"SIGFPE", SIGFPE, ""}};
    // Each case ends its program, so each one starts a new one. Modes that are not cooked before
    // the signal show that the cooked ones afterwards are the program's work.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sanitizer would take the crash signals first; the program's own guard is tested.
        Program p(80, 25,
                  {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"});
        ASSERT_TRUE(p.menuShown()) << p.term->screenText();
        EXPECT_FALSE(p.cooked());
        if (c.typed.empty()) {
            p.term->signal(c.sig);
        } else {
            p.term->send(c.typed);
        }
        // A typed control character must end the program just as its signal does: Ctrl+C gives 128
        // + 2 = 130, the same as SIGINT.
        EXPECT_EQ(p.term->waitExit(), 128 + c.sig);
        EXPECT_TRUE(p.cooked());
        EXPECT_FALSE(p.term->altScreen());
        EXPECT_TRUE(p.term->cursorVisible());
    }
}

TEST(TerminalInProgram, StopSignalsLeaveItUsable) {
    SKIP_WITHOUT_ISOLATION();
    Program p;
    ASSERT_TRUE(p.menuShown());
    // Without job control the stop is dropped: the terminal is put back for
    // it and taken again at once.
    p.term->signal(SIGTSTP);
    p.term->pump(200);
    EXPECT_TRUE(p.term->altScreen());
    EXPECT_FALSE(p.cooked());
    EXPECT_FALSE(p.term->cursorVisible()) << "the cursor shown for the stop is hidden again";
    p.term->send(kDown);
    EXPECT_TRUE(p.barOn(9)) << p.term->screenText();

    // Remembers where the output stood, so that the search further down sees only what was sent
    // after the stop.
    std::size_t before = p.term->output().size();
    // SIGSTOP cannot be caught, so the program gets no chance to put the terminal back first; it
    // can act only once SIGCONT arrives.
    p.term->signal(SIGSTOP);
    p.term->pump(100);
    p.term->signal(SIGCONT);
    EXPECT_TRUE(p.term->waitFor("Load BMP Picture into memory"));
    p.term->pump(200);
    EXPECT_NE(p.term->output().find("Exit Morvane", before), std::string::npos)
        << "after a continue the whole page is drawn again";
    p.term->send(kDown);
    // One key moves the bar from row 9 to row 11, because row 10 holds a ruled line and no entry.
    EXPECT_TRUE(p.barOn(11));
}

TEST(TerminalInProgram, SmallTerminalShowsTheNoticeUntilLargeEnough) {
    SKIP_WITHOUT_ISOLATION();
    const std::string notice = "Morvane needs a terminal of at least 80x24 characters";
    Program p(60, 20);
    ASSERT_TRUE(p.term->waitFor(notice)) << p.term->screenText();
    p.term->send(kDown + kDown);  // nobody sees what these would do: dropped
    p.term->pump(200);
    p.term->resize(80, 25);
    ASSERT_TRUE(p.menuShown()) << p.term->screenText();
    EXPECT_TRUE(p.barOn(8));
    EXPECT_EQ(p.term->screenText().find(notice), std::string::npos);

    struct Step {
        int columns;
        int rows;
        bool small;
    };
    const Step steps[] = {{79, 25, true}, {100, 30, false}, {80, 23, true}, {80, 25, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.columns << "x" << s.rows);
        p.term->resize(s.columns, s.rows);
        if (s.small) {
            EXPECT_TRUE(p.term->waitFor(notice));
        } else {
            EXPECT_TRUE(p.menuShown()) << p.term->screenText();
            EXPECT_TRUE(p.term->waitForAt(21, 6, "*M O R V A N E* v0.2.4"));
        }
    }
    p.term->send(kDown);
    EXPECT_TRUE(p.barOn(9));
}

TEST(TerminalInProgram, NoticeInANarrowTerminalIsWrapped) {
    SKIP_WITHOUT_ISOLATION();
    Program p(40, 10);
    EXPECT_TRUE(p.term->waitForAt(1, 1, "Morvane needs a terminal of at least"))
        << p.term->screenText();
    EXPECT_TRUE(p.term->waitForAt(1, 2, "80x24 characters; Esc, then Y quits"))
        << p.term->screenText();
}

TEST(TerminalInProgram, BoxCharactersWithoutUtf8Locale) {
    SKIP_WITHOUT_ISOLATION();
    // LC_ALL and LC_CTYPE are taken out because either of them would override LANG.
    Program p(80, 25, {"LANG=C", "LC_ALL", "LC_CTYPE"});
    ASSERT_TRUE(p.menuShown()) << p.term->screenText();
    EXPECT_TRUE(p.term->waitForAt(10, 7, "\u2550\u2550\u2550\u2550"));
    EXPECT_TRUE(p.term->waitForAt(10, 10, "\u2500\u2500\u2500\u2500"));
    EXPECT_TRUE(p.term->waitForAt(10, 5, "\u2580\u2580"));
    EXPECT_TRUE(p.term->waitForAt(10, 21, "\u2584\u2584"));
}

TEST(TerminalInProgram, UnknownTerminalEndsWithALineOnTheNormalScreen) {
    SKIP_WITHOUT_ISOLATION();
    Program p(80, 25, {"TERM=no-such-terminal"});
    EXPECT_EQ(p.term->waitExit(), 1);
    EXPECT_NE(p.term->output().find("Morvane does not know the terminal \"no-such-terminal\""),
              std::string::npos)
        << p.term->output();
    EXPECT_EQ(p.term->output().find("\x1b["), std::string::npos) << "nothing was sent but the line";
}

// Without COLORTERM an xterm-256color terminal gets the PC colours in palette
// entries 16-31, and its own palette back on every way out.
TEST(TerminalInProgram, RedefinedPaletteIsPutBack) {
    SKIP_WITHOUT_ISOLATION();
    struct Case {
        const char* name;
        bool bySignal;
    };
    // Both ways out are run, the quit dialog and a signal, since each must give the palette back.
    for (const Case& c : {Case{"quit", false}, Case{"SIGTERM", true}}) {
        SCOPED_TRACE(c.name);
        Program p(80, 25, {"COLORTERM"});
        ASSERT_TRUE(p.menuShown());
        if (c.bySignal) {
            p.term->signal(SIGTERM);
        } else {
            p.term->send(kEsc);
            ASSERT_TRUE(p.term->waitFor("Quit Morvane"));
            p.term->send("y");
        }
        p.term->waitExit();
        std::string out = p.term->output();
        // The PC colours start at entry 16: light red is colour 12 and goes to entry 28, blue is
        // colour 1 and goes to entry 17.
        std::size_t set = out.find("\x1b]4;28;rgb:FF/55/55\x1b\\");
        std::size_t blue = out.find("\x1b]4;17;rgb:00/00/AA\x1b\\");
        // This sequence without a number resets the whole palette. The last one is taken, and no
        // entry may be set after it.
        std::size_t back = out.rfind("\x1b]104\x07");
        EXPECT_NE(set, std::string::npos);
        EXPECT_NE(blue, std::string::npos);
        ASSERT_NE(back, std::string::npos);
        EXPECT_LT(set, back);
        EXPECT_EQ(out.find("\x1b]4;", back), std::string::npos);
        EXPECT_NE(out.find("\x1b[38;5;28m"), std::string::npos) << "light red drawn from entry 28";
    }
}

TEST(TerminalInProgram, EightColourTerminalShowsBrightAsBold) {
    SKIP_WITHOUT_ISOLATION();
    Program p(80, 25, {"TERM=xterm", "COLORTERM"});
    ASSERT_TRUE(p.menuShown());
    PtyTerminal& t = *p.term;
    // Column 22 lies in the title, drawn in light red, and column 13 of row 8 in the red bar. With
    // eight colours both must come out as the same red.
    EXPECT_EQ(t.foreground(22, 6), t.background(13, 8)) << "light red shown as red";
    EXPECT_NE(t.foreground(21, 6), t.foreground(22, 6)) << "green asterisks stand apart";
    EXPECT_NE(t.background(13, 8), t.background(13, 9)) << "the bar stands out";
    EXPECT_NE(t.output().find("\x1b[1m"), std::string::npos) << "bright colours through bold";
    // Codes 90 to 97 and 100 to 107 are the bright foregrounds and backgrounds, beyond the eight
    // colours of 30 to 37 and 40 to 47.
    for (int code : {90, 91, 92, 93, 94, 95, 96, 97, 100, 101, 102, 103, 104, 105, 106, 107}) {
        std::string bright = "\x1b[" + std::to_string(code) + "m";
        EXPECT_EQ(t.output().find(bright), std::string::npos) << "no colour beyond the eight";
    }
}

}  // namespace
}  // namespace mv::test
