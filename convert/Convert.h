// morvane-convert: the menu's conversions for one input at a time, on the core
// and the real platform, so the batch runner and the tests call the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/BinDecode.h"
#include "import/FileReading.h"
#include "import/Import.h"
#include "picture/Choices.h"
#include "picture/Picture.h"
#include "platform/Platform.h"
#include "platform/real/ports/CalcLibrary.h"

namespace mv::convert {

enum class OutputKind { none, bin, asm_, png, bmp, picture };  // picture: picture variables
enum class Compression { none, planes, rows };
enum class GraphicsChoice { automatic, sixel, kitty, blocks };

struct RawSize {
    int width = 0;
    int height = 0;
};

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::optional<RawSize> raw;
    std::optional<int> planes;                   // 1-3
    std::optional<std::vector<int>> thresholds;  // levels - 1 values, not decreasing
    DitherMode dither = DitherMode::none;
    PictureChoices choices;  // --fill, --crop, --rotate, --mirror and the tone options
    GrayRule gray = GrayRule::average;
    LevelGrays levelGrays;              // measured: the list's grays, in their count's place
    std::optional<int> measuredLevels;  // the level count of a --level-grays list
    bool testCard = false;              // the one input is the test card, kTestCardInput
    std::string output;                 // -o
    std::string outputDir;              // -d
    OutputKind kind = OutputKind::none;
    Compression compression = Compression::planes;
    Text description;   // CP437
    Text templateName;  // CP437 list name; empty: the built-in program
    std::string templateDir;
    std::vector<Text> answers;  // CP437, one per template question in order
    int scale = 1;
    bool decode = false;
    bool show = false;
    GraphicsChoice graphics = GraphicsChoice::automatic;
    std::string terminalAnswer;  // the terminal's to the graphics question, for --show
    std::string sendPort;
    real::CalcModel calc = real::CalcModel::ti92;
    std::string sendVarPort;  // --send-var: the picture variables written, to this cable
    bool withViewer = false;  // --with-viewer: the calculator viewer beside them, and sent
    int jobs = 1;
    bool quiet = false;
    bool verbose = false;                          // notes such as "Scaled from 640x480" too
    std::uint64_t mostFileBytes = kMostFileBytes;  // a larger input is refused unread
};

// The name the test card goes by as the input (outputs of -d are named after it).
inline constexpr const char* kTestCardInput = "testcard";

// The picture of one input, in memory as the menu holds it after its load command.
struct LoadedPicture {
    Picture picture;
    Levels levels;
    SourceCopy source;  // kept only when the options frame the picture
    Text note;          // what the load command notes after it, such as "Scaled from 640x480"
    LoadedPicture();
};

// Finds --template among the templates (any letter case) and puts its list name
// in the options; "OK" or why not.
ResultText findTemplate(Files& files, ConvertOptions& options);

// Loads one input as the menu's load commands would ("-" is the bytes of
// standard input), then puts the framing and tone, the planes and thresholds of the
// options in force.
ResultText loadInput(Files& files, const ConvertOptions& options, const std::string& input,
                     LoadedPicture& loaded);
// The levels the calculator view, the BIN file and the link take from the picture:
// the core's one level image, as the menu builds it for its dither mode.
void levelImageOf(const LoadedPicture& loaded, DitherMode dither, LevelImage& image);
// A BIN file read back into the level image's layout.
ResultText loadBin(Files& files, const std::string& input, LevelImage& image);

// The gray (0-255) the preview's T view shows level `level` of `levelCount` in.
std::uint8_t calculatorGray(int levelCount, int level, const LevelGrays& grays = {});

// The file name of a path without its extension, as the writers name their files.
std::string stemOf(const std::string& path);
// Where each output of an input goes: -o as given, else named after the input in -d.
std::string outputPathFor(const ConvertOptions& options, const std::string& input);
// The files one output writes (an .asm writes its .bin beside it; picture
// variables one file or one a plane, all that `planes` allows when unknown).
std::vector<std::string> outputFilesOf(OutputKind kind, const std::string& path,
                                       std::optional<int> planes = std::nullopt);

// The screen of a calculator: the TI-89's is smaller than the others'.
ScreenSize screenOf(real::CalcModel model);
// The model --calc names ("ti92plus"), and its name back.
std::optional<real::CalcModel> calcNamed(const std::string& name);
const char* calcName(real::CalcModel model);
// The model whose picture variable files end in `extension` (".9xi", any letter case).
std::optional<real::CalcModel> calcOfExtension(const std::string& extension);
// Why `model` cannot take an output or a cable the options ask for; empty when it can.
std::string calcRefusal(const ConvertOptions& options);

// The naming rule of the picture variables is the menu's too (export/PictureVariable.h).
using mv::pictureVariablesOf;
using mv::VariableFile;

// Writes the picture variables of the image through the Files facet.
ResultText writePictureVariables(Files& files, real::CalcModel model, const LevelImage& image,
                                 const std::string& path);
// A --send-var port: a port code, and for COM1-COM4 whether the black serial cable is
// meant (named "COM1:black") rather than the gray one.
struct VariablePort {
    std::uint8_t code = kEmulatorPortCode;
    bool blackSerial = false;
};
std::optional<VariablePort> variablePortNamed(const std::string& name);
std::string sendVarPortRefusal(const std::string& name);
// Sends the picture variable files to the calculator behind the cable `port`
// ("emulator"); `progress` hears the share sent of all of them (0-1); Ctrl+C aborts.
ResultText sendPictureVariables(real::CalcModel model, const std::string& port,
                                const std::vector<std::string>& paths,
                                const std::function<void(double)>& progress);

// The calculator viewer, the assembly program variable main\viewer, which
// shows picture variables on the TI-92 Plus, Voyage 200 and TI-89.
using mv::kViewerName;
// Whether this build carries it (the m68k binutils were there to assemble it).
bool viewerBuilt();
// Its file in the folder of `picturePath` ("out/viewer.9xz").
std::string viewerPathBeside(real::CalcModel model, const std::string& picturePath);
// Writes its file for `model` through the Files facet; "OK" or why not.
ResultText writeViewer(Files& files, real::CalcModel model, const std::string& path);

// Writes the output of one input; "OK" or the reason.
ResultText writeOutput(Files& files, const ConvertOptions& options, const LoadedPicture& loaded,
                       const LevelImage& image, const std::string& path);
ResultText writeLevelImageOutput(Files& files, const ConvertOptions& options,
                                 const LevelImage& image, const std::string& path);

// The PNG file of the calculator view, each pixel `scale` x `scale`; "OK" or why not.
ResultText calculatorPng(const LevelImage& image, int scale, std::vector<std::uint8_t>& out);

// The bytes that show the calculator's 240x128 screen in a terminal at the cursor,
// through the preview's encoders; `answer` is the terminal's to its graphics question.
ResultText showBytes(const LevelImage& image, GraphicsChoice graphics, int scale,
                     char** environment, const std::string& answer, std::string& out);

// A port as --send names it, in any letter case; none with `error` set when the
// name is none of them.
struct PortChoice {
    std::optional<std::uint8_t> code;  // LPT1-4, COM1-4, Emulator, USB1-4, as portCodeNamed()
    std::string devicePath;            // a device named by its path
    bool parallel = false;             // the device path is a parallel port
    std::string error;
};
PortChoice parsePort(const std::string& name);

// The transfer of the menu to the calculator; `progress` hears the share of
// plane bytes sent (0-1). "OK" or the result text of the transfer.
ResultText sendToCalculator(const PortChoice& port, const LevelImage& image,
                            const std::function<void(double)>& progress);

}  // namespace mv::convert
