// morvane-convert --send over the library cables, as a user starts it: the
// emulator's virtual link to the calculator program on the link's far port,
// both in namespaces of their own (IPC, process ids, a private /tmp and /dev),
// and a SilverLink asked for where the USB bus holds none.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/Import.h"
#include "shell/Shell.h"
#include "tests/link_support.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

#define SKIP_WITHOUT_NAMESPACES()                                                         \
    if (!canIsolateWithPrivateTmp())                                                      \
    GTEST_SKIP() << "no mount, IPC and process-id namespaces with a private /tmp (needs " \
                    "unshare -m -i -p)"

// The command's own bound on a run, so a transfer that never ends fails the
// test with a status instead of holding it.
constexpr int kRunSeconds = 20;

// pic.bmp and a script that runs the command on it, outside /tmp, which the
// namespaces hide behind their own.
struct SendDesk {
    TempFolder folder{"/var/tmp"};
    TempFolder launcher;
    std::vector<std::uint8_t> picture = readHostFile(std::string(MV_BMPSUITE) + "/g/pal8gs.bmp");

    SendDesk() { writeBytes(folder / "pic.bmp", picture, 0644); }

    // `before` runs in the namespaces, after their /tmp is made, before the command.
    std::string launch(const std::string& arguments, const std::string& before,
                       const std::string& program = MV_CONVERT_BINARY) {
        std::string script = "#!/bin/sh\nexec timeout --foreground " + std::to_string(kRunSeconds) +
                             " '" + program + "' " + arguments + "\n";
        const std::string command = folder / "send.sh";
        writeBytes(command, std::vector<std::uint8_t>(script.begin(), script.end()));
        Launch l;
        l.program = command;
        l.privateTmp = true;
        l.before = before;
        return writeLauncher(launcher.path(), l);
    }

    // The calculator program, started and linked before the command.
    std::string peer(const char* behaviour) const {
        return behaviour ? cablePeerLines(folder.path(), behaviour) : std::string();
    }

    // The planes the calculator should hold: the picture as the menu loads it,
    // with the levels chosen, packed plane by plane.
    std::vector<std::uint8_t> expectedPlanes(int levels, int planeCount) const {
        return planesOfBmp(picture, levels, planeCount);
    }

    std::string peerLog() const {
        std::vector<std::uint8_t> log = fileBytes(folder / "peer.log");
        return {log.begin(), log.end()};
    }
};

// A run in a pseudo-terminal, so standard error is a terminal and the progress shows.
struct SendRun {
    int status = -1;
    std::string output;
};

SendRun runInTerminal(const SendDesk& desk, const std::string& launcher) {
    PtyTerminal term(launcher, desk.folder.path(), 80, 25, {"G_MESSAGES_DEBUG=all"});
    SendRun run;
    run.status = term.waitExit((kRunSeconds + 5) * 1000);
    run.output = term.output();
    return run;
}

struct EmulatorCase {
    const char* name;
    const char* behaviour;  // of the calculator program; nullptr: none runs
    int levels;             // given with -p
    int status;
    const char* said;  // on standard error
    int planes;        // planes the calculator holds at the end
};

void PrintTo(const EmulatorCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertSendEmulator : public ::testing::TestWithParam<EmulatorCase> {};

TEST_P(ConvertSendEmulator, ReportsTheTransfersResult) {
    SKIP_WITHOUT_NAMESPACES();
    const EmulatorCase& c = GetParam();
    SendDesk desk;
    const std::string planesOption = c.levels == 2 ? "1" : c.levels == 4 ? "2" : "3";
    SendRun run = runInTerminal(
        desk,
        desk.launch("-v --send emulator -p " + planesOption + " pic.bmp", desk.peer(c.behaviour)));
    EXPECT_EQ(run.status, c.status) << run.output << desk.peerLog();
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output << desk.peerLog();
    const bool sent = c.status == 0;
    EXPECT_EQ(run.output.find("sent to the calculator") != std::string::npos, sent) << run.output;
    if (sent) {
        // The bar moved with the bytes, not only at the end.
        bool between = false;
        for (int percent = 1; percent < 100 && !between; ++percent)
            between = run.output.find("] " + std::to_string(percent) + " %") != std::string::npos;
        EXPECT_TRUE(between) << run.output;
    }
    const std::vector<std::uint8_t> expected = desk.expectedPlanes(c.levels, c.planes);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.planes) * 3840);
    EXPECT_TRUE(bytesEqual(fileBytes(desk.folder / "planes"), expected)) << desk.peerLog();
    for (const char* word : {"ticables", "libusb"})
        EXPECT_EQ(run.output.find(word), std::string::npos) << "a library logged:\n" << run.output;
}

