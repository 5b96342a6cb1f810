/*
 * Starts the program, draws the main menu and runs it until the user confirms leaving. kMenuRows
 * ties screen rows to commands, and a screen row is also the identity by which selection, drawing
 * and colours find an entry. runMorvane repeats mainMenuTurn, which first brings the screen up to
 * date and then handles one key, so a moved selection shows on the next turn. startUp has to come
 * before the loop, since it provides the picture buffer and the default levels.
 */
#include <algorithm>
#include <iterator>
#include <new>

#include "generated/Version.h"
#include "preview/Preview.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// What a row does; the exit row only asks.
using RowCommand = void (*)(AppState& app, MainMenu& menu);

struct MenuRow {
    int row;
    const char* label;
    RowCommand command;
    // Why the row does nothing off the TI-92 (its output is for the TI-92's own programs).
    const char* ti92Only = nullptr;
};

// Gives a command that needs only the state the two-argument form of RowCommand. With the command
// as a template argument, each instance is a plain function whose address fits the constexpr
// table.
template <void (*command)(AppState&)>
void plain(AppState& app, MainMenu&) {
    command(app);
}

void exitRow(AppState& app, MainMenu& menu) {
    if (confirmQuit(app.ui)) menu.quitRequested = true;
}

// Rows between the first and last that are not listed are separators.
constexpr MenuRow kMenuRows[] = {
    {8, "Load BMP Picture into memory", plain<loadBmpCommand>},
    {9, "Load RAW Picture into memory", plain<loadRawCommand>},
    {11, "Save picture as BIN file", plain<saveBinCommand>},
    {12, "Save picture as BIN and create ASM-file ", plain<saveBinAsmCommand>,
     "Fargo ASM programs run on the TI-92 only"},
    {14, "Select number of bitplanes", plain<selectBitPlanes>},
    {15, "Display Picture and adjust contrast, etc.", plain<showPreview>},
    {17, "Display Picture on TI-92 (requires GlimTAP)", plain<displayOnCalculatorCommand>,
     "GlimTAP runs on the TI-92 only"},
    {18, "Send Picture Variables to Calculator", plain<sendVariablesCommand>},
    {19, "Change Configuration", plain<configurationDialog>},
    {20, "Exit Morvane", exitRow},
};
// Both limits come from the ends of the table, here 8 and 20, so its entries must stay in
// ascending row order.
constexpr int kFirstRow = kMenuRows[0].row;
constexpr int kLastRow = kMenuRows[std::size(kMenuRows) - 1].row;

const MenuRow* rowAt(int row) {
    for (const MenuRow& r : kMenuRows) {
        if (r.row == row) return &r;
    }
    return nullptr;
}

constexpr std::uint8_t kRowAttribute = 0x1F;
constexpr std::uint8_t kUnavailableRowAttribute = 0x17;  // gray: the target cannot use it

// Takes null as well, giving the normal colour, so a result of rowAt can be passed on unchecked.
std::uint8_t rowAttribute(const MenuRow* r, CalcTarget target) {
    return r && r->ti92Only && !runsTi92Programs(target) ? kUnavailableRowAttribute : kRowAttribute;
}

void refuseOffTi92(AppState& app, const MenuRow& r) {
    showAlert(app.ui, "Not for the " + std::string(targetTitle(app.settings.target)),
              std::string(r.ti92Only) + kSeeChangeConfiguration, true);
}

Text rightAligned3(int value) {
    Text t = std::to_string(value);
    while (t.size() < 3) t.insert(t.begin(), ' ');
    return t;
}

}  // namespace

void drawMainMenu(TextScreen& s) {
    drawBox(s, 10, 5, 70, 21, 0x1F, 0x1E);
    writeText(s, 21, 6, "*M O R V A N E* v" MV_VERSION);
    // The 17 cells from column 20 cover the title at 21 to 35 and one cell on each side. The stars
    // at 21 and 35 are coloured afterwards, or this paint would hide their colour.
    paintAttributes(s, 20, 6, 17, 0x1C);
    paintAttributes(s, 21, 6, 1, 0x1A);
    paintAttributes(s, 35, 6, 1, 0x1A);
    for (int x = 10; x <= 70; ++x) putCell(s, x, 7, 205, 0x1E);
    for (int row = kFirstRow; row <= kLastRow; ++row) {
        if (const MenuRow* r = rowAt(row)) {
            writeCentred(s, row, r->label);
        } else {
            for (int x = 10; x <= 70; ++x) putCell(s, x, row, 196, 0x1E);
        }
    }
}

Text statusLine(const Picture& picture) {
    Text line = " Planes: ";
    // A count no plane layout holds shows no number.
    const int planes = planeCountOfLevels(picture.levelCount);
    if (levelCountOfPlanes(planes) == picture.levelCount) line += std::to_string(planes);
    line += " - Mem: ";
    if (picture.isEmpty) {
        // The padding makes this longer than a size such as 240x128, so no old digits stay on the
        // screen.
        line += "Empty   ";
    } else {
        line += rightAligned3(picture.width) + "x" + rightAligned3(picture.height);
    }
    return line;
}

