#include "import/Import.h"
#include "platform/TextCase.h"
#include "shell/Shell.h"

namespace mv {
namespace {

// Asks until the answer is a number; an empty answer stands for the fallback.
// Nothing on Esc.
std::optional<std::int16_t> askDimension(Ui& ui, const Text& prompt, const Text& fallback,
                                         const Text& complaint) {
    for (;;) {
        Text answer = readLine(ui, prompt, "");
        if (answer == escapeText()) return std::nullopt;
        if (answer.empty()) answer = fallback;
        if (std::optional<std::int16_t> value = textToInt16(answer)) return value;
        showAlert(ui, "ERROR:", complaint, true);
    }
}

}  // namespace

void loadBmpCommand(AppState& app) {
    FileCommandShape shape;
    shape.prompt = "Enter Input-filename";
    shape.suffix = ".BMP";
    shape.progressTitle = "Importing BMP !";
    shape.progressText = "Converting Bitmap to Grayscale.....";
    shape.errorHeading = "ERROR: Reading BMP-file";
    shape.completedExtensions.assign(kPictureExtensions.begin(), kPictureExtensions.end());
    // A typed picture extension is loaded as typed, so the box appends nothing to it.
    shape.suffixShown = [](const Text& typed) { return !endsWithPictureExtension(typed); };
    runFileCommand(app, shape, nullptr, [&app, &shape](const Text& name) {
        app.pictureNote.clear();
        app.testCard = false;
        ImportReport report;
        const std::string path = resolvePictureName(app.pc.files, name);
        // The BMP wording is for BMP files; the heading is read after this returns.
        if (!endsWithIgnoringCase(path, ".bmp")) shape.errorHeading = "ERROR: Reading picture";
        app.choices = PictureChoices{};
        ImportBounds bounds;
        bounds.keep = &app.source;
        bounds.gray = app.settings.gray;
        ResultText result =
            importPicture(app.pc.files, path, app.picture, app.levels, report, bounds);
        if (result == "OK") app.pictureNote = scaledNote(report);
        return result;
    });
}

void loadRawCommand(AppState& app) {
    FileCommandShape shape;
    shape.prompt = "Enter Input-filename";
    shape.suffix = ".RAW";
    shape.progressTitle = "Importing RAW !";
    shape.progressText = "Reading RAW, 8 bit file.....";
    shape.errorHeading = "ERROR: Reading RAW-file";
    shape.completedExtensions = {".raw"};
    std::int16_t width = 0;
    std::int16_t height = 0;
    auto askSize = [&app, &width, &height]() {
        std::optional<std::int16_t> w =
            askDimension(app.ui, "Enter Width of picture (240):", "240", "Wrong Picture-width !");
        if (!w) return false;
        std::optional<std::int16_t> h =
            askDimension(app.ui, "Enter Height of picture (128):", "128", "Wrong Picture-height !");
        if (!h) return false;
        width = *w;
        height = *h;
        return true;
    };
    runFileCommand(app, shape, askSize, [&](const Text& name) {
        app.pictureNote.clear();
        app.testCard = false;
        app.choices = PictureChoices{};
        ResultText result = importRaw(app.pc.files, name, width, height, app.picture);
        if (result == "OK")
            keepGrayCopy(app.picture, kTi92Screen, app.source);
        else
            app.source = SourceCopy{};
        return result;
    });
}

}  // namespace mv
