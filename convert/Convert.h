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
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv::convert {

enum class OutputKind { none, bin, asm_, png, bmp };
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
    std::string output;     // -o
    std::string outputDir;  // -d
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
    std::string sendPort;
    int jobs = 1;
    bool quiet = false;
    bool verbose = false;                          // notes such as "Scaled from 640x480" too
    std::uint64_t mostFileBytes = kMostFileBytes;  // a larger input is refused unread
};

// The picture of one input, in memory as the menu holds it after its load command.
struct LoadedPicture {
    Picture picture;
    Levels levels;
    Text note;  // what the load command notes after it, such as "Scaled from 640x480"
    LoadedPicture();
};

// Finds --template among the templates (any letter case) and puts its list name
// in the options; "OK" or why not.
ResultText findTemplate(Files& files, ConvertOptions& options);

// Loads one input as the menu's load commands would ("-" is the bytes of
// standard input), then puts the planes and thresholds of the options in force.
ResultText loadInput(Files& files, const ConvertOptions& options, const std::string& input,
                     LoadedPicture& loaded);
// The levels the calculator view, the BIN file and the link take from the picture:
// the core's one level image, as the menu builds it for its dither mode.
void levelImageOf(const LoadedPicture& loaded, DitherMode dither, LevelImage& image);
// A BIN file read back into the level image's layout.
ResultText loadBin(Files& files, const std::string& input, LevelImage& image);

// The gray (0-255) the preview's T view shows level `level` of `levelCount` in.
std::uint8_t calculatorGray(int levelCount, int level);

// The file name of a path without its extension, as the writers name their files.
std::string stemOf(const std::string& path);
// Where each output of an input goes: -o as given, else named after the input in -d.
std::string outputPathFor(const ConvertOptions& options, const std::string& input);
// The files one output writes (an .asm writes its .bin beside it).
std::vector<std::string> outputFilesOf(OutputKind kind, const std::string& path);

// Writes the output of one input; "OK" or the reason.
ResultText writeOutput(Files& files, const ConvertOptions& options, const LoadedPicture& loaded,
                       const LevelImage& image, const std::string& path);
ResultText writeLevelImageOutput(Files& files, const ConvertOptions& options,
                                 const LevelImage& image, const std::string& path);

// The PNG file of the calculator view, each pixel `scale` x `scale`; "OK" or why not.
ResultText calculatorPng(const LevelImage& image, int scale, std::vector<std::uint8_t>& out);

// The bytes that show the calculator view in a terminal at the cursor, through
// the preview's encoders.
ResultText showBytes(const LevelImage& image, GraphicsChoice graphics, int scale,
                     char** environment, std::string& out);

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
