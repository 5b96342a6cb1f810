// The real serial code over a pseudo-terminal with the simulated calculator on
// the other end, and the real ports' refusals (on files, never on /dev).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "link/Link.h"
#include "platform/real/RealFacets.h"
#include "platform/real/Sys.h"
#include "platform/real/ports/ParallelDevice.h"
#include "platform/real/ports/RealPorts.h"
#include "platform/real/ports/SerialDevice.h"
#include "tests/link_pty_peer.h"
#include "tests/link_support.h"
#include "tests/support/FaultyCalls.h"

namespace mv::test {
namespace {

// A program on the simulated PC whose clock is the real one, so that the serial
// waits sleep for real while the peer answers.
struct RealClockApp {
    // Members are destroyed in reverse order, so standing before pc keeps this alive until any
    // device that pc still holds has closed through it.
    FaultyCalls calls;  // the serial device's, which may outlive the transfer in pc
    sim::SimPc pc;
    std::unique_ptr<Clock> clock = real::makeClock();
    // Holds on to the parts of pc and to the real clock, so it must be declared after both, and
    // app after it.
    Platform platform{pc.screen,  pc.keys,  pc.speaker, *clock,    pc.files,
                      pc.program, pc.ports, pc.video,   pc.process};
    AppState app{platform};

    explicit RealClockApp(const std::string& device) {
        // Port code 4 is COM1, the label the expected messages carry.
        app.settings.portCode = 4;
        // The lambda keeps this, so the object must stay where it was built. The device is opened
        // only when a transfer asks for its port, not here.
        pc.ports.connect = [this, device](std::uint8_t code) {
            return real::openSerialDevice(device, portName(code), calls);
        };
    }
};

::testing::AssertionResult sameSettings(const termios& a, const termios& b) {
    // Compared field by field, because a memcmp of the whole struct would also compare its padding
    // bytes.
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag)
        return ::testing::AssertionFailure() << "flags differ";
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
        return ::testing::AssertionFailure() << "control characters differ";
    if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
        return ::testing::AssertionFailure() << "speeds differ";
    return ::testing::AssertionSuccess();
}

// Settings nothing in the program would choose, so that putting them back shows.
termios unusualSettings(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    // CSIZE is a field of two bits, so it is cleared first: CS7 is octal 40 and CS8 octal 60, and
    // adding CS7 to CS8 would leave CS8.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD;
    t.c_lflag |= ECHO | ICANON;
    t.c_iflag |= ICRNL | IXON;
    t.c_cc[VMIN] = 5;
    ::cfsetispeed(&t, B1200);
    ::cfsetospeed(&t, B1200);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcgetattr(fd, &t);
    // Returns what the driver really kept, read back after setting, since a terminal may not take
    // every flag as asked. Comparing with the wished-for values could fail though the settings
    // were put back.
    return t;
}

// Eight data bits, no parity, one stop bit and no line editing. IXON must be off or the bytes 0x11
// and 0x13 would be taken as flow control, and ICRNL off or 0x0D would arrive as 0x0A.
bool raw9600(const termios& t) {
    return cfgetospeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8 &&
           (t.c_cflag & (PARENB | CSTOPB)) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0 &&
           (t.c_iflag & (IXON | ICRNL)) == 0;
}

// The parameter is the number of grey levels in the picture.
class LinkPty : public ::testing::TestWithParam<int> {};

TEST_P(LinkPty, ACompleteTransferThroughTheRealSerialCode) {
    int levels = GetParam();
    PtyCalculator peer;
    // Taken before the transfer opens the device, so these are the settings it has to find and put
    // back.
    termios before = unusualSettings(peer.slaveFd());
    RealClockApp r(peer.slavePath());
    fillPicture(r.app, levels);
    peer.start();

    EXPECT_EQ(sendPictureOfApp(r.app).text, "OK");
    // Joins the peer's thread; only then may the test read the calculator's bytes and complaints
    // without a race.
    peer.stop();
    EXPECT_TRUE(bytesEqual(peer.calculator.received, completeStream(r.app, levels)));
    EXPECT_TRUE(peer.calculator.complaints.empty());
    // The first byte is the moment to check: by then the line must already be raw, while after the
    // transfer the old settings are back.
    ASSERT_TRUE(peer.settingsAtFirstByte.has_value());
    EXPECT_TRUE(raw9600(*peer.settingsAtFirstByte));
    termios after{};
    ::tcgetattr(peer.slaveFd(), &after);
    EXPECT_TRUE(sameSettings(after, before));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkPty, ::testing::Values(2, 4, 7),
                         [](const auto& info) { return std::to_string(info.param) + "levels"; });

// Runs through a refusal before the picture, one for lack of memory and a stall halfway, since
// each leaves the transfer by a different path and all must restore the line.
TEST(LinkPtyOutcomes, EveryWayOutPutsTheSettingsBack) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*setUp)(sim::SimCalculator&);
        const char* result;
    };
    const Case cases[] = {
        {"HomeScreen", [](sim::SimCalculator& c) { c.atHomeScreen(); },
         "Calculator is in Home Screen !"},
        {"NoMemory", [](sim::SimCalculator& c) { c.memoryAnswer = 0; },
         "Not enought free memory on your calculator (needs 4k)"},
        // Waits the whole 48 ticks, 2.6 s, on the real clock.
        {"StallsInThePlane", [](sim::SimCalculator& c) { c.stallAfter = 2000; }, "Timed out !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyCalculator peer;
        termios before = unusualSettings(peer.slaveFd());
        RealClockApp r(peer.slavePath());
        fillPicture(r.app, 4);
        // Done before start(), as the peer's thread reads these settings without a lock.
        c.setUp(peer.calculator);
        peer.start();
        EXPECT_EQ(sendPictureOfApp(r.app).text, c.result);
        peer.stop();
        termios after{};
        ::tcgetattr(peer.slaveFd(), &after);
        EXPECT_TRUE(sameSettings(after, before));
    }
}

