#include <algorithm>

#include "link/Link.h"
#include "shell/Shell.h"

namespace mv {

TransferResult sendPictureOfApp(AppState& app) {
    LinkContext context{app.pc.clock, app.pc.keys, app.pc.speaker, app.link};
    // levelImageOfApp rebuilds the image for this call, so the latest threshold and dither changes
    // are sent.
    return sendPictureToCalculator(app.pc.ports, app.settings.portCode, context,
                                   levelImageOfApp(app));
}

void displayOnCalculatorCommand(AppState& app) {
    Ui& ui = app.ui;
    if (app.picture.isEmpty) {
        showAlert(ui, "ERROR: GlimTAP", "No picture in memory !", true);
        return;
    }
    // A port the machine lacks is told before the user starts GlimTAP for nothing; a
    // SilverLink may be plugged in since start-up, so its opening tells.
    const std::uint8_t port = app.settings.portCode;
    const std::vector<std::uint8_t> present = app.pc.ports.presentPorts();
    if (port < kEmulatorPortCode &&
        std::find(present.begin(), present.end(), port) == present.end()) {
        showAlert(ui, "ERROR: Communicating with TI-92",
                  portName(port) + ": no such port on this machine" + kSeeChangeConfiguration,
                  true);
        return;
    }
    showMessageBox(ui, "GlimTAP", "Start GlimTap on your calculator !");
    if (waitEnterOrEsc(ui) == 27) return;
    showMessageBox(ui, "GlimTAP", "Sending Picture to Calculator.....");
    TransferResult result = sendPictureOfApp(app);
    closeMessageBox(ui);
    if (result.outcome == TransferOutcome::sent) return;
    if (result.outcome == TransferOutcome::userAbort) {
        // The key that stopped the transfer is still waiting; the alert wants a fresh one.
        bool extended = false;
        readKeyPair(app.pc.keys, extended);
    }
    showAlert(ui, "ERROR: Communicating with TI-92", result.text, true);
}

}  // namespace mv
