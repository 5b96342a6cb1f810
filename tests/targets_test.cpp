// The calculator target of the menu: the rows it cannot use, the fit of a load, the fit again
// when the target changes, and the preview's screen outline, on the simulated PC.
#include "generated/ViewerCode.h"
#include "platform/TextCase.h"
#include "preview/Preview.h"
#include "tests/import_fixtures.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using namespace std::string_literals;

// The targets that the per-target tests loop over. Nothing depends on the order here: chooseTarget
// counts its arrow keys from the enum's own values.
constexpr CalcTarget kTargets[] = {CalcTarget::ti92, CalcTarget::ti92plus, CalcTarget::v200,
                                   CalcTarget::ti89};

// A 8-bit gray BMP of the size, a diagonal ramp of grays.
std::vector<std::uint8_t> grayBmp(int width, int height) {
    BmpLayout b;
    b.width = width;
    b.height = height;
    // The palette maps index i to gray i, so a pixel's index is also its gray value.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        b.colours.push_back({v, v, v, 0});
    }
    // The ramp rises by 1 per column and 2 per row and wraps at 256: the pixel at (200, 100) gets
    // 400 % 256 = 144.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.indices.push_back((x + 2 * y) % 256);
    return makeBmp(b);
}

// The configuration dialog's keys that choose the target, then leave it.
// `alertKeys` answer what the choice shows.
void chooseTarget(SimApp& s, CalcTarget to, const std::string& alertKeys = "") {
    // The arrow keys are relative, so the count starts from the target set now. This relies on the
    // dialog's list opening on the current target and keeping the enum's order.
    const CalcTarget from = s.app.settings.target;
    // The s suffix is needed because each arrow key is a NUL followed by a scan code; a plain
    // literal turned into a std::string would end at the first NUL and type nothing. Four downs
    // and Enter reach the target's entry.
    std::string keys = "\0P\0P\0P\0P\r"s;
    const int steps = static_cast<int>(to) - static_cast<int>(from);
    // The sign of the difference picks down or up: 3 adds three downs, -2 adds two ups. With the
    // target already set no arrow is added, and the Enter that follows takes the current one.
    for (int i = 0; i < std::abs(steps); ++i) keys += steps > 0 ? "\0P"s : "\0H"s;
    // An alert comes up while the dialog is still open, so its keys have to stand between the
    // Enter that chooses and the Esc that leaves the dialog.
    keys += "\r"s + alertKeys + "\x1b"s;
    s.keys().type(keys);
    configurationDialog(s.app);
}

// The name is typed without its extension, and "pic" finds pic.bmp among the simulated files. The
// key has to be queued before the command runs, because the command reads it as it goes.
void loadBmp(SimApp& s, const std::string& name) {
    s.keys().type(name + "\r");
    loadBmpCommand(s.app);
}

