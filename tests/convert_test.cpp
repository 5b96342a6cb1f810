// morvane-convert: the same files as the menu, BIN files read back, the
// command line's refusals, batches, --send to the simulated calculator over a
// pseudo-terminal and --show decoded back.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>

#include "convert/Command.h"
#include "export/Export.h"
#include "export/PictureVariable.h"
#include "generated/ViewerCode.h"
#include "import/Import.h"
#include "platform/real/files/RealFiles.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "preview/Preview.h"
#include "tests/export_helpers.h"
#include "tests/import_fixtures.h"
#include "tests/link_pty_peer.h"
#include "tests/support/PictureWriter.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

using convert::Compression;
using convert::ConvertOptions;
using convert::OutputKind;

// ---- The picture files of the table --------------------------------------------

std::vector<Colour> grayColours(int count) {
    std::vector<Colour> colours;
    for (int i = 0; i < count; ++i) {
        // Spreads the grays evenly from 0 to 255: four colours give 0, 85, 170 and 255. A single
        // colour is handled apart, because count - 1 would then divide by zero.
        auto g = static_cast<std::uint8_t>(count == 1 ? 0 : i * 255 / (count - 1));
        colours.push_back({g, g, g, 0});
    }
    return colours;
}

// The table has one gray for each value the bit depth can hold, and the remainder keeps the
// indices inside it. At 8 bits entry i is gray i, so the picture has exactly the grays of
// mixedGray, which is what lets it be compared with the PNG and RAW pictures.
std::vector<std::uint8_t> bmpOf(int width, int height, int bitsPerPixel) {
    BmpLayout b;
    b.width = width;
    b.height = height;
    b.bitsPerPixel = bitsPerPixel;
    b.colours = grayColours(1 << bitsPerPixel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.indices.push_back(mixedGray(x, y) % (1 << bitsPerPixel));
    return makeBmp(b);
}

// The grays of bmpOf(width, height, 8) as a picture for the imaging libraries.
TestImage grayPictureOf(int width, int height) {
    TestImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t g = mixedGray(x, y);
            image.set(x, y, g, g, g);
        }
    return image;
}

// An 8-bit gray PNG of the same grays as bmpOf(width, height, 8).
std::vector<std::uint8_t> pngOf(int width, int height) {
    PngOptions gray;
    gray.gray = true;
    return writePng(grayPictureOf(width, height), gray);
}

// One byte a pixel, row after row, with no header. The size therefore has to be given apart: typed
// into the menu's dialog, or passed as --raw or ConvertOptions::raw.
std::vector<std::uint8_t> rawOf(int width, int height) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes.push_back(mixedGray(x, y));
    return bytes;
}

// A PNG input instead of a BMP one, read by the imaging library.
constexpr int kPng = -1;
// A colour JPEG photo of plasma.
constexpr int kPhoto = -2;

// Keys of the preview: extended ones come as 0 and the scan code.
std::string extendedKeys(char scan, int count) {
    std::string keys;
    // The zero byte is made with a count, because appending the literal "\0" as a C string would
    // add nothing. Eight presses thus give a string of 16 characters.
    for (int i = 0; i < count; ++i) keys += std::string(1, '\0') + scan;
    return keys;
}
const std::string kUpKey = std::string(1, '\0') + 'H';

// Builds the choices that a row's frameKeys should leave in force. The table test compares them
// with what the menu ends up with and then hands the same value to the command, so a wrong crop
// here fails before any file is compared.
PictureChoices framed(bool fill, std::optional<CropRect> crop, int quarterTurns = 0,
                      bool mirror = false, int zoomStep = 0, Tone tone = {}) {
    PictureChoices c;
    c.framing.fill = fill;
    c.framing.crop = crop;
    c.framing.quarterTurns = quarterTurns;
    c.framing.mirror = mirror;
    c.framing.zoomStep = zoomStep;
    c.tone = tone;
    return c;
}

// The rows show the step of each key: "B++++C-G+++I" gives brightness 20, contrast -5 and gamma
// 130 with the picture inverted, so brightness and contrast move by 5 and gamma by 10 from 100.
Tone toned(int brightness, int contrast, int gammaHundredths, bool autoLevels, bool invert) {
    return Tone{brightness, contrast, gammaHundredths, autoLevels, invert};
}

// A PNG in colours, and a BMP whose colour table holds colours.
constexpr int kColourPng = -3;
// These markers are negative so that they cannot be mistaken for a bit depth. Being non-zero, they
// also send the row through the menu's picture load and not through its RAW load.
constexpr int kColourBmp = -4;

// Colours whose channels differ, so that the gray rules part.
std::vector<std::uint8_t> colourPngOf(int width, int height) {
    TestImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, mixedGray(x, y), mixedGray(x + 7, y), mixedGray(x, y + 3));
    return writePng(image);
}

// Entry i of the table holds i * 7 cut to a byte, 255 - i and i, so entry 100 is 188, 155, 100.
// The channels move in different directions, which makes the average and the luminance rule give
// different grays. The bit depth stays at the default of BmpLayout.
std::vector<std::uint8_t> colourBmpOf(int width, int height) {
    BmpLayout b;
    b.width = width;
    b.height = height;
    for (int i = 0; i < 256; ++i)
        b.colours.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i), 0});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.indices.push_back(mixedGray(x, y));
    return makeBmp(b);
}

// The grays for different level counts share one array, and measuredGraysAt gives the place where
// the run for this count begins. The length of the list therefore chooses the slot: the tests pass
// 2, 4 or 7 values, one for each level.
LevelGrays measuredLevelGrays(std::initializer_list<int> grays) {
    LevelGrays g;
    g.kind = LevelGrayKind::measured;
    std::size_t at = static_cast<std::size_t>(measuredGraysAt(static_cast<int>(grays.size())));
    for (int v : grays) g.measured[at++] = static_cast<std::uint8_t>(v);
    return g;
}

// One row describes the same conversion twice over: as settings and keys for the menu, and as
// options for the command. frameKeys and choices must say the same thing, as must dither and the D
// presses worked out from it; the test checks both before it compares files.
struct Setting {
    const char* name;
    int bits;  // 1, 2, 4, 8 for a BMP file; 0 for RAW; kPng
    int width, height;
    int planes = 0;  // what the load gives
    // One value fewer than there are levels: 1 for one plane, 3 for two planes, 6 for three. Left
    // empty, the thresholds stay as the load or the choice of planes set them, and no threshold
    // keys are typed.
    std::vector<int> thresholds = {};
    Compression compression;
    OutputKind kind;
    const char* templateName = "";
    // Answers to the template's questions, in the order asked. The menu side fills up missing ones
    // with empty replies, so a row may give fewer than the template asks for.
    std::vector<std::string> answers = {};
    const char* description = "";
    DitherMode dither = DitherMode::none;  // D in the preview; --dither
    // Typed before the threshold and dither keys of the same preview visit.
    std::string frameKeys = "";            // framing and tone keys in the preview
    PictureChoices choices = {};           // what they put in force: the command's options
    CalcTarget target = CalcTarget::ti92;  // Change Configuration's calculator; --calc
    GrayRule gray = GrayRule::average;     // the settings' Colour to Gray; --gray
    LevelGrays levelGrays{};               // the settings' Calculator Grays; --level-grays
};

// The variable files of the calculator module, the transfer of the simulated PC's.
class ModuleFilesSimSend final : public CalcVariables {
  public:
    // Keeps a reference and not a copy, so the simulated PC must outlive this object. The test
    // reads what was sent from the simulation afterwards.
    explicit ModuleFilesSimSend(sim::SimCalcVariables& sent) : sent_(sent) {}
    ResultText pictureFile(CalcTarget target, const std::string& name, const PictureBits& bits,
                           std::vector<std::uint8_t>& out) override {
        // The library is asked for at each call. If it cannot be had, the loader's reason becomes
        // the result text itself, so the caller shows it like any other failure of the save.
        std::string failure;
        const real::CalcLibrary* library = real::calcLibrary(failure);
        if (!library) return failure;
        return library->pictureFile(target, name, bits, out);
    }
    ResultText programFile(CalcTarget target, const std::string& name,
                           const std::vector<std::uint8_t>& code,
                           std::vector<std::uint8_t>& out) override {
        std::string failure;
        const real::CalcLibrary* library = real::calcLibrary(failure);
        if (!library) return failure;
        return library->programFile(target, name, code, out);
    }
    ResultText send(CalcTarget target, std::uint8_t portCode, const std::vector<std::string>& paths,
                    const VariableWatch& watch) override {
        // Only the transfer is simulated. The files named by paths were made by the real module
        // above, which is what allows the stored bytes to be compared with the command's files.
        return sent_.send(target, portCode, paths, watch);
    }

  private:
    sim::SimCalcVariables& sent_;
};

