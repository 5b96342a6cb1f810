// The full-screen program: its state, start-up, the main menu and its commands, the
// settings and the configuration dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/Export.h"
#include "import/Import.h"
#include "link/Link.h"
#include "picture/Calculator.h"
#include "picture/Picture.h"
#include "platform/Platform.h"
#include "ui/Ui.h"

namespace mv {

struct Settings {
    std::uint8_t portCode = 0;  // 0-3 LPT1-LPT4, 4-7 COM1-COM4, 8 Emulator, 9-12 USB1-USB4
    std::uint8_t useCompression = 1;
    std::uint8_t useOneLineCompression = 0;
    std::uint8_t autoCompile = 0;
    DitherMode dither = DitherMode::none;  // stepped by D in the preview
    CalcTarget target = CalcTarget::ti92;
    std::uint8_t sendViewer = 0;        // the calculator viewer goes with picture variables
    GrayRule gray = GrayRule::average;  // how the load makes colours gray
    LevelGrays levelGrays{};            // what the levels stand for in the views and dithering
};

struct PortList {
    PickList list;                                 // slot 0 "Select Port"
    std::array<std::uint8_t, kPickSlots> codes{};  // port code of entry k
    std::uint8_t count = 0;
};

// The running program: everything the commands read and change.
struct AppState {
    Platform& pc;
    Ui ui;
    Picture picture;
    Levels levels;
    SourceCopy source;       // the loaded picture's bounded copy, which framing refits
    PictureChoices choices;  // framing and tone, until the next load
    std::unique_ptr<LevelImage> levelImage;  // allocated once at start-up
    Settings settings;
    // The settings bytes as this program last read or stored them; a store writes only those
    // that differ (all of them when the file was never read).
    std::optional<SettingsBytes> storedBytes;
    PortList portList;
    TemplateList templates;
    Palette grayPalette{};
    LinkStatus link;
    bool testCard = false;  // the picture is the test card, never dithered
    Text pictureNote;       // what the last load did beyond reading, shown under the status line
    Text savedNote;         // what the last save wrote, shown there instead until the next key
    // The picture file the picture in memory was loaded from, so that a change of target
    // can fit it again; empty after a RAW load.
    std::string picturePath;
    explicit AppState(Platform& platform) : pc(platform), ui(platform) {}
};

// Ends the program with the read-only line and code 255 when the file cannot be rewritten.
void probeProgramFile(AppState& app);
void storeSettings(AppState& app);
void buildPortList(AppState& app);
void configurationDialog(AppState& app);  // menu row 19

// The common shape of the load and save commands (menu rows 8, 9, 11, 12).
struct FileCommandShape {
    bool isSave = false;
    Text emptyHeading;  // save commands: the alert when no picture is held
    Text prompt;
    Text suffix;
    Text progressTitle;
    Text progressText;
    Text errorHeading;
    std::vector<std::string> completedExtensions;  // Tab offers files of these kinds
    SuffixShown suffixShown;                       // empty: the suffix always shows
};
// The files of the current folder whose names start with the prefix in any letter case
// and end in one of the extensions (any case), in CP437, sorted bytewise.
std::vector<Text> completeFileName(Files& files, const Text& prefix,
                                   const std::vector<std::string>& extensions);
// The pick list of a file-name box: "..", the folders, then the files of the extensions
// newest first with their sizes. Enter on a folder moves into it; on a file gives its path.
std::optional<Text> pickFileName(Ui& ui, Files& files, const std::vector<std::string>& extensions);
// Further prompts between the name and the work; false cancels the command.
using FurtherPrompts = std::function<bool()>;
using FileOperation = std::function<ResultText(const Text& name)>;
// Runs the shape; gives the typed name when the operation said "OK".
std::optional<Text> runFileCommand(AppState& app, const FileCommandShape& shape,
                                   const FurtherPrompts& furtherPrompts,
                                   const FileOperation& operation);

// The commands of the main menu.
void loadBmpCommand(AppState& app);              // row 8
void loadRawCommand(AppState& app);              // row 9
void saveBinCommand(AppState& app);              // row 11
void saveBinAsmCommand(AppState& app);           // row 12
void selectBitPlanes(AppState& app);             // row 14
void showPreview(AppState& app);                 // row 15
void displayOnCalculatorCommand(AppState& app);  // row 17
void sendVariablesCommand(AppState& app);        // row 18
// After a change of target: the picture in memory loaded again from its file and fitted to
// the new screen, its levels kept; a RAW picture larger than the screen is dropped.
void refitPictureOfApp(AppState& app);
// A template's questions asked in an input box; Esc gives an empty answer.
TemplateQuestion askInInputBox(Ui& ui);
// The picture's levels as the preview's calculator view shows them, rebuilt now.
const LevelImage& levelImageOfApp(AppState& app);
// The transfer of the picture over the configured port, without the dialogs.
TransferResult sendPictureOfApp(AppState& app);

// The main-menu screen state between two keys.
struct MainMenu {
    int selectedRow = 8;
    int highlightedRow = 0;
    bool quitRequested = false;
    bool noteShown = false;  // the row under the status line holds a note to clear
    int noteFrom = 44;       // its first column: a long note starts left of the status line
    CalcTarget shownTarget = CalcTarget::ti92;  // the rows are greyed for this target
};

void startUp(AppState& app);
void drawMainMenu(TextScreen& s);
Text statusLine(const Picture& picture);
// One turn of the loop: status line, highlight, one key and its command.
void mainMenuTurn(AppState& app, MainMenu& menu);
// Start-up, the loop, shutdown; returns the exit code.
int runMorvane(Platform& pc);

}  // namespace mv