// Fails the `nth` and later calls of one wrapped system call with `error`.
std::function<int(const char*)> failFromCall(std::string call, int nth, int error) {
    // The name is compared first, so only calls of the wanted kind are counted. With nth 2 the
    // first call sets seen to 1 and returns 0, meaning go ahead; the second makes it 2 and returns
    // the error, as does each one after. mutable lets the counter live inside the lambda.
    return [call, nth, error, seen = 0](const char* c) mutable {
        return call == c && ++seen >= nth ? error : 0;
    };
}

// The picture arrives whole, yet the transfer must report failure, because the device was not left
// as it was found.
TEST(LinkPtyOutcomes, APutBackTheDeviceRefusesIsTheResultOfASentPicture) {
    struct Case {
        const char* call;  // opening makes one call of each; the second is the put-back's
        const char* cause;
        bool settingsBack;
    };
    const Case cases[] = {
        {"tcsetattr", "line settings not put back (Input/output error)", false},
        {"tcflush", "queued bytes not dropped (Input/output error)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        PtyCalculator peer;
        termios before = unusualSettings(peer.slaveFd());
        RealClockApp r(peer.slavePath());
        fillPicture(r.app, 2);
        peer.start();
        TransferResult sent;
        // Set before the transfer, which opens the device itself, so the count takes in the
        // opening's call and only the closing one fails.
        r.calls.refuse = failFromCall(c.call, 2, EIO);
        sent = sendPictureOfApp(r.app);
        r.calls.refuse = nullptr;
        peer.stop();
        EXPECT_EQ(sent.text, "COM1 (" + peer.slavePath() + "): " + c.cause);
        EXPECT_EQ(sent.outcome, TransferOutcome::failed);
        EXPECT_TRUE(bytesEqual(peer.calculator.received, completeStream(r.app, 2)));
        termios after{};
        ::tcgetattr(peer.slaveFd(), &after);
        // A refused tcsetattr leaves the raw settings in place, while a refused tcflush must not
        // keep the settings from being restored.
        EXPECT_EQ(sameSettings(after, before), c.settingsBack);
    }
}

TEST(LinkPtyPaced, ASevenLevelPictureTakesTheLineTimeOfALineThatCarries960BytesASecond) {
    // The pseudo-terminal takes each plane at once and its queue always reads
    // empty; only the peer's pace shows when the bytes have left the line.
    PtyCalculator peer;
    // 9600 baud with a start bit, eight data bits and a stop bit is ten bits a byte, hence 960
    // bytes a second. Like the peer's other settings it must be in place before start().
    peer.bytesPerSecond = 960;
    RealClockApp r(peer.slavePath());
    fillPicture(r.app, 7);
    peer.start();
    auto began = std::chrono::steady_clock::now();
    TransferResult sent = sendPictureOfApp(r.app);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    peer.stop();
    EXPECT_EQ(sent.text, "OK");
    EXPECT_TRUE(bytesEqual(peer.calculator.received, completeStream(r.app, 7)));
    // 11,535 bytes at 960 a second are 12.016 s; seven reply turnarounds add a little.
    EXPECT_GE(seconds, 12.0);
    // The picture's 12.016 s and one full wait of 48 ticks, 2.6 s, would make more than 14.6 s and
    // fail here.
    EXPECT_LT(seconds, 14.5);  // less than one reply wait run out
    // Puts the measured time into the XML report, also when the test passes.
    RecordProperty("seconds", std::to_string(seconds));
}

TEST(LinkPtyOutcomes, AWriteToADeviceWhoseOtherEndHasGoneNamesTheDevice) {
    PtyCalculator peer;
    PortOpen opened = real::openSerialDevice(peer.slavePath(), "COM2");
    ASSERT_TRUE(opened.serial) << opened.error;
    // The device is opened while the far end still exists and loses it afterwards, so the error
    // comes from the write and not from the opening.
    peer.hangUp();
    sim::SimPc pc;
    LinkStatus status;
    // serialSendByte is given this context, and its failure is read from the status there: the
    // fault flag and the message.
    LinkContext context{pc.clock, pc.keys, pc.speaker, status};
    SerialLink link(*opened.serial);
    serialSendByte(link, context, 0x09);
    EXPECT_TRUE(status.fault);
    EXPECT_EQ(status.message, "COM2 (" + peer.slavePath() + "): Input/output error");
}

// ---- Refusals --------------------------------------------------------------------

// Fails every call of one wrapped system call with `error`.
std::function<int(const char*)> failEvery(std::string call, int error) {
    // Unlike failFromCall it keeps no count, so even the call made while opening fails.
    return [call, error](const char* c) { return call == c ? error : 0; };
}

// Gives each test a plain file that exists and a path that does not, so refusals can be provoked
// without touching /dev.
class LinkPortRefusals : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test programs that run at the same time out of each
        // other's folder.
        folder_ =
            std::filesystem::temp_directory_path() / ("morvane-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // It can be opened like any file, so the refusal has to come from the check that follows
        // the opening.
        std::ofstream(file()) << "not a device";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string file() const { return (folder_ / "plain-file").string(); }
    std::string missing() const { return (folder_ / "gone").string(); }

    std::filesystem::path folder_;
};

TEST_F(LinkPortRefusals, NameTheDeviceAndTheCause) {
    struct Case {
        bool serial;
        std::string path;
        const char* call;  // injected failure, or nullptr
        int error;
        std::string expected;  // after "<label> (<path>): "
    };
    // The first four rows get their errors from real files. The others are injected, because
    // permission, a busy device and absent hardware depend on the user and the machine. The
    // missing group is dialout for serial devices and lp for parallel ones.
    const Case cases[] = {
        {true, missing(), nullptr, 0, "device not found"},
        {false, missing(), nullptr, 0, "device not found"},
        {true, file(), nullptr, 0, "not a serial device"},
        {false, file(), nullptr, 0, "not a parallel port"},
        {true, file(), "open", EACCES, "no permission, user not in group dialout"},
        {false, file(), "open", EACCES, "no permission, user not in group lp"},
        {true, file(), "open", EBUSY, "in use by another program"},
        {true, file(), "open", EIO, "no hardware behind this device"},
        {false, file(), "open", ENODEV, "no hardware behind this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FaultyCalls calls;
        if (c.call) calls.refuse = failEvery(c.call, c.error);
        PortOpen opened =
            c.serial ? real::openSerialDevice(c.path, "COM3", calls)
                     : real::openParallelDevice(c.path, "LPT2", real::sys::systemRequests(), calls);
        // A refusal must hand back neither kind of device, only the text.
        EXPECT_FALSE(opened.serial);
        EXPECT_FALSE(opened.parallel);
        EXPECT_EQ(opened.error, (c.serial ? "COM3 (" : "LPT2 (") + c.path + "): " + c.expected);
    }
}

TEST_F(LinkPortRefusals, ASerialDeviceThatRefusesTheLineSettingsIsLeftAsItWas) {
    PtyCalculator peer;
    termios before = unusualSettings(peer.slaveFd());
    {
        FaultyCalls calls;
        // Opening fails at the line settings, after the device itself was opened, so the path that
        // gives it up again is tested.
        calls.refuse = failEvery("tcsetattr", EIO);
        PortOpen opened = real::openSerialDevice(peer.slavePath(), "COM1", calls);
        EXPECT_FALSE(opened.serial);
        EXPECT_EQ(opened.error,
                  "COM1 (" + peer.slavePath() + "): cannot set 9600 baud 8N1 (Input/output error)");
    }
    termios after{};
    ::tcgetattr(peer.slaveFd(), &after);
    EXPECT_TRUE(sameSettings(after, before));
}

// Shows that a port missing from the probe is refused by label alone, while one that was listed is
// really opened, and its error then names the path.
TEST_F(LinkPortRefusals, RealPortsOpenWhatTheProbeFoundAtStartUp) {
    PtyCalculator peer;
    termios before = unusualSettings(peer.slaveFd());
    int probes = 0;
    std::string gone = missing();
    std::string pty = peer.slavePath();
    // The probe counts its calls through a reference. Listing the ports and opening four of them
    // must leave the count at 1.
    std::unique_ptr<Ports> ports = real::makePortsOver([&] {
        ++probes;
        // Code 0 is LPT1, on a path that does not exist; code 5 is COM2, on the pseudo-terminal.
        // Codes 1 and 4 are left out on purpose.
        return std::vector<real::PortDevice>{{0, gone}, {5, pty}};
    });
    EXPECT_EQ(ports->presentPorts(), (std::vector<std::uint8_t>{0, 5}));

    EXPECT_EQ(ports->open(1).error,
              "LPT2: no such port on this machine (see Change Configuration)");
    EXPECT_EQ(ports->open(4).error,
              "COM1: no such port on this machine (see Change Configuration)");
    EXPECT_EQ(ports->open(0).error, "LPT1 (" + gone + "): device not found");
    {
        // Lives only in this block: leaving it closes the device, which must put the old settings
        // back before they are compared below.
        PortOpen com2 = ports->open(5);
        ASSERT_TRUE(com2.serial) << com2.error;
        termios during{};
        ::tcgetattr(peer.slaveFd(), &during);
        EXPECT_TRUE(raw9600(during));
    }
    termios after{};
    ::tcgetattr(peer.slaveFd(), &after);
    EXPECT_TRUE(sameSettings(after, before));
    EXPECT_EQ(probes, 1);
}

}  // namespace
}  // namespace mv::test
