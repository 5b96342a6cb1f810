// The real backend's transfer over the emulator's virtual link (libticables2),
// to a calculator program on the link's far port, each case in a mount and IPC
// namespace of its own with a private /tmp; and the SilverLink's messages,
// which need no device.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/real/RealFacets.h"
#include "platform/real/ports/CableDevice.h"
#include "platform/real/ports/RealPorts.h"
#include "tests/cable/CablePicture.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// Each case writes a shell script that starts a peer program as the calculator, runs the sending
// program and stops the peer, all inside fresh mount and IPC namespaces. The sender's output and
// the planes the peer received land in a folder both sides of the namespace can see, and
// runIsolated turns them into a Sent for the assertions. Calls follow one order: peerStart,
// sendLine, peerStop. The SilverLink cases at the end need none of this: they use fake sysfs
// folders, device nodes and error texts.
const std::string kPrefix = ::geteuid() == 0 ? "unshare -m -i" : "unshare -Urmi";

// Mounts a tmpfs in a throwaway namespace, because unshare alone may succeed where the mount is
// still refused. The static keeps the answer, so the shell runs once per process.
bool canIsolateIpc() {
    static const bool can =
        std::system((kPrefix + " sh -c 'mount -t tmpfs t /tmp' >/dev/null 2>&1").c_str()) == 0;
    return can;
}

// A folder outside /tmp, which the namespaces hide behind their own.
struct ResultFolder : TempFolder {
    ResultFolder() : TempFolder("/var/tmp") {}
    // An empty path means the folder could not be made; the tests stop there before they build any
    // file name from it.
    bool ok() const { return !path().empty(); }
};

// What one script left behind. A "script" entry appears in fields only when the script itself
// failed.
struct Sent {
    std::map<std::string, std::string> fields;  // outcome, text, wall_ms, cpu_ms, locale
    std::string output;
    std::vector<std::uint8_t> planes;  // what the peer received
    double wallMs() const {
        // A missing wall_ms counts as 0, so a test for a least duration fails when the sender
        // printed nothing.
        return std::atof(fields.count("wall_ms") ? fields.at("wall_ms").c_str() : "0");
    }
};

// Shell lines that start the peer with a behaviour and wait until its side is open.
std::string peerStart(const ResultFolder& f, const std::string& behaviour,
                      const std::string& name = "peer") {
    // The ready file is removed first, or one left by an earlier case in the same folder would end
    // the wait at once. The wait lasts at most 1000 x 0.01 s, 10 s, and then the script goes on
    // regardless. A failed test before && does not trip set -e. The behaviour is unquoted, so an
    // empty one adds no argument.
    std::string ready = f / (name + ".ready");
    return "rm -f '" + ready + "'\n" + std::string(MV_CABLE_PEER) + " '" + ready + "' '" +
           (f / "planes") + "' " + behaviour + " & echo $! > '" + (f / (name + ".pid")) + "'\n" +
           "for i in $(seq 1000); do [ -e '" + ready + "' ] && break; sleep 0.01; done\n";
}

// The bare wait returns 0 however the peer ended, so a killed peer does not trip set -e. It also
// holds the script until the peer has exited, so nothing is still writing the planes file when it
// is read.
std::string peerStop(const ResultFolder& f, const std::string& signal = "TERM",
                     const std::string& name = "peer") {
    return "kill -" + signal + " $(cat '" + (f / (name + ".pid")) + "'); wait\n";
}

// Port 8 is the emulator's code. The redirection truncates, so with several sends in one script
// only the last one's output is read. Under set -e the sender has to exit with 0 even when the
// transfer fails, since the failing cases expect no script error.
std::string sendLine(const ResultFolder& f, int levels, const std::string& extra = "") {
    return std::string(MV_CABLE_SEND) + " 8 " + std::to_string(levels) + " " + extra + " > '" +
           (f / "sent") + "' 2>&1\n";
}

