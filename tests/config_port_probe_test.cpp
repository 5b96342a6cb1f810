// The real port probe, run on a folder of the test's own making whose serial
// devices are pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "platform/real/Sys.h"
#include "platform/real/ports/RealPortProbe.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// Only the difference between two calls means anything: a descriptor that the listing itself needs
// while it reads the folder would be counted the same way in both.
int openDescriptors() {
    return static_cast<int>(namesIn("/proc/self/fd").size());
}

struct Entry {
    const char* name;
    // pty and lockedPty both become links to a pseudo-terminal, the second built with Pty(true);
    // dangling is a link whose target is never made.
    enum Kind { pty, lockedPty, plainFile, fifo, dangling } kind;
};

struct ProbeLayout {
    const char* title;
    std::vector<Entry> entries;
    std::vector<std::pair<int, std::string>> expected;  // code, entry name
};

TEST(PortProbe, FindsTheTerminalsThatAnswerInComOrder) {
    // The codes run on from 4 in the order found and ignore the number in the name: ttyS2 gets 4,
    // ttyS10 gets 5, ttyUSB0 gets 6 and ttyACM1 gets 7. That uses up the four COM codes, so
    // ttyACM3 is expected nowhere. Sorting by text would put ttyS10 before ttyS2 and fail the
    // second layout.
    const ProbeLayout layouts[] = {
        {"empty folder", {}, {}},
        {"serial families in order, each by number",
         {{"ttyACM1", Entry::pty},
          {"ttyUSB0", Entry::pty},
          {"ttyS10", Entry::pty},
          {"ttyS2", Entry::pty},
          {"ttyACM3", Entry::pty}},
         {{4, "ttyS2"}, {5, "ttyS10"}, {6, "ttyUSB0"}, {7, "ttyACM1"}}},
        {"devices that do not answer are left out",
         {{"ttyS0", Entry::plainFile},
          {"ttyS1", Entry::dangling},
          {"ttyS3", Entry::lockedPty},
          {"ttyS4", Entry::fifo},
          {"ttyS5", Entry::pty},
          {"ttyUSB", Entry::pty},
          {"ttyS7x", Entry::pty},
          {"ttyACM0", Entry::pty}},
         {{4, "ttyS5"}, {5, "ttyACM0"}}},
        {"a terminal is no parallel port",
         {{"parport0", Entry::pty}, {"parport1", Entry::plainFile}, {"parport2", Entry::fifo}},
         {}},
    };
    for (const ProbeLayout& layout : layouts) {
        SCOPED_TRACE(layout.title);
        TempFolder folder;
        // Owns the pseudo-terminals until the end of this round, so the devices behind the links
        // still exist while the probe runs.
        std::vector<std::unique_ptr<Pty>> ptys;
        for (const Entry& e : layout.entries) {
            std::string path = folder / e.name;
            switch (e.kind) {
                case Entry::pty:
                case Entry::lockedPty:
                    ptys.push_back(std::make_unique<Pty>(e.kind == Entry::lockedPty));
                    ASSERT_FALSE(ptys.back()->device().empty());
                    ASSERT_EQ(::symlink(ptys.back()->device().c_str(), path.c_str()), 0);
                    break;
                case Entry::plainFile:
                    writeBytes(path, {'x'});
                    break;
                case Entry::fifo:
                    // Opening a FIFO for reading alone waits for a writer unless the open is
                    // non-blocking, so a probe that opened it that way would hang here.
                    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    break;
                case Entry::dangling:
                    ASSERT_EQ(::symlink((folder / "nothing").c_str(), path.c_str()), 0);
                    break;
            }
        }
        // Counted after the pseudo-terminals are set up, so their own descriptors belong to the
        // baseline and only what the probe leaves behind can change the number.
        int descriptors = openDescriptors();
        std::vector<real::PortDevice> found = real::probePortDevicesIn(folder.path());
        EXPECT_EQ(openDescriptors(), descriptors) << "the probe left a device open";
        // Must stop the test on a mismatch, since the loop below indexes the expected list by the
        // length of the found one.
        ASSERT_EQ(found.size(), layout.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].code, layout.expected[i].first);
            EXPECT_EQ(found[i].path, folder / layout.expected[i].second);
        }
    }
}

