// The emulated calculator (the free system on the emulator the tests boot):
// it comes up to its prompt, and a picture variable the module writes and
// sends is on it afterwards, byte for byte the file written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "convert/Convert.h"
#include "export/PictureVariable.h"
#include "platform/real/ports/CalcLibrary.h"
#include "tests/cable/CablePicture.h"
#include "tests/calc/CalcPrompt.h"
#include "tests/support/Calculator.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

constexpr int kReadyMs = 30000;
// Boot, transfers and the end of everything the namespace started.
constexpr int kWholeRunSeconds = 75;

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder outside /tmp, which the namespace hides behind its own; what the
// drive does there, after the boot, is `steps`.
struct CalculatorDesk {
    TempFolder folder{"/var/tmp"};
    TempFolder launcher;

    Finished run(const CalculatorImage& image, const std::string& steps) {
        return runLines(image, std::string("exec ") + MV_CALC_DRIVE + " " + image.model + " " +
                                   std::to_string(kPcCablePort) + " " + steps);
    }

    // The shell lines `body` after the boot, in the desk's folder.
    Finished runLines(const CalculatorImage& image, const std::string& body) {
        const std::string script = folder / "calc.sh";
        std::ofstream(script) << "#!/bin/sh\nset -e\ncd '" << folder.path() << "'\n"
                              << body << "\n";
        ::chmod(script.c_str(), 0755);
        Launch l;
        l.program = script;
        l.privateTmp = true;
        l.privateNetwork = true;
        l.before = calculatorBootLines(image, folder.path(), kReadyMs);
        const std::string bounded = launcher / "bounded.sh";
        std::ofstream(bounded) << "#!/bin/sh\nexec timeout -k 5 " << kWholeRunSeconds << " '"
                               << writeLauncher(launcher.path(), l) << "'\n";
        ::chmod(bounded.c_str(), 0755);
        return runCaptured(bounded, folder.path());
    }

    // What the boot left, for a failure's message.
    std::string logs() const {
        std::string out;
        for (const char* name : {"import.log", "xvfb.log", "tiemu.log", "ready.log"})
            out += std::string("--- ") + name + "\n" + textOf(folder / name).substr(0, 2000);
        return out;
    }
};

class CalculatorBoot : public ::testing::TestWithParam<CalculatorImage> {};

TEST_P(CalculatorBoot, ReachesThePromptAndShowsItOnTheScreenReadBack) {
    const CalculatorImage& image = GetParam();
    if (std::string why = calculatorMissing(image); !why.empty()) GTEST_SKIP() << why;
    // Not passed: skipped, with the reason, until the fault is found.
    if (std::string(image.model) == "v200")
        GTEST_SKIP() << "the Voyage 200 image answers the screen request with a NACK in some "
                        "runs, three in a row at times; cause not found (docs/developers.md)";
    CalculatorDesk desk;
    Finished done = desk.run(image, "screen '" + (desk.folder / "screen.pbm") + "'");
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();
    // The screen as the drive wrote it after the boot's own check.
    const std::vector<std::uint8_t> pbm = fileBytes(desk.folder / "screen.pbm");
    ASSERT_GT(pbm.size(), 11u);
    const std::string text(pbm.begin(), pbm.end());
    std::istringstream header(text);
    std::string magic;
    PictureBits screen;
    header >> magic >> screen.width >> screen.height;
    header.get();
    ASSERT_EQ(magic, "P4");
    screen.rows.assign(pbm.begin() + header.tellg(), pbm.end());
    EXPECT_TRUE(showsPrompt(screen));
}

INSTANTIATE_TEST_SUITE_P(Images, CalculatorBoot,
                         ::testing::Values(kTi92PlusImage, kV200Image, kTi89Image),
                         [](const auto& info) { return std::string(info.param.model); });