// The files an output of the table writes.
std::vector<std::string> outputNames(const Setting& s, int planes) {
    // The names are those of both sides, menu and command. An assembler save always has its BIN
    // file beside it. Picture variables get a number only when there are several planes: one plane
    // gives out.92i, two give out1.92i and out2.92i.
    if (s.kind == OutputKind::bin) return {"out.bin"};
    if (s.kind == OutputKind::asm_) return {"out.bin", "out.asm"};
    const std::string extension = variableExtension(s.target);
    if (planes == 1) return {"out" + extension};
    std::vector<std::string> names;
    for (int p = 1; p <= planes; ++p) names.push_back("out" + std::to_string(p) + extension);
    return names;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the structure.
void PrintTo(const Setting& s, std::ostream* os) {
    *os << s.name;
}

// There are two ~? markers, Delay and Mode. The table test types exactly two replies because of
// them, so a change here has to be followed there.
const char kTemplateBody[] = "; ~d for ~f\r\n  dc.w ~s,~?Delay'\r\n  dc.b ~?Mode'\r\n";

// Called for the menu's files and for the command's, so both work from the same templates. The
// three bodies hold one text, which keeps a row's result independent of which body the save picks.
void putTemplates(sim::SimFiles& files) {
    files.put("template/demo.mvt", "Morvane Template\r\nDemo template\r\n");
    for (const char* body : {"template/demo.mv1", "template/demo.mv2", "template/demo.mv3"})
        files.put(body, kTemplateBody);
}

// The keys that move the preview's thresholds from where they are to the
// targets, found by moving a copy with the preview's own steps.
std::string thresholdKeys(Levels levels, const std::vector<int>& target) {
    std::string keys;
    // Refers into the function's own copy of the levels, so the steps below show where each key
    // would take the thresholds without moving the menu's.
    LevelTable& t = levels.activeLevels;
    const int n = static_cast<int>(target.size());
    // Lowering goes from the first threshold up and raising, below, from the last one down, so a
    // neighbour has already moved away when a threshold needs its place. To go from 50, 100 to 20,
    // 40, the first drops to 20 before the second passes 50.
    for (int i = 0; i < n; ++i) {
        // A digit picks the threshold, '1' for index 0, and only if it has to move in this
        // direction. Each minus that follows stands for one call of lowerThreshold on the copy.
        if (t.thresholds[i] > target[i]) keys += static_cast<char>('1' + i);
        while (t.thresholds[i] > target[i]) {
            lowerThreshold(levels, i);
            keys += '-';
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        if (t.thresholds[i] < target[i]) keys += static_cast<char>('1' + i);
        while (t.thresholds[i] < target[i]) {
            raiseThreshold(levels, i);
            keys += '+';
        }
    }
    // The loops stop on reaching or passing a target. This check catches a target that the
    // preview's steps cannot hit exactly, or one that a later move of a neighbour has disturbed.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(t.thresholds[i], target[i]) << "the preview cannot reach threshold " << i + 1;
    return keys;
}

// Holds no state; it only ties the tests to the Setting rows.
class ConvertLikeTheMenu : public ::testing::TestWithParam<Setting> {};

// Runs one row through the menu's commands by typed keys, then through convertInput on a second,
// separate set of files, and asks for the same bytes in each output. The menu goes first because
// its level count decides which output names are expected.
TEST_P(ConvertLikeTheMenu, WritesTheSameFiles) {
    const Setting& c = GetParam();
    const bool png = c.bits == kPng || c.bits == kColourPng;
    const std::string input = c.bits == kPhoto ? "pic.jpg"
                              : png            ? "pic.png"
                              : c.bits         ? "pic.bmp"
                                               : "pic.raw";
    const std::vector<std::uint8_t> bytes = c.bits == kPhoto ? writeJpeg(plasma(c.width, c.height))
                                            : c.bits == kPng ? pngOf(c.width, c.height)
                                            : c.bits == kColourPng ? colourPngOf(c.width, c.height)
                                            : c.bits == kColourBmp ? colourBmpOf(c.width, c.height)
                                            : c.bits ? bmpOf(c.width, c.height, c.bits)
                                                     : rawOf(c.width, c.height);

    // The menu on the simulated PC, driven by its keys.
    SimApp menu;
    menu.pc.files.put(input, bytes);
    putTemplates(menu.pc.files);
    // Has to follow putTemplates: it fills the application's template list from the files present
    // at that moment, and the pick list of the assembler save shows that list.
    scanTemplates(menu.pc.files, menu.app.templates);
    // The settings are put in before the picture is loaded, so that the load and every later
    // command work under them. The calculator and the gray rule already matter at the load, where
    // the picture is fitted and turned to gray.
    menu.app.settings.target = c.target;
    menu.app.settings.portCode = kEmulatorPortCode;
    // The platform keeps a plain pointer to this object, so it has to live as long as the menu's
    // commands run.
    ModuleFilesSimSend variables(menu.pc.variables);
    menu.pc.platform.variables = &variables;
    // Three layouts become two switches: none is false and false, planes is true and false, rows
    // is true and true.
    menu.app.settings.useCompression = c.compression != Compression::none;
    menu.app.settings.useOneLineCompression = c.compression == Compression::rows;
    menu.app.settings.gray = c.gray;
    menu.app.settings.levelGrays = c.levelGrays;
    // All keys are queued before the command starts. A command that asks for more than it was
    // given runs out of keys and fails the first check; one that asks for less leaves keys behind
    // and fails the second. The ASSERT returns from this lambda only, so the test itself goes on.
    auto run = [&](const std::string& keys, void (*command)(AppState&)) {
        menu.keys().type(keys);
        ASSERT_FALSE(runsOutOfKeys([&] { command(menu.app); })) << "an alert or a question waits";
        EXPECT_TRUE(menu.keys().queue.empty());
    };
    // Only the bare name is typed; the same menu command picks up pic.bmp, pic.png or pic.jpg. A
    // RAW file has no header, so its width and height are typed after the name.
    if (c.bits)
        run("pic\r", loadBmpCommand);
    else
        run("pic\r" + std::to_string(c.width) + "\r" + std::to_string(c.height) + "\r",
            loadRawCommand);
    // Done only where the row asks for a number of planes. It also sets new thresholds, so it must
    // come before the threshold keys are worked out from the menu's levels.
    if (c.planes) run(std::to_string(c.planes) + "\r\r", selectBitPlanes);
    std::string previewKeys = c.frameKeys;
    if (!c.thresholds.empty()) previewKeys += thresholdKeys(menu.app.levels, c.thresholds);
    // One press of D moves to the next mode, so the loop counts the presses by walking the same
    // cycle from the mode in force to the wanted one.
    for (DitherMode d = menu.app.settings.dither; d != c.dither; d = nextDitherMode(d))
        previewKeys += 'D';
    // Escape leaves the preview. A row without any preview keys never opens it, so the plain load
    // is tested as well.
    if (!previewKeys.empty()) run(previewKeys + "\x1b", showPreview);
    EXPECT_EQ(menu.app.settings.dither, c.dither);
    EXPECT_EQ(menu.app.choices, c.choices) << "the keys put other choices in force";
    if (c.kind == OutputKind::bin) {
        run("out\r", saveBinCommand);
    } else if (c.kind == OutputKind::picture) {
        run("out\r", sendVariablesCommand);
        // One variable is expected at the calculator for each plane: a picture of 7 levels has
        // three.
        EXPECT_EQ(menu.pc.variables.stored.size(),
                  outputNames(c, planeCountOfLevels(menu.app.picture.levelCount)).size());
    } else {
        // The keys follow the order of the questions: file name, description, then the template
        // list, which appears only for a compressed picture, then the template's two questions.
        // The string that moves down the list starts with a zero byte, so its length of 3 has to
        // be given.
        std::string keys = std::string("out\r") + c.description + "\r";
        // The pick list opens on Standard; the template is the row below it.
        if (c.compression != Compression::none)
            keys += *c.templateName ? std::string("\0P\r", 3) : std::string("\r");
        // The template asks twice; a question the command has no answer for gets an empty one.
        if (*c.templateName)
            for (std::size_t i = 0; i < 2; ++i)
                keys += (i < c.answers.size() ? c.answers[i] : std::string()) + "\r";
        run(keys, saveBinAsmCommand);
    }

    // The command's own function on files of its own.
    sim::SimFiles files;
    // A file system of the command's own: an output that the command failed to write cannot be
    // hidden by the one the menu wrote.
    files.put(input, bytes);
    putTemplates(files);
    ConvertOptions o;
    o.inputs = {input};
    // Zero stands for a RAW input, the only kind whose size the options must carry.
    if (!c.bits) o.raw = convert::RawSize{c.width, c.height};
    // Zero planes and empty thresholds leave these options unset, so the command falls back on its
    // own defaults, which must then agree with those of the menu.
    if (c.planes) o.planes = c.planes;
    if (!c.thresholds.empty()) o.thresholds = c.thresholds;
    o.compression = c.compression;
    o.kind = c.kind;
    o.calc = c.target;
    // For picture variables this is only the base name; with several planes the command puts the
    // plane's number before the extension, as outputNames expects.
    o.output = c.kind == OutputKind::picture ? "out" + std::string(variableExtension(c.target))
               : c.kind == OutputKind::bin   ? "out.bin"
                                             : "out.asm";
    o.templateName = c.templateName;
    o.answers.assign(c.answers.begin(), c.answers.end());
    o.description = c.description;
    o.dither = c.dither;
    o.choices = c.choices;
    o.gray = c.gray;
    o.levelGrays = c.levelGrays;
    // Measured grays belong to one level count, so the command is told which count they were given
    // for. The command line works this out from the length of the list; here it is copied from the
    // menu's picture.
    if (c.levelGrays.kind == LevelGrayKind::measured)
        o.measuredLevels = menu.app.picture.levelCount;
    // Comes before the conversion, and has to succeed for rows without a template as well. One row
    // asks for DEMO in capitals while the file is demo.mvt, so the name is matched regardless of
    // case.
    ASSERT_EQ(convert::findTemplate(files, o), "OK");
    EXPECT_EQ(convert::convertInput(files, o, input, {}, nullptr), "OK");

    // Taken from the level count the menu ended up with and not from the row, because a row with 0
    // planes leaves the number to the load.
    const std::vector<std::string> wanted =
        outputNames(c, planeCountOfLevels(menu.app.picture.levelCount));
    for (const std::string& name : wanted) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(menu.pc.files.has(name));
        ASSERT_TRUE(files.has(name));
        EXPECT_TRUE(bytesEqual(files.bytes(name), menu.pc.files.bytes(name)));
    }
    // Looks for strays: a file of the menu whose name begins with "out" but is not expected, such
    // as a third plane of a picture with two.
    for (const auto& [name, content] : menu.pc.files.files) {
        if (name.rfind("out", 0) == 0) {
            EXPECT_NE(std::find(wanted.begin(), wanted.end(), name), wanted.end()) << name;
        }
    }
    // Empty unless the row sends variables. What reached the calculator is compared with the
    // command's file of the same name, so it ties the transfer and both saves together.
    for (const sim::SimCalcVariables::Stored& s : menu.pc.variables.stored) {
        EXPECT_EQ(s.target, c.target);
        EXPECT_EQ(s.portCode, kEmulatorPortCode);
        EXPECT_TRUE(bytesEqual(s.bytes, files.bytes(s.path))) << "sent as written";
    }
}

// Each row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. A crop can be worked out by hand: filling 240x128 from 600x300 takes
// 562.5x300, the 1.5x zoom makes that 375x200, and centred it lies at 112,50.
INSTANTIATE_TEST_SUITE_P(
    Convert, ConvertLikeTheMenu,
    ::testing::Values(
        Setting{"Bmp8FullPlanes", 8, 240, 128, 0, {}, Compression::planes, OutputKind::bin},
        Setting{"Bmp8Plain", 8, 240, 128, 0, {}, Compression::none, OutputKind::bin},
        Setting{"Bmp8Rows", 8, 240, 128, 0, {}, Compression::rows, OutputKind::bin},
        Setting{"Bmp4OddTwoPlanesMovedThresholds",
                4,
                37,
                21,
                2,
                {40, 41, 200},
                Compression::planes,
                OutputKind::bin},
        Setting{"Bmp1OnePlanePlain", 1, 13, 128, 0, {}, Compression::none, OutputKind::bin},
        Setting{"Bmp2SevenLevelsEmptyLevel",
                2,
                100,
                50,
                3,
                {10, 20, 20, 140, 180, 255},
                Compression::rows,
                OutputKind::bin},
        Setting{"RawThresholdsPlain",
                0,
                239,
                127,
                0,
                {5, 100, 230},
                Compression::none,
                OutputKind::bin},
        Setting{"RawOnePlane", 0, 9, 3, 1, {77}, Compression::planes, OutputKind::bin},
        Setting{"AsmBuiltInPlain",
                8,
                201,
                99,
                0,
                {},
                Compression::none,
                OutputKind::asm_,
                "",
                {},
                "Sunset"},
        Setting{"AsmBuiltInStreamNoDescription",
                4,
                240,
                128,
                2,
                {},
                Compression::planes,
                OutputKind::asm_},
        Setting{"AsmTemplateAnswers",
                8,
                64,
                64,
                3,
                {},
                Compression::rows,
                OutputKind::asm_,
                "demo",
                {"7", "fast"},
                "Logo"},
        Setting{"AsmTemplateOneAnswerTooFew",
                1,
                240,
                128,
                0,
                {},
                Compression::planes,
                OutputKind::asm_,
                "DEMO",
                {"3"},
                "x"},
        Setting{.name = "Bmp8FloydSteinbergPlanes",
                .bits = 8,
                .width = 240,
                .height = 128,
                .planes = 0,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .dither = DitherMode::floydSteinberg},
        Setting{.name = "Bmp4AtkinsonOddMovedThresholdsPlain",
                .bits = 4,
                .width = 37,
                .height = 21,
                .planes = 2,
                .thresholds = {40, 90, 200},
                .compression = Compression::none,
                .kind = OutputKind::bin,
                .dither = DitherMode::atkinson},
        Setting{.name = "RawBayerOnePlaneRows",
                .bits = 0,
                .width = 239,
                .height = 127,
                .planes = 1,
                .compression = Compression::rows,
                .kind = OutputKind::bin,
                .dither = DitherMode::bayer},
        Setting{.name = "AsmTemplateFloydSteinbergSevenLevels",
                .bits = 8,
                .width = 64,
                .height = 64,
                .planes = 3,
                .compression = Compression::planes,
                .kind = OutputKind::asm_,
                .templateName = "demo",
                .answers = {"7", "fast"},
                .description = "Dithered",
                .dither = DitherMode::floydSteinberg},
        Setting{.name = "PngFittedPlanes",
                .bits = kPng,
                .width = 240,
                .height = 128,
                .planes = 0,
                .compression = Compression::planes,
                .kind = OutputKind::bin},
        Setting{.name = "PngShrunkAtkinsonRows",
                .bits = kPng,
                .width = 480,
                .height = 300,
                .planes = 2,
                .compression = Compression::rows,
                .kind = OutputKind::bin,
                .dither = DitherMode::atkinson},
        // A 4:3 photo filled to 240x128 (640x341 at y 69) and moved up to its top edge.
        Setting{.name = "PhotoFilledPannedToItsTop",
                .bits = kPhoto,
                .width = 640,
                .height = 480,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .frameKeys = "F" + extendedKeys('H', 8),
                .choices = framed(true, CropRect{0, 0, 640, 341})},
        // Zoomed to 1.5x (427x227 around the fill's centre: at 106,126), then to the left edge.
        Setting{.name = "PhotoFilledZoomedPannedToItsLeftEdgeAsm",
                .bits = kPhoto,
                .width = 640,
                .height = 480,
                .compression = Compression::rows,
                .kind = OutputKind::asm_,
                .description = "Framed",
                .frameKeys = "FZ" + extendedKeys('K', 8),
                .choices = framed(true, CropRect{0, 126, 427, 227}, 0, false, 1)},
        // Turned to 480x640: PgUp to 1.5x (320x427 at 80,106), 2x (240x320 at 120,159), PgDn
        // back to 1.5x around that: at 80,105.
        Setting{.name = "PhotoTurnedMirroredZoomedTonedDithered",
                .bits = kPhoto,
                .width = 640,
                .height = 480,
                .planes = 3,
                .thresholds = {30, 60, 90, 130, 170, 210},
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .dither = DitherMode::floydSteinberg,
                .frameKeys = "RM" + extendedKeys('I', 2) + extendedKeys('Q', 1) + "B++++C-G+++I",
                .choices = framed(false, CropRect{80, 105, 320, 427}, 1, true, 1,
                                  toned(20, -5, 130, false, true))},
        // 2x on a 100x50 BMP (1.5x first: 67x33 at 16,8): 50x25 at 24,12, enlarged to 240x120 by
        // whole source pixels.
        Setting{.name = "BmpZoomedEnlargedAutoLevels",
                .bits = 8,
                .width = 100,
                .height = 50,
                .compression = Compression::none,
                .kind = OutputKind::bin,
                .frameKeys = "ZZA",
                .choices = framed(false, CropRect{24, 12, 50, 25}, 0, false, 2,
                                  toned(0, 0, 100, true, false))},
        Setting{
            .name = "RawHalfTurnedInvertedContrast",
            .bits = 0,
            .width = 9,
            .height = 3,
            .planes = 1,
            .thresholds = {77},
            .compression = Compression::planes,
            .kind = OutputKind::bin,
            .frameKeys = "RRIC++++",
            .choices = framed(false, std::nullopt, 2, false, 0, toned(0, 20, 100, false, true))},
        // Every choice made and then put back: the load's own bytes.
        Setting{.name = "PngShrunkChoicesPutBack",
                .bits = kPng,
                .width = 480,
                .height = 300,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .frameKeys = "FZRMAIG+" + kUpKey + "0"},
        // Filled to the TI-89's shape (640x400 at y 40) and moved up to its top edge.
        Setting{.name = "Ti89PhotoFilledPannedToItsTop",
                .bits = kPhoto,
                .width = 640,
                .height = 480,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .frameKeys = "F" + extendedKeys('H', 8),
                .choices = framed(true, CropRect{0, 0, 640, 400}),
                .target = CalcTarget::ti89},
        Setting{.name = "Ti89PngShrunkPlanes",
                .bits = kPng,
                .width = 320,
                .height = 200,
                .planes = 2,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .target = CalcTarget::ti89},
        Setting{.name = "Ti89BmpFittedBayerRows",
                .bits = 8,
                .width = 200,
                .height = 120,
                .compression = Compression::rows,
                .kind = OutputKind::bin,
                .dither = DitherMode::bayer,
                .target = CalcTarget::ti89},
        Setting{.name = "Ti89VariablesTwoPlanesFromAPhoto",
                .bits = kPng,
                .width = 320,
                .height = 200,
                .planes = 2,
                .compression = Compression::planes,
                .kind = OutputKind::picture,
                .dither = DitherMode::floydSteinberg,
                .target = CalcTarget::ti89},
        Setting{.name = "Ti92PlusVariableOnePlane",
                .bits = 8,
                .width = 240,
                .height = 128,
                .planes = 1,
                .thresholds = {100},
                .compression = Compression::none,
                .kind = OutputKind::picture,
                .target = CalcTarget::ti92plus},
        Setting{.name = "V200VariablesSevenLevelsOdd",
                .bits = 4,
                .width = 37,
                .height = 21,
                .planes = 3,
                .compression = Compression::planes,
                .kind = OutputKind::picture,
                .target = CalcTarget::v200},
        Setting{.name = "Ti92VariablesFourLevelsRaw",
                .bits = 0,
                .width = 160,
                .height = 100,
                .planes = 2,
                .compression = Compression::planes,
                .kind = OutputKind::picture},
        Setting{.name = "ColourPngLuminance",
                .bits = kColourPng,
                .width = 200,
                .height = 100,
                .planes = 0,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .gray = GrayRule::luminance},
        Setting{.name = "ColourPngShrunkLuminanceMeasuredAtkinsonAsm",
                .bits = kColourPng,
                .width = 480,
                .height = 256,
                .planes = 2,
                .compression = Compression::rows,
                .kind = OutputKind::asm_,
                .description = "Measured",
                .dither = DitherMode::atkinson,
                .gray = GrayRule::luminance,
                .levelGrays = measuredLevelGrays({20, 100, 170, 235})},
        Setting{.name = "ColourBmpTableLuminanceLightBayer",
                .bits = kColourBmp,
                .width = 120,
                .height = 90,
                .planes = 3,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .dither = DitherMode::bayer,
                .gray = GrayRule::luminance,
                .levelGrays = LevelGrays{.kind = LevelGrayKind::light}},
        Setting{.name = "Bmp8MeasuredSevenFloydSteinberg",
                .bits = 8,
                .width = 240,
                .height = 128,
                .planes = 3,
                .compression = Compression::none,
                .kind = OutputKind::bin,
                .dither = DitherMode::floydSteinberg,
                .levelGrays = measuredLevelGrays({10, 50, 90, 120, 160, 200, 230})},
        // The fill fits the colour copy again, by the load's rule.
        Setting{.name = "ColourPngLuminanceFilled",
                .bits = kColourPng,
                .width = 400,
                .height = 150,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .frameKeys = "F",
                .choices = framed(true, std::nullopt),
                .gray = GrayRule::luminance},
        Setting{.name = "ColourPngShrunkLuminanceZoomedMeasuredDithered",
                .bits = kColourPng,
                .width = 600,
                .height = 300,
                .planes = 2,
                .compression = Compression::rows,
                .kind = OutputKind::bin,
                .dither = DitherMode::floydSteinberg,
                .frameKeys = "FZB++",
                .choices = framed(true, CropRect{112, 50, 375, 200}, 0, false, 1,
                                  toned(10, 0, 100, false, false)),
                .gray = GrayRule::luminance,
                .levelGrays = measuredLevelGrays({20, 100, 170, 235})},
        Setting{.name = "ColourBmpTableLuminanceTurned",
                .bits = kColourBmp,
                .width = 120,
                .height = 90,
                .compression = Compression::planes,
                .kind = OutputKind::bin,
                .frameKeys = "R",
                .choices = framed(false, std::nullopt, 1),
                .gray = GrayRule::luminance}),
    [](const auto& info) { return std::string(info.param.name); });

// The imaging library's reader and the exact BMP reader agree on the same pixels,
// down to the BIN file, in every layout and level count.
TEST(ConvertPng, TheSamePixelsAsABmpGiveTheSameBinFile) {
    // 131x77 fits the 240x128 screen, so neither reader scales and the pixels can agree exactly.
    // The width is no multiple of 8 (16 bytes and 3 pixels), so the last byte of each row is only
    // partly used.
    sim::SimFiles files;
    files.put("pic.png", pngOf(131, 77));
    files.put("pic.bmp", bmpOf(131, 77, 8));
    for (int planes : {1, 2, 3}) {
        for (Compression compression :
             {Compression::none, Compression::planes, Compression::rows}) {
            SCOPED_TRACE(std::to_string(planes) + " planes, layout " +
                         std::to_string(int(compression)));
            for (const char* input : {"pic.png", "pic.bmp"}) {
                ConvertOptions o;
                o.inputs = {input};
                o.planes = planes;
                o.compression = compression;
                o.kind = OutputKind::bin;
                // The input's full name stays in the output's, giving pic.png.bin and pic.bmp.bin,
                // so the second conversion does not replace the first.
                o.output = std::string(input) + ".bin";
                ASSERT_EQ(convert::convertInput(files, o, input, {}, nullptr), "OK") << input;
            }
            ASSERT_TRUE(files.has("pic.png.bin"));
            EXPECT_TRUE(bytesEqual(files.bytes("pic.png.bin"), files.bytes("pic.bmp.bin")));
        }
    }
}

// ---- BIN files read back ---------------------------------------------------------

TEST(ConvertDecode, EveryLayoutAndLevelCountGivesBackTheLevels) {
    // The fixed seed gives the same noise on each run, so a failing combination can be repeated.
    std::mt19937 random(12);
    for (int levelCount : {2, 4, 7}) {
        for (Compression compression :
             {Compression::none, Compression::planes, Compression::rows}) {
            // The widths lie on both sides of a byte's edge (7, 8, 9) and at the full screen (239,
            // 240), with 1 as the smallest. With 3 heights, 3 level counts and 3 layouts this
            // makes 189 pictures.
            for (int width : {1, 7, 8, 9, 37, 239, 240}) {
                for (int height : {1, 5, 128}) {
                    // The dither modes take turns, so dithered levels go through every layout.
                    const auto dither =
                        static_cast<DitherMode>((width + height + levelCount) % kDitherModeCount);
                    SCOPED_TRACE(std::to_string(levelCount) + " levels, layout " +
                                 std::to_string(int(compression)) + ", " + std::to_string(width) +
                                 "x" + std::to_string(height) + ", " + ditherModeName(dither));
                    // Filled by hand with no importer involved. The buffer's rows are 240 bytes
                    // apart whatever the width. Every third row is a slow ramp, x * 255 / 240, and
                    // the others are noise.
                    convert::LoadedPicture loaded;
                    // Long runs and noise both, so every code length of the stream occurs.
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            (*loaded.picture.buffer)[static_cast<std::size_t>(y * 240 + x)] =
                                static_cast<std::uint8_t>(y % 3 == 0 ? x * 255 / 240
                                                                     : random() % 256);
                    loaded.picture.width = static_cast<std::uint8_t>(width);
                    loaded.picture.height = static_cast<std::uint8_t>(height);
                    // No import ran, so the picture has to be marked as holding something, just as
                    // its size is set by hand above.
                    loaded.picture.isEmpty = false;
                    selectDefaultLevels(loaded.picture, loaded.levels, levelCount);
                    sim::SimFiles files;
                    ConvertOptions o;
                    o.kind = OutputKind::bin;
                    o.compression = compression;
                    auto want = std::make_unique<LevelImage>();
                    // want is the level image both written to the file and compared with at the
                    // end. Dithering happens here, before the save, so the comparison concerns the
                    // file format alone.
                    convert::levelImageOf(loaded, dither, *want);
                    ASSERT_EQ(convert::writeOutput(files, o, loaded, *want, "p.bin"), "OK");
                    auto back = std::make_unique<LevelImage>();
                    ASSERT_EQ(convert::loadBin(files, "p.bin", *back), "OK");
                    EXPECT_EQ(back->width, width);
                    EXPECT_EQ(back->height, height);
                    EXPECT_EQ(back->levelCount, levelCount);
                    // Wrong pixels are counted and checked once, so a broken layout gives one
                    // failure for each picture and not one for each pixel. Only pixels inside the
                    // picture are compared, not the rest of each 240-pixel row.
                    int wrong = 0;
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x) {
                            const auto at = static_cast<std::size_t>(y * kPictureColumns + x);
                            wrong += back->level[at] != want->level[at];
                        }
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

// Writes one small 7-level picture in each layout and then damages the bytes in known ways: cut
// short, one byte too long, a bad header value. Every refusal has to name a byte position.
TEST(ConvertDecode, ADamagedFileSaysWhereItBreaks) {
    convert::LoadedPicture loaded;
    // The factor is odd, so the byte i * 37 runs through all 256 values before it repeats, and the
    // small picture gets grays from the whole range.
    for (int i = 0; i < kPictureBytes; ++i)
        (*loaded.picture.buffer)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37);
    loaded.picture.width = 21;
    loaded.picture.height = 6;
    selectDefaultLevels(loaded.picture, loaded.levels, 7);
    for (Compression compression : {Compression::none, Compression::planes, Compression::rows}) {
        SCOPED_TRACE(int(compression));
        auto image = std::make_unique<LevelImage>();
        buildLevelImage(*image, loaded.picture, loaded.levels, DitherMode::none);
        VectorFile file;
        ByteWriter out(file);
        writeBinBytes(out, *image, compression != Compression::none,
                      compression == Compression::rows);
        // The writer collects bytes, so file.data is complete only after the flush.
        out.flush();
        const std::vector<std::uint8_t> whole = file.data;
        DecodedBin bin;
        ASSERT_EQ(decodeBin(whole, bin), "OK");
        // Every cut short of the whole file is damage, named with a byte position.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // Starts with the empty file, as cut begins at 0, and ends one byte short of the
            // whole.
            std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            ResultText r = decodeBin(part, bin);
            EXPECT_NE(r.find("byte "), std::string::npos) << cut << ": " << r;
        }
        // Positions count from 0, so the first byte too many has the position whole.size().
        std::vector<std::uint8_t> longer = whole;
        longer.push_back(0x55);
        EXPECT_EQ(decodeBin(longer, bin),
                  "1 bytes follow the end of the picture at byte " + std::to_string(whole.size()));
        std::vector<std::uint8_t> header = whole;
        // Byte 4 holds the number of the last plane, counted from 0, so a picture of three planes
        // has 2 there and 3 is the first value out of range.
        header[4] = 3;
        EXPECT_EQ(decodeBin(header, bin), "byte 4: the last plane is 3, not 0-2");
    }
    // Plane bits that no gray level packs to (7 levels use 7 of the 8 patterns).
    std::vector<std::uint8_t> plain = {0x4D, 0x56, 0x02, 0x01, 2, 8, 1, 1, 0, 0x00, 0xFF, 0xFF};
    // Byte 4 announces planes 0 to 2, and bytes 5 and 7 a picture of 8x1, so each plane is one
    // byte: 00, FF, FF. Every pixel then has the bits 0, 1 and 1, and the first pixel is the one
    // reported.
    DecodedBin bin;
    EXPECT_EQ(decodeBin(plain, bin), "pixel 0,0 has plane bits of no gray level");
}

// ---- The program itself ---------------------------------------------------------

struct Ran {
    // Stays -1 if the pipes could not be made, and is -1 again when a signal ended the program.
    // 120 means that the folder could not be entered and 121 that the program could not be
    // started, so neither looks like the program's own 0, 1 or 2.
    int status = -1;
    std::string out, err;
};

// Runs the program as a child with its three standard streams on pipes, feeds it input, collects
// both outputs until they are closed and then fetches the exit status. An empty folder leaves the
// working directory alone. The input is written in full before any output is read, so this suits
// short inputs such as the 2000 bytes of a 50x40 RAW picture.
Ran runConvert(const std::vector<std::string>& args, const std::string& folder,
               const std::string& input = "", const std::string& binary = MV_CONVERT_BINARY) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
    // Made before the fork: the child of a process with other threads (a peer calculator's)
    // may not allocate, since another thread may have held the heap's lock at the fork.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    // These pointers lead into the caller's strings, which stay in place until the child has
    // started the program. execv needs the null pointer after the last one.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The child drops all six pipe ends once they are copied to 0, 1 and 2. If it kept the
        // write end of its own input open, it would never see the end of that input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        // The folder is changed before the program starts, so a relative path in binary would be
        // looked up from the new folder. _exit leaves without running the exit handlers and
        // buffers copied from the test process.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(120);
        ::execv(binary.c_str(), argv.data());
        ::_exit(121);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty()) {
        std::size_t done = 0;
        while (done < input.size()) {
            // A pipe may take only part of the data at once, so the loop goes on from done.
            ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(in[1]);
    Ran r;
    // Both outputs are watched together. Reading one to its end first could leave the child stuck
    // on a full pipe of the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // Half a minute without any output ends the reading; the status is then still waited for.
        if (::poll(fds, 2, 30000) <= 0) break;
        for (pollfd& p : fds) {
            // A finished stream has -1 as its descriptor, which poll passes over. POLLHUP counts
            // as readable, because the end of a pipe can arrive without POLLIN and has to be read
            // to be noticed.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == out[0] ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string asText(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// --gray and --level-grays give the options the table above hands the command.
TEST(ConvertCommandLine, TheGrayOptionsReadAsTheMenusSettings) {
    // planes is what the parser should derive: 2 measured grays mean one plane, 4 mean two and 7
    // mean three. A named table such as light fits any level count, so it leaves planes unset.
    struct GrayArgs {
        std::vector<const char*> args;
        GrayRule rule;
        LevelGrays grays;
        std::optional<int> planes;
    };
    const GrayArgs cases[] = {
        {{}, GrayRule::average, LevelGrays{}, std::nullopt},
        {{"--gray", "Luminance"}, GrayRule::luminance, LevelGrays{}, std::nullopt},
        {{"--level-grays", "light"},
         GrayRule::average,
         LevelGrays{.kind = LevelGrayKind::light},
         std::nullopt},
        {{"--level-grays", "20,100,170,235"},
         GrayRule::average,
         measuredLevelGrays({20, 100, 170, 235}),
         2},
        {{"--gray", "average", "-p", "1", "--level-grays", "5,250"},
         GrayRule::average,
         measuredLevelGrays({5, 250}),
         1},
        {{"--level-grays", "10,50,90,120,160,200,230"},
         GrayRule::average,
         measuredLevelGrays({10, 50, 90, 120, 160, 200, 230}),
         3},
    };
    for (const GrayArgs& c : cases) {
        std::vector<const char*> argv = {"morvane-convert", "a.bmp", "-o", "a.bin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? "defaults" : c.args.back());
        convert::ParsedCommand parsed =
            convert::parseCommandLine(static_cast<int>(argv.size()), argv.data(), 1);
        ASSERT_FALSE(parsed.finished) << parsed.text;
        EXPECT_EQ(parsed.options.gray, c.rule);
        EXPECT_EQ(parsed.options.levelGrays.kind, c.grays.kind);
        // Compares the whole array, so it also proves that the slots for the other level counts
        // kept their defaults.
        EXPECT_EQ(parsed.options.levelGrays.measured, c.grays.measured);
        EXPECT_EQ(parsed.options.planes, c.planes);
    }
}

// Each case has one thing wrong with its arguments. The status 2 marks a usage error, as against 1
// for a file that failed, and the message must be a single line that starts with the program's
// name.
TEST(ConvertCommandLine, EveryUsageErrorIsOneLineAndStatusTwo) {
    TempFolder folder;
    // A valid picture is there, so a refusal can only come from the arguments.
    writeBytes(folder / "a.bmp", bmpOf(16, 16, 8), 0644);
    const std::vector<std::vector<std::string>> cases = {
        {"a.bmp", "--unknown", "-o", "a.bin"},
        {"a.bmp", "-p", "4", "-o", "a.bin"},
        {"a.bmp", "-p", "two", "-o", "a.bin"},
        {"a.bmp", "--thresholds", "10,20", "-o", "a.bin"},
        {"a.bmp", "-p", "1", "--thresholds", "10,20,30", "-o", "a.bin"},
        {"a.bmp", "--thresholds", "10,300,400", "-o", "a.bin"},
        {"a.bmp", "--thresholds", "100,50,200", "-o", "a.bin"},
        {"a.bmp", "--thresholds", "10,,20", "-o", "a.bin"},
        {"a.bmp", "--thresholds", "-1,20,30", "-o", "a.bin"},
        {"a.bmp"},
        {"a.bmp", "-o", "a.txt"},
        {"a.bmp", "-o", "a"},
        {"a.bmp", "-d", "out"},
        {"a.bmp", "-d", "out", "--format", "gif"},
        {"a.bmp", "a.bmp", "-o", "x.bin"},
        {"-o", "x.bin"},
        {"a.bmp", "--compress", "fast", "-o", "x.bin"},
        {"a.bmp", "--dither", "sierra", "-o", "x.bin"},
        {"a.bmp", "--gray", "luma", "-o", "x.bin"},
        {"a.bmp", "--level-grays", "measured", "-o", "x.bin"},
        {"a.bmp", "--level-grays", "0,100,100,255", "-o", "x.bin"},
        {"a.bmp", "--level-grays", "0,100,255", "-o", "x.bin"},
        {"a.bmp", "--level-grays", "0,300", "-o", "x.bin"},
        {"a.bmp", "-p", "3", "--level-grays", "0,100,200,255", "-o", "x.bin"},
        {"a.bin", "--decode", "--level-grays", "0,255", "-o", "x.png"},
        {"a.bmp", "--raw", "300x10", "-o", "x.bin"},
        {"a.bmp", "--raw", "12", "-o", "x.bin"},
        {"a.bmp", "--send", "LPT9"},
        {"a.bmp", "--send", "usb5"},
        {"a.bmp", "--send", "usb"},
        {"a.bmp", "--send", "emulator2"},
        {"a.bin", "--decode", "--dither", "bayer", "-o", "x.png"},
        {"a.bmp", "-o", "x.bin", "--template", "demo"},
        {"a.bmp", "-o", "x.asm", "--template", "nosuch"},
        {"a.bmp", "-o", "x.asm", "--compress", "none", "--template", "demo"},
        {"a.bmp", "--decode", "-o", "x.bin"},
        {"a.bmp", "-o", "x.bin", "--scale", "0"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        Ran r = runConvert(args, folder.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        ASSERT_FALSE(r.err.empty());
        // The first line break is the last character, so there is exactly one line. The check for
        // an empty text above keeps size() - 1 from wrapping round.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.rfind("morvane-convert: ", 0), 0u) << r.err;
    }
    // A usage error has to be found before any output file is created.
    EXPECT_FALSE(std::filesystem::exists(folder / "x.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
}

TEST(ConvertCommandLine, SendTakesThePortsAndCablesOfThePortList) {
    // A named port gives a code and no path; a device path gives the path, no code, and whether
    // the port is parallel. Names are read in any case: lpt4 is code 3, as LPT codes run from 0
    // and COM codes from 4.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> code;
        const char* devicePath;
        bool parallel;
    };
    const Case cases[] = {
        {"LPT1", 0, "", false},
        {"lpt4", 3, "", false},
        {"COM1", 4, "", false},
        {"com4", 7, "", false},
        {"emulator", kEmulatorPortCode, "", false},
        {"Emulator", kEmulatorPortCode, "", false},
        {"usb1", kFirstUsbPortCode, "", false},
        {"USB4", kLastPortCode, "", false},
        {"/dev/parport1", std::nullopt, "/dev/parport1", true},
        {"/dev/ttyUSB0", std::nullopt, "/dev/ttyUSB0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        convert::PortChoice port = convert::parsePort(c.name);
        EXPECT_EQ(port.error, "");
        EXPECT_EQ(port.code, c.code);
        EXPECT_EQ(port.devicePath, c.devicePath);
        EXPECT_EQ(port.parallel, c.parallel);
    }
    // Names just outside the ranges, one with letters too many and one that is no port at all. The
    // error has to quote the name as it was typed.
    for (const char* name : {"usb0", "usb5", "COM5", "emulators", "tie"}) {
        SCOPED_TRACE(name);
        convert::PortChoice port = convert::parsePort(name);
        EXPECT_FALSE(port.code);
        EXPECT_NE(port.error.find(std::string("no port ") + name), std::string::npos);
    }
}

// Ties three texts together: the options that --help prints, the entries of the man page and the
// version number. A new long option needs its man page entry, and a new version has to be changed
// in the heading there and in the two expected lines here.
TEST(ConvertCommandLine, HelpListsWhatTheManPageDescribes) {
    Ran help = runConvert({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    const std::string man = asText(readHostFile(MV_MAN_PAGE));
    // Every long option of --help has its entry in the man page.
    int options = 0;
    for (std::size_t at = help.out.find("--"); at != std::string::npos;
         at = help.out.find("--", at + 2)) {
        // The option's name runs over small letters and hyphens up to the first other character,
        // so "--level-grays LIST" gives level-grays. A bare pair of hyphens gives an empty name
        // and is skipped.
        std::size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string option = help.out.substr(at + 2, end - at - 2);
        if (option.empty()) continue;
        ++options;
        std::string roff;
        // The man page writes each hyphen of an option as a backslash and a hyphen, so level-grays
        // is looked for as level\-grays.
        for (char ch : option) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_TRUE(man.find("\\-\\-" + roff) != std::string::npos) << option;
    }
    // Guards the loop above: with an empty or changed help text it would find no options and pass
    // without checking anything. Repeated mentions of an option count too.
    EXPECT_GE(options, 20);
    Ran version = runConvert({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "morvane-convert 0.2.4\n");
    // The man page's heading names the version --version prints.
    EXPECT_EQ(man.substr(0, man.find('\n')),
              ".TH MORVANE-CONVERT 1 \"2026\" \"Morvane 0.2.4\" \"User Commands\"");
}

TEST(ConvertCommandLine, ABatchWithABrokenFileConvertsTheRestAndNamesIt) {
    TempFolder folder;
    for (const char* name : {"a.bmp", "b.bmp", "d.bmp"})
        writeBytes(folder / name, bmpOf(30, 20, 8), 0644);
    std::vector<std::uint8_t> broken = bmpOf(30, 20, 8);
    // 40 bytes end inside the usual BMP headers, which take 14 and 40 bytes, so the file is
    // refused before any pixel is read.
    broken.resize(40);
    writeBytes(folder / "c.bmp", broken, 0644);
    // Three jobs share four files. The error text is still compared as a whole, so the failure
    // must be reported once and the summary must come last.
    Ran r =
        runConvert({"-j", "3", "-d", "out", "--format", "bin", "a.bmp", "b.bmp", "c.bmp", "d.bmp"},
                   folder.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "morvane-convert: c.bmp: File too small !\n"
              "morvane-convert: 1 of 4 failed:\n  c.bmp\n");
    for (const char* name : {"a", "b", "d"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(folder / ("out/" + std::string(name) + ".bin")));
        // a, b and d hold the same picture, so their outputs must be equal; a mix-up between
        // parallel jobs would show here.
        EXPECT_EQ(fileBytes(folder / ("out/" + std::string(name) + ".bin")),
                  fileBytes(folder / "out/a.bin"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "out/c.bin"));

    // The same with the outputs beside the inputs is refused where it would overwrite one.
    writeBytes(folder / "e.bin", bmpOf(30, 20, 8), 0644);
    // e.bin contains a BMP picture and converts to e.bmp, so an input is known by its contents and
    // not by its extension. Only a.bmp would land on itself, and only that one is refused.
    Ran same = runConvert({"-d", ".", "--format", "bmp", "a.bmp", "e.bin"}, folder.path());
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err,
              "morvane-convert: a.bmp: the output ./a.bmp would overwrite an input\n"
              "morvane-convert: 1 of 2 failed:\n  a.bmp\n");
    EXPECT_TRUE(std::filesystem::exists(folder / "e.bmp"));
    EXPECT_EQ(fileBytes(folder / "a.bmp"), bmpOf(30, 20, 8));
}

// An output is refused when it is an input under another spelling: through a linked
// folder, a link in its own name, or a detour through another folder.
TEST(ConvertCommandLine, AnOutputOnAnInputIsRefusedWhateverItsSpelling) {
    // output is the path as the message shows it, in the spelling that follows from the arguments
    // and not in a resolved form.
    struct Spelling {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        const char* summary = "";  // a batch names its failed inputs at the end
    };
    const Spelling spellings[] = {
        {"a linked folder", {"-d", "here", "--format", "bmp", "a.bmp"}, "here/a.bmp"},
        {"a link named as the output", {"-o", "mine.bmp", "--format", "bmp", "a.bmp"}, "mine.bmp"},
        {"a detour", {"-d", "sub/..", "--format", "bmp", "a.bmp"}, "sub/../a.bmp"},
        {"a detour through the linked folder",
         {"-d", "here/sub/..", "--format", "bmp", "a.bmp"},
         "here/sub/../a.bmp"},
        {"the second of a batch",
         {"-d", "here", "--format", "bmp", "sub/c.bmp", "a.bmp"},
         "here/a.bmp",
         "morvane-convert: 1 of 2 failed:\n  a.bmp\n"},
        {"a hard link in the output folder",
         {"-d", "sub", "--format", "bin", "a.bmp"},
         "sub/a.bin"},
        {"a hard link named as the output", {"-o", "sub/a.bin", "a.bmp"}, "sub/a.bin"},
    };
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.name);
        // A new folder for each spelling: if one of them did overwrite a.bmp, the next would
        // otherwise start from a damaged input.
        TempFolder folder;
        writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
        std::filesystem::create_directory(folder / "sub");
        writeBytes(folder / "sub/c.bmp", bmpOf(20, 30, 8), 0644);
        // The link leads back to the folder it lies in, so here/a.bmp and here/sub/../a.bmp are
        // both the input itself.
        std::filesystem::create_directory_symlink(folder.path(), folder / "here");
        std::filesystem::create_symlink("a.bmp", folder / "mine.bmp");
        // A hard link is a second name for the same file with no path leading from one to the
        // other. Resolving links in the path cannot reveal it; the files' identity has to be
        // compared.
        std::filesystem::create_hard_link(folder / "a.bmp", folder / "sub/a.bin");
        Ran r = runConvert(s.args, folder.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "morvane-convert: a.bmp: the output " + std::string(s.output) +
                             " would overwrite an input\n" + s.summary);
        EXPECT_EQ(fileBytes(folder / "a.bmp"), bmpOf(30, 20, 8));
    }
}

// Two outputs of one batch that are one file under two names: the second is refused, and
// the first input's output takes its name as a file of its own.
TEST(ConvertCommandLine, TwoOutputsThatAreOneFileAreRefused) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
    writeBytes(folder / "b.bmp", bmpOf(20, 30, 8), 0644);
    std::filesystem::create_directory(folder / "out");
    // Three known bytes mark the old contents. Both output names exist beforehand and are one
    // file, so two plain writes would leave only the second picture under both names.
    writeBytes(folder / "out/a.bin", {1, 2, 3}, 0644);
    std::filesystem::create_hard_link(folder / "out/a.bin", folder / "out/b.bin");
    Ran r = runConvert({"-d", "out", "--format", "bin", "a.bmp", "b.bmp"}, folder.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "morvane-convert: b.bmp: the output out/b.bin is already the output of a.bmp\n"
              "morvane-convert: 1 of 2 failed:\n  b.bmp\n");
    // b.bin still has the old bytes while a.bin has new ones. The first output therefore was not
    // written into the shared file but took over the name a.bin as a separate file.
    EXPECT_EQ(fileBytes(folder / "out/b.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_NE(fileBytes(folder / "out/a.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A template body that cannot be read leaves nothing of the save: the BIN and the ASM
// that were there stay as they were.
TEST(ConvertAsm, AnUnreadableTemplateLeavesTheOldFilesWhole) {
    sim::SimFiles files;
    files.put("pic.bmp", bmpOf(30, 20, 8));
    putTemplates(files);
    for (const char* body : {"template/demo.mv1", "template/demo.mv2", "template/demo.mv3"}) {
        // The error comes 9000 bytes into a body of 20000, so part of the template has already
        // been read when the save fails.
        files.put(body, std::string(20000, 'a'));
        files.readErrorAt[body] = 9000;
    }
    files.put("out.bin", "old bin");
    files.put("out.asm", "old asm");
    ConvertOptions o;
    o.inputs = {"pic.bmp"};
    o.kind = OutputKind::asm_;
    o.output = "out.asm";
    o.templateName = "demo";
    // The template is found, since its description file is intact; the failure has to appear only
    // when the body is read during the conversion.
    ASSERT_EQ(convert::findTemplate(files, o), "OK");
    const ResultText result = convert::convertInput(files, o, "pic.bmp", {}, nullptr);
    // Only the beginning is compared, up to ".mv", because all three bodies fail and any of them
    // may be the one named.
    EXPECT_EQ(result.rfind("Couldn't read the template: templatedemo.mv", 0), 0u) << result;
    std::map<std::string, std::string> left;
    // Collects everything except the templates and the input, so a temporary file left behind by
    // the failed save would fail the comparison just as a changed output would.
    for (const auto& [path, bytes] : files.files)
        if (path.rfind("template/", 0) != 0 && path != "pic.bmp")
            left[path] = std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(left,
              (std::map<std::string, std::string>{{"out.asm", "old asm"}, {"out.bin", "old bin"}}));
    EXPECT_EQ(files.openOutputs, 0);
}

// Each picture module is looked for beside the program, then where the install puts it,
// and only the one of the file's format is needed: without any a BMP still converts and a
// PNG or JPEG is refused with its format and the loader's reason.
TEST(ConvertCommandLine, EachPictureModuleIsLoadedOnlyWhereItIsFound) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
    writeBytes(folder / "b.png", pngOf(30, 20), 0644);
    JpegOptions best;
    best.quality = 100;
    writeBytes(folder / "c.jpg", writeJpeg(grayPictureOf(30, 20), best), 0644);
    std::filesystem::create_directories(folder / "bin");
    // The program is copied into a folder of its own, because it looks for modules relative to
    // where it lies. Run from the build folder it could find the modules there.
    const std::string program = folder / "bin/morvane-convert";
    std::filesystem::copy_file(MV_CONVERT_BINARY, program);
    const std::vector<std::string> args = {"-d",    "out",   "--format", "bin",
                                           "a.bmp", "b.png", "c.jpg"};

    // First run with no module at all: the status is 1 for the two refused files, yet the BMP of
    // the same batch is converted.
    Ran alone = runConvert(args, folder.path(), "", program);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("morvane-convert: b.png: PNG: picture library not available: "),
              std::string::npos)
        << alone.err;
    EXPECT_NE(alone.err.find("morvane-png.so"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("morvane-convert: c.jpg: JPEG: picture library not available: "),
              std::string::npos)
        << alone.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "out/a.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/b.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/c.bin"));
    // The block view's library is a module too: without it --show fails with its reason.
    const std::vector<std::string> blocks = {"--show", "--graphics", "blocks", "a.bmp"};
    Ran noBlocks = runConvert(blocks, folder.path(), "", program);
    EXPECT_EQ(noBlocks.status, 1);
    EXPECT_NE(noBlocks.err.find("a.bmp: libchafa not available: "), std::string::npos)
        << noBlocks.err;
    EXPECT_NE(noBlocks.err.find("morvane-blocks.so"), std::string::npos) << noBlocks.err;

    for (const std::string place : {"bin", "bin/" MV_MODULE_RELATIVE_DIR}) {
        SCOPED_TRACE(place);
        // Everything from the first round is cleared away: its outputs, and the modules beside the
        // program, which would otherwise be found before the installed place is tried.
        std::filesystem::remove_all(folder / "out");
        std::filesystem::remove_all(folder / "lib");
        for (const char* module : {"morvane-png.so", "morvane-jpeg.so", "morvane-blocks.so"})
            std::filesystem::remove(folder / ("bin/" + std::string(module)));
        std::filesystem::create_directories(folder / place);
        // The JPEG module alone: the JPEG converts, the PNG still needs its own.
        std::filesystem::copy_file(MV_MODULE_FOLDER "/morvane-jpeg.so",
                                   folder / (place + "/morvane-jpeg.so"));
        Ran jpegOnly = runConvert(args, folder.path(), "", program);
        EXPECT_EQ(jpegOnly.status, 1);
        EXPECT_NE(jpegOnly.err.find("b.png: PNG: picture library not available: "),
                  std::string::npos)
            << jpegOnly.err;
        // The JPEG's name must not appear in the errors at all, neither in a line of its own nor
        // in the summary of failed files.
        EXPECT_EQ(jpegOnly.err.find("c.jpg"), std::string::npos) << jpegOnly.err;
        EXPECT_TRUE(std::filesystem::exists(folder / "out/c.bin"));
        EXPECT_FALSE(std::filesystem::exists(folder / "out/b.bin"));

        std::filesystem::copy_file(MV_MODULE_FOLDER "/morvane-png.so",
                                   folder / (place + "/morvane-png.so"));
        Ran found = runConvert(args, folder.path(), "", program);
        EXPECT_EQ(found.status, 0) << found.err;
        // The PNG has the same grays as the 8-bit BMP, so success is judged by equal bytes and not
        // only by a file being there.
        EXPECT_EQ(fileBytes(folder / "out/b.bin"), fileBytes(folder / "out/a.bin"));

        std::filesystem::copy_file(MV_MODULE_FOLDER "/morvane-blocks.so",
                                   folder / (place + "/morvane-blocks.so"));
        Ran shown = runConvert(blocks, folder.path(), "", program);
        EXPECT_EQ(shown.status, 0) << shown.err;
        // The two bytes begin the UTF-8 form of the characters from U+2580 on, where the block
        // elements lie.
        EXPECT_NE(shown.out.find("\xe2\x96"), std::string::npos) << "block elements";
    }
}

// HEIC, AVIF and JPEG XL come through modules of their own like the other formats:
// without them each file is refused with its format's name and the loader's reason.
TEST(ConvertCommandLine, PhoneFormatsAreRefusedByNameWithoutTheirModule) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
    // The first bytes are all that is read before the module is needed.
    const std::vector<std::uint8_t> heic = {0,   0,   0, 20, 'f', 't', 'y', 'p', 'h', 'e',
                                            'i', 'c', 0, 0,  0,   0,   'm', 'i', 'f', '1'};
    // The file opens with a box of 20 bytes: its length, the word ftyp, then the main brand at
    // bytes 8 to 11. Replacing heic by avif there is enough to have it named AVIF.
    std::vector<std::uint8_t> avif = heic;
    std::copy_n("avif", 4, avif.begin() + 8);
    writeBytes(folder / "b.heic", heic, 0644);
    writeBytes(folder / "c.avif", avif, 0644);
    // FF 0A is how a bare JPEG XL stream begins.
    writeBytes(folder / "d.jxl", {0xFF, 0x0A, 0xFA, 0x12}, 0644);
    std::filesystem::create_directories(folder / "bin");
    const std::string program = folder / "bin/morvane-convert";
    std::filesystem::copy_file(MV_CONVERT_BINARY, program);
    Ran alone = runConvert({"-d", "out", "--format", "bin", "a.bmp", "b.heic", "c.avif", "d.jxl"},
                           folder.path(), "", program);
    EXPECT_EQ(alone.status, 1);
    // The loader's reason is only checked for the file names of the modules, since its full
    // wording belongs to the system.
    for (const char* expected :
         {"morvane-convert: b.heic: HEIF: picture library not available: ", "morvane-heif.so",
          "morvane-convert: c.avif: AVIF: picture library not available: ",
          "morvane-convert: d.jxl: JPEG XL: picture library not available: ", "morvane-jxl.so"})
        EXPECT_NE(alone.err.find(expected), std::string::npos) << expected << "\n" << alone.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "out/a.bin"));
}

// Neither program links a picture library, and a BMP run loads no module: the loader's
// own account of the files it opens names none of them.
TEST(ConvertCommandLine, ABmpRunMapsNoPictureLibrary) {
    const char* libraries[] = {"libheif", "libjxl", "libpng",   "libjpeg", "libtiff",
                               "libwebp", "libgif", "liblcms2", "morvane-"};
    for (const char* binary : {MV_CONVERT_BINARY, MV_BINARY}) {
        SCOPED_TRACE(binary);
        const std::string linked = commandOutput("ldd '" + std::string(binary) + "' 2>&1");
        // Shows that ldd really listed something. Without this an error message from ldd would
        // contain none of the libraries and the checks below would pass.
        ASSERT_NE(linked.find("libc.so"), std::string::npos) << linked;
        for (const char* library : libraries)
            EXPECT_EQ(linked.find(library), std::string::npos) << library << "\n" << linked;
    }
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
    const std::string opened = commandOutput("cd '" + folder.path() + "' && LD_DEBUG=files '" +
                                             MV_CONVERT_BINARY + "' a.bmp -o a.bin 2>&1");
    // Each "file=NAME" line is a library the loader maps.
    std::string mapped;
    // Each name is cut at the first blank. The rest of the loader's line tells which file needs
    // the library, and the program's own name contains "morvane-", which is on the list of
    // forbidden names.
    for (std::size_t at = opened.find("file="); at != std::string::npos;
         at = opened.find("file=", at + 5))
        mapped += opened.substr(at + 5, opened.find_first_of(" \t\n", at) - at - 5) + "\n";
    // Again a check on the tool: the C library has to be among the names, or the loader's output
    // was not understood.
    ASSERT_NE(mapped.find("libc.so"), std::string::npos) << opened;
    ASSERT_TRUE(std::filesystem::exists(folder / "a.bin"));
    for (const char* library : libraries)
        EXPECT_EQ(mapped.find(library), std::string::npos) << library << "\n" << mapped;
}

// The user's names are UTF-8 and stay so in failure lines and notes, escaped only where
// they could drive the terminal; the core's texts, in the PC character set, are turned
// to UTF-8 with the names they hold.
TEST(ConvertCommandLine, NamesInFailureLinesAndNotesAreShownAsTheyWereGiven) {
    struct Case {
        const char* what;
        std::string stem;
        std::string shown;      // the input's stem as a line shows it
        std::string coreShown;  // the BIN file's name in the core's text
    };
    const Case cases[] = {
        {"ASCII", "plain", "plain", "plain"},
        {"UTF-8 accented", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"invalid UTF-8", "\xff", "$'\\xff", "picture"},
        {"control characters", "a\x1b[1m", "$'a\\e[1m", "a\\e[1m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        // A name with bytes that need escaping is shown in the shell's $'...' form. shown holds
        // only its opening part, so the closing quote is added after the extension.
        const std::string quote = c.shown[0] == '$' ? "'" : "";
        const std::string bmp = c.stem + ".bmp";
        writeBytes(folder / bmp, bmpOf(30, 20, 8), 0644);
        Ran over = runConvert({"-d", ".", "--format", "bmp", bmp}, folder.path());
        const std::string shownBmp = c.shown + ".bmp" + quote;
        // The "./" goes inside the quotes, so the $' at the front of shown is cut off and put back
        // before it: the stem $'a\e[1m becomes $'./a\e[1m.bmp'. A plain name simply gets "./" in
        // front.
        const std::string shownOver = (quote.empty() ? "./" : "$'./") +
                                      c.shown.substr(quote.empty() ? 0 : 2) + ".bmp" + quote;
        EXPECT_EQ(over.err, "morvane-convert: " + shownBmp + ": the output " + shownOver +
                                " would overwrite an input\n");
        // A folder in the BIN file's place: the core cannot create it and names it.
        std::filesystem::create_directory(folder / (c.stem + ".bin"));
        // This message comes from the core, which quotes the name without the shell form:
        // coreShown has the escape but no quotes, and for the invalid byte the word picture stands
        // in.
        Ran core = runConvert({bmp, "-o", c.stem + ".bin"}, folder.path());
        EXPECT_EQ(core.err, "morvane-convert: " + shownBmp + ": Couldn't create the file: " +
                                c.coreShown + ".bin (Is a directory) !\n");
        // 480x256 is larger than the screen, so -v has a scaling to report and the note has to
        // show the name in the same form as the errors do.
        writeBytes(folder / (c.stem + ".png"), pngOf(480, 256), 0644);
        Ran noted = runConvert({"-v", c.stem + ".png", "-o", "noted.bin"}, folder.path());
        EXPECT_EQ(noted.status, 0);
        EXPECT_EQ(noted.err, c.shown + ".png" + quote + ": Scaled from 480x256\n");
    }
}

// -o makes the folders it needs, as -d does; an output that cannot be created says why.
TEST(ConvertCommandLine, AnOutputMakesItsFolderOrSaysWhyNot) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(30, 20, 8), 0644);
    // Folders take the places of two outputs, one for the BIN writer and one for the PNG writer,
    // so both ways of creating a file must give the same message.
    std::filesystem::create_directory(folder / "taken.bin");
    std::filesystem::create_directory(folder / "taken.png");
    writeBytes(folder / "file", {1}, 0644);
    struct Case {
        const char* output;
        const char* written;  // the file that holds the output afterwards, if any
        const char* err;
    };
    const Case cases[] = {
        {"new/deeper/a.bin", "new/deeper/a.bin", ""},
        {"asm/a.asm", "asm/a.bin", ""},
        {"png/a.png", "png/a.png", ""},
        {"taken.bin", nullptr,
         "morvane-convert: a.bmp: Couldn't create the file: taken.bin (Is a directory) !\n"},
        {"taken.png", nullptr,
         "morvane-convert: a.bmp: Couldn't create the file: taken.png (Is a directory) !\n"},
        {"file/a.bin", nullptr, "morvane-convert: file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Ran r = runConvert({"a.bmp", "-o", c.output}, folder.path());
        EXPECT_EQ(r.status, c.written ? 0 : 1);
        // Compares only as much as the case gives. For file/a.bin that ends at "file: ", since the
        // reason after it is the system's own text.
        EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << r.err;
        if (c.written) {
            EXPECT_TRUE(std::filesystem::is_regular_file(folder / c.written));
        }
    }
}

// The note is information and no failure, so the status stays 0 with it. It needs -v, and -q
// silences it even when both are given.
TEST(ConvertCommandLine, APictureShrunkToFitIsNotedWithVerboseOnly) {
    TempFolder folder;
    writeBytes(folder / "big.png", pngOf(480, 256), 0644);
    writeBytes(folder / "fits.png", pngOf(240, 128), 0644);
    Ran r = runConvert({"-v", "big.png", "--dither", "floyd-steinberg", "-o", "big.bin"},
                       folder.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "big.png: Scaled from 480x256\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"big.png", "-o", "plain.bin"},
          std::vector<std::string>{"-q", "-v", "big.png", "-o", "quiet.bin"}}) {
        SCOPED_TRACE(args[0]);
        Ran silent = runConvert(args, folder.path());
        EXPECT_EQ(silent.status, 0);
        EXPECT_EQ(silent.err, "");
    }
    Ran fits = runConvert({"-v", "fits.png", "-o", "fits.bin"}, folder.path());
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.err, "") << "nothing to note for a picture that fits";
    const std::vector<std::uint8_t> bin = fileBytes(folder / "big.bin");
    ASSERT_GE(bin.size(), 8u);
    // Bytes 5 and 7 of a BIN file hold the width and height. 480x256 is twice the screen in both
    // directions, so the fit gives exactly 240x128.
    EXPECT_EQ(bin[5], 240) << "the width of the fitted picture";
    EXPECT_EQ(bin[7], 128);
}

TEST(ConvertCommandLine, StandardInputAndTheBmpTheMenuLoadsAgain) {
    TempFolder folder;
    const std::vector<std::uint8_t> raw = rawOf(50, 40);
    // The lone hyphen stands for standard input, which gets the 2000 raw bytes; the size comes
    // from --raw as the data has none.
    Ran r = runConvert({"--raw", "50x40", "-", "-o", "back.bmp"}, folder.path(), asText(raw));
    ASSERT_EQ(r.status, 0) << r.err;
    // The menu loads the BMP to the same grays (1 is read as 2, as the RAW reader does).
    SimApp menu;
    menu.pc.files.put("back.bmp", fileBytes(folder / "back.bmp"));
    // Loaded by the menu's own importer, so the BMP is judged by a reader that has no part in the
    // command's writing.
    ASSERT_EQ(importBmp(menu.pc.files, "back", menu.app.picture, menu.app.levels), "OK");
    EXPECT_EQ(menu.app.picture.width, 50);
    EXPECT_EQ(menu.app.picture.height, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            // The two sides have different row lengths: the raw data has 50 bytes a row, the
            // menu's buffer 240. ASSERT stops at the first wrong pixel, whose place is printed.
            std::uint8_t want = raw[static_cast<std::size_t>(y * 50 + x)];
            ASSERT_EQ((*menu.app.picture.buffer)[static_cast<std::size_t>(y * 240 + x)],
                      want == 1 ? 2 : want)
                << x << "," << y;
        }
}

TEST(ConvertCommandLine, DecodeWritesThePngOfTheCalculatorView) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(33, 9, 8), 0644);
    ASSERT_EQ(runConvert({"a.bmp", "-p", "2", "-o", "a.bin"}, folder.path()).status, 0);
    Ran r = runConvert({"--decode", "a.bin", "-o", "a.png", "--scale", "2"}, folder.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The second way to the same view, straight from the BMP without a BIN file between. Equal PNG
    // files show that the BIN file lost nothing the view depends on.
    Ran direct = runConvert({"a.bmp", "-p", "2", "-o", "b.png", "--scale", "2"}, folder.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::vector<std::uint8_t> png = fileBytes(folder / "a.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(asText(std::vector<std::uint8_t>(png.begin() + 1, png.begin() + 4)), "PNG");
    // Reads a number of four bytes, highest first, as PNG stores them. After the 8-byte signature
    // and the length and name of the first chunk, the width lies at byte 16 and the height at 20.
    auto be32 = [&png](std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    // The picture's own size times the scale, 33 * 2 and 9 * 2, and not the size of the
    // calculator's screen.
    EXPECT_EQ(be32(16), 66);
    EXPECT_EQ(be32(20), 18);
    EXPECT_EQ(png, fileBytes(folder / "b.png")) << "the BIN file shows what the picture showed";
    std::vector<std::uint8_t> cut = fileBytes(folder / "a.bin");
    // Three bytes less break the compressed stream near its end, after a valid header, and the
    // error has to name the file and the byte.
    cut.resize(cut.size() - 3);
    writeBytes(folder / "cut.bin", cut, 0644);
    Ran broken = runConvert({"--decode", "cut.bin", "-o", "cut.png"}, folder.path());
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("cut.bin: the bit stream breaks at byte"), std::string::npos)
        << broken.err;
}

// ---- --send to the simulated calculator over a pseudo-terminal --------------------

TEST(ConvertSend, ThePlanesReachTheCalculatorAndEveryResultIsReported) {
    struct Case {
        const char* name;
        int planes;
        // Changes the simulated calculator before it starts to answer. A plain function pointer is
        // enough, because none of the lambdas captures anything.
        void (*setUp)(sim::SimCalculator&);
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"TwoLevels", 1, [](sim::SimCalculator&) {}, 0, "sent to the calculator"},
        {"SevenLevels", 3, [](sim::SimCalculator&) {}, 0, "sent to the calculator"},
        {"HomeScreen", 2, [](sim::SimCalculator& c) { c.atHomeScreen(); }, 1,
         "Calculator is in Home Screen !"},
        {"NoLibrary", 2, [](sim::SimCalculator& c) { c.libraryAnswer = 0; }, 1,
         "You don't have GLIM4TP.92P and/or GRAY4LIB.92P on your calc."},
        {"NoMemory", 3, [](sim::SimCalculator& c) { c.memoryAnswer = 0; }, 1,
         "Not enought free memory on your calculator (needs 8k)"},
        // The device path stands before this: the port is named with the wait.
        {"Silent", 1, [](sim::SimCalculator& c) { c.stallAfter = 0; }, 1,
         ": no answer from the calculator in 2.6 s !"},
    };
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(240, 128, 8), 0644);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyCalculator peer;
        // The set-up has to be finished before start(), as the calculator may be at work on
        // another thread from then on.
        c.setUp(peer.calculator);
        peer.start();
        Ran r =
            runConvert({"-v", "a.bmp", "-p", std::to_string(c.planes), "--send", peer.slavePath()},
                       folder.path());
        // Stopped before anything is read from it, so the planes and complaints checked below no
        // longer change.
        peer.stop();
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (std::string(c.name) == "Silent") {
            EXPECT_NE(r.err.find("a.bmp: Timed out on " + peer.slavePath() + c.said),
                      std::string::npos)
                << r.err;
        }
        // A failed transfer leaves no complete planes to compare.
        if (c.status != 0) continue;
        convert::LoadedPicture loaded;
        sim::SimFiles files;
        files.put("a.bmp", fileBytes(folder / "a.bmp"));
        ConvertOptions o;
        o.planes = c.planes;
        // The expected bytes are worked out anew from the same file through the command's own
        // load, with the plane count of the case and no dithering, as on the command line above.
        ASSERT_EQ(convert::loadInput(files, o, "a.bmp", loaded), "OK");
        auto image = std::make_unique<LevelImage>();
        convert::levelImageOf(loaded, DitherMode::none, *image);
        for (int plane = 0; plane < (c.planes == 1 ? 1 : c.planes); ++plane) {
            std::vector<std::uint8_t> want;
            // A plane is the full screen: 128 rows of 30 bytes, 3840 in all, with rows and columns
            // counted from 1.
            for (int row = 1; row <= 128; ++row)
                for (int column = 1; column <= 30; ++column)
                    want.push_back(packPlaneByte(*image, column, row, plane));
            EXPECT_TRUE(bytesEqual(peer.calculator.planes[static_cast<std::size_t>(plane)], want))
                << "plane " << plane;
        }
        EXPECT_TRUE(peer.calculator.complaints.empty());
    }
}

// ---- --show decoded back -------------------------------------------------------------

// A 37x11 picture on the calculator's screen: the white around it is part of the view.
std::unique_ptr<LevelImage> smallPictureOnTheScreen() {
    auto shown = std::make_unique<LevelImage>();
    LevelImage& image = *shown;
    image.width = 37;
    image.height = 11;
    image.levelCount = 7;
    // Level 6 is the lightest of the seven, shown as 255. Filling the array first leaves it around
    // the picture, because the view covers the whole screen and not just the 37x11 corner.
    image.level.fill(6);
    // The pattern takes in all seven levels: pixel 1 of the first row gets 5, the first of the
    // second row 185 % 7 = 3.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            image.level[static_cast<std::size_t>(y * kPictureColumns + x)] =
                static_cast<std::uint8_t>((y * 37 + x) * 5 % 7);
    return shown;
}

std::vector<std::uint8_t> kittyPayload(const std::string& bytes) {
    std::vector<std::uint8_t> payload;
    for (std::size_t at = 0; (at = bytes.find("\x1b_G", at)) != std::string::npos;) {
        std::size_t data = bytes.find(';', at);
        std::size_t stop = bytes.find("\x1b\\", at);
        // An image command may carry control keys and no data. Its next semicolon, if there is
        // one, then lies beyond the end mark, and the command is left out.
        if (data != std::string::npos && data < stop) {
            // Each piece can be decoded alone, because the kitty protocol cuts the base64 text at
            // multiples of four characters, except for the last piece.
            std::vector<std::uint8_t> chunk = base64Decode(bytes.substr(data + 1, stop - data - 1));
            payload.insert(payload.end(), chunk.begin(), chunk.end());
        }
        at = stop + 2;
    }
    return payload;
}

TEST(ConvertShow, TheKittyImageIsThePalettePngOfTheCalculatorScreen) {
    // The image is taken out of the escape sequences, read with libpng and compared pixel by pixel
    // with the levels, so both the wrapping and the PNG inside are checked.
    const std::unique_ptr<LevelImage> shown = smallPictureOnTheScreen();
    const LevelImage& image = *shown;
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        std::string bytes;
        ASSERT_EQ(
            convert::showBytes(image, convert::GraphicsChoice::kitty, scale, nullptr, "", bytes),
            "OK");
        EXPECT_EQ(bytes.rfind("\x1b_G", 0), 0u) << "drawn where the cursor is";
        EXPECT_EQ(bytes.find("C=1"), std::string::npos) << "the cursor moves on below it";
        // Format 100 is the kitty protocol's code for PNG data.
        EXPECT_NE(bytes.find("f=100"), std::string::npos);
        const std::vector<std::uint8_t> file = kittyPayload(bytes);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&png, file.data(), file.size()));
        // Checked before the format is changed: at this point it still describes the file, which
        // must have a palette. The next line asks libpng to deliver plain RGB.
        EXPECT_EQ(png.format & PNG_FORMAT_FLAG_COLORMAP, PNG_FORMAT_FLAG_COLORMAP);
        png.format = PNG_FORMAT_RGB;
        const int width = kPictureColumns * scale;
        ASSERT_EQ(png.width, static_cast<unsigned>(width));
        ASSERT_EQ(png.height, static_cast<unsigned>(kPictureRows * scale));
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
        ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
        int wrong = 0;
        // Each screen pixel must appear as a square of scale by scale, so dividing the place by
        // the scale gives the level it came from. At scale 3 the columns 0 to 2 all show pixel 0.
        for (int y = 0; y < kPictureRows * scale; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t level =
                    image
                        .level[static_cast<std::size_t>((y / scale) * kPictureColumns + x / scale)];
                const std::uint8_t want = convert::calculatorGray(7, level);
                const std::uint8_t* px = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
                if (px[0] != want || px[1] != want || px[2] != want) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // The T view's grays: level k of 7 is the DAC gray (42 k) / 4.
    EXPECT_EQ(convert::calculatorGray(7, 0), 0);
    // The lightest level gives 252 / 4 = 63, the top of a six-bit DAC value, and so full white.
    EXPECT_EQ(convert::calculatorGray(7, 6), 255);
    EXPECT_EQ(convert::calculatorGray(7, 3), dacTo8(126 / 4));
}

TEST(ConvertShow, EveryEncoderDrawsTheCalculatorScreenAtTheScale) {
    const std::unique_ptr<LevelImage> shown = smallPictureOnTheScreen();
    std::map<int, std::string> blocks;
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        std::string bytes;
        ASSERT_EQ(
            convert::showBytes(*shown, convert::GraphicsChoice::sixel, scale, nullptr, "", bytes),
            "OK");
        // Sixel's raster attributes give the pixel's shape as 1 to 1 and then the size, so scale 3
        // must announce 720 by 384.
        const std::string raster =
            "\"1;1;" + std::to_string(240 * scale) + ";" + std::to_string(128 * scale);
        EXPECT_NE(bytes.find(raster), std::string::npos) << "sixel " << raster;
        ASSERT_EQ(convert::showBytes(*shown, convert::GraphicsChoice::blocks, scale, nullptr, "",
                                     blocks[scale]),
                  "OK");
        // Counts the line ends: 128 rows at 8 to a cell are 16 lines at scale 1 and 48 at scale 3.
        std::size_t lines = 0;
        for (std::size_t at = blocks[scale].find("\r\n"); at != std::string::npos;
             at = blocks[scale].find("\r\n", at + 2))
            ++lines;
        EXPECT_EQ(lines, 16u * static_cast<std::size_t>(scale)) << "8 rows a cell at scale 1";
        // Moving the cursor to the top left corner would draw over what is on the terminal; --show
        // is to print where the cursor stands.
        EXPECT_EQ(blocks[scale].find("\x1b[1;1H"), std::string::npos) << "no placement";
    }
    EXPECT_NE(blocks[1], blocks[3]);
}

TEST(ConvertShow, TheTerminalsAnswerChoosesTheGraphics) {
    const std::unique_ptr<LevelImage> shown = smallPictureOnTheScreen();
    struct Case {
        const char* answer;
        const char* starts;  // the image's introducer; none for blocks
    };
    // The first answer lists 4 among its attributes, which stands for sixel. The second accepts a
    // kitty graphics query. The third has neither, and the last is a terminal that said nothing;
    // both fall back to blocks.
    const Case cases[] = {
        {"\x1b[?63;1;2;4;6;9;15;22c", "\x1bP"},
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c", "\x1b_G"},
        {"\x1b[?1;2c", ""},
        {"", ""},
    };
    // An empty environment, so that only the terminal's answer can decide.
    char* noEnvironment[] = {nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string bytes;
        ASSERT_EQ(convert::showBytes(*shown, convert::GraphicsChoice::automatic, 1, noEnvironment,
                                     c.answer, bytes),
                  "OK");
        const bool sixel = bytes.find("\x1bP") != std::string::npos;
        const bool kitty = bytes.find("\x1b_G") != std::string::npos;
        EXPECT_EQ(sixel, std::string(c.starts) == "\x1bP");
        EXPECT_EQ(kitty, std::string(c.starts) == "\x1b_G");
    }
}

// The program on a pseudo-terminal as standard input and output: a terminal that
// answers with sixel among its attributes gets sixel with TERM=dumb, one that stays
// silent gets the environment's blocks after the short wait, and the terminal's
// settings are its own again after each, also when Ctrl+C ends the program in the wait.
TEST(ConvertShow, TheProgramAsksTheTerminalItWritesTo) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(16, 16, 8), 0644);
    enum Terminal { answers, silent, interrupted };
    for (Terminal terminal : {answers, silent, interrupted}) {
        SCOPED_TRACE(terminal == answers ? "answers" : terminal == silent ? "silent" : "Ctrl+C");
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string device = ::ptsname(master);
        // The test keeps this end open during the whole round. It can thus read the settings
        // before and after the program, and the master end does not report an error while the
        // child has yet to open or has already closed its own.
        int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        // Built before the fork, like the arguments in runConvert, so the child does not have to
        // allocate memory.
        const std::string where = folder / "";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            if (::chdir(where.c_str()) != 0) ::_exit(120);
            char term[] = "TERM=dumb";
            // TERM is the whole environment and says nothing of graphics, so sixel output can only
            // follow from the reply sent below.
            char* environment[] = {term, nullptr};
            char* argv[] = {const_cast<char*>(MV_CONVERT_BINARY), const_cast<char*>("a.bmp"),
                            const_cast<char*>("--show"), nullptr};
            ::execve(MV_CONVERT_BINARY, argv, environment);
            ::_exit(121);
        }
        std::string seen;
        bool answered = false;
        for (;;) {
            pollfd f{master, POLLIN, 0};
            // Ten seconds without output end the loop; the child is then waited for after it.
            if (::poll(&f, 1, 10000) <= 0) break;
            char buffer[4096];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
            // The query ends with the request for the terminal's attributes, so seeing that means
            // the whole question has arrived. The flag makes sure of a single reply, as seen keeps
            // the old text.
            if (terminal != silent && !answered && seen.find("\x1b[c") != std::string::npos) {
                if (terminal == interrupted) {
                    ::kill(pid, SIGINT);
                } else {
                    const std::string reply = "\x1b[?63;1;2;4;6;9;15;22c";
                    ASSERT_EQ(::write(master, reply.data(), reply.size()), ssize_t(reply.size()));
                }
                answered = true;
            }
            int status = 0;
            // Since the test holds the slave end open, the master never shows an end of file. The
            // child's end is therefore looked for after each read, and what it wrote last is
            // fetched afterwards.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                if (terminal == interrupted) {
                    // The program must die of the signal itself and not leave with an ordinary
                    // status, although it has put the terminal's settings back first.
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 0);
                }
                // What is still in the pty's queue.
                while (::poll(&f, 1, 100) > 0 && (n = ::read(master, buffer, sizeof buffer)) > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
                break;
            }
        }
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(seen.find("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c"), 0u)
            << "asked first";
        // Sixel may appear only in the round that got the reply: silence leads to blocks, and the
        // interrupted program draws no picture.
        EXPECT_EQ(seen.find("\x1bP") != std::string::npos, terminal == answers)
            << "sixel only when told";
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes are put back";
        ::close(slave);
        ::close(master);
    }
}

