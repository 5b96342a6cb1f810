// The emulated calculator (the free system on the emulator the tests boot):
// it comes up to its prompt, and a picture variable the module writes and
// sends is on it afterwards, byte for byte the file written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// The menu's row (on the simulated PC's screen and keys, with the machine's files and the real
// link) loads a photo, takes the target's planes and sends the variables: each is listed on
// the calculator and comes back as the file the row wrote.
struct MenuCase {
    const char* name;
    CalculatorImage image;
    char target;  // the settings byte, as a digit
    int planes;
    int width, height;
};

void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuSentToTheCalculator : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuSentToTheCalculator, EachVariableTheRowSentComesBackAsWritten) {
    const MenuCase& c = GetParam();
    if (std::string why = calculatorMissing(c.image); !why.empty()) GTEST_SKIP() << why;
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
    std::string lines =
        std::string(MV_MENU_SEND) + " 01000" + c.target + " " + keys + " > menu.txt\n";
    lines += std::string("exec ") + MV_CALC_DRIVE + " " + c.image.model + " " +
             std::to_string(kPcCablePort) + " list list.txt";
    for (const std::string& n : names) lines += " recv main " + n + " 16 back-" + n + extension;
    Finished done = desk.runLines(c.image, lines);
    const std::string menu = textOf(desk.folder / "menu.txt");
    ASSERT_EQ(done.exitCode, 0) << done.output << menu << desk.logs();
    std::string sent = "Sent ";
    for (std::size_t i = 0; i < names.size(); ++i) sent += (i ? ", " : "") + names[i];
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
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuSentToTheCalculator,
                         ::testing::Values(MenuCase{"Ti89TwoLevels", kTi89Image, '3', 1, 160, 100},
                                           MenuCase{"Ti92PlusFourLevels", kTi92PlusImage, '1', 2,
                                                    205, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv::test