struct Size {
    int width;
    int height;
    // EXPECT_EQ needs this comparison; defaulting it compares both fields.
    bool operator==(const Size&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Size. It makes failures and PrintToString say "320x200" instead of dumping the bytes.
void PrintTo(const Size& s, std::ostream* os) {
    *os << s.width << "x" << s.height;
}
Size sizeOf(const Picture& p) {
    return {p.width, p.height};
}

// Off the TI-92 the ASM and GlimTAP rows are gray and say why on Enter, touching nothing;
// on the TI-92 they are the rows of before.
TEST(TargetMenuRows, RowsForTheTi92ProgramsAreGrayedAndRefusedOffIt) {
    struct RowCase {
        // Used both as the screen row whose attributes are read and as the menu's selectedRow, so
        // the two numberings have to agree.
        int row;
        const char* why;
    };
    const RowCase rows[] = {{12, "Fargo ASM programs run on the TI-92 only"},
                            {17, "GlimTAP runs on the TI-92 only"}};
    for (CalcTarget target : kTargets) {
        for (const RowCase& r : rows) {
            SCOPED_TRACE(std::string(targetTitle(target)) + ", row " + std::to_string(r.row));
            SimApp s;
            // There are ports to open, so the check below that none was opened shows that the
            // refusal came first, not that the machine had no port.
            s.pc.ports.present = {0, 4};
            startUp(s.app);
            s.app.settings.target = target;
            drawMainMenu(s.screen());
            MainMenu menu;
            s.keys().type("x");
            mainMenuTurn(s.app, menu);
            const bool ti92 = target == CalcTarget::ti92;
            // 0x1F is bright white on blue and 0x17 light gray on blue, over the 55 cells of the
            // row from column 13. Row 11 is the control: it must stay white on every target.
            EXPECT_TRUE(attrsAre(s.screen(), 13, r.row, 55, ti92 ? 0x1F : 0x17));
            EXPECT_TRUE(attrsAre(s.screen(), 13, 11, 55, 0x1F)) << "the BIN row stays";
            menu.selectedRow = r.row;
            s.keys().type("\r");
            // The turn ends up waiting for a key on every target, at the alert where the row is
            // refused and inside the row's own work on the TI-92. Waiting therefore tells nothing
            // apart; the text on the screen does.
            const bool waits = runsOutOfKeys([&] { mainMenuTurn(s.app, menu); });
            ASSERT_TRUE(waits);
            if (ti92) {
                EXPECT_FALSE(screenShows(s.screen(), r.why));
                continue;
            }
            EXPECT_TRUE(screenShows(s.screen(), std::string("Not for the ") + targetTitle(target)));
            EXPECT_TRUE(screenShows(s.screen(), std::string(r.why) + kSeeChangeConfiguration));
            EXPECT_EQ(s.pc.ports.opens, 0);
            EXPECT_TRUE(s.pc.files.files.empty()) << "nothing was written";
        }
    }
}

// Moving the bar off a grayed row gives it its gray back, not the plain white.
TEST(TargetMenuRows, TheBarLeavesAGrayedRowGray) {
    SimApp s;
    startUp(s.app);
    s.app.settings.target = CalcTarget::ti89;
    drawMainMenu(s.screen());
    MainMenu menu;
    menu.selectedRow = 12;
    // One key is used up per turn. The x keys leave the bar where it is and only let a turn run,
    // so the colours can be read before and after the move. The down key goes from row 12 to 14,
    // passing over 13.
    s.keys().type("x").down().type("x");
    mainMenuTurn(s.app, menu);
    // 0x4F, bright white on red, is the bar itself; it covers the gray of the row while the row is
    // selected.
    EXPECT_TRUE(attrsAre(s.screen(), 13, 12, 55, 0x4F));
    mainMenuTurn(s.app, menu);
    mainMenuTurn(s.app, menu);
    EXPECT_EQ(menu.selectedRow, 14);
    EXPECT_TRUE(attrsAre(s.screen(), 13, 12, 55, 0x17));
    EXPECT_TRUE(attrsAre(s.screen(), 13, 14, 55, 0x4F));
}

// The load fits to the target's screen; the exact BMP reader's pictures too, when larger.
TEST(TargetLoad, APictureIsFittedToTheTargetsScreen) {
    struct LoadCase {
        Size file;
        Size ti92;
        Size ti89;
    };
    // The ti92 column holds for every target but the TI-89. The fit keeps the proportions, rounds
    // to nearest and never enlarges: 320x200 at height 128 is 204.8, so 205 wide; 100x240 gives
    // 53.3 and 41.7, so 53 and 42; 150x90 fits both screens and stays as it is.
    const LoadCase cases[] = {
        {{200, 120}, {200, 120}, {160, 96}},
        {{320, 200}, {205, 128}, {160, 100}},
        {{150, 90}, {150, 90}, {150, 90}},
        {{100, 240}, {53, 128}, {42, 100}},
    };
    for (const LoadCase& c : cases) {
        for (CalcTarget target : kTargets) {
            SCOPED_TRACE(::testing::PrintToString(c.file) + " on the " + targetTitle(target));
            SimApp s;
            startUp(s.app);
            s.app.settings.target = target;
            s.pc.files.put("pic.bmp", grayBmp(c.file.width, c.file.height));
            loadBmp(s, "pic");
            ASSERT_FALSE(s.app.picture.isEmpty);
            EXPECT_EQ(sizeOf(s.app.picture), target == CalcTarget::ti89 ? c.ti89 : c.ti92);
        }
    }
}

// A changed target fits the picture again from its file at once, keeping planes and
// thresholds; a RAW picture stays when it fits and is dropped, with an alert, when not.
TEST(TargetChange, ThePictureIsFittedAgainFromItsFile) {
    SimApp s;
    startUp(s.app);
    s.pc.files.put("pic.bmp", grayBmp(320, 200));
    loadBmp(s, "pic");
    ASSERT_EQ(sizeOf(s.app.picture), (Size{205, 128}));
    selectDefaultLevels(s.app.picture, s.app.levels, 7);
    // Moving one threshold off its default makes a loss visible: a fit that chose the default
    // levels again would still have 7 of them, but not these thresholds.
    raiseThreshold(s.app.levels, 2);
    const LevelTable levels = s.app.levels.activeLevels;
    // The steps go down and up again on purpose. Coming back to 205x128 after 160x100 shows that
    // the fit starts from the file and not from the picture already shrunk; the note must name
    // 320x200 after each step for the same reason.
    const struct {
        CalcTarget to;
        Size size;
    } steps[] = {{CalcTarget::ti89, {160, 100}},
                 {CalcTarget::v200, {205, 128}},
                 {CalcTarget::ti89, {160, 100}},
                 {CalcTarget::ti92, {205, 128}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(targetTitle(step.to));
        chooseTarget(s, step.to);
        EXPECT_EQ(s.app.settings.target, step.to);
        EXPECT_FALSE(s.app.picture.isEmpty);
        EXPECT_EQ(sizeOf(s.app.picture), step.size);
        EXPECT_EQ(s.app.picture.levelCount, 7);
        EXPECT_EQ(s.app.levels.activeLevels.thresholds, levels.thresholds);
        EXPECT_EQ(s.app.pictureNote, "Scaled from 320x200");
    }
    // The file gone: the picture cannot be fitted again, and an empty one is not kept as if.
    s.pc.files.files.erase("pic.bmp");
    // The extra Enter answers the alert that the choice raises. The new target stays chosen
    // although the picture is lost.
    chooseTarget(s, CalcTarget::ti89, "\r");
    EXPECT_TRUE(s.app.picture.isEmpty);
    EXPECT_EQ(s.app.settings.target, CalcTarget::ti89);
}

TEST(TargetChange, ARawPictureStaysWhenItFitsAndIsDroppedWhenNot) {
    struct RawCase {
        Size size;
        bool kept;
    };
    // 160x100 lies exactly on the TI-89's limit and is kept. 161x100 and 160x101 are one pixel
    // over in one direction each, so width and height are both tested on their own.
    for (const RawCase& c : {RawCase{{160, 100}, true}, RawCase{{161, 100}, false},
                             RawCase{{160, 101}, false}, RawCase{{240, 128}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.size));
        SimApp s;
        startUp(s.app);
        // The size is typed rather than read from the file, so the file holds exactly width times
        // height bytes, one per pixel.
        s.pc.files.put("cat.raw",
                       std::vector<std::uint8_t>(static_cast<std::size_t>(c.size.width) *
                                                     static_cast<std::size_t>(c.size.height),
                                                 100));
        s.keys().type("cat\r" + std::to_string(c.size.width) + "\r" +
                      std::to_string(c.size.height) + "\r");
        loadRawCommand(s.app);
        ASSERT_FALSE(s.app.picture.isEmpty);
        if (!c.kept) {
            // The alert waits for its key inside the dialog.
            const std::string keys = "\0P\0P\0P\0P\r\0P\0P\0P\r"s;
            // These keys stop at the choice, without the Esc that chooseTarget adds, so the run
            // ends at the alert with its text still on the screen. The three downs count from the
            // target set at start-up.
            s.keys().type(keys);
            ASSERT_TRUE(runsOutOfKeys([&] { configurationDialog(s.app); }));
            EXPECT_TRUE(screenShows(s.screen(), "RAW picture " + std::to_string(c.size.width) +
                                                    "x" + std::to_string(c.size.height) +
                                                    " is larger than the TI-89 (160x100): "
                                                    "dropped !"));
            // The picture is already gone, and the target already changed, while the alert still
            // waits for its key.
            EXPECT_TRUE(s.app.picture.isEmpty);
        } else {
            chooseTarget(s, CalcTarget::ti89);
            EXPECT_FALSE(s.app.picture.isEmpty);
            EXPECT_EQ(sizeOf(s.app.picture), c.size);
        }
        EXPECT_EQ(s.app.settings.target, CalcTarget::ti89);
    }
}

// At 200x100 the picture is too wide for the TI-89 alone, so the same keys load it on the other
// targets. Unlike a BMP, a RAW picture is not scaled down to fit.
TEST(TargetLoad, ARawPictureLargerThanTheTi89sScreenIsRefused) {
    for (CalcTarget target : kTargets) {
        SCOPED_TRACE(targetTitle(target));
        SimApp s;
        startUp(s.app);
        s.app.settings.target = target;
        s.pc.files.put("cat.raw", std::vector<std::uint8_t>(200 * 100, 100));
        s.keys().type("cat\r200\r100\r");
        const bool waits = runsOutOfKeys([&] { loadRawCommand(s.app); });
        if (target == CalcTarget::ti89) {
            EXPECT_TRUE(waits) << "the alert waits";
            EXPECT_TRUE(screenShows(s.screen(), "Picture too big for the TI-89 (160x100) !"));
            EXPECT_TRUE(s.app.picture.isEmpty);
        } else {
            EXPECT_FALSE(waits);
            EXPECT_EQ(sizeOf(s.app.picture), (Size{200, 100}));
        }
    }
}

// The TI-89's screen is outlined in the text colour right of and below it, in both views;
// the TI-92's screen is the whole picture area, so its frame is the one of before.
TEST(TargetPreview, TheScreenOutlineIsDrawnAtTheTargetsSize) {
    for (CalcTarget target : kTargets) {
        for (const char* keys : {"", "O", "D", "DO"}) {
            SCOPED_TRACE(std::string(targetTitle(target)) + " after \"" + keys + "\"");
            // Runs the same picture and keys through runPreview, either with a target or, for
            // nullopt, with its default arguments. The two frames then differ only by what the
            // target adds.
            auto run = [&](std::optional<CalcTarget> t) {
                SimApp s;
                startUp(s.app);
                Picture& p = s.app.picture;
                // The buffer is first filled with 255, then a 160x100 block takes values from 2 to
                // 251. The row stride is kPictureColumns whatever the picture's width, so pixels
                // must be placed by it and not by p.width.
                p.buffer->fill(255);
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < 160; ++x)
                        (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                            static_cast<std::uint8_t>((x + y) % 250 + 2);
                p.width = 160;
                p.height = 100;
                p.isEmpty = false;
                s.keys().type(keys);
                DitherMode dither = DitherMode::none;
                EXPECT_TRUE(runsOutOfKeys([&] {
                    if (t)
                        runPreview(s.pc.video, s.keys(), p, s.app.levels, dither, s.app.grayPalette,
                                   nullptr, *t);
                    else
                        runPreview(s.pc.video, s.keys(), p, s.app.levels, dither,
                                   s.app.grayPalette);
                }));
                // The lambda returns by value, so the frame is copied out before the SimApp that
                // holds it is destroyed.
                return s.pc.video.frame();
            };
            const Frame frame = run(target);
            const Frame before = run(std::nullopt);
            if (target == CalcTarget::ti92) {
                EXPECT_TRUE(frame == before);
                continue;
            }
            const bool outlined = target == CalcTarget::ti89;
            int outline = 0;
            int changedOutsideTheName = 0;
            for (int y = 0; y < kFrameHeight; ++y) {
                for (int x = 0; x < kFrameWidth; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y * kFrameWidth + x);
                    const bool onOutline = (x == 160 && y <= 100) || (y == 100 && x <= 160);
                    // Only the TI-89's outline pixels are taken out of the comparison with the
                    // earlier frame. On the TI-92 Plus and the Voyage 200 the same pixels fall
                    // through and must be unchanged.
                    if (onOutline && outlined) {
                        outline += frame[at] == kTextColour;
                        continue;
                    }
                    // "appear on your TI-92" on text row 21 names the target.
                    const bool inName = y >= 160 && y < 168 && x >= 19 * 8;
                    if (!inName && frame[at] != before[at]) ++changedOutsideTheName;
                }
            }
            EXPECT_EQ(outline, outlined ? 101 + 161 - 1 : 0);
            EXPECT_EQ(changedOutsideTheName, 0);
        }
    }
}

}  // namespace
}  // namespace mv::test