// ---- The calculators as targets ----------------------------------------------------

TEST(PictureVariableNames, TheStemInLowerCaseAndOneNameAPlane) {
    struct Case {
        const char* path;
        int planes;
        std::vector<std::pair<std::string, std::string>> variables;  // name, file; none: refused
    };
    // The rows give the rules for a name: it starts with a letter, has at most 8 characters, and
    // goes on with letters, digits or underscores. The variable is in lower case while the file
    // keeps its spelling. With several planes the number replaces the last character of a full
    // name, so abcdefgh becomes abcdefg1.
    const Case cases[] = {
        {"pic.9xi", 1, {{"pic", "pic.9xi"}}},
        {"out/Photo.89i", 1, {{"photo", "out/Photo.89i"}}},
        {"a_9.92i", 2, {{"a_91", "a_91.92i"}, {"a_92", "a_92.92i"}}},
        {"d/Sunset1.v2i",
         3,
         {{"sunset11", "d/Sunset11.v2i"},
          {"sunset12", "d/Sunset12.v2i"},
          {"sunset13", "d/Sunset13.v2i"}}},
        {"abcdefgh.9xi", 1, {{"abcdefgh", "abcdefgh.9xi"}}},
        {"abcdefgh.9xi", 2, {{"abcdefg1", "abcdefg1.9xi"}, {"abcdefg2", "abcdefg2.9xi"}}},
        {"abcdefghi.9xi", 1, {}},
        {".9xi", 1, {}},
        {"9lives.9xi", 1, {}},
        {"_pic.9xi", 1, {}},
        {"my-pic.9xi", 2, {}},
        {"caf\xc3\xa9.9xi", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.planes));
        std::vector<convert::VariableFile> got;
        ResultText result = convert::pictureVariablesOf(c.path, c.planes, got);
        // An empty list marks a name that must be refused, with a message that speaks of the
        // variable name.
        if (c.variables.empty()) {
            EXPECT_NE(result, "OK");
            EXPECT_NE(result.find("variable name"), std::string::npos) << result;
            continue;
        }
        ASSERT_EQ(result, "OK");
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& v : got) pairs.emplace_back(v.name, v.path);
        EXPECT_EQ(pairs, c.variables);
    }
}

