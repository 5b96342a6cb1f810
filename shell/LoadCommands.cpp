/*
 * Brings picture files and RAW files into memory, and fits the loaded picture to the calculator
 * now set. Both load commands describe their dialogue in a FileCommandShape and leave the flow,
 * with the isEmpty flag, to runFileCommand; their callbacks update the rest of the state.
 * app.picturePath later tells the kinds apart: it holds the path of an imported picture and is
 * empty for a RAW one. refitPictureOfApp chooses by it between importing the file again and
 * working from the copy in app.source.
 */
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
        // The fallback goes through the same conversion as a typed answer, so it has to be numeric
        // text; otherwise an empty answer would bring up the complaint.
        if (answer.empty()) answer = fallback;
        if (std::optional<std::int16_t> value = textToInt16(answer)) return value;
        showAlert(ui, "ERROR:", complaint, true);
    }
}

// Sets the screen only; the callers add keep and gray themselves.
ImportBounds boundsOf(CalcTarget target) {
    ImportBounds bounds;
    bounds.screen = screenOfTarget(target);
    return bounds;
}

Text screenText(CalcTarget target) {
    const ScreenSize screen = screenOfTarget(target);
    return std::string(targetTitle(target)) + " (" + std::to_string(screen.width) + "x" +
           std::to_string(screen.height) + ")";
}

// An empty result means that the picture fits. Equal sizes pass: a 240x128 screen accepts 240x128
// and refuses 241x128.
ResultText rawRefusal(CalcTarget target, int width, int height) {
    const ScreenSize screen = screenOfTarget(target);
    if (width <= screen.width && height <= screen.height) return {};
    return "Picture too big for the " + screenText(target) + " !";
}

}  // namespace

// Expects settings.target to hold the new calculator already. When the picture cannot be kept, its
// source copy, choices and note are cleared with it, so that nothing describes a picture that is
// gone.
void refitPictureOfApp(AppState& app) {
    Picture& picture = app.picture;
    if (picture.isEmpty) return;
    const CalcTarget target = app.settings.target;
    if (app.picturePath.empty()) {
        if (rawRefusal(target, picture.width, picture.height).empty()) {
            // The framing's fill and fit follow the new screen.
            app.source.screen = screenOfTarget(target);
            applyChoices(app.source, app.choices, picture);
            return;
        }
        // Marking the picture empty leaves its width and height alone, so the alert below can
        // still quote them.
        picture.isEmpty = true;
        app.source = SourceCopy{};
        app.choices = PictureChoices{};
        app.pictureNote.clear();
        showAlert(app.ui, "ERROR: Changing Calculator",
                  "RAW picture " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height) + " is larger than the " + screenText(target) +
                      ": dropped !",
                  true);
        return;
    }
    // The user's planes and thresholds stay; only the pixels are fitted anew.
    const std::uint8_t levelCount = picture.levelCount;
    const Levels levels = app.levels;
    // Takes the thresholds that the import delivers and is not read afterwards; the user's own
    // stay in app.levels.
    Levels loadedLevels;
    ImportReport report;
    ImportBounds bounds = boundsOf(target);
    bounds.keep = &app.source;
    bounds.gray = app.settings.gray;
    ResultText result =
        importPicture(app.pc.files, app.picturePath, picture, loadedLevels, report, bounds);
    // Put back before the result is looked at, so the user's plane count outlasts a failed import
    // too.
    picture.levelCount = levelCount;
    app.levels = levels;
    if (result == "OK") {
        // The framing and tone stay in force, fitted to the new screen.
        applyChoices(app.source, app.choices, picture);
        app.pictureNote = scaledNote(report);
        return;
    }
    app.source = SourceCopy{};
    app.choices = PictureChoices{};
    picture.isEmpty = true;
    app.picturePath.clear();
    app.pictureNote.clear();
    showAlert(app.ui, "ERROR: Fitting picture to the " + std::string(targetTitle(target)), result,
              true);
}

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
        // Framing and tone chosen for the previous picture must not carry over to a new one,
        // unlike in a refit, where they are applied again.
        app.choices = PictureChoices{};
        ImportBounds bounds = boundsOf(app.settings.target);
        bounds.keep = &app.source;
        bounds.gray = app.settings.gray;
        ResultText result =
            importPicture(app.pc.files, path, app.picture, app.levels, report, bounds);
        // Kept only on success, since refitPictureOfApp opens this path again without asking.
        app.picturePath = result == "OK" ? path : std::string();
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
    // Serves as the further prompts, so it runs after the name is known and before the import.
    // Both sizes are stored only once both answers are in, and the operation below reads them by
    // reference. Esc at either question cancels the command.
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
        // A RAW picture is not fitted: one larger than a smaller screen is refused.
        if (ResultText refused = rawRefusal(app.settings.target, width, height); !refused.empty())
            return refused;
        app.picturePath.clear();
        app.testCard = false;
        app.choices = PictureChoices{};
        ResultText result = importRaw(app.pc.files, name, width, height, app.picture);
        // A later refit works from this copy, as it has no path to import again. After a failed
        // read an empty copy replaces it, so the previous picture's data does not linger.
        if (result == "OK")
            keepGrayCopy(app.picture, screenOfTarget(app.settings.target), app.source);
        else
            app.source = SourceCopy{};
        return result;
    });
}

}  // namespace mv
