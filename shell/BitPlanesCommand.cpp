/*
 * Asks for 1 to 3 bit planes until the answer is valid or given up, then, once Enter confirms,
 * replaces the levels with the defaults for that count.
 */
#include "shell/Shell.h"

namespace mv {

void selectBitPlanes(AppState& app) {
    std::optional<std::int16_t> planes;
    for (;;) {
        Text answer = readLine(app.ui, "Select number of bitplanes (1,2,3):", "");
        if (answer == escapeText() || answer.empty()) return;
        planes = textToInt16(answer);
        // The loop is left only with a number in range, so planes holds a value further down.
        if (planes && *planes >= 1 && *planes <= 3) break;
        showAlert(app.ui, "ERROR:", "Wrong number of bitplanes !", true);
    }
    showMessageBox(
        app.ui, "WARNING:", "This WILL destroy any contrast-change you might have made! - (ESC)");
    if (waitEnterOrEsc(app.ui) == 13) {
        selectDefaultLevels(app.picture, app.levels, levelCountOfPlanes(*planes));
    } else {
        showAlert(app.ui, "Number of bitplanes NOT changed", "User abort !", true);
    }
}

}  // namespace mv