// Repaints by comparing the state with what menu remembers of the screen. A command that draws
// over the menu must therefore restore it, or the remembered rows and note no longer match what is
// shown.
void mainMenuTurn(AppState& app, MainMenu& menu) {
    TextScreen& s = app.pc.screen;
    writeText(s, 44, 21, statusLine(app.picture));
    const Text& shown = app.savedNote.empty() ? app.pictureNote : app.savedNote;
    // noteShown allows one more pass with an empty text, which blanks the old note.
    if (!shown.empty() || menu.noteShown) {
        Text note = " " + shown;
        if (note.size() > 80) note.resize(80);
        // Notes share their right end and take at least 36 cells: 20 characters start at column
        // 44, under the status line, and 50 start at 30. Going from the second to the first leaves
        // 14 cells on the left to blank separately.
        const int from = 80 - static_cast<int>(std::max<std::size_t>(note.size(), 36));
        note.resize(static_cast<std::size_t>(80 - from), ' ');  // wiping a longer note before it
        if (menu.noteFrom < from)
            writeText(s, menu.noteFrom, 22,
                      Text(static_cast<std::size_t>(from - menu.noteFrom), ' '));
        writeText(s, from, 22, note);
        menu.noteShown = !shown.empty();
        menu.noteFrom = from;
    }
    const CalcTarget target = app.settings.target;
    if (menu.shownTarget != target) {
        // The highlighted row is passed over to keep its highlight; it gets its colour for the new
        // target when the highlight moves on.
        for (const MenuRow& r : kMenuRows)
            if (r.ti92Only && r.row != menu.highlightedRow)
                paintAttributes(s, 13, r.row, 55, rowAttribute(&r, target));
        menu.shownTarget = target;
    }
    if (menu.highlightedRow != menu.selectedRow) {
        if (menu.highlightedRow != 0)
            paintAttributes(s, 13, menu.highlightedRow, 55,
                            rowAttribute(rowAt(menu.highlightedRow), target));
        paintAttributes(s, 13, menu.selectedRow, 55, 0x4F);
        menu.highlightedRow = menu.selectedRow;
    }
    bool extended = false;
    std::uint8_t k = readKeyPair(app.pc.keys, extended);
    // Cleared after the key but before the command, so a saved note stays for one turn and one set
    // by the command appears on the next.
    app.savedNote.clear();
    if (extended) {
        // 72 and 80 are the extended codes of the up and down arrows. One extra step jumps a
        // separator, as from 12 over 13 to 14, so separators must not stand two in a row.
        if (k == 72 && menu.selectedRow > kFirstRow) {
            --menu.selectedRow;
            if (!rowAt(menu.selectedRow)) --menu.selectedRow;
        } else if (k == 80 && menu.selectedRow < kLastRow) {
            ++menu.selectedRow;
            if (!rowAt(menu.selectedRow)) ++menu.selectedRow;
        }
        return;
    }
    if (k == 13) {
        if (const MenuRow* r = rowAt(menu.selectedRow)) {
            if (r->ti92Only && !runsTi92Programs(target))
                refuseOffTi92(app, *r);
            else
                r->command(app, menu);
        }
    } else if (k == 27) {
        exitRow(app, menu);
    }
}

void startUp(AppState& app) {
    probeProgramFile(app);
    buildPortList(app);
    scanTemplates(app.pc.files, app.templates);
    buildGrayPalette(app.grayPalette);
    selectDefaultLevels(app.picture, app.levels, 4);
    // The nothrow form gives null when memory is short, so the failure goes to runtimeError rather
    // than out as an exception.
    app.picture.buffer.reset(new (std::nothrow) PictureBuffer);
    if (!app.picture.buffer) runtimeError(app.pc.process, 203);
    app.levelImage.reset(new (std::nothrow) LevelImage);
    if (!app.levelImage) runtimeError(app.pc.process, 203);
    app.picture.isEmpty = true;
}

// Rebuilds the image at each call in the one buffer that app owns, so that it follows the current
// picture and settings. The next call overwrites what an earlier reference shows.
const LevelImage& levelImageOfApp(AppState& app) {
    if (!app.levelImage) app.levelImage = std::make_unique<LevelImage>();  // a state never started
    app.levels.grays = app.settings.levelGrays;
    buildLevelImage(*app.levelImage, app.picture, app.levels,
                    app.testCard ? DitherMode::none : app.settings.dither);
    return *app.levelImage;
}

int runMorvane(Platform& pc) {
    AppState app(pc);
    startUp(app);
    pc.screen.setCursorShape(kCursorHidden);
    // The screen and cursor position are taken before the menu is drawn, so that both can be put
    // back as they were after the loop.
    SavedScreen before = saveScreen(pc);
    int column = 1;
    int row = 1;
    pc.screen.cursorPosition(column, row);
    drawMainMenu(pc.screen);
    MainMenu menu;
    while (!menu.quitRequested) mainMenuTurn(app, menu);
    pc.screen.setCursorShape(kCursorShown);
    pc.screen.moveCursor(column, row);
    restoreScreen(pc.screen, std::move(before));
    pc.screen.flush();
    app.picture.buffer.reset();
    return 0;
}

}  // namespace mv
