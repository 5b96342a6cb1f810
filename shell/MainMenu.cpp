#include <new>

#include "import/Import.h"
#include "preview/Preview.h"
#include "shell/Shell.h"

namespace mv {
namespace {

struct MenuRow {
    int row;
    const char* text;
};

constexpr MenuRow kUpperRows[] = {{8, "Load BMP Picture into memory"},
                                  {9, "Load RAW Picture into memory"}};
constexpr MenuRow kLowerRows[] = {{11, "Save picture as BIN file"},
                                  {12, "Save picture as BIN and create ASM-file "},
                                  {14, "Select number of bitplanes"},
                                  {15, "Display Picture and adjust contrast, etc."},
                                  {17, "Display Picture on TI-92 (requires GlimTAP)"},
                                  {19, "Change Configuration"},
                                  {20, "Exit Morvane"}};

bool isSeparator(int row) {
    return row == 10 || row == 13 || row == 16 || row == 18;
}

Text rightAligned3(int value) {
    Text t = std::to_string(value);
    while (t.size() < 3) t.insert(t.begin(), ' ');
    return t;
}

void runRow(AppState& app, MainMenu& menu) {
    switch (menu.selectedRow) {
        case 8:
            loadBmpCommand(app);
            break;
        case 9:
            loadRawCommand(app);
            break;
        case 11:
            saveBinCommand(app);
            break;
        case 12:
            saveBinAsmCommand(app);
            break;
        case 14:
            selectBitPlanes(app);
            break;
        case 15:
            showPreview(app);
            break;
        case 17:
            displayOnCalculatorCommand(app);
            break;
        case 19:
            configurationDialog(app);
            break;
        case 20:
            if (confirmQuit(app.ui)) menu.quitRequested = true;
            break;
        default:
            break;
    }
}

}  // namespace

void drawMainMenu(TextScreen& s) {
    drawBox(s, 10, 5, 70, 21, 0x1F, 0x1E);
    writeText(s, 21, 6, "*M O R V A N E* v0.2.4");
    paintAttributes(s, 20, 6, 17, 0x1C);
    paintAttributes(s, 21, 6, 1, 0x1A);
    paintAttributes(s, 35, 6, 1, 0x1A);
    for (const MenuRow& r : kUpperRows) writeCentred(s, r.row, r.text);
    for (int x = 10; x <= 70; ++x) {
        putCell(s, x, 7, 205, 0x1E);
        for (int row : {10, 13, 16, 18}) putCell(s, x, row, 196, 0x1E);
    }
    for (const MenuRow& r : kLowerRows) writeCentred(s, r.row, r.text);
}

Text statusLine(const Picture& picture) {
    Text line = " Planes: ";
    if (picture.levelCount == 2) line += "1";
    if (picture.levelCount == 4) line += "2";
    if (picture.levelCount == 7) line += "3";
    line += " - Mem: ";
    if (picture.isEmpty) {
        line += "Empty   ";
    } else {
        line += rightAligned3(picture.width) + "x" + rightAligned3(picture.height);
    }
    return line;
}

void mainMenuTurn(AppState& app, MainMenu& menu) {
    TextScreen& s = app.pc.screen;
    writeText(s, 44, 21, statusLine(app.picture));
    if (menu.highlightedRow != menu.selectedRow) {
        if (menu.highlightedRow != 0) paintAttributes(s, 13, menu.highlightedRow, 55, 0x1F);
        paintAttributes(s, 13, menu.selectedRow, 55, 0x4F);
        menu.highlightedRow = menu.selectedRow;
    }
    bool extended = false;
    std::uint8_t k = readKeyPair(app.pc.keys, extended);
    if (extended) {
        if (k == 72 && menu.selectedRow > 8) {
            --menu.selectedRow;
            if (isSeparator(menu.selectedRow)) --menu.selectedRow;
        } else if (k == 80 && menu.selectedRow < 20) {
            ++menu.selectedRow;
            if (isSeparator(menu.selectedRow)) ++menu.selectedRow;
        }
        return;
    }
    if (k == 13) {
        runRow(app, menu);
    } else if (k == 27) {
        if (confirmQuit(app.ui)) menu.quitRequested = true;
    }
}

void startUp(AppState& app) {
    probeProgramFile(app);
    app.timeoutLoops = calibrateTimeoutLoops(app.pc.clock);
    buildPortList(app);
    scanTemplates(app.pc.files, app.templates);
    buildGrayPalette(app.grayPalette);
    selectDefaultLevels(app.picture, app.levels, 4);
    app.picture.buffer.reset(new (std::nothrow) PictureBuffer);
    if (!app.picture.buffer) runtimeError(app.pc.process, 203);
    app.picture.isEmpty = true;
}

int runMorvane(Platform& pc) {
    AppState app(pc);
    startUp(app);
    pc.screen.setCursorShape(kCursorHidden);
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
