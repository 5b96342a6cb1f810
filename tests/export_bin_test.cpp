/*
 * Checks the BIN file: its 9-byte header, the order of the plane bytes in the plain and the two
 * compressed layouts, and what the save command leaves behind when writing fails. Most tests load
 * or import a picture in a simulated PC, write it and compare the stored bytes with data worked
 * out separately from the same picture. The command tests queue keys before the call and then look
 * at the screen, the sound and the files. The last test uses real files on a tiny disk, inside a
 * child process that reports its results through a pipe.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "import/Import.h"
#include "platform/real/files/RealFiles.h"
#include "tests/export_helpers.h"

namespace mv::test {
namespace {

// Anything but 2 or 4 counts as three planes; the tests use 7 levels, which need three bits.
int planesOf(int levelCount) {
    return levelCount == 2 ? 1 : levelCount == 4 ? 2 : 3;
}

// The plane bytes in the order a file of the mode carries them.
std::vector<std::uint8_t> expectedData(const Picture& p, int mode) {
    // The rows and columns passed to referencePlaneByte count from 1, planes from 0. The result is
    // the unpacked data, without the header, also for the compressed modes.
    const int planes = planesOf(p.levelCount);
    std::vector<std::uint8_t> out;
    if (mode == 0) {
        const int bytesPerRow = (p.width + 7) / 8;
        // With two planes, plane 1 comes before plane 0; with one or three they go upwards. The
        // list for one plane starts as {0, 1, 2} and is cut to {0} by the resize.
        std::vector<int> order = planes == 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1, 2};
        order.resize(planes);
        for (int plane : order)
            for (int row = 1; row <= p.height; ++row)
                for (int column = 1; column <= bytesPerRow; ++column)
                    out.push_back(referencePlaneByte(p, column, row, plane));
    } else if (mode == 2) {
        // Compressed rows are 30 bytes wide, 240 pixels, even for a narrow picture, so the part
        // right of the picture belongs to the data as well.
        for (int plane = 0; plane < planes; ++plane)
            for (int row = 1; row <= p.height; ++row)
                for (int column = 1; column <= 30; ++column)
                    out.push_back(referencePlaneByte(p, column, row, plane));
    } else {
        // Row outside and plane inside: the planes of row 1 come first, then those of row 2. That
        // swap of the loops is the whole difference from mode 2.
        for (int row = 1; row <= p.height; ++row)
            for (int plane = 0; plane < planes; ++plane)
                for (int column = 1; column <= 30; ++column)
                    out.push_back(referencePlaneByte(p, column, row, plane));
    }
    return out;
}

struct BinCase {
    int width, height, levels;
    int mode;  // 0 plain, 2 plane after plane, 3 row after row
    std::vector<std::uint8_t> header;
    // Stays 0 for the compressed modes, whose length depends on the content and is not compared.
    std::size_t plainDataBytes;  // mode 0 only
};

void PrintTo(const BinCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << ", " << c.levels << " levels, mode " << c.mode;
}

class BinFileLayout : public ::testing::TestWithParam<BinCase> {};

TEST_P(BinFileLayout, HeaderAndDataAsTheCalculatorReadsThem) {
    const BinCase& c = GetParam();
    SimApp s;
    loadPicture(s.app, c.width, c.height, c.levels, mixedGray);
    s.app.settings.useOneLineCompression = c.mode == 3;
    ASSERT_EQ(writeBinFile(s.app.pc.files, "pic", levelImageOfApp(s.app), c.mode != 0,
                           s.app.settings.useOneLineCompression != 0),
              "OK");
    const std::vector<std::uint8_t>& file = s.pc.files.bytes("pic.bin");
    // Has to stop the test, since the next lines step 9 bytes into the file.
    ASSERT_GE(file.size(), 9u);
    EXPECT_TRUE(bytesEqual({file.begin(), file.begin() + 9}, c.header));
    std::vector<std::uint8_t> data(file.begin() + 9, file.end());
    std::vector<std::uint8_t> expected = expectedData(s.app.picture, c.mode);
    if (c.mode == 0) {
        // A number written by hand in the table, so an error in the row width that expectedData
        // shared with the program would still be noticed.
        EXPECT_EQ(data.size(), c.plainDataBytes);
        EXPECT_TRUE(bytesEqual(data, expected));
    } else {
        // The packed bytes are not fixed; what counts is that they unpack to the expected data.
        // The last argument tells the two compressed layouts apart.
        EXPECT_TRUE(streamHolds(data, expected, c.mode == 2));
    }
    EXPECT_EQ(s.pc.files.openOutputs, 0);
}

// From byte 4 on, the header holds planes - 1, width, bytes per row, height and mode. 240x128 with
// 4 levels gives 1, F0, 1E (30), 80, 0. 100x50 has 0D (13) bytes per row when plain and 1E when
// compressed. Plain data is bytes per row * height * planes: 13 * 50 = 650 for one plane, 30 * 128
// * 3 = 11520 for 239x128 with three. Widths 1, 8, 9, 239 and 240 lie at the edges of the rounding
// to whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Examples, BinFileLayout,
    ::testing::Values(
        BinCase{240, 128, 4, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x01, 0xF0, 0x1E, 0x80, 0x00}),
                7680},
        BinCase{100, 50, 2, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x00, 0x64, 0x0D, 0x32, 0x00}),
                650},
        BinCase{100, 50, 2, 2, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x00, 0x64, 0x1E, 0x32, 0x02}), 0},
        BinCase{100, 50, 2, 3, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x00, 0x64, 0x1E, 0x32, 0x03}), 0},
        BinCase{1, 1, 4, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}), 2},
        BinCase{1, 128, 7, 3, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x02, 0x01, 0x1E, 0x80, 0x03}), 0},
        BinCase{8, 3, 7, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x02, 0x08, 0x01, 0x03, 0x00}), 9},
        BinCase{8, 3, 2, 2, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x00, 0x08, 0x1E, 0x03, 0x02}), 0},
        BinCase{9, 2, 2, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x00, 0x09, 0x02, 0x02, 0x00}), 4},
        BinCase{239, 128, 7, 0, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x02, 0xEF, 0x1E, 0x80, 0x00}),
                11520},
        BinCase{239, 64, 4, 2, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x01, 0xEF, 0x1E, 0x40, 0x02}), 0},
        BinCase{240, 128, 7, 2, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x02, 0xF0, 0x1E, 0x80, 0x02}), 0},
        BinCase{240, 128, 7, 3, bytesOf({0x4D, 0x56, 0x02, 0x01, 0x02, 0xF0, 0x1E, 0x80, 0x03}),
                0}),
    NamedByPrint{});

TEST(BinFile, TwoPlanesPlainPutPlaneOneFirst) {
    // Gray 64 is level 1: plane 0 bit 1, plane 1 bit 0; the first data byte must be 0x00.
    SimApp s;
    loadPicture(s.app, 16, 1, 4, [](int, int) { return std::uint8_t{64}; });
    ASSERT_EQ(writeBinFile(s.app.pc.files, "two", levelImageOfApp(s.app), false,
                           s.app.settings.useOneLineCompression != 0),
              "OK");
    // 16 pixels are two bytes a plane: two of 00 from plane 1, then two of FF from plane 0. The
    // even fill makes a swapped order visible at once, as FF FF 00 00.
    EXPECT_TRUE(bytesEqual(s.pc.files.bytes("two.bin"),
                           bytesOf({0x4D, 0x56, 2, 1, 1, 16, 2, 1, 0, 0x00, 0x00, 0xFF, 0xFF})));
}

TEST(BinFile, MovedThresholdsReachThePlaneBytes) {
    // Raising the next-to-last 2-level threshold to 255 makes the white fill level 0 as well.
    SimApp s;
    loadPicture(s.app, 4, 1, 2, [](int, int) { return std::uint8_t{200}; });
    s.app.levels.activeLevels.thresholds[0] = 255;
    // The map is built from the thresholds, so it must be rebuilt after one is changed by hand.
    buildGrayLevelMap(s.app.levels.grayLevelMap, s.app.levels.activeLevels);
    ASSERT_EQ(writeBinFile(s.app.pc.files, "dark", levelImageOfApp(s.app), false,
                           s.app.settings.useOneLineCompression != 0),
              "OK");
    // The picture is 4 pixels wide but the byte has 8 bits. The upper four are gray 200, now level
    // 0; the lower four are the fill beside the picture, dark for the same reason.
    EXPECT_TRUE(
        bytesEqual(s.pc.files.bytes("dark.bin"), bytesOf({0x4D, 0x56, 2, 1, 0, 4, 1, 1, 0, 0xFF})));
}

TEST(BinFile, RoundTripsRealPictures) {
    for (const char* file : {"g/pal8gs", "g/pal4gs", "g/pal1", "g/pal8", "g/pal8nonsquare"}) {
        for (int mode : {2, 3}) {
            SCOPED_TRACE(std::string(file) + ", mode " + std::to_string(mode));
            SimApp s;
            // The importer is given the name without its extension, while the file is stored with
            // ".bmp".
            std::string base = std::filesystem::path(file).filename();
            s.pc.files.put(base + ".bmp",
                           readHostFile(std::string(MV_BMPSUITE) + "/" + file + ".bmp"));
            ASSERT_EQ(importBmp(s.app.pc.files, base, s.app.picture, s.app.levels), "OK");
            // The importer is called directly here, without the menu command, so the test itself
            // marks the picture as loaded.
            s.app.picture.isEmpty = false;
            // expectedData receives the picture but no thresholds, so the comparison holds just
            // while the default ones are active. An import that moved them must stop the test
            // here.
            ASSERT_EQ(s.app.levels.activeLevels.thresholds,
                      defaultLevelTable(s.app.picture.levelCount).thresholds);
            s.app.settings.useOneLineCompression = mode == 3;
            ASSERT_EQ(writeBinFile(s.app.pc.files, "out", levelImageOfApp(s.app), true,
                                   s.app.settings.useOneLineCompression != 0),
                      "OK");
            const auto& bin = s.pc.files.bytes("out.bin");
            EXPECT_EQ(bin[8], mode);
            EXPECT_TRUE(streamHolds({bin.begin() + 9, bin.end()}, expectedData(s.app.picture, mode),
                                    mode == 2));
        }
    }
}

TEST(BinFile, ReplacesAnExistingFile) {
    SimApp s;
    s.pc.files.put("old.bin", std::vector<std::uint8_t>(5000, 0xEE));
    loadPicture(s.app, 8, 1, 2, mixedGray);
    ASSERT_EQ(writeBinFile(s.app.pc.files, "old", levelImageOfApp(s.app), false,
                           s.app.settings.useOneLineCompression != 0),
              "OK");
    // 9 bytes of header and 1 of data. The old file was much longer, so a rest of it behind the
    // new content would show in the size.
    EXPECT_EQ(s.pc.files.bytes("old.bin").size(), 10u);
}

TEST(BinFile, TheNameIsUsedAsTypedWithALowerCaseExtension) {
    SimApp s;
    loadPicture(s.app, 8, 1, 2, mixedGray);
    ASSERT_EQ(writeBinFile(s.app.pc.files, "My Pic\x84", levelImageOfApp(s.app), false,
                           s.app.settings.useOneLineCompression != 0),
              "OK");  // 0x84 is a-umlaut
    // The space and the capitals stay. The single byte 0x84 becomes C3 A4, the UTF-8 form used on
    // disk.
    EXPECT_TRUE(s.pc.files.has("My Pic\xC3\xA4.bin"));
}

// ---- The menu command ------------------------------------------------------

struct Rig {
    SimApp s;
    // Runs the command until it waits for a key that was not scripted.
    bool runUntilKeysRunOut(void (*command)(AppState&)) {
        // True when the command still waits, as at an alert; false when it came back without
        // asking for more.
        return runsOutOfKeys([&] { command(s.app); });
    }
};

TEST(SaveBinCommand, RefusesAnEmptyPicture) {
    Rig r;
    ASSERT_TRUE(r.runUntilKeysRunOut(saveBinCommand));
    EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Exporting BIN"));
    EXPECT_TRUE(screenShows(r.s.screen(), "No picture in memory !"));
    // One tone, for the alert; the tests of a cancelled or successful save expect none.
    EXPECT_EQ(r.s.pc.speaker.tones.size(), 1u);
}

TEST(SaveBinCommand, EscOrAnEmptyNameWritesNothing) {
    // Esc at once, Esc after some letters, and Enter with nothing typed. All three must return
    // quietly, without an alert that would wait for a key.
    for (const char* keys : {"\x1b", "ab\x1b", "\r"}) {
        SCOPED_TRACE(keys);
        Rig r;
        loadPicture(r.s.app, 8, 8, 2, mixedGray);
        r.s.keys().type(keys);
        ASSERT_FALSE(r.runUntilKeysRunOut(saveBinCommand));
        EXPECT_TRUE(r.s.pc.files.files.empty());
        EXPECT_TRUE(r.s.pc.speaker.tones.empty());
    }
}

TEST(SaveBinCommand, WritesTheFileWithTheCompressionSetting) {
    for (int compress : {0, 1}) {
        Rig r;
        loadPicture(r.s.app, 30, 4, 7, mixedGray);
        r.s.app.settings.useCompression = static_cast<std::uint8_t>(compress);
        r.s.keys().type("pic\r");
        ASSERT_FALSE(r.runUntilKeysRunOut(saveBinCommand));
        ASSERT_TRUE(r.s.pc.files.has("pic.bin"));
        // Mode 2 and not 3, since useOneLineCompression is left as the start-up set it.
        EXPECT_EQ(r.s.pc.files.bytes("pic.bin")[8], compress ? 2 : 0);
        EXPECT_TRUE(r.s.pc.speaker.tones.empty());
    }
}

TEST(SaveBinCommand, ANameThatCannotBeCreatedIsReported) {
    Rig r;
    loadPicture(r.s.app, 8, 8, 2, mixedGray);
    // The simulated disk has no folder "nodir", and the save must not create it. The reason for
    // the failure has to reach the alert's text.
    r.s.keys().type("nodir/pic\r");
    ASSERT_TRUE(r.runUntilKeysRunOut(saveBinCommand));
    EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Writing BIN-file"));
    EXPECT_TRUE(screenShows(
        r.s.screen(), "Couldn't create the file: nodir/pic.bin (No such file or directory) !"));
    EXPECT_TRUE(r.s.pc.files.files.empty());
}

// A disk that fills up, or a close that loses data, must not leave a file
// that looks whole, nor damage the file that was there, nor end the program.
TEST(SaveBinCommand, AFailedWriteOrCloseLeavesTheOldFileOrNoneAndKeepsThePicture) {
    struct Fault {
        const char* what;
        // Bytes that can be written before the disk is full; -1 means no limit, so that the close
        // alone fails.
        long writeLimit;
        bool failClose;
    };
    for (Fault f :
         {Fault{"disk full at once", 0, false}, Fault{"disk full after 100 bytes", 100, false},
          Fault{"disk full after 5000 bytes", 5000, false}, Fault{"close fails", -1, true}}) {
        for (int compress : {0, 1}) {
            for (bool oldFile : {false, true}) {
                SCOPED_TRACE(std::string(f.what) + (compress ? ", compressed" : ", plain") +
                             (oldFile ? ", over an old file" : ""));
                Rig r;
                if (oldFile) r.s.pc.files.put("full.bin", "old");
                loadPicture(r.s.app, 240, 128, 7, mixedGray);
                // Moves a threshold off its default. If the failed save reset the levels, the
                // comparison below would notice, which it could not do with default values.
                r.s.app.levels.activeLevels.thresholds[2] = 120;
                buildGrayLevelMap(r.s.app.levels.grayLevelMap, r.s.app.levels.activeLevels);
                // A copy of the pixels themselves, not of the pointer, so later damage to the
                // buffer can be seen.
                const PictureBuffer pixels = *r.s.app.picture.buffer;
                const Levels levels = r.s.app.levels;
                r.s.app.settings.useCompression = static_cast<std::uint8_t>(compress);
                r.s.pc.files.writeLimit = f.writeLimit;
                r.s.pc.files.failClose = f.failClose;
                r.s.keys().type("full\r");
                // The alert is still open when the keys end, which is why its text can be checked
                // next.
                ASSERT_TRUE(r.runUntilKeysRunOut(saveBinCommand));
                EXPECT_TRUE(screenShows(r.s.screen(), "ERROR: Writing BIN-file"));
                EXPECT_TRUE(screenShows(r.s.screen(), "Couldn't write the file: full.bin !"));
                EXPECT_EQ(r.s.pc.files.has("full.bin"), oldFile);
                if (oldFile) {
                    EXPECT_EQ(r.s.pc.files.text("full.bin"), "old");
                }
                // Counts the files in the folder: the old one or none. A partly written file under
                // another name would raise the number.
                EXPECT_EQ(r.s.pc.files.listFolder("").size(), oldFile ? 1u : 0u)
                    << "a temporary stays";
                EXPECT_EQ(r.s.pc.files.openOutputs, 0);
                EXPECT_FALSE(r.s.app.picture.isEmpty);
                EXPECT_TRUE(*r.s.app.picture.buffer == pixels);
                EXPECT_EQ(r.s.app.levels.activeLevels.thresholds, levels.activeLevels.thresholds);
                EXPECT_EQ(r.s.app.levels.grayLevelMap, levels.grayLevelMap);

                // With room again the same command succeeds.
                r.s.pc.files.writeLimit = -1;
                r.s.pc.files.failClose = false;
                // The same AppState is used again, so this also shows that the failure left
                // nothing behind that blocks a second save.
                r.s.keys().type("full\r");
                saveBinCommand(r.s.app);
                ASSERT_TRUE(r.s.pc.files.has("full.bin"));
                // Three planes, stored as 2: the picture saved now is the one that was loaded
                // before the failure.
                EXPECT_EQ(r.s.pc.files.bytes("full.bin")[4], 2);
            }
        }
    }
}

// The same on the real file backend: a tiny tmpfs, mounted in a private
// mount namespace of a child process, runs out of space.
TEST(SaveBinCommand, AFullRealDiskRemovesThePartialFile) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Mounts are made in a child so that the test process keeps its own view of the file system.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Sends one answer and ends the child. _exit skips gtest's own shutdown and any output
        // buffered before the fork, which would otherwise appear twice. gtest checks are left to
        // the parent, as results in the child would be lost.
        auto say = [&](const std::string& text) {
            (void)!::write(pipeFds[1], text.data(), text.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0) say(std::string("SKIP unshare: ") + std::strerror(errno));
        // Even in a new namespace, mounts can spread back to the parent's if "/" is shared; this
        // turns that off for the whole tree before anything is mounted.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            say(std::string("SKIP private mounts: ") + std::strerror(errno));
        // An array and not a pointer to a literal, because mkdtemp writes the random letters into
        // it.
        char dir[] = "/tmp/mv-fulldisk-XXXXXX";
        if (!::mkdtemp(dir)) say("SKIP mkdtemp");
        if (::mount("none", dir, "tmpfs", 0, "size=8k") != 0)
            say(std::string("SKIP tmpfs: ") + std::strerror(errno));
        std::string report;
        {
            // The block ends the life of the app and its files before the umount, which fails
            // while a file on the disk is open.
            sim::SimPc pc;
            real::RealFiles files;
            // Only the files are real; the other parts come from the simulation, so no terminal is
            // needed.
            Platform platform{pc.screen,  pc.keys,  pc.speaker, pc.clock,  files,
                              pc.program, pc.ports, pc.video,   pc.process};
            AppState app(platform);
            startUp(app);
            loadPicture(app, 240, 128, 7, mixedGray);  // 11,529 bytes plain: more than 8 KiB
            const std::string big = std::string(dir) + "/big";
            report += writeBinFile(app.pc.files, big, levelImageOfApp(app), false,
                                   app.settings.useOneLineCompression != 0) +
                      "|";
            // Asks the file system directly, without going through the file backend under test.
            report += std::filesystem::exists(big + ".bin") ? "present|" : "absent|";
            // 9 + 64 * 30 = 1929 bytes. A partial big.bin left on the 8 KiB disk would leave no
            // room for it.
            loadPicture(app, 240, 64, 2, mixedGray);  // 1,929 bytes: fits once the rest is gone
            report += writeBinFile(app.pc.files, std::string(dir) + "/small", levelImageOfApp(app),
                                   false, app.settings.useOneLineCompression != 0) +
                      "|";
            report += std::to_string(std::filesystem::file_size(std::string(dir) + "/small.bin"));
        }
        ::umount(dir);
        ::rmdir(dir);
        // Must come after the clean-up, since it does not return.
        say(report);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed by now; otherwise the read loop would wait for an end of
    // data that never comes.
    std::string answer;
    char buffer[512];
    // Reads until the child's end of the pipe closes, and only then is the child waited for. The
    // other order could block if an answer filled the pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Missing rights or no tmpfs say nothing about the program, so those answers skip the test.
    if (answer.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << "cannot mount a private tmpfs here: " << answer;
    const std::size_t dirEnd = answer.find("/big");
    ASSERT_NE(dirEnd, std::string::npos) << answer;
    // The folder's random name is known to the child alone. It is cut from the answer, from the
    // first slash up to "/big", to build the expected message.
    const std::string dir = answer.substr(answer.find('/'), dirEnd - answer.find('/'));
    // The four parts in order: the error for the big picture, no file left of it, success for the
    // small one, and its full size.
    EXPECT_EQ(answer, "Couldn't write the file: " + dir + "/big.bin !|absent|OK|1929");
}

}  // namespace
}  // namespace mv::test
