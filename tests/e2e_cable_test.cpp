// The built program in a pseudo-terminal sends a loaded picture over the
// emulator's virtual link to the calculator program on the link's far port,
// both in namespaces of their own (IPC, process ids, a private /tmp and /dev),
// and shows every result of the transfer as a user sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "import/Import.h"
#include "platform/real/files/RealProgramFile.h"
#include "shell/Shell.h"
#include "tests/link_support.h"
#include "tests/support/PtyTerminal.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

const std::string kAlertTitle = "ERROR: Communicating with TI-92";
constexpr char kNoEmulatorText[] =
    "Emulator: no emulator linked; start it with its virtual link first";

struct CableCase {
    const char* name;
    const char* behaviour;  // of the calculator program; nullptr: none runs
    int levels;             // 7 as loaded, or 2 or 4 chosen in the menu
    bool throughTheDialog;  // Emulator chosen in the dialog, else stored in the copy already
    const char* key;        // pressed while the box "Sending Picture" shows; nullptr: none
    const char* alert;      // the alert's text; "" for a transfer that went through
    int planes;             // planes the calculator holds at the end
};

void PrintTo(const CableCase& c, std::ostream* os) {
    *os << c.name;
}

// A copy of the program and its modules with pic.bmp beside it, outside /tmp, which the
// namespaces hide behind their own.
struct CableDesk {
    TempFolder folder{"/var/tmp"};
    TempFolder launcher;
    std::string program = folder / "morvane";
    std::vector<std::uint8_t> picture = readHostFile(std::string(MV_BMPSUITE) + "/g/pal8gs.bmp");

    explicit CableDesk(bool emulatorStored) {
        std::vector<std::uint8_t> bytes = fileBytes(MV_BINARY);
        if (emulatorStored) {
            auto settings = sectionOf(MV_BINARY, real::kSettingsSection);
            if (settings) bytes.at(settings->offset) = kEmulatorPortCode;
        }
        writeBytes(program, bytes);
        copyModulesBeside(program);
        writeBytes(folder / "pic.bmp", picture, 0644);
    }

    // The calculator program, when there is one, starts first and is linked
    // before the program starts; a deferred one waits for startDeferredPeer().
    std::string launch(const char* behaviour, bool deferred = false) {
        Launch l;
        l.program = program;
        l.privateTmp = true;
        if (behaviour && deferred) {
            l.before = "(while [ ! -e '" + (folder / "go") + "' ]; do sleep 0.01; done; " +
                       cablePeerCommand(folder.path(), behaviour) + ") &\n";
        } else if (behaviour) {
            l.before = cablePeerLines(folder.path(), behaviour);
        }
        return writeLauncher(launcher.path(), l);
    }

    void startDeferredPeer() const { writeBytes(folder / "go", {}, 0644); }

    // The planes the calculator should hold: the picture as the simulated PC
    // loads it, packed plane by plane.
    std::vector<std::uint8_t> expectedPlanes(int levels, int planeCount) const {
        int loaded = 0;
        std::vector<std::uint8_t> planes = planesOfBmp(picture, levels, planeCount, &loaded);
        if (loaded != 7) return {};
        return planes;
    }

    std::string peerLog() const {
        std::vector<std::uint8_t> log = fileBytes(folder / "peer.log");
        return {log.begin(), log.end()};
    }
};

