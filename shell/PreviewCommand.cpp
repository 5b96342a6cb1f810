#include "preview/Preview.h"
#include "shell/Shell.h"

namespace mv {

void showPreview(AppState& app) {
    if (app.picture.isEmpty) {
        showAlert(app.ui, "ERROR: Displaying Picture", "No picture in memory !", true);
        return;
    }
    pushScreen(app.ui);
    const DitherMode before = app.settings.dither;
    app.levels.grays = app.settings.levelGrays;
    runPreview(app.pc.video, app.pc.keys, app.picture, app.levels, app.settings.dither,
               app.grayPalette);
    popScreen(app.ui);
    if (app.settings.dither != before) storeSettings(app);
}

}  // namespace mv
