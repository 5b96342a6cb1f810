// morvane-convert's question to the terminal, through a pseudo-terminal that
// answers as a sixel terminal, as a kitty terminal, or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/real/RealPc.h"

namespace mv::test {
namespace {

struct PtyPair {
    PtyPair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    int master = -1;
    int slave = -1;
};

// Reads what the program asked until `ends` came, then answers (or not).
std::string answerAs(int master, const std::string& answer) {
    std::string asked;
    while (asked.find("\x1b[c") == std::string::npos) {
        pollfd f{master, POLLIN, 0};
        if (::poll(&f, 1, 2000) <= 0) break;
        char buffer[256];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        asked.append(buffer, static_cast<std::size_t>(n));
    }
    if (!answer.empty()) {
        EXPECT_EQ(::write(master, answer.data(), answer.size()), ssize_t(answer.size()));
    }
    return asked;
}

TEST(TerminalQuery, TheAnswerIsReadInRawModeWhichIsPutBack) {
    struct Case {
        const char* name;
        std::string answer;
        bool answered;
    };
    const Case cases[] = {
        {"sixel", "\x1b[?63;1;2;4;6;9;15;22c", true},
        {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", true},
        {"silent", "", false},
        {"half an answer", "\x1b[?63;4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_GE(pty.slave, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        std::string asked;
        std::thread terminal([&] { asked = answerAs(pty.master, c.answer); });
        const auto start = std::chrono::steady_clock::now();
        const std::string got =
            real::askTerminal(pty.slave, pty.slave, real::inlineGraphicsQuery(), 200);
        const auto waited = std::chrono::steady_clock::now() - start;
        terminal.join();
        EXPECT_EQ(asked, real::inlineGraphicsQuery());
        EXPECT_EQ(got, c.answered ? c.answer : "");
        if (!c.answered) {
            EXPECT_LT(waited, std::chrono::seconds(2)) << "the wait is bounded";
        }
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

TEST(TerminalQuery, NothingIsAskedWhereThereIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    EXPECT_EQ(real::askTerminal(fds[0], pty.slave, real::inlineGraphicsQuery(), 200), "");
    EXPECT_EQ(real::askTerminal(pty.slave, fds[1], real::inlineGraphicsQuery(), 200), "");
    pollfd f{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&f, 1, 0), 0) << "no question reached the terminal";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace mv::test