namespace mv::test {
namespace {

// A loaded picture of 2, 4 or 7 levels and the menu's port set to the emulator's link.
struct VariableDesk {
    SimApp s;
    // The level count decides how many variables the row sends: 2 levels make one, 4 make two and
    // 7 make three. Tests that pass only a target therefore get two files, numbered 1 and 2.
    explicit VariableDesk(CalcTarget target, int levelCount = 4, int width = 30, int height = 20) {
        s.pc.ports.present = {0, 4, kEmulatorPortCode};
        startUp(s.app);
        s.app.settings.target = target;
        s.app.settings.portCode = kEmulatorPortCode;
        Picture& p = s.app.picture;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                (*p.buffer)[static_cast<std::size_t>(y * kPictureColumns + x)] =
                    static_cast<std::uint8_t>((x * 9 + y * 5) % 256);
        p.width = static_cast<std::uint8_t>(width);
        p.height = static_cast<std::uint8_t>(height);
        p.isEmpty = false;
        selectDefaultLevels(p, s.app.levels, levelCount);
    }
    // Runs the row on the keys; true when an alert (or a question) waits for a key.
    bool run(const std::string& keys) {
        s.keys().type(keys);
        // A false result means that the row came to its end with the keys given, which is how the
        // tests below show that no alert was raised.
        return runsOutOfKeys([this] { sendVariablesCommand(s.app); });
    }
    // sends counts transfers, not files: several files going together count 1, and a transfer that
    // fails on its first file counts too. The files that arrived are in stored.
    sim::SimCalcVariables& link() { return s.pc.variables; }
};

// A name the calculator would not take is refused with the rule it breaks, before any file
// is written or anything is sent.
TEST(VariableRow, ANameTheCalculatorRefusesIsSaidAndNothingIsWritten) {
    struct NameCase {
        const char* typed;
        const char* why;
    };
    // Each name breaks just one rule, so the reason shown cannot come from another. "picture12" is
    // one character too long, "_pic" uses an allowed character in the wrong place, and "caf\x82"
    // ends in a byte outside ASCII, which does not pass as a letter.
    const NameCase cases[] = {
        {"picture12", "is not 1 to 8 characters"},
        {"9lives", "does not begin with a letter"},
        {"_pic", "does not begin with a letter"},
        {"my-pic", "holds more than letters, digits and _"},
        {"a.b", "holds more than letters, digits and _"},
        {"dir/pic", "holds more than letters, digits and _"},
        {"caf\x82", "holds more than letters, digits and _"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.typed);
        VariableDesk d(CalcTarget::ti89);
        ASSERT_TRUE(d.run(std::string(c.typed) + "\r"));
        EXPECT_TRUE(screenShows(d.s.screen(), "ERROR: Variable name"));
        EXPECT_TRUE(screenShows(d.s.screen(), std::string(c.why) + " !"));
        EXPECT_TRUE(d.s.pc.files.files.empty());
        EXPECT_EQ(d.link().sends, 0);
    }
}

// Each target's files, one a plane, named after the typed name, sent in plane order over the
// configured port; the note says what went where.
TEST(VariableRow, TheVariablesAreWrittenAndSentOverTheConfiguredPort) {
    struct SendCase {
        CalcTarget target;
        int levels;
        const char* typed;
        std::vector<std::string> files;
        const char* note;
    };
    // The file keeps the case as typed while the variable is in lower case: Pic.89i holds pic.
    // With several planes the name is cut to 7 characters to leave room for the digit within 8, so
    // "sunsets1" gives sunsets1, sunsets2 and sunsets3, not sunsets11.
    const SendCase cases[] = {
        {CalcTarget::ti89, 2, "Pic", {"Pic.89i"}, "Sent pic to the TI-89 over Emulator"},
        {CalcTarget::ti92plus,
         4,
         "rose",
         {"rose1.9xi", "rose2.9xi"},
         "Sent rose1, rose2 to the TI-92 Plus over Emulator"},
        {CalcTarget::v200,
         7,
         "sunsets1",
         {"sunsets1.v2i", "sunsets2.v2i", "sunsets3.v2i"},
         "Sent sunsets1, sunsets2, sunsets3 to the Voyage 200 over Emulator"},
        {CalcTarget::ti92, 2, "a", {"a.92i"}, "Sent a to the TI-92 over Emulator"},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.note);
        VariableDesk d(c.target, c.levels);
        ASSERT_FALSE(d.run(std::string(c.typed) + "\r")) << "an alert waits";
        EXPECT_EQ(d.s.app.savedNote, c.note);
        ASSERT_EQ(d.link().stored.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(d.link().stored[i].path, c.files[i]);
            EXPECT_EQ(d.link().stored[i].target, c.target);
            EXPECT_EQ(d.link().stored[i].portCode, kEmulatorPortCode);
            ASSERT_TRUE(d.s.pc.files.has(c.files[i]));
            // The plane's own bits, as the BIN file holds them.
            PictureBits bits;
            // An empty string means success here and for pictureFile below; otherwise the string
            // is the reason for the failure.
            ASSERT_EQ(pictureBitsOf(levelImageOfApp(d.s.app), static_cast<int>(i), bits), "");
            std::vector<std::uint8_t> expected;
            // The expected bytes come from the simulated link's own pictureFile, so this checks
            // that each file got the right plane, name and target, not the file format itself. One
            // file takes the whole name in lower case; several take its first 7 characters and the
            // plane's number from 1.
            ASSERT_EQ(d.link().pictureFile(c.target,
                                           c.files.size() == 1 ? lowerCase(c.typed)
                                                               : lowerCase(c.typed).substr(0, 7) +
                                                                     std::to_string(i + 1),
                                           bits, expected),
                      "");
            EXPECT_TRUE(bytesEqual(d.s.pc.files.bytes(c.files[i]), expected));
        }
        // The last share reported has to be the whole, so the progress may not stop short of the
        // end.
        EXPECT_EQ(d.link().shares.back(), 1.0);
        EXPECT_TRUE(d.s.app.ui.stack.copies.empty()) << "a box was left open";
    }
}

// What stops the row before it sends, and the link's failures, each in words; the files
// written stay.
TEST(VariableRow, EveryFailureIsAnAlertInWords) {
    struct FailureCase {
        // Shown in the failure trace, and also searched for the word "second" by the check on
        // stored below, so rewording a case can change what is checked.
        const char* what;
        std::function<void(VariableDesk&)> arrange;
        std::string keys;
        const char* heading;
        const char* text;
        int sends;
        // Whether pic1.89i exists afterwards. The files are written before the link is used, so a
        // failed or stopped transfer leaves them behind, while anything refused earlier leaves
        // none.
        bool written;
    };
    // The first three cases type nothing, so their alert has to come before the name is asked for.
    // A prompt for the name would also run out of keys, but then the heading and the text would be
    // missing from the screen.
    const FailureCase cases[] = {
        {"no picture", [](VariableDesk& d) { d.s.app.picture.isEmpty = true; }, "",
         "ERROR: Sending to TI-89", "No picture in memory !", 0, false},
        {"no such port", [](VariableDesk& d) { d.s.app.settings.portCode = 1; }, "",
         "ERROR: Sending to TI-89", "LPT2: no such port on this machine (see Change Configuration)",
         0, false},
        {"no link in the program", [](VariableDesk& d) { d.s.pc.platform.variables = nullptr; }, "",
         "ERROR: Sending to TI-89", "This program has no calculator link !", 0, false},
        {"no emulator", [](VariableDesk& d) { d.link().failAtFile = 0; }, "pic\r",
         "ERROR: Sending to TI-89",
         "Emulator: no emulator linked; start it with its virtual link first", 1, true},
        {"the calculator is silent on the second file",
         [](VariableDesk& d) {
             // Files count from 0, so 1 fails the second of the two.
             d.link().failAtFile = 1;
             d.link().failure = "USB1: the calculator does not answer (timeout, 3 tries)";
             // The port has to be present as well as chosen, or the row would stop at "no such
             // port" before sending anything.
             d.s.pc.ports.present.push_back(kFirstUsbPortCode);
             d.s.app.settings.portCode = kFirstUsbPortCode;
         },
         "pic\r", "ERROR: Sending to TI-89",
         "USB1: the calculator does not answer (timeout, 3 tries)", 1, true},
        {"the module's file refused",
         [](VariableDesk& d) {
             // The refusal comes while the file is being built, hence the other heading, no file
             // and no transfer.
             d.link().pictureFileRefusal = "calculator library not available: gone";
         },
         "pic\r", "ERROR: Writing variable file", "calculator library not available: gone", 0,
         false},
        {"a library text longer than the screen",
         [](VariableDesk& d) {
             d.link().failAtFile = 0;
             // This makes 118 characters ending in "the end". The alert must cut the text and
             // close it with dots; the check for "the end" below catches text that wrapped onto
             // another row.
             d.link().failure = "Emulator: " + std::string(100, 'w') + " the end";
         },
         "pic\r", "ERROR: Sending to TI-89",
         "Emulator: wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...", 1, true},
        {"Esc during the transfer", [](VariableDesk&) {}, "pic\r\x1b", "ERROR: Sending to TI-89",
         "User abort !", 1, true},
        {"Ctrl+C during the transfer", [](VariableDesk&) {}, "pic\r\x03", "ERROR: Sending to TI-89",
         "User abort !", 1, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        VariableDesk d(CalcTarget::ti89);
        c.arrange(d);
        ASSERT_TRUE(d.run(c.keys)) << "the alert waits for its key";
        EXPECT_TRUE(screenShows(d.s.screen(), c.heading));
        EXPECT_TRUE(screenShows(d.s.screen(), c.text));
        // This reads the simulated link directly, so the count is there even in the case that
        // takes the link away from the platform.
        EXPECT_EQ(d.link().sends, c.sends);
        EXPECT_EQ(d.s.pc.files.has("pic1.89i"), c.written);
        // Only the case that fails on the second file may have anything stored, since its first
        // file can already have arrived.
        EXPECT_TRUE(d.link().stored.empty() ||
                    std::string(c.what).find("second") != std::string::npos);
        EXPECT_TRUE(d.s.app.savedNote.empty());
        EXPECT_FALSE(screenShows(d.s.screen(), "the end")) << "a line ran into the next";
    }
}

// Keys other than Esc and Ctrl+C pressed during the transfer do not stop it.
TEST(VariableRow, OtherKeysDuringTheTransferAreDropped) {
    VariableDesk d(CalcTarget::ti89);
    ASSERT_FALSE(d.run("pic\rab \t"));
    EXPECT_EQ(d.link().stored.size(), 2u);
    // The keys must be taken out of the queue, not merely ignored, or they would reach whatever
    // reads the keyboard next.
    EXPECT_TRUE(d.s.keys().queue.empty());
}

// The progress box counts up over all the files, in whole percents.
TEST(VariableRow, TheProgressBoxShowsThePercentSent) {
    VariableDesk d(CalcTarget::ti92plus);
    // Three steps for each of the two files make six shares over the whole transfer.
    d.link().stepsPerFile = 3;
    std::vector<std::string> shown;
    d.link().afterShare = [&](double) {
        // After each share the whole screen is searched for rows with a percent sign. The count
        // checked below therefore also fails if a step shows no such row or more than one.
        for (int row = 1; row <= kRows; ++row) {
            const std::string text = d.s.screen().rowText(row);
            if (text.find(" %") != std::string::npos) shown.push_back(text);
        }
    };
    ASSERT_FALSE(d.run("pic\r"));
    // The shares are sixths, cut down and not rounded: 1/6 is 16.67 and shows 16, 4/6 is 66.67 and
    // shows 66.
    const char* percents[] = {"16 %", "33 %", "50 %", "66 %", "83 %", "100 %"};
    ASSERT_EQ(shown.size(), std::size(percents));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NE(shown[i].find(std::string("pic1, pic2 to the TI-92 Plus over Emulator: ") +
                                percents[i]),
                  std::string::npos)
            << shown[i];
    }
    EXPECT_TRUE(screenShows(d.s.screen(), "Sending Picture Variables") == false);
}

// With the viewer setting on, the viewer's program variable is written beside the picture
// variables and sent after them, made for the target; a picture named viewer itself is fine
// when its planes take numbered names.
TEST(VariableRow, TheViewerAlongIsWrittenAndSentLast) {
    if (!generated::kViewerBuilt) GTEST_SKIP() << "the calculator viewer was not built";
    struct ViewerCase {
        CalcTarget target;
        int levels;
        const char* typed;
        std::vector<std::string> files;
        const char* note;
    };
    // The viewer's file always comes last and its extension differs from the pictures'. At 4
    // levels a picture named viewer becomes viewer1 and viewer2, so it does not clash with the
    // program viewer.
    const ViewerCase cases[] = {
        {CalcTarget::ti89,
         2,
         "Pic",
         {"Pic.89i", "viewer.89z"},
         "Sent pic, viewer to the TI-89 over Emulator"},
        {CalcTarget::ti92plus,
         4,
         "viewer",
         {"viewer1.9xi", "viewer2.9xi", "viewer.9xz"},
         "Sent viewer1, viewer2, viewer to the TI-92 Plus over Emulator"},
        {CalcTarget::v200,
         7,
         "sky",
         {"sky1.v2i", "sky2.v2i", "sky3.v2i", "viewer.v2z"},
         "Sent sky1, sky2, sky3, viewer to the Voyage 200 over Emulator"},
    };
    const std::vector<std::uint8_t> code(generated::kViewerCode.begin(),
                                         generated::kViewerCode.end());
    for (const ViewerCase& c : cases) {
        SCOPED_TRACE(c.note);
        VariableDesk d(c.target, c.levels);
        d.s.app.settings.sendViewer = 1;
        ASSERT_FALSE(d.run(std::string(c.typed) + "\r")) << "an alert waits";
        EXPECT_EQ(d.s.app.savedNote, c.note);
        EXPECT_EQ(d.link().sends, 1) << "one transfer for all the files";
        ASSERT_EQ(d.link().stored.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(d.link().stored[i].path, c.files[i]);
            EXPECT_EQ(d.link().stored[i].target, c.target);
        }
        std::vector<std::uint8_t> viewer;
        // The link builds the expected program file from the same code and target, and it is
        // compared with the last file stored, which proves both the contents and the order.
        ASSERT_EQ(d.link().programFile(c.target, "viewer", code, viewer), "");
        EXPECT_TRUE(bytesEqual(d.link().stored.back().bytes, viewer));
        EXPECT_TRUE(d.s.app.ui.stack.copies.empty()) << "a box was left open";
    }
}

// The viewer setting on, what cannot go with the viewer is refused before anything is
// written: the TI-92, whose system runs no such program, and a 2-level picture whose one
// variable the viewer would replace.
TEST(VariableRow, WhatTheViewerCannotGoWithIsRefused) {
    struct RefusalCase {
        CalcTarget target;
        int levels;
        const char* typed;
        const char* heading;
        const char* text;
    };
    // Every case has 2 levels because only then does the variable carry the plain typed name
    // without a digit. "Viewer" and "VIEWER" both clash, since variable names are put in lower
    // case.
    const RefusalCase cases[] = {
        {CalcTarget::ti92, 2, "pic", "ERROR: Sending to TI-92",
         "The viewer does not run on the TI-92 (see Change Configuration)"},
        {CalcTarget::ti89, 2, "Viewer", "ERROR: Variable name",
         "The viewer would replace the picture viewer: name it otherwise !"},
        {CalcTarget::ti92plus, 2, "VIEWER", "ERROR: Variable name",
         "The viewer would replace the picture viewer: name it otherwise !"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(targetTitle(c.target)) + " " + c.typed);
        VariableDesk d(c.target, c.levels);
        d.s.app.settings.sendViewer = 1;
        ASSERT_TRUE(d.run(std::string(c.typed) + "\r"));
        EXPECT_TRUE(screenShows(d.s.screen(), c.heading)) << c.heading;
        EXPECT_TRUE(screenShows(d.s.screen(), c.text)) << c.text;
        EXPECT_TRUE(d.s.pc.files.files.empty());
        EXPECT_EQ(d.link().sends, 0);
        // Without the viewer the same picture goes.
        VariableDesk alone(c.target, c.levels);
        // The fresh desk leaves the viewer setting as start-up made it, so this also relies on the
        // setting being off by default.
        EXPECT_FALSE(alone.run(std::string(c.typed) + "\r"));
        EXPECT_EQ(alone.link().sends, 1);
    }
}

// The text of a graphics text row, its unwritten cells as blanks, trailing ones dropped.
std::string graphicsRow(const sim::SimVideo& video, int row) {
    std::string text;
    for (int column = 1; column <= 39; ++column) {
        const TextCell& cell = textCellAt(video.textCells(), column, row);
        text += cell.written ? static_cast<char>(cell.character) : ' ';
    }
    // In a row of blanks nothing is found and npos + 1 wraps to 0, so the result is an empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The framing keys in the preview of a smaller target: the row naming the target and the
// row of the choices both stay, and the screen's outline is there again after each change.
TEST(TargetPreview, FramingKeepsTheTargetsRowAndOutline) {
    struct FramedCase {
        CalcTarget target;
        const char* keys;
        const char* choices;
    };
    const FramedCase cases[] = {
        {CalcTarget::ti89, "F", "fill"},
        {CalcTarget::ti89, "FZ", "fill 1.5x"},
        {CalcTarget::ti89, "RI", "turn 90  invert"},
        {CalcTarget::v200, "F", "fill"},
    };
    for (const FramedCase& c : cases) {
        SCOPED_TRACE(std::string(targetTitle(c.target)) + " after \"" + c.keys + "\"");
        SimApp s;
        startUp(s.app);
        s.app.settings.target = c.target;
        // At 4:3 the picture does not match the 160x100 screen: fitted whole it would be about
        // 133x100, so filling the screen really changes the framing.
        TestImage image(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                // The grays run from 30 to 229. At (639, 479) it is 159 + 159 = 318, then 118
                // after the remainder, then 148.
                const auto g = static_cast<std::uint8_t>((x / 4 + y / 3) % 200 + 30);
                image.set(x, y, g, g, g);
            }
        s.pc.files.put("pic.png", writePng(image, PngOptions{}));
        s.keys().type("pic\r");
        ASSERT_FALSE(runsOutOfKeys([&] { loadBmpCommand(s.app); }));
        // The Esc ends the preview, so showPreview must return by itself; the text rows and the
        // frame are read after that.
        s.keys().type(std::string(c.keys) + "\x1b");
        ASSERT_FALSE(runsOutOfKeys([&] { showPreview(s.app); }));
        EXPECT_EQ(graphicsRow(s.pc.video, 21),
                  std::string("     appear on your ") + targetTitle(c.target));
        EXPECT_EQ(graphicsRow(s.pc.video, kChoicesRow), c.choices);
        const ScreenSize screen = screenOfTarget(c.target);
        // A target as wide as the picture area has no outline to look for, so the Voyage 200 case
        // ends with the two text rows.
        if (screen.width >= kPictureColumns) continue;
        const Frame& frame = s.pc.video.frame();
        int missing = 0;
        // The right edge runs down to and including the corner, and the bottom edge stops one
        // pixel before it, so no pixel is counted twice.
        for (int y = 0; y <= screen.height; ++y)
            missing +=
                frame[static_cast<std::size_t>(y * kFrameWidth + screen.width)] != kTextColour;
        for (int x = 0; x < screen.width; ++x)
            missing +=
                frame[static_cast<std::size_t>(screen.height * kFrameWidth + x)] != kTextColour;
        EXPECT_EQ(missing, 0) << "outline pixels missing";
    }
}

}  // namespace
}  // namespace mv::test