TEST(ConvertCalcTarget, TheExtensionNamesTheCalculatorUnlessCalcDisagrees) {
    using real::CalcModel;
    struct Case {
        std::vector<std::string> args;
        std::optional<CalcModel> calc;  // none: a usage error
        const char* error;
    };
    // The extension alone picks the model, in any case, as a.V2I shows. --calc is needed where the
    // extension says nothing, as for .png, and is an error where it says something else. Without
    // either, the TI-92 is taken.
    const Case cases[] = {
        {{"a.bmp", "-o", "a.bin"}, CalcModel::ti92, ""},
        {{"a.bmp", "-o", "a.9xi"}, CalcModel::ti92plus, ""},
        {{"a.bmp", "-o", "a.V2I"}, CalcModel::v200, ""},
        {{"a.bmp", "-o", "a.89i"}, CalcModel::ti89, ""},
        {{"a.bmp", "-o", "a.92i"}, CalcModel::ti92, ""},
        {{"a.bmp", "--calc", "ti89", "-o", "a.89i"}, CalcModel::ti89, ""},
        {{"a.bmp", "--calc", "TI92Plus", "-o", "a.png"}, CalcModel::ti92plus, ""},
        {{"a.bmp", "--calc", "v200", "-d", "out", "--format", "var"}, CalcModel::v200, ""},
        {{"a.bmp", "--calc", "ti89", "-o", "a.9xi"}, std::nullopt, "takes .89i"},
        {{"a.bmp", "--calc", "ti92", "-o", "a.v2i"}, std::nullopt, "takes .92i"},
        {{"a.bmp", "--calc", "ti85", "-o", "a.bin"}, std::nullopt, "--calc is ti92"},
        {{"a.bmp", "-o", "a.var"}, std::nullopt, "must end in"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<const char*> argv{"morvane-convert"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        convert::ParsedCommand parsed =
            convert::parseCommandLine(static_cast<int>(argv.size()), argv.data(), 1);
        if (c.calc) {
            EXPECT_FALSE(parsed.finished) << parsed.text;
            EXPECT_EQ(parsed.options.calc, *c.calc);
        } else {
            EXPECT_EQ(parsed.exitCode, convert::kExitUsage);
            EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
        }
    }
    ConvertOptions o;
    o.outputDir = "out";
    o.kind = OutputKind::picture;
    o.calc = real::CalcModel::ti89;
    // In a batch the input's folder is dropped and the extension becomes that of the calculator's
    // picture file.
    EXPECT_EQ(convert::outputPathFor(o, "in/Rose.png"), "out/Rose.89i");
}

TEST(ConvertCalcTarget, WhatACalculatorCannotTakeIsRefusedInOneLine) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(16, 16, 8), 0644);
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // The reason is only a part of the line. The RAW case is refused for its width: 200 exceeds
    // the 160 of the TI-89, though 50 rows would fit.
    const Case cases[] = {
        {{"a.bmp", "--calc", "ti92plus", "-o", "a.asm"}, "the .asm programs run on the TI-92 only"},
        {{"a.bmp", "--calc", "v200", "-o", "a.asm"}, "the .asm programs run on the TI-92 only"},
        {{"a.bmp", "--calc", "ti89", "--send", "emulator"}, "use --send-var"},
        {{"a.bmp", "--calc", "ti92plus", "--send", "LPT1"}, "use --send-var"},
        {{"a.bmp", "--calc", "ti89", "--raw", "200x50", "-o", "a.bin"}, "1x1 to 160x100"},
        {{"a.bmp", "-o", "a.bin", "--send-var", "emulator"}, "give -o NAME.92i"},
        {{"a.bmp", "-o", "a.89i", "--send-var", "usb5"}, "--send-var usb5: not a port"},
        {{"a.bmp", "-o", "a.89i", "--send-var", "usb1:black"}, "--send-var usb1:black: not a port"},
        {{"a.bmp", "-o", "a.89i", "--send-var", "/dev/ttyS0"}, "--send-var /dev/ttyS0: not a port"},
        {{"a.bin", "--decode", "--calc", "ti89", "-o", "a.png"}, "not --calc"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Ran r = runConvert(c.args, folder.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // These outputs were named in refused commands, so none of them may exist.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.asm"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
}

// The TI-89's screen is 160x100: a photo is fitted to it, a BMP that the TI-92
// takes as it is too; every output has the fitted size, and the TI-92 keeps its own.
TEST(ConvertCalcTarget, TheTi89FitsPicturesTo160x100) {
    TempFolder folder;
    writeBytes(folder / "wide.png", pngOf(480, 256), 0644);
    writeBytes(folder / "full.bmp", bmpOf(240, 128, 8), 0644);
    writeBytes(folder / "tall.png", pngOf(100, 300), 0644);
    struct Case {
        const char* input;
        const char* calc;
        int width, height;
    };
    // The smaller of the two ratios decides and the result is cut to whole pixels. On 160x100,
    // 480x256 gives 256 * 160 / 480 = 85 rows, 240x128 gives 85 as well, and 100x300 is bound by
    // its height and gets 100 * 100 / 300 = 33 columns.
    const Case cases[] = {
        {"wide.png", "ti89", 160, 85},  {"full.bmp", "ti89", 160, 85},
        {"tall.png", "ti89", 33, 100},  {"wide.png", "ti92", 240, 128},
        {"full.bmp", "ti92", 240, 128}, {"wide.png", "v200", 240, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.calc);
        Ran r = runConvert({"-q", c.input, "--calc", c.calc, "-p", "1", "-o", "out.bin"},
                           folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> bin = fileBytes(folder / "out.bin");
        ASSERT_GE(bin.size(), 8u);
        EXPECT_EQ(bin[5], c.width);
        EXPECT_EQ(bin[7], c.height);
        // The same picture once more as a variable file. One plane means that the name gets no
        // number, so the file can be read back under the very name given.
        const std::string variable =
            std::string("out") + real::pictureExtension(*convert::calcNamed(c.calc));
        r = runConvert({"-q", c.input, "--calc", c.calc, "-p", "1", "-o", variable}, folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string failure;
        const real::CalcLibrary* library = real::calcLibrary(failure);
        ASSERT_NE(library, nullptr) << failure;
        PictureBits back;
        // The calculator library reports success with an empty text, unlike the converter's
        // functions, which answer "OK".
        ASSERT_EQ(library->readPicture(*convert::calcNamed(c.calc), folder / variable, back), "");
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
    }
}

// Each plane of a 4- and a 7-level picture is its own variable, holding the
// plane the BIN file holds; the levels' table decides nothing else.
TEST(ConvertCalcTarget, EachPlaneIsAPictureVariableOfItsOwn) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(21, 9, 8), 0644);
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    ASSERT_NE(library, nullptr) << failure;
    for (int planes : {1, 2, 3}) {
        SCOPED_TRACE(planes);
        const std::string stem = "p" + std::to_string(planes);
        Ran r = runConvert({"-q", "a.bmp", "-p", std::to_string(planes), "--compress", "none", "-o",
                            stem + ".bin"},
                           folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = runConvert({"-q", "a.bmp", "-p", std::to_string(planes), "-o", stem + ".9xi"},
                       folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
        LevelImage image;
        real::RealFiles realFiles;
        // The BIN file is read back into levels, and its planes are what the variables are
        // compared with, so the two output forms have to agree with each other.
        ASSERT_EQ(convert::loadBin(realFiles, folder / (stem + ".bin"), image), "OK");
        for (int plane = 0; plane < planes; ++plane) {
            SCOPED_TRACE(plane);
            // The plane's number follows the stem directly: the second plane of p3 is p32.9xi,
            // while a single plane keeps plain p1.9xi.
            const std::string file =
                folder / (planes == 1 ? stem + ".9xi" : stem + std::to_string(plane + 1) + ".9xi");
            PictureBits back;
            ASSERT_EQ(library->readPicture(real::CalcModel::ti92plus, file, back), "");
            PictureBits expected;
            ASSERT_EQ(pictureBitsOf(image, plane, expected), "");
            EXPECT_EQ(back.width, 21);
            EXPECT_EQ(back.height, 9);
            EXPECT_EQ(back.rows, expected.rows);
        }
        // One file beyond the last plane must be missing. The stems differ for each number of
        // planes, so a file from an earlier round cannot be found here.
        EXPECT_EQ(std::filesystem::exists(folder / (stem + std::to_string(planes + 1) + ".9xi")),
                  false);
    }
}

// --with-viewer writes the calculator viewer beside the picture variables, in
// the folder of each, as the program variable main\viewer of the model.
TEST(ConvertWithViewer, TheViewerIsWrittenBesideThePictureVariables) {
    if (!convert::viewerBuilt()) GTEST_SKIP() << "the calculator viewer was not built";
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(21, 9, 8), 0644);
    struct Case {
        std::vector<std::string> args;
        const char* viewer;      // the file expected
        const char* signature;   // its first 8 bytes
        const char* notWritten;  // a file that must not be there
    };
    // The viewer goes into the folder of the variables with the extension of the model: .9xz, .89z
    // or .v2z. The V200's file carries the same signature as the TI-92 Plus one, so only the
    // extension tells the two apart.
    const Case cases[] = {
        {{"-o", "out/rose.9xi", "-p", "2"}, "out/viewer.9xz", "**TI92P*", "viewer.9xz"},
        {{"--calc", "ti89", "-d", "var89", "--format", "var"},
         "var89/viewer.89z",
         "**TI89**",
         "var89/viewer.9xz"},
        {{"-o", "v2/rose.v2i", "-p", "1"}, "v2/viewer.v2z", "**TI92P*", "v2/viewer.9xz"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-q", "a.bmp", "--with-viewer"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        Ran r = runConvert(args, folder.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> file = fileBytes(folder / c.viewer);
        // The code starts at 0x58 and must be followed by something more. The check also keeps the
        // comparison of the code below from running past the end of the file.
        ASSERT_GT(file.size(), 0x58 + generated::kViewerCode.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), c.signature);
        // The name is read up to its zero byte, which is there because viewer is shorter than the
        // 8 characters of the field.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x40])), "viewer");
        EXPECT_TRUE(std::equal(generated::kViewerCode.begin(), generated::kViewerCode.end(),
                               file.begin() + 0x58));
        EXPECT_FALSE(std::filesystem::exists(folder / c.notWritten));
    }
    // Without the option, no viewer.
    Ran r = runConvert({"-q", "a.bmp", "-p", "1", "-o", "plain/rose.9xi"}, folder.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "plain/rose.9xi"));
    EXPECT_FALSE(std::filesystem::exists(folder / "plain/viewer.9xz"));
}

// A 2-level picture named viewer would share the viewer's name on the calculator:
// refused, and nothing written; its planes (viewer1, viewer2) are not.
TEST(ConvertWithViewer, APictureNamedLikeTheViewerIsRefused) {
    if (!convert::viewerBuilt()) GTEST_SKIP() << "the calculator viewer was not built";
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(16, 16, 8), 0644);
    // The file is spelled with a capital, but its variable is named in lower case, so the clash is
    // one of names on the calculator and not of files in the folder. The status is 1 and not 2, as
    // for an input that failed.
    Ran r = runConvert({"-q", "a.bmp", "-p", "1", "-o", "one/Viewer.9xi", "--with-viewer"},
                       folder.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would be replaced by the viewer"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "one/Viewer.9xi"));
    EXPECT_FALSE(std::filesystem::exists(folder / "one/viewer.9xz"));
    r = runConvert({"-q", "a.bmp", "-p", "2", "-o", "two/viewer.9xi", "--with-viewer"},
                   folder.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "two/viewer1.9xi"));
    EXPECT_TRUE(std::filesystem::exists(folder / "two/viewer.9xz"));
}

TEST(ConvertWithViewer, IsRefusedWhereNoViewerGoes) {
    TempFolder folder;
    writeBytes(folder / "a.bmp", bmpOf(16, 16, 8), 0644);
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // A viewer needs picture variables beside it, for a model other than the TI-92. The message
    // suggests the extension of the model chosen by --calc, and .9xi where none was chosen.
    const Case cases[] = {
        {{"a.bmp", "--with-viewer", "-o", "a.bin"}, "give -o NAME.9xi"},
        {{"a.bmp", "--with-viewer", "--calc", "ti89", "-o", "a.png"}, "give -o NAME.89i"},
        {{"a.bmp", "--with-viewer", "-o", "a.92i"}, "not the ti92"},
        {{"a.bmp", "--with-viewer", "--show"}, "give -o NAME.9xi"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Ran r = runConvert(c.args, folder.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Neither the viewer nor the variable of a refused command may be left behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "viewer.9xz"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.92i"));
}

}  // namespace
}  // namespace mv::test
