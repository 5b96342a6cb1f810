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
    PreviewChoices framing{app.source, app.choices};
    runPreview(app.pc.video, app.pc.keys, app.picture, app.levels, app.settings.dither,
               app.grayPalette, &framing, app.settings.target);
    popScreen(app.ui);
    if (app.settings.dither != before) storeSettings(app);
}

}  // namespace mv
