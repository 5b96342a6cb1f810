// The main menu on the simulated PC's screen and keys, with the machine's own files and the
// calculators' real link, from the settings bytes in argv[1] (digits; the port is always the
// emulator's link) and the keys in argv[2] (D is Down, E is Enter, the rest typed as it is)
// until they run out. Prints the screen, then ends with 0.
#include <cstdio>
#include <memory>

#include "platform/CalcVariables.h"
#include "platform/real/RealPc.h"
#include "platform/real/files/RealFiles.h"
#include "platform/sim/SimPc.h"
#include "shell/Shell.h"

int main(int argc, char** argv) {
    using namespace mv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: morvane_menu_send SETTINGS KEYS\n");
        return 2;
    }
    sim::SimPc pc;
    // The settings bytes as digits: port, compression, one-line, auto-compile, dither, target,
    // viewer along.
    const std::string settings = argv[1];
    for (std::size_t i = 0; i < kSettingsBytes && i < settings.size(); ++i)
        pc.program.stored[i] = static_cast<std::uint8_t>(settings[i] - '0');
    pc.program.stored[0] = kEmulatorPortCode;
    pc.ports.present = {kEmulatorPortCode};
    for (const char* k = argv[2]; *k; ++k) {
        if (*k == 'D')
            pc.keys.down();
        else if (*k == 'E')
            pc.keys.enter();
        else
            pc.keys.type(std::string(1, *k));
    }
    real::RealFiles files;
    std::unique_ptr<CalcVariables> link = real::makeCalcVariables();
    Platform platform{pc.screen,  pc.keys,  pc.speaker, pc.clock,   files,
                      pc.program, pc.ports, pc.video,   pc.process, link.get()};
    AppState app(platform);
    startUp(app);
    drawMainMenu(pc.screen);
    MainMenu menu;
    try {
        while (!menu.quitRequested) mainMenuTurn(app, menu);
    } catch (const sim::OutOfKeys&) {
    }
    for (int row = 1; row <= kRows; ++row) std::printf("%s\n", pc.screen.rowText(row).c_str());
    return 0;
}
