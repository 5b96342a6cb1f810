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
    // The card shows its levels as they are: D steps a dither mode of its own there, and
    // it is never framed or toned.
    DitherMode cardDither = DitherMode::none;
    PreviewChoices framing{app.source, app.choices};
    runPreview(app.pc.video, app.pc.keys, app.picture, app.levels,
               app.testCard ? cardDither : app.settings.dither, app.grayPalette,
               app.testCard ? nullptr : &framing, app.settings.target);
    popScreen(app.ui);
    if (app.settings.dither != before) storeSettings(app);
}

}  // namespace mv
