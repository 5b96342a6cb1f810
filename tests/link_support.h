// A started program on the simulated PC with the simulated calculator on a
// parallel or a serial cable, and a picture to send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "import/Import.h"
#include "platform/sim/SimCalculator.h"
#include "platform/sim/SimPorts.h"
#include "tests/support/Support.h"

namespace mv::test {

// A library cable is the SilverLink or the emulator link: whole bytes in pieces.
enum class Cable { parallel, serial, library };

inline std::string cableName(Cable c) {
    return c == Cable::parallel ? "parallel" : c == Cable::serial ? "serial" : "library";
}

inline void PrintTo(Cable c, std::ostream* os) {
    *os << cableName(c);
}

// Puts a picture of width x height in memory, with gray values that reach every level.
inline void fillPicture(AppState& app, int levelCount, int width = 240, int height = 128) {
    if (!app.picture.buffer) app.picture.buffer = std::make_unique<PictureBuffer>();
    selectDefaultLevels(app.picture, app.levels, levelCount);
    PictureBuffer& b = *app.picture.buffer;
    b.fill(255);
    std::uint32_t x = 12345;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            x = x * 1103515245u + 12345u;
            b[row * kPictureColumns + column] = static_cast<std::uint8_t>(x >> 16);
        }
    }
    app.picture.width = static_cast<std::uint8_t>(width);
    app.picture.height = static_cast<std::uint8_t>(height);
    app.picture.isEmpty = false;
}

// The bytes of a plane in the order the link sends them.
inline std::vector<std::uint8_t> planeBytes(const AppState& app, int plane) {
    auto image = std::make_unique<LevelImage>();
    buildLevelImage(*image, app.picture, app.levels, app.settings.dither);
    std::vector<std::uint8_t> out;
    for (int row = 1; row <= kPictureRows; ++row)
        for (int column = 1; column <= 30; ++column)
            out.push_back(packPlaneByte(*image, column, row, plane));
    return out;
}

// The planes 0 to planeCount - 1 a transfer carries of a BMP file loaded as the menu
// loads it, with `levels` in force; `loadedLevels` gets the level count the file gave.
inline std::vector<std::uint8_t> planesOfBmp(const std::vector<std::uint8_t>& bmp, int levels,
                                             int planeCount, int* loadedLevels = nullptr) {
    SimApp s;
    s.pc.files.put("pic.bmp", bmp);
    if (importBmp(s.app.pc.files, "pic", s.app.picture, s.app.levels) != "OK") return {};
    s.app.picture.isEmpty = false;
    if (loadedLevels) *loadedLevels = s.app.picture.levelCount;
    if (levels != s.app.picture.levelCount)
        selectDefaultLevels(s.app.picture, s.app.levels, levels);
    std::vector<std::uint8_t> out;
    for (int plane = 0; plane < planeCount; ++plane) {
        std::vector<std::uint8_t> bytes = planeBytes(s.app, plane);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Every byte a complete transfer of `levelCount` levels sends, in order.
inline std::vector<std::uint8_t> completeStream(const AppState& app, int levelCount) {
    const std::vector<std::uint8_t> header = {0x09, 0x68, 0x00, 0x00};
    std::vector<std::uint8_t> out = header;
    auto add = [&out](const std::vector<std::uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    if (levelCount == 2) {
        out.push_back(0x11);
        add(planeBytes(app, 0));
        return out;
    }
    out.push_back(levelCount == 4 ? 0x20 : 0x30);
    add(header);
    out.push_back(0x11);
    add(planeBytes(app, 0));
    add(header);
    out.push_back(levelCount == 4 ? 0x12 : 0x13);
    for (int plane = 1; plane < (levelCount == 4 ? 2 : 3); ++plane) add(planeBytes(app, plane));
    return out;
}

struct LinkRig {
    SimApp s;
    sim::SimCalculator calculator;
    sim::SimLinePair lines{calculator, s.pc.clock};
    sim::SimSerialLine serial{calculator, s.pc.clock};
    sim::SimCableLink library{calculator, s.pc.clock};

    explicit LinkRig(Cable cable) {
        if (cable == Cable::parallel) {
            s.app.settings.portCode = 1;  // LPT2
            s.pc.ports.plug(1, lines);
        } else if (cable == Cable::library) {
            s.app.settings.portCode = 10;  // USB2
            s.pc.ports.plug(10, library);
        } else {
            s.app.settings.portCode = 6;  // COM3
            s.pc.ports.plug(6, serial);
        }
        // The machine lists the port it has, as the real probe does.
        s.pc.ports.present = {s.app.settings.portCode};
    }
    void loadPicture(int levelCount) { fillPicture(s.app, levelCount); }
};

}  // namespace mv::test