TEST(PortProbe, ADeviceThatDoesNotAnswerAsATerminalIsNoSerialPort) {
    TempFolder folder;
    Pty first;
    Pty second;
    ASSERT_EQ(::symlink(first.device().c_str(), (folder / "ttyS0").c_str()), 0);
    ASSERT_EQ(::symlink(second.device().c_str(), (folder / "ttyS1").c_str()), 0);
    // The first terminal question goes to ttyS0; refuse it as a non-terminal would.
    int questions = 0;
    FaultyCalls calls;
    // The callback gets a call's name and returns the errno to fail it with, or 0 to let it
    // through. The && stops at other names, so questions counts ioctl calls alone: the first gets
    // ENOTTY, the second passes.
    calls.refuse = [&](const char* call) {
        return std::string(call) == "ioctl" && ++questions == 1 ? ENOTTY : 0;
    };
    std::vector<real::PortDevice> found = real::probePortDevicesIn(folder.path(), calls);
    EXPECT_EQ(questions, 2);
    ASSERT_EQ(found.size(), 1u);
    // The refused ttyS0 uses up no code: ttyS1 takes 4, the first COM code.
    EXPECT_EQ(found[0].code, 4);
    EXPECT_EQ(found[0].path, folder / "ttyS1");
}

// The kinds that offer no port say so; a device refused for want of permission names itself
// and the group that may open it.
TEST(PortProbe, SaysWhyAKindOffersNoPort) {
    TempFolder folder;
    Pty serial;
    Pty other;
    ASSERT_EQ(::symlink(serial.device().c_str(), (folder / "ttyUSB0").c_str()), 0);
    ASSERT_EQ(::symlink(other.device().c_str(), (folder / "parport0").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(serial.device().c_str(), &st), 0);
    const struct group* owner = ::getgrgid(st.st_gid);
    // stat followed the device's own path, so this is the group of the pseudo-terminal, not of the
    // link. Where the system has no name for the group, its number stands in, as the expected
    // texts below need the same wording.
    const std::string group = owner ? owner->gr_name : std::to_string(st.st_gid);
    struct Case {
        const char* name;
        int refusedOpen;  // errno of every open, 0 for none
        std::vector<std::string> expected;
    };
    // The parallel line comes before the serial one. In the first case ttyUSB0 answers, so no COM
    // line is due, while parport0 opens but is a terminal and so gives no parallel port.
    const Case cases[] = {
        {"a terminal answers, nothing else does",
         0,
         {"LPT1-LPT4: no parallel port in " + folder.path()}},
        {"every open refused for want of permission",
         EACCES,
         {"LPT1-LPT4: no permission on " + (folder / "parport0") + "; join the group " + group,
          "COM1-COM4: no permission on " + (folder / "ttyUSB0") + "; join the group " + group}},
        {"every open refused otherwise",
         EIO,
         {"LPT1-LPT4: no parallel port in " + folder.path(),
          "COM1-COM4: no serial port in " + folder.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyCalls calls;
        calls.refuse = [&](const char* call) {
            return std::string(call) == "open" ? c.refusedOpen : 0;
        };
        std::vector<std::string> absent;
        real::probePortDevicesIn(folder.path(), absent, calls);
        EXPECT_EQ(absent, c.expected);
    }
    TempFolder empty;
    std::vector<std::string> absent;
    EXPECT_TRUE(real::probePortDevicesIn(empty.path(), absent).empty());
    EXPECT_EQ(absent, (std::vector<std::string>{"LPT1-LPT4: no parallel port in " + empty.path(),
                                                "COM1-COM4: no serial port in " + empty.path()}));
}

TEST(PortProbe, LeavesTheLineSettingsAsTheyWere) {
    TempFolder folder;
    Pty pty;
    ASSERT_FALSE(pty.device().empty());
    ASSERT_EQ(::symlink(pty.device().c_str(), (folder / "ttyS0").c_str()), 0);
    // Hold the device open with settings no one would choose, then probe.
    int fd = ::open(pty.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios odd{};
    ASSERT_EQ(::tcgetattr(fd, &odd), 0);
    ::cfsetspeed(&odd, B1200);
    odd.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    odd.c_cflag |= PARENB | CSTOPB;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &odd), 0);
    // Read back instead of reusing odd, because tcsetattr reports success even when the driver
    // took over only part of the request.
    termios before{};
    ::tcgetattr(fd, &before);
    ASSERT_EQ(real::probePortDevicesIn(folder.path()).size(), 1u);
    termios after{};
    ::tcgetattr(fd, &after);
    ::close(fd);
    // Both structures start from zero, so a member that tcgetattr does not fill cannot make them
    // differ.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace
}  // namespace mv::test