::testing::AssertionResult shown(PtyTerminal& term, const std::string& text, int timeoutMs = 5000) {
    if (term.waitFor(text, timeoutMs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\":\n" << term.screenText();
}

::testing::AssertionResult gone(PtyTerminal& term, const std::string& text) {
    if (term.waitUntil([&] { return term.screenText().find(text) == std::string::npos; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" stays:\n" << term.screenText();
}

// One run of the copy in a pseudo-terminal, with the library asked to log everything.
struct MenuRun {
    CableDesk& desk;
    PtyTerminal term;
    int bar = 8;  // the menu row the bar stands on

    MenuRun(CableDesk& d, const std::string& launcher)
        : desk(d), term(launcher, d.folder.path(), 80, 25, {"G_MESSAGES_DEBUG=all"}) {}

    // Moves the bar; the blank rows are skipped.
    void moveBar(int to) {
        static const int kRows[] = {8, 9, 11, 12, 14, 15, 17, 18, 19, 20};
        auto index = [](int row) {
            return std::find(std::begin(kRows), std::end(kRows), row) - kRows;
        };
        for (auto i = index(bar); i < index(to); ++i) term.send(kDown);
        for (auto i = index(bar); i > index(to); --i) term.send(kUp);
        bar = to;
    }

    ::testing::AssertionResult loadPicture() {
        if (auto r = shown(term, "Change Configuration"); !r) return r << desk.peerLog();
        moveBar(8);
        term.send(kEnter);
        if (auto r = shown(term, "Enter Input-filename"); !r) return r;
        term.send("pic\r");
        if (auto r = shown(term, "127x 64"); !r) return r;
        // This picture has enough grays for seven levels.
        return shown(term, " Planes: 3");
    }

    ::testing::AssertionResult chooseLevels(int levels) {
        moveBar(14);
        term.send(kEnter);
        if (auto r = shown(term, "Select number of bitplanes"); !r) return r;
        const std::string planes = levels == 2 ? "1" : levels == 4 ? "2" : "3";
        term.send(planes + "\r");
        if (auto r = shown(term, "WARNING:"); !r) return r;
        term.send(kEnter);
        return shown(term, " Planes: " + planes);
    }

    // No other port in the private /dev: the list holds Emulator alone.
    ::testing::AssertionResult chooseEmulator() {
        moveBar(19);
        term.send(kEnter);
        if (auto r = shown(term, "Morvane Configuration"); !r) return r;
        term.send(kEnter);
        if (auto r = shown(term, "Select Port"); !r) return r;
        if (auto r = shown(term, "Emulator"); !r) return r;
        term.send(kEnter);
        if (auto r = gone(term, "Select Port"); !r) return r;
        if (auto r = shown(term, "GlimTAP port: Emulator"); !r) return r;
        term.send(kEsc);
        if (auto r = gone(term, "Morvane Configuration"); !r) return r;
        auto settings = sectionOf(desk.program, real::kSettingsSection);
        std::vector<std::uint8_t> bytes = fileBytes(desk.program);
        if (!settings || bytes.size() <= settings->offset ||
            bytes[settings->offset] != kEmulatorPortCode) {
            return ::testing::AssertionFailure() << "Emulator not stored";
        }
        return ::testing::AssertionSuccess();
    }

    // Row 17 up to the moment the transfer starts.
    ::testing::AssertionResult startSending() {
        moveBar(17);
        term.send(kEnter);
        if (auto r = shown(term, "Start GlimTap on your calculator !"); !r) return r;
        term.send(kEnter);
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult alertShows(const std::string& text, int timeoutMs) {
        if (auto r = shown(term, kAlertTitle, timeoutMs); !r) return r << desk.peerLog();
        if (auto r = shown(term, text, 100); !r) return r;
        term.send(kEnter);
        if (auto r = gone(term, kAlertTitle); !r) return r;
        return shown(term, "Change Configuration");
    }

    // The last plane is written before the calculator's reply, so the box closes after it.
    ::testing::AssertionResult sentWithoutAlert(std::size_t planeBytes) {
        if (!term.waitUntil(
                [&] { return fileBytes(desk.folder / "planes").size() == planeBytes; })) {
            return ::testing::AssertionFailure()
                   << "the calculator holds " << fileBytes(desk.folder / "planes").size()
                   << " plane bytes:\n"
                   << term.screenText() << desk.peerLog();
        }
        if (auto r = gone(term, "Sending Picture to Calculator"); !r) return r;
        term.pump(300);
        if (term.screenText().find("ERROR") != std::string::npos) {
            return ::testing::AssertionFailure() << "an alert:\n" << term.screenText();
        }
        return shown(term, "Change Configuration");
    }

    ::testing::AssertionResult quit() {
        term.send(kEsc);
        if (auto r = shown(term, "Quit Morvane"); !r) return r;
        term.send("y");
        if (int code = term.waitExit(); code != 0) {
            return ::testing::AssertionFailure() << "exit code " << code << ":\n" << term.output();
        }
        if (term.altScreen()) return ::testing::AssertionFailure() << "the page stays";
        // Nothing of the libraries' logs reached the page.
        for (const char* word : {"ticables", "libusb"}) {
            std::size_t at = term.output().find(word);
            if (at != std::string::npos) {
                return ::testing::AssertionFailure()
                       << "a library logged: " << term.output().substr(at, 200);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

#define SKIP_WITHOUT_NAMESPACES()                                                         \
    if (!canIsolateWithPrivateTmp())                                                      \
    GTEST_SKIP() << "no mount, IPC and process-id namespaces with a private /tmp (needs " \
                    "unshare -m -i -p)"

class EmulatorThroughTheMenu : public ::testing::TestWithParam<CableCase> {};

TEST_P(EmulatorThroughTheMenu, ShowsTheTransfersResult) {
    SKIP_WITHOUT_NAMESPACES();
    const CableCase& c = GetParam();
    CableDesk desk(!c.throughTheDialog);
    MenuRun run(desk, desk.launch(c.behaviour));
    const std::vector<std::uint8_t> expected = desk.expectedPlanes(c.levels, c.planes);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.planes) * 3840);

    ASSERT_TRUE(run.loadPicture());
    if (c.levels != 7) {
        ASSERT_TRUE(run.chooseLevels(c.levels));
    }
    if (c.throughTheDialog) {
        ASSERT_TRUE(run.chooseEmulator());
    }
    ASSERT_TRUE(run.startSending());
    if (c.key) {
        ASSERT_TRUE(shown(run.term, "Sending Picture to Calculator"));
        run.term.send(c.key);
    }
    if (*c.alert) {
        // Sooner than the transport's time-out where the calculator said why,
        // or where nothing at the far end was ever linked.
        bool silent = std::string(c.alert) == "Timed out !";
        EXPECT_TRUE(run.alertShows(c.alert, silent ? 6000 : 2000));
    } else {
        EXPECT_TRUE(run.sentWithoutAlert(expected.size()));
    }
    EXPECT_TRUE(bytesEqual(fileBytes(desk.folder / "planes"), expected)) << desk.peerLog();
    EXPECT_TRUE(run.quit());
}

TEST(EmulatorThroughTheMenuAgain, AnEmulatorStartedAfterTheAlertLinksAtTheNextTry) {
    SKIP_WITHOUT_NAMESPACES();
    CableDesk desk(true);
    MenuRun run(desk, desk.launch("", true));
    ASSERT_TRUE(run.loadPicture());
    ASSERT_TRUE(run.startSending());
    ASSERT_TRUE(run.alertShows(kNoEmulatorText, 2000));
    desk.startDeferredPeer();
    ASSERT_TRUE(run.term.waitUntil([&] {
        return std::filesystem::exists(desk.folder / "peer.ready");
    })) << desk.peerLog();
    ASSERT_TRUE(run.startSending());
    const std::vector<std::uint8_t> expected = desk.expectedPlanes(7, 3);
    EXPECT_TRUE(run.sentWithoutAlert(expected.size()));
    EXPECT_TRUE(bytesEqual(fileBytes(desk.folder / "planes"), expected)) << desk.peerLog();
    // And once more, to the same calculator.
    std::filesystem::remove(desk.folder / "planes");
    ASSERT_TRUE(run.startSending());
    EXPECT_TRUE(run.sentWithoutAlert(expected.size()));
    EXPECT_TRUE(bytesEqual(fileBytes(desk.folder / "planes"), expected)) << desk.peerLog();
    EXPECT_TRUE(run.quit());
}

INSTANTIATE_TEST_SUITE_P(
    Cable, EmulatorThroughTheMenu,
    ::testing::Values(
        CableCase{"FourLevelsEmulatorChosenInTheDialog", "", 4, true, nullptr, "", 2},
        CableCase{"SevenLevels", "", 7, false, nullptr, "", 3},
        CableCase{"TwoLevels", "", 2, false, nullptr, "", 1},
        CableCase{"HomeScreen", "home", 4, false, nullptr, "Calculator is in Home Screen !", 0},
        CableCase{"NoLibrary", "no-library", 7, false, nullptr,
                  "You don't have GLIM4TP.92P and/or GRAY7LIB.92P on your calc.", 0},
        CableCase{"NoMemory", "no-memory", 4, false, nullptr,
                  "Not enought free memory on your calculator (needs 4k)", 1},
        CableCase{"SilentCalculator", "silent-after=4", 4, false, nullptr, "Timed out !", 0},
        CableCase{"KeyWhileSending", "silent-after=4", 4, false, "x", "User abort !", 0},
        // A key of more than one byte is taken whole: the alert waits for a fresh one.
        CableCase{"EscapeWhileSending", "silent-after=4", 4, false, "\x1b", "User abort !", 0},
        CableCase{"ArrowWhileSending", "silent-after=4", 4, false, "\x1b[B", "User abort !", 0},
        CableCase{"NoEmulatorRunning", nullptr, 4, true, nullptr, kNoEmulatorText, 0}),
    NamedByPrint{});

}  // namespace
}  // namespace mv::test