// Runs the lines in a fresh namespace; at most 30 s, so that nothing can hang the suite.
Sent runIsolated(const ResultFolder& f, const std::string& lines,
                 const std::string& environment = "") {
    // make-rprivate comes before any other mount, so that nothing mounted here spreads back to the
    // machine's own mount tree.
    std::string script = "set -e\nmount --make-rprivate /\n" + privateTmpLines() + lines;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the shell reads it.
    std::ofstream(f / "case.sh") << script;
    std::string command = environment + " timeout 30 " + kPrefix + " /bin/sh '" + (f / "case.sh") +
                          "' > '" + (f / "log") + "' 2>&1";
    Sent s;
    int status = std::system(command.c_str());
    std::ifstream in(f / "sent");
    std::stringstream all;
    all << in.rdbuf();
    s.output = all.str();
    std::istringstream lines_(s.output);
    for (std::string line; std::getline(lines_, line);) {
        // Splits at the first '=' only, so a value may hold more of them. A repeated key keeps its
        // last value; a test that counts transfers has to search output instead.
        auto eq = line.find('=');
        if (eq != std::string::npos) s.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    s.planes = fileBytes(f / "planes");
    if (status != 0) {
        std::ifstream log(f / "log");
        std::stringstream l;
        l << log.rdbuf();
        // The number is the raw wait status, not the exit code: a shell exit of 1 shows as 256,
        // and the 124 of a run cut off by timeout as 31744.
        s.fields["script"] = "exit " + std::to_string(status) + ": " + l.str();
    }
    return s;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define SKIP_WITHOUT_NAMESPACE() \
    if (!canIsolateIpc())        \
    GTEST_SKIP() << "no mount and IPC namespace with a private /tmp (needs unshare -m -i)"

// One row of the table: how the peer behaves, what is sent, and what both ends must show
// afterwards.
struct EmulatorCase {
    const char* name;
    const char* behaviour;  // of the calculator program
    int levels;
    // Pasted into the command line as it is, so the empty string gives the sender no further
    // argument.
    const char* keyAfterMs;  // "" for no key
    const char* outcome;
    const char* text;
    int planes;  // planes the calculator holds at the end
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const EmulatorCase& c, std::ostream* os) {
    *os << c.name;
}

class EmulatorLink : public ::testing::TestWithParam<EmulatorCase> {};

// Checks both ends of the transfer: the result the sender reports and the planes the peer holds. A
// failed transfer may still have delivered some of them.
TEST_P(EmulatorLink, GivesTheResultOfEveryOtherCable) {
    SKIP_WITHOUT_NAMESPACE();
    const EmulatorCase& c = GetParam();
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    Sent s = runIsolated(
        f, peerStart(f, c.behaviour) + sendLine(f, c.levels, c.keyAfterMs) + peerStop(f));
    // Comes first because the other fields mean nothing when the script broke. The message, whose
    // [] would add an empty entry, is evaluated only on failure.
    ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
    EXPECT_EQ(s.fields["text"], c.text) << s.output;
    EXPECT_EQ(s.fields["outcome"], c.outcome);
    CablePicture picture = makeCablePicture(c.levels);
    EXPECT_TRUE(bytesEqual(s.planes, cablePlanes(picture, c.planes)));
    // The lower bound shows that the wait really ran and the timeout was not reported at once.
    if (std::string(c.text) == "Timed out !") {
        EXPECT_GE(s.wallMs(), 2400.0);
    }
}

// Two levels need one plane, four need two and seven need three. The last two rows share the same
// silent peer; only the key at 300 ms, well inside the wait, turns the timeout into a user abort.
INSTANTIATE_TEST_SUITE_P(
    Cable, EmulatorLink,
    ::testing::Values(
        EmulatorCase{"TwoLevels", "", 2, "", "sent", "OK", 1},
        EmulatorCase{"FourLevels", "", 4, "", "sent", "OK", 2},
        EmulatorCase{"SevenLevels", "", 7, "", "sent", "OK", 3},
        EmulatorCase{"HomeScreen", "home", 4, "", "failed", "Calculator is in Home Screen !", 0},
        EmulatorCase{"NoLibrary", "no-library", 7, "", "failed",
                     "You don't have GLIM4TP.92P and/or GRAY7LIB.92P on your calc.", 0},
        EmulatorCase{"NoMemory", "no-memory", 4, "", "failed",
                     "Not enought free memory on your calculator (needs 4k)", 1},
        EmulatorCase{"SilentCalculator", "silent-after=4", 4, "", "failed", "Timed out !", 0},
        EmulatorCase{"KeyWhileTheCalculatorIsSilent", "silent-after=4", 7, "300", "userAbort",
                     "User abort !", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sender is started once and has to report three good transfers, so each later one must open
// the link again after the one before.
TEST(EmulatorLinkSession, ASecondTransferOfTheSameProgramLinksAgain) {
    SKIP_WITHOUT_NAMESPACE();
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    Sent s = runIsolated(f, peerStart(f, "") + sendLine(f, 7, "-1 3") + peerStop(f));
    ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
    // Counted in the raw output, because fields keeps only the last text of the three.
    std::size_t oks = 0;
    for (std::size_t at = s.output.find("text=OK\n"); at != std::string::npos;
         at = s.output.find("text=OK\n", at + 1)) {
        ++oks;
    }
    EXPECT_EQ(oks, 3u) << s.output;
    EXPECT_TRUE(bytesEqual(s.planes, cablePlanes(makeCablePicture(7), 3)));
}

TEST(EmulatorLinkMissing, NoEmulatorIsSaidAtOnceAndNothingCountsAsSent) {
    SKIP_WITHOUT_NAMESPACE();
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    // The IPC namespace is new, so any segment listed was left by this run. grep -c prints 0 but
    // exits with 1 when nothing matches, and "|| true" keeps set -e from ending the script on that
    // wanted result.
    Sent s = runIsolated(
        f, sendLine(f, 7) + "ipcs -m | grep -c '^0x' > '" + (f / "segments") + "' || true\n");
    ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
    EXPECT_EQ(s.fields["outcome"], "failed");
    EXPECT_EQ(s.fields["text"],
              "Emulator: no emulator linked; start it with its virtual link first");
    EXPECT_LT(s.wallMs(), 1000.0);
    // Our side let go of the link's counter again.
    std::ifstream segments(f / "segments");
    // Stays -1 if the file is missing or empty, so that no count at all cannot pass for a count of
    // zero.
    int count = -1;
    segments >> count;
    EXPECT_EQ(count, 0);
}

// KILL cannot be caught, so the old peer has no chance to clean up. The next transfer must then
// either link to a new peer or say that none is running.
TEST(EmulatorLinkMissing, WhatACrashedPeerLeftDoesNotStopTheNextLink) {
    SKIP_WITHOUT_NAMESPACE();
    struct Case {
        const char* name;
        std::string lines;  // before the transfer
        bool withPeer;
    };
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    const Case cases[] = {
        {"PeerKilledThenAnotherStarted",
         peerStart(f, "", "old") + peerStop(f, "KILL", "old") + peerStart(f, ""), true},
        {"PeerKilledNoneRunning", peerStart(f, "", "old") + peerStop(f, "KILL", "old"), false},
        // The library itself cannot open beside a lone pipe: our side, opened
        // first, clears it, so the emulator started next links.
        {"OnePipeLeft", "mkfifo -m 700 /tmp/.vlc_0_1\n" + sendLine(f, 4) + peerStart(f, ""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder; without this, planes from an earlier case could pass for
        // those of the present one.
        std::filesystem::remove(f / "planes");
        // The transfer under test comes last, so its output replaces that of the earlier send in
        // OnePipeLeft.
        std::string lines = c.lines + sendLine(f, 4);
        // Only with a peer running: otherwise kill would fail and set -e would report a broken
        // script.
        if (c.withPeer) lines += peerStop(f);
        Sent s = runIsolated(f, lines);
        ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
        if (c.withPeer) {
            EXPECT_EQ(s.fields["text"], "OK") << s.output;
            EXPECT_TRUE(bytesEqual(s.planes, cablePlanes(makeCablePicture(4), 2)));
        } else {
            EXPECT_EQ(s.fields["text"],
                      "Emulator: no emulator linked; start it with its virtual link first");
        }
    }
}

// A regular file stands where a pipe belongs. The private /tmp keeps it away from a real
// emulator's link, and the message must give the path.
TEST(EmulatorLinkMissing, APipeNameTakenByAnotherFileIsNamed) {
    SKIP_WITHOUT_NAMESPACE();
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    Sent s = runIsolated(f, "echo x > /tmp/.vlc_1_0\n" + sendLine(f, 2));
    ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
    EXPECT_EQ(s.fields["outcome"], "failed");
    EXPECT_EQ(s.fields["text"], "Emulator: /tmp/.vlc_1_0 is no pipe; remove it");
}

// G_MESSAGES_DEBUG=all asks GLib for its debug messages, and the sender's stderr goes into the
// same file, so each log line would raise the count above five. A C program starts in the "C"
// locale, so any other name would mean that the environment's locale had been taken over.
TEST(EmulatorLinkQuiet, TheLibraryWritesNothingAndLeavesTheLocale) {
    SKIP_WITHOUT_NAMESPACE();
    ResultFolder f;
    ASSERT_TRUE(f.ok());
    Sent s = runIsolated(f, peerStart(f, "") + sendLine(f, 2) + peerStop(f),
                         "G_MESSAGES_DEBUG=all LANG=C.UTF-8 LC_ALL=C.UTF-8");
    ASSERT_EQ(s.fields.count("script"), 0u) << s.fields["script"];
    EXPECT_EQ(s.fields["text"], "OK");
    // Only the sending program's own five lines: no log line of the library.
    EXPECT_EQ(std::count(s.output.begin(), s.output.end(), '\n'), 5) << s.output;
    EXPECT_EQ(s.fields["locale"], "C");
}

// ---- SilverLink: found through sysfs, never opened here ------------------------------

void writeFile(const std::string& path, const std::string& text) {
    // Ends in a newline, as sysfs attributes do, so the probe has to cope with it.
    std::ofstream(path) << text << "\n";
}

TEST(SilverLinkProbe, FindsTheTiGraphLinksInNameOrder) {
    TempFolder sys;
    struct Device {
        const char* name;
        const char* vendor;
        const char* product;
        const char* bus;
        const char* device;
    };
    // Listed out of order to show the sorting. Only 1-1 and 3-4 have both 0451:e001 and their two
    // numbers; 4-1 has the right ids but no numbers to build a node path from.
    const Device devices[] = {
        {"3-4", "0451", "e001", "3", "12"}, {"1-2", "0451", "e004", "1", "6"},
        {"1-1", "0451", "e001", "1", "5"},  {"2-1", "046d", "c52b", "2", "2"},
        {"usb1", "1d6b", "0002", "1", "1"}, {"4-1", "0451", "e001", "", ""},
    };
    for (const Device& d : devices) {
        std::filesystem::create_directory(sys / d.name);
        writeFile(sys / d.name + "/idVendor", d.vendor);
        writeFile(sys / d.name + "/idProduct", d.product);
        // An empty string leaves the file out altogether instead of writing an empty one.
        if (*d.bus) writeFile(sys / d.name + "/busnum", d.bus);
        if (*d.device) writeFile(sys / d.name + "/devnum", d.device);
    }
    std::filesystem::create_directory(sys / "1-1:1.0");  // an interface, no device
    std::vector<real::SilverLinkDevice> found = real::probeSilverLinksIn(sys / "", "/dev");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].sysfsName, "1-1");
    // Bus and device numbers are padded to three digits: bus 1, device 5 becomes 001/005.
    EXPECT_EQ(found[0].node, "/dev/bus/usb/001/005");
    EXPECT_EQ(found[1].sysfsName, "3-4");
    EXPECT_EQ(found[1].node, "/dev/bus/usb/003/012");

    // Five more matches make seven, more than there are USB port codes, so the list must stop at
    // kUsbCableCount.
    for (int n = 5; n <= 9; ++n) {
        std::string name = "5-" + std::to_string(n);
        std::filesystem::create_directory(sys / name);
        writeFile(sys / name + "/idVendor", "0451");
        writeFile(sys / name + "/idProduct", "e001");
        writeFile(sys / name + "/busnum", "5");
        writeFile(sys / name + "/devnum", std::to_string(n));
    }
    EXPECT_EQ(real::probeSilverLinksIn(sys / "", "/dev").size(), kUsbCableCount);
    EXPECT_TRUE(real::probeSilverLinksIn(sys / "missing", "/dev").empty());
}

// Two refusals that must stay apart: a port the probe listed whose node is gone, and a port the
// probe never listed.
TEST(SilverLinkOpen, EveryRefusalNamesTheCableAndWhatToDo) {
    // The machine as the probe saw it: one SilverLink, whose node has gone since.
    std::unique_ptr<Ports> ports = real::makePortsOver([] {
        return std::vector<real::PortDevice>{{kEmulatorPortCode, "/tmp"},
                                             {kFirstUsbPortCode, "/nonexistent/bus/usb/001/005"}};
    });
    EXPECT_EQ(ports->presentPorts(), (std::vector<std::uint8_t>{8, 9}));
    PortOpen unplugged = ports->open(kFirstUsbPortCode);
    EXPECT_FALSE(unplugged.cable);
    EXPECT_EQ(unplugged.error, "USB1: SilverLink unplugged since start; plug it in, restart");
    PortOpen none = ports->open(kFirstUsbPortCode + 1);
    EXPECT_FALSE(none.cable);
    EXPECT_EQ(none.error, "USB2: no cable found, no SilverLink is plugged in");
    for (const std::string& text : {unplugged.error, none.error}) {
        EXPECT_LE(text.size(), 76u) << "the alert shows one line";
    }
    EXPECT_EQ(real::usbPermissionText("USB1"),
              "USB1: no permission; udev rule for 0451:e001 and group plugdev (README)");
    EXPECT_LE(real::usbPermissionText("USB4").size(), 76u);
    EXPECT_LE(real::noEmulatorText("Emulator").size(), 76u);
}

TEST(SilverLinkOpen, ANodeTheUserMayNotOpenGivesTheUdevRule) {
    // Root passes the file's mode bits, so the refusal can only be seen from a child that has
    // given root up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    TempFolder folder;
    std::string node = folder / "005";
    writeBytes(node, {}, 0600);
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 3 marks a failed drop, apart from 1 for a wrong answer; _exit keeps the child from
        // running the test program's own exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        PortOpen opened = real::openSilverLink(1, node, "USB1");
        ::_exit(!opened.cable && opened.error == real::usbPermissionText("USB1") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only for a child that exited by itself, so this is settled
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Pins the wording for three library error numbers, so a change in those texts shows up here.
TEST(SilverLinkOpen, TheLibrarysOwnTextIsItsFirstLine) {
    EXPECT_EQ(real::libraryErrorText(37), "failed to open the USB device");
    EXPECT_EQ(real::libraryErrorText(50), "no cable found");
    EXPECT_EQ(real::libraryErrorText(4), "timeout occurred while reading from the device");
}

}  // namespace
}  // namespace mv::test