TEST(CalculatorLink, APictureVariableSentIsOnTheCalculatorByteForByte) {
    if (std::string why = calculatorMissing(kTi92PlusImage); !why.empty()) GTEST_SKIP() << why;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;

    CablePicture picture = makeCablePicture(2);
    PictureBits bits;
    ASSERT_EQ(pictureBitsOf(*picture.image, 0, bits), "");
    CalculatorDesk desk;
    const std::string sent = desk.folder / "pic.9xi";
    ASSERT_EQ(library->writePicture(real::CalcModel::ti92plus, "pic", bits, sent), "");

    const std::string listed = desk.folder / "list.txt";
    const std::string back = desk.folder / "back.9xi";
    Finished done = desk.run(kTi92PlusImage, "send '" + sent + "' list '" + listed +
                                                 "' recv main pic 16 '" + back + "'");
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();
    EXPECT_NE(textOf(listed).find("main pic 16 3847\n"), std::string::npos) << textOf(listed);
    // The received file's comment is the receiving library's own, with its date,
    // and the type in its entry is what the calculator announces for the
    // transfer (the free system says 0x21 there, 0x10 in its listing): the
    // variable is its folder, its name and everything from the entry's size on.
    const std::vector<std::uint8_t> wrote = fileBytes(sent);
    const std::vector<std::uint8_t> got = fileBytes(back);
    ASSERT_EQ(got.size(), wrote.size());
    auto part = [](const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(from),
                                         b.begin() + static_cast<std::ptrdiff_t>(to));
    };
    EXPECT_EQ(part(got, 0x0A, 0x12), part(wrote, 0x0A, 0x12));  // folder
    EXPECT_EQ(part(got, 0x40, 0x48), part(wrote, 0x40, 0x48));  // name
    EXPECT_EQ(part(got, 0x4C, got.size()), part(wrote, 0x4C, wrote.size()));
    // Nothing of the libraries' logs reached the drive's output.
    EXPECT_EQ(done.output.find("CRITICAL"), std::string::npos) << done.output;
}

// morvane-convert writes the picture variables of a photo for the calculator
// and sends them with --send-var: the calculator lists each one, and gives it
// back byte for byte as written (from the entry's size on, as above).
struct ConvertedCase {
    const char* name;
    CalculatorImage image;
    const char* calc;
    int planes;
    int sourceWidth, sourceHeight;
    int width, height;  // of the picture on the calculator
};

