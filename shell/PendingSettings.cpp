// Placeholders until the settings land; this file is removed by them.
#include "shell/Shell.h"

namespace mv {
void probeProgramFile(AppState& app) {
    SettingsBytes b = app.pc.program.initialSettings();
    app.settings = {b[0], b[1], b[2], b[3]};
}
void storeSettings(AppState&) {}
void buildPortList(AppState& app) {
    app.portList.list.slots[0] = "Select Port";
}
void configurationDialog(AppState&) {}
}  // namespace mv