// A copy of the command whose folder lacks the link library's module: with an
// emulator linked and waiting, the run fails on the module and sends nothing.
TEST(ConvertSendEmulatorModule, WithoutTheCableModuleSaysSoAndSendsNothing) {
    SKIP_WITHOUT_NAMESPACES();
    SendDesk desk;
    const std::filesystem::path bin = desk.folder / "bin";
    std::filesystem::create_directory(bin);
    const std::string program = bin / "morvane-convert";
    std::filesystem::copy_file(MV_CONVERT_BINARY, program);
    copyModulesBeside(program);
    ASSERT_TRUE(std::filesystem::remove(bin / "morvane-cables.so"));
    SendRun run =
        runInTerminal(desk, desk.launch("-v --send emulator -p 3 pic.bmp", desk.peer(""), program));
    EXPECT_EQ(run.status, 1) << run.output << desk.peerLog();
    EXPECT_NE(run.output.find("pic.bmp: Emulator: link library not available: "), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("sent to the calculator"), std::string::npos) << run.output;
    EXPECT_TRUE(fileBytes(desk.folder / "planes").empty()) << desk.peerLog();
}

constexpr char kNoEmulatorText[] =
    "pic.bmp: Emulator: no emulator linked; start it with its virtual link first";

INSTANTIATE_TEST_SUITE_P(
    Cable, ConvertSendEmulator,
    ::testing::Values(
        EmulatorCase{"SevenLevels", "", 7, 0, "pic.bmp: sent to the calculator over emulator", 3},
        EmulatorCase{"TwoLevels", "", 2, 0, "pic.bmp: sent to the calculator over emulator", 1},
        EmulatorCase{"HomeScreen", "home", 4, 1, "pic.bmp: Calculator is in Home Screen !", 0},
        EmulatorCase{"NoLibrary", "no-library", 7, 1,
                     "You don't have GLIM4TP.92P and/or GRAY7LIB.92P on your calc.", 0},
        EmulatorCase{"SilentCalculator", "silent-after=4", 4, 1,
                     "pic.bmp: Timed out on Emulator: no answer from the calculator in 2.6 s !", 0},
        EmulatorCase{"NoEmulatorRunning", nullptr, 4, 1, kNoEmulatorText, 0}),
    NamedByPrint{});

// --send-var with nothing at the virtual link's other end, and with the test
// peer there (the emulator's side, but no calculator that speaks the variable
// protocol): the picture variable is written, and each failure is said in words.
TEST(ConvertSendVarEmulator, WithoutACalculatorThereSaysWhyInWords) {
    SKIP_WITHOUT_NAMESPACES();
    struct Case {
        const char* behaviour;
        const char* said;
    };
    const Case cases[] = {
        {nullptr, kNoEmulatorText},
        {"", "pic.bmp: Emulator: the calculator does not answer after 3 tries ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour ? "peer" : "none");
        SendDesk desk;
        SendRun run = runInTerminal(
            desk, desk.launch("--calc ti92plus -p 1 -o pic.9xi --send-var emulator pic.bmp",
                              desk.peer(c.behaviour)));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("sent to the calculator"), std::string::npos) << run.output;
        EXPECT_FALSE(fileBytes(desk.folder / "pic.9xi").empty());
        for (const char* word : {"ticables", "ticalcs", "tifiles"})
            EXPECT_EQ(run.output.find(word), std::string::npos) << "a library logged:\n"
                                                                << run.output;
    }
}

// The USB bus of the namespace is a folder of the test's making with a hub and a
// mouse on it, and its /dev holds no USB node: the cable is looked for, none is
// found, and nothing is opened.
TEST(ConvertSendUsb, NoSilverLinkNamesTheCableAndFails) {
    SKIP_WITHOUT_NAMESPACES();
    SendDesk desk;
    std::string bus = "mount -t tmpfs -o mode=755 morvane-sys /sys/bus\n";
    const char* devices[][3] = {{"usb1", "1d6b", "0002"}, {"1-1", "046d", "c52b"}};
    for (const auto& d : devices) {
        const std::string folder = std::string("/sys/bus/usb/devices/") + d[0];
        bus += "mkdir -p " + folder + "\necho " + d[1] + " > " + folder + "/idVendor\necho " +
               d[2] + " > " + folder + "/idProduct\necho 1 > " + folder + "/busnum\necho " +
               (d[0][0] == 'u' ? "1" : "2") + " > " + folder + "/devnum\n";
    }
    for (const char* name : {"usb1", "USB2"}) {
        SCOPED_TRACE(name);
        SendRun run =
            runInTerminal(desk, desk.launch(std::string("-v --send ") + name + " pic.bmp", bus));
        EXPECT_EQ(run.status, 1) << run.output;
        const std::string cable = std::string("USB") + name[3];
        EXPECT_NE(
            run.output.find("pic.bmp: " + cable + ": no cable found, no SilverLink is plugged in"),
            std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("sent to the calculator"), std::string::npos) << run.output;
    }
}

// A port the machine lacks: the line names the option that chooses another, not the menu's
// dialog, which the command does not have.
TEST(ConvertSendPort, APortTheMachineLacksNamesTheOptionThatChoosesAnother) {
    SKIP_WITHOUT_NAMESPACES();
    SendDesk desk;
    SendRun run = runInTerminal(desk, desk.launch("--send LPT3 pic.bmp", ""));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(
                  "pic.bmp: LPT3: no such port on this machine (give another with --send PORT)"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Change Configuration"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace mv::test