void PrintTo(const ConvertedCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertedToTheCalculator : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(ConvertedToTheCalculator, EachVariableSentIsListedAndComesBackAsWritten) {
    const ConvertedCase& c = GetParam();
    if (std::string why = calculatorMissing(c.image); !why.empty()) GTEST_SKIP() << why;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;
    const real::CalcModel model =
        c.image.model == std::string("ti89") ? real::CalcModel::ti89 : real::CalcModel::ti92plus;
    const std::string extension = real::pictureExtension(model);
    CalculatorDesk desk;
    TestImage photo(c.sourceWidth, c.sourceHeight);
    for (int y = 0; y < c.sourceHeight; ++y)
        for (int x = 0; x < c.sourceWidth; ++x) {
            const auto g = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
            photo.set(x, y, g, static_cast<std::uint8_t>(255 - g), g);
        }
    writeBytes(desk.folder / "photo.png", writePng(photo, PngOptions{}), 0644);

    std::vector<std::string> names;
    for (int plane = 1; plane <= c.planes; ++plane)
        names.push_back(c.planes == 1 ? "pic" : "pic" + std::to_string(plane));
    // In a pseudo-terminal, so that the progress bar shows; -v for the line that says it was sent.
    std::string lines = std::string("[ -e /dev/ptmx ] || ln -s pts/ptmx /dev/ptmx\n") +
                        "script -qec \"" + MV_CONVERT_BINARY + " -v photo.png --calc " + c.calc +
                        " -p " + std::to_string(c.planes) + " -o pic" + extension +
                        " --send-var emulator\" /dev/null\n";
    lines += std::string("exec ") + MV_CALC_DRIVE + " " + c.image.model + " " +
             std::to_string(kPcCablePort) + " list list.txt";
    for (const std::string& n : names) lines += " recv main " + n + " 16 back-" + n + extension;
    Finished done = desk.runLines(c.image, lines);
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();
    EXPECT_NE(done.output.find("photo.png: sent to the calculator over emulator"),
              std::string::npos)
        << done.output;
    // The bar moved with the bytes, not only at the end.
    bool between = false;
    for (int percent = 1; percent < 100 && !between; ++percent)
        between = done.output.find("] " + std::to_string(percent) + " %") != std::string::npos;
    EXPECT_TRUE(between) << done.output;

    const std::size_t rows = static_cast<std::size_t>((c.width + 7) / 8 * c.height);
    const std::string listed = textOf(desk.folder / "list.txt");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_NE(listed.find("main " + n + " 16 " + std::to_string(2 + 4 + rows + 1) + "\n"),
                  std::string::npos)
            << listed;
        const std::string sent = desk.folder / (n + extension);
        PictureBits bits;
        ASSERT_EQ(library->readPicture(model, sent, bits), "");
        EXPECT_EQ(bits.width, c.width);
        EXPECT_EQ(bits.height, c.height);
        const std::vector<std::uint8_t> wrote = fileBytes(sent);
        const std::vector<std::uint8_t> got = fileBytes(desk.folder / ("back-" + n + extension));
        ASSERT_EQ(got.size(), wrote.size());
        EXPECT_TRUE(std::equal(got.begin() + 0x40, got.begin() + 0x48, wrote.begin() + 0x40));
        EXPECT_TRUE(std::equal(got.begin() + 0x4C, got.end(), wrote.begin() + 0x4C));
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, ConvertedToTheCalculator,
                         ::testing::Values(ConvertedCase{"Ti92PlusTwoLevels", kTi92PlusImage,
                                                         "ti92plus", 1, 480, 256, 240, 128},
                                           ConvertedCase{"Ti92PlusFourLevels", kTi92PlusImage,
                                                         "ti92plus", 2, 300, 90, 240, 72},
                                           ConvertedCase{"Ti89TwoLevels", kTi89Image, "ti89", 1,
                                                         320, 200, 160, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// The screen the drive wrote as a PBM picture; empty rows when it cannot be read.
PictureBits screenFile(const std::string& path) {
    const std::vector<std::uint8_t> pbm = fileBytes(path);
    PictureBits screen;
    const std::string text(pbm.begin(), pbm.end());
    std::istringstream header(text);
    std::string magic;
    header >> magic >> screen.width >> screen.height;
    header.get();
    if (magic != "P4" || !header) return {};
    screen.rows.assign(pbm.begin() + header.tellg(), pbm.end());
    return screen;
}

// Row `row` of `bits`, its first `bytes` bytes.
std::vector<std::uint8_t> rowOf(const PictureBits& bits, int row, int bytes) {
    const std::size_t stride = static_cast<std::size_t>((bits.width + 7) / 8);
    const auto from = bits.rows.begin() + static_cast<std::ptrdiff_t>(stride * row);
    return std::vector<std::uint8_t>(from, from + bytes);
}

// `picture` as the screen shows it at its top left on white: rows 0 to `rows` - 1 of `screen`.
void expectShown(const PictureBits& screen, const PictureBits& picture, int rows) {
    ASSERT_GE(screen.height, rows);
    const int stride = (screen.width + 7) / 8;
    const int pictureStride = (picture.width + 7) / 8;
    for (int row = 0; row < rows; ++row) {
        SCOPED_TRACE("screen row " + std::to_string(row));
        std::vector<std::uint8_t> want(static_cast<std::size_t>(stride), 0);
        if (row < picture.height) {
            const std::vector<std::uint8_t> bits = rowOf(picture, row, pictureStride);
            std::copy(bits.begin(), bits.end(), want.begin());
        }
        ASSERT_EQ(rowOf(screen, row, stride), want);
    }
}

// The rows of the screen before the viewer started (the command typed, not yet
// entered) are there again after it ended; the system only adds its next prompt
// below. Rows from `rows` on hold the system's link line.
void expectRestored(const PictureBits& before, const PictureBits& after, int rows) {
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    const int stride = (before.width + 7) / 8;
    int last = 0;
    for (int row = 0; row < rows && row < before.height; ++row)
        for (std::uint8_t b : rowOf(before, row, stride))
            if (b != 0) last = row;
    ASSERT_GT(last, 0);
    for (int row = 0; row <= last; ++row) {
        SCOPED_TRACE("screen row " + std::to_string(row));
        ASSERT_EQ(rowOf(after, row, stride), rowOf(before, row, stride));
    }
}

// The text lines that begin with the system's prompt (the large font's).
int promptLines(const PictureBits& screen) {
    const std::vector<std::uint16_t>& glyph = promptGlyphs()[0];
    const int rows = static_cast<int>(glyph.size());
    const std::size_t stride = static_cast<std::size_t>((screen.width + 7) / 8);
    auto left = [&](int row) {
        const std::size_t at = stride * static_cast<std::size_t>(row);
        return static_cast<std::uint16_t>(screen.rows[at] << 8 | screen.rows[at + 1]);
    };
    int count = 0;
    for (int top = 1; top + rows < screen.height; ++top) {
        bool match = left(top - 1) == 0 && left(top + rows) == 0;
        for (int r = 0; match && r < rows; ++r) match = left(top + r) == glyph[r];
        if (match) ++count;
    }
    return count;
}

// Why the viewer tests cannot run here; empty when they can.
std::string viewerMissing(const CalculatorImage& image) {
    if (std::string why = calculatorMissing(image); !why.empty()) return why;
    if (!convert::viewerBuilt())
        return "the calculator viewer was not built (no m68k binutils: tools/deps.sh)";
    return {};
}

// morvane-convert --send-var emulator --with-viewer on `picture`, then the
// drive's `steps` on the calculator.
Finished convertAndDrive(CalculatorDesk& desk, const CalculatorImage& image, const char* calc,
                         int planes, const std::string& extension, const std::string& steps) {
    std::string lines = std::string(MV_CONVERT_BINARY) + " -q card.png --calc " + calc + " -p " +
                        std::to_string(planes) + " -o card" + extension +
                        " --send-var emulator --with-viewer\n";
    lines += std::string("exec ") + MV_CALC_DRIVE + " " + image.model + " " +
             std::to_string(kPcCablePort) + " " + steps;
    return desk.runLines(image, lines);
}

// The folder listing's line of `name`, its type and size as the files hold them.
void expectListedAsWritten(const std::string& listed, const std::string& name, int type,
                           const std::vector<std::uint8_t>& file) {
    // A file holds its variable's data from 0x56 on (after the entry and the
    // file's size field), and closes with a 2-byte checksum.
    ASSERT_GT(file.size(), 0x58u);
    const std::size_t size = file.size() - 0x56 - 2;
    EXPECT_NE(listed.find("main " + name + " " + std::to_string(type) + " " + std::to_string(size) +
                          "\n"),
              std::string::npos)
        << listed;
}

void expectReceivedAsWritten(const std::vector<std::uint8_t>& wrote,
                             const std::vector<std::uint8_t>& got) {
    ASSERT_EQ(got.size(), wrote.size());
    EXPECT_TRUE(std::equal(got.begin() + 0x40, got.begin() + 0x48, wrote.begin() + 0x40));
    EXPECT_TRUE(std::equal(got.begin() + 0x4C, got.end(), wrote.begin() + 0x4C));
}

// A picture of pseudo-random grays, so that every bit of a 2-level plane varies.
void writeNoiseCard(const std::string& path, int width, int height) {
    TestImage card(width, height);
    std::uint32_t x = 99;
    for (int y = 0; y < height; ++y)
        for (int column = 0; column < width; ++column) {
            x = x * 1103515245u + 12345u;
            const auto g = static_cast<std::uint8_t>(x >> 16);
            card.set(column, y, g, g, g);
        }
    writeBytes(path, writePng(card, PngOptions{}), 0644);
}

struct ViewerCase {
    const char* name;
    CalculatorImage image;
    const char* calc;
    int width, height;  // the picture's, the calculator's screen
    int rowsClear;      // screen rows above the system's link line
};

void PrintTo(const ViewerCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewerTwoLevels : public ::testing::TestWithParam<ViewerCase> {};

// Sent by morvane-convert with the picture, the viewer is on the calculator
// as written, shows the picture bit for bit when started by keys, and puts the
// screen back when a key ends it.
TEST_P(ViewerTwoLevels, ShowsThePictureAndPutsTheScreenBack) {
    const ViewerCase& c = GetParam();
    if (std::string why = viewerMissing(c.image); !why.empty()) GTEST_SKIP() << why;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;
    const real::CalcModel model = *convert::calcNamed(c.calc);
    const std::string picture = std::string("card") + real::pictureExtension(model);
    const std::string program = std::string("viewer") + real::programExtension(model);
    CalculatorDesk desk;
    writeNoiseCard(desk.folder / "card.png", c.width, c.height);

    Finished done = convertAndDrive(
        desk, c.image, c.calc, 1, real::pictureExtension(model),
        "list list.txt recv main card 16 back-" + picture + " recv main viewer 33 back-" + program +
            " type 'viewer card' wait 300 screen typed.pbm key 13 wait 1500 " +
            "screen shown.pbm key 13 wait 800 screen after.pbm");
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();

    const std::string listed = textOf(desk.folder / "list.txt");
    expectListedAsWritten(listed, "card", 16, fileBytes(desk.folder / picture));
    expectListedAsWritten(listed, "viewer", 33, fileBytes(desk.folder / program));
    expectReceivedAsWritten(fileBytes(desk.folder / picture),
                            fileBytes(desk.folder / ("back-" + picture)));
    expectReceivedAsWritten(fileBytes(desk.folder / program),
                            fileBytes(desk.folder / ("back-" + program)));

    PictureBits bits;
    ASSERT_EQ(library->readPicture(model, desk.folder / picture, bits), "");
    ASSERT_EQ(bits.width, c.width);
    const PictureBits shown = screenFile(desk.folder / "shown.pbm");
    {
        SCOPED_TRACE("while the viewer runs");
        expectShown(shown, bits, c.rowsClear);
    }
    {
        SCOPED_TRACE("after a key ended it");
        expectRestored(screenFile(desk.folder / "typed.pbm"), screenFile(desk.folder / "after.pbm"),
                       c.rowsClear);
    }
}

INSTANTIATE_TEST_SUITE_P(Calculators, ViewerTwoLevels,
                         ::testing::Values(ViewerCase{"Ti92Plus", kTi92PlusImage, "ti92plus", 240,
                                                      128, 121},
                                           ViewerCase{"Ti89", kTi89Image, "ti89", 160, 100, 93}),
                         [](const auto& info) { return std::string(info.param.name); });

// An RGB picture as ImageMagick writes it for .ppm (P6, 8 bits).
struct RgbShot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    int gray(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return (rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3;
    }
};

RgbShot shotFile(const std::string& path) {
    const std::vector<std::uint8_t> ppm = fileBytes(path);
    const std::string text(ppm.begin(), ppm.end());
    std::istringstream header(text);
    std::string magic;
    int most = 0;
    RgbShot shot;
    header >> magic >> shot.width >> shot.height >> most;
    header.get();
    if (magic != "P6" || most != 255 || !header) return {};
    shot.rgb.assign(ppm.begin() + header.tellg(), ppm.end());
    if (shot.rgb.size() != static_cast<std::size_t>(shot.width) * shot.height * 3) return {};
    return shot;
}

// The calculator's screen in a shot of the whole X display: the emulator's
// window without a skin is its screen alone, on the server's black root.
struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};
Box screenBox(const RgbShot& shot) {
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.gray(x, y) > 16) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

struct GrayCase {
    const char* name;
    CalculatorImage image;
    const char* calc;
    int width, height;  // the calculator's screen, the card's size
    int rowsClear;      // screen rows above the system's link line
    int planes;
    int levels;
};

void PrintTo(const GrayCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewerGray : public ::testing::TestWithParam<GrayCase> {};

// A test card of one band a level, left to right from the darkest: each plane
// the viewer holds still is that plane's variable bit for bit, and in gray
// the emulator's window shows each band at a gray of its own, lighter level by
// level.
TEST_P(ViewerGray, HoldsEachPlaneAndShowsEachLevelAtItsOwnGray) {
    const GrayCase& c = GetParam();
    if (std::string why = viewerMissing(c.image); !why.empty()) GTEST_SKIP() << why;
    if (!onPath("import")) GTEST_SKIP() << "no ImageMagick import for the window's shot";
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;
    CalculatorDesk desk;
    const int kWidth = c.width, kHeight = c.height;
    const real::CalcModel model = *convert::calcNamed(c.calc);
    const std::string extension = real::pictureExtension(model);
    // Each band's gray in the middle of its level's default range.
    TestImage card(kWidth, kHeight);
    for (int x = 0; x < kWidth; ++x) {
        const int level = x * c.levels / kWidth;
        const auto g = static_cast<std::uint8_t>((2 * level + 1) * 255 / (2 * c.levels));
        for (int y = 0; y < kHeight; ++y) card.set(x, y, g, g, g);
    }
    writeBytes(desk.folder / "card.png", writePng(card, PngOptions{}), 0644);

    std::string steps = "list list.txt";
    for (int plane = 1; plane <= c.planes; ++plane)
        steps += " type 'viewer card " + std::to_string(plane) + "' key 13 wait 1200 screen plane" +
                 std::to_string(plane) + ".pbm key 13 wait 600";
    steps +=
        " type 'viewer card' key 13 wait 2500 run 'import -window root -depth 8 shot.ppm'"
        " screen gray.pbm key 13 wait 600 screen after.pbm";
    Finished done = convertAndDrive(desk, c.image, c.calc, c.planes, extension, steps);
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();

    const std::string listed = textOf(desk.folder / "list.txt");
    for (int plane = 1; plane <= c.planes; ++plane) {
        const std::string name = "card" + std::to_string(plane);
        SCOPED_TRACE(name);
        expectListedAsWritten(listed, name, 16, fileBytes(desk.folder / (name + extension)));
        PictureBits bits;
        ASSERT_EQ(library->readPicture(model, desk.folder / (name + extension), bits), "");
        expectShown(screenFile(desk.folder / ("plane" + std::to_string(plane) + ".pbm")), bits,
                    c.rowsClear);
    }

    // The emulator's images are hardware 2, whose fixed screen buffer the planes
    // are copied into: the system's prompt is not in it while the gray shows.
    EXPECT_FALSE(showsPrompt(screenFile(desk.folder / "gray.pbm")));
    // Back at the system's prompt, with its interrupt handler in place again.
    EXPECT_TRUE(showsPrompt(screenFile(desk.folder / "after.pbm")));

    const RgbShot shot = shotFile(desk.folder / "shot.ppm");
    ASSERT_GT(shot.width, 0) << "no shot of the emulator's window";
    const Box box = screenBox(shot);
    ASSERT_EQ(box.width, kWidth);
    ASSERT_EQ(box.height, kHeight);
    std::vector<double> grays;
    for (int level = 0; level < c.levels; ++level) {
        // The band's inside, clear of its edges and of the bottom rows.
        const int from = level * kWidth / c.levels + 3, to = (level + 1) * kWidth / c.levels - 3;
        long sum = 0, count = 0;
        for (int y = 4; y < kHeight - 18; ++y)
            for (int x = from; x < to; ++x, ++count) sum += shot.gray(box.left + x, box.top + y);
        grays.push_back(static_cast<double>(sum) / static_cast<double>(count));
    }
    std::ostringstream seen;
    for (double g : grays) seen << g << ' ';
    RecordProperty("grays", seen.str());
    for (int level = 1; level < c.levels; ++level)
        EXPECT_GT(grays[static_cast<std::size_t>(level)],
                  grays[static_cast<std::size_t>(level - 1)] + 4)
            << "level " << level << " is not lighter than level " << level - 1
            << "; the bands' grays: " << seen.str();
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ViewerGray,
    ::testing::Values(GrayCase{"FourLevels", kTi92PlusImage, "ti92plus", 240, 128, 121, 2, 4},
                      GrayCase{"SevenLevels", kTi92PlusImage, "ti92plus", 240, 128, 121, 3, 7},
                      GrayCase{"Ti89FourLevels", kTi89Image, "ti89", 160, 100, 93, 2, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule for names: a name of 8 letters, typed in capitals, finds the planes
// morvane-convert names with its first 7 letters; a name with no picture and a
// plane the picture lacks end the viewer at once, back at the prompt.
TEST(ViewerNames, EightLettersInCapitalsFindThePlanesAndTheRestEndsAtOnce) {
    if (std::string why = viewerMissing(kTi92PlusImage); !why.empty()) GTEST_SKIP() << why;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;
    CalculatorDesk desk;
    writeNoiseCard(desk.folder / "card.png", 240, 128);
    std::string lines = std::string(MV_CONVERT_BINARY) +
                        " -q card.png --calc ti92plus -p 2 -o LongName.9xi --send-var emulator "
                        "--with-viewer\n";
    lines += std::string("exec ") + MV_CALC_DRIVE + " ti92plus " + std::to_string(kPcCablePort) +
             " list list.txt type 'viewer LONGNAME 2' key 13 wait 1200 screen held.pbm key 13 "
             "wait 600 type 'viewer nosuch' wait 300 screen missing-typed.pbm key 13 wait 800 "
             "screen missing.pbm type 'viewer longname 3' wait 300 screen refused-typed.pbm key 13 "
             "wait 800 screen refused.pbm";
    Finished done = desk.runLines(kTi92PlusImage, lines);
    ASSERT_EQ(done.exitCode, 0) << done.output << desk.logs();
    const std::string listed = textOf(desk.folder / "list.txt");
    EXPECT_NE(listed.find("main longnam1 16 "), std::string::npos) << listed;
    EXPECT_NE(listed.find("main longnam2 16 "), std::string::npos) << listed;

    PictureBits plane2;
    ASSERT_EQ(library->readPicture(real::CalcModel::ti92plus, desk.folder / "LongNam2.9xi", plane2),
              "");
    expectShown(screenFile(desk.folder / "held.pbm"), plane2, 121);
    for (const char* name : {"missing", "refused"}) {
        SCOPED_TRACE(name);
        // The screen as it was, and the system's next prompt under it: the viewer
        // did not wait for a key.
        const PictureBits typed = screenFile(desk.folder / (std::string(name) + "-typed.pbm"));
        const PictureBits after = screenFile(desk.folder / (std::string(name) + ".pbm"));
        expectRestored(typed, after, 121);
        EXPECT_EQ(promptLines(after), promptLines(typed) + 1);
    }
}

// The menu's row (on the simulated PC's screen and keys, with the machine's files and the real
// link) loads a photo, takes the target's planes and sends the variables: each is listed on
// the calculator and comes back as the file the row wrote.
struct MenuCase {
    const char* name;
    CalculatorImage image;
    char target;  // the settings byte, as a digit
    int planes;
    int width, height;
    bool viewer = false;  // Send Viewer Along
};

void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuSentToTheCalculator : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuSentToTheCalculator, EachVariableTheRowSentComesBackAsWritten) {
    const MenuCase& c = GetParam();
    if (std::string why = c.viewer ? viewerMissing(c.image) : calculatorMissing(c.image);
        !why.empty())
        GTEST_SKIP() << why;
    const auto target = static_cast<CalcTarget>(c.target - '0');
    const std::string extension = variableExtension(target);
    CalculatorDesk desk;
    TestImage photo(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const auto g = static_cast<std::uint8_t>((x * 5 + y * 11) % 256);
            photo.set(x, y, g, g, static_cast<std::uint8_t>(255 - g));
        }
    writeBytes(desk.folder / "photo.png", writePng(photo, PngOptions{}), 0644);
    // Load, planes, then row 18 with the name; the last key shows the note.
    const std::string keys =
        "Ephoto.pngE"
        "DDDDE" +
        std::to_string(c.planes) +
        "EE"
        "DDDEpicEx";
    std::vector<std::string> names;
    for (int plane = 1; plane <= c.planes; ++plane)
        names.push_back(c.planes == 1 ? "pic" : "pic" + std::to_string(plane));
    std::string lines = std::string(MV_MENU_SEND) + " 01000" + c.target + (c.viewer ? "1 " : "0 ") +
                        keys + " > menu.txt\n";
    lines += std::string("exec ") + MV_CALC_DRIVE + " " + c.image.model + " " +
             std::to_string(kPcCablePort) + " list list.txt";
    for (const std::string& n : names) lines += " recv main " + n + " 16 back-" + n + extension;
    const std::string program = std::string("viewer") + programExtension(target);
    if (c.viewer) lines += " recv main viewer 33 back-" + program;
    Finished done = desk.runLines(c.image, lines);
    const std::string menu = textOf(desk.folder / "menu.txt");
    ASSERT_EQ(done.exitCode, 0) << done.output << menu << desk.logs();
    std::string sent = "Sent ";
    for (std::size_t i = 0; i < names.size(); ++i) sent += (i ? ", " : "") + names[i];
    if (c.viewer) sent += ", viewer";
    sent += std::string(" to the ") + targetTitle(target) + " over Emulator";
    EXPECT_NE(menu.find(sent), std::string::npos) << menu;

    const std::size_t rows = static_cast<std::size_t>((c.width + 7) / 8 * c.height);
    const std::string listed = textOf(desk.folder / "list.txt");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_NE(listed.find("main " + n + " 16 " + std::to_string(2 + 4 + rows + 1) + "\n"),
                  std::string::npos)
            << listed;
        const std::vector<std::uint8_t> wrote = fileBytes(desk.folder / (n + extension));
        const std::vector<std::uint8_t> got = fileBytes(desk.folder / ("back-" + n + extension));
        ASSERT_EQ(got.size(), wrote.size());
        ASSERT_GT(wrote.size(), 0x4Cu);
        EXPECT_TRUE(std::equal(got.begin() + 0x40, got.begin() + 0x48, wrote.begin() + 0x40));
        EXPECT_TRUE(std::equal(got.begin() + 0x4C, got.end(), wrote.begin() + 0x4C));
    }
    if (c.viewer) {
        SCOPED_TRACE("the viewer");
        expectListedAsWritten(listed, "viewer", 33, fileBytes(desk.folder / program));
        expectReceivedAsWritten(fileBytes(desk.folder / program),
                                fileBytes(desk.folder / ("back-" + program)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuSentToTheCalculator,
    ::testing::Values(MenuCase{"Ti89TwoLevels", kTi89Image, '3', 1, 160, 100},
                      MenuCase{"Ti92PlusFourLevels", kTi92PlusImage, '1', 2, 205, 128},
                      MenuCase{"Ti89TwoLevelsWithTheViewer", kTi89Image, '3', 1, 160, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv::test
