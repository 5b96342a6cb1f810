/*
 * Loads one input into memory and writes it as the chosen kind of output. loadInput fills a
 * LoadedPicture, levelImageOf derives the level image from it, and writeOutput needs both, so they
 * run in that order. A BIN file skips the first two steps: loadBin fills a level image directly,
 * and writeLevelImageOutput writes it. The core's writers choose their own file names, so two
 * wrappers around Files turn those names into the paths the options ask for. Results are "OK" or a
 * message, and the core's messages become UTF-8 on their way out.
 */
#include "convert/Convert.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "export/Export.h"
#include "export/Output.h"
#include "export/PictureFiles.h"
#include "import/Import.h"
#include "platform/Cp437.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"

namespace mv::convert {
namespace {

constexpr int kFreshLevelCount = 4;  // a fresh menu's levels, which a RAW load keeps

// Keeps the slash, so that folder plus file name is a path again: "out/a.bmp" gives "out/", and
// "a.bmp" gives an empty string, not ".".
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The writers name their files after the typed name; these go where the command line says.
class PlacedFiles final : public Files {
  public:
    explicit PlacedFiles(Files& inner) : inner_(inner) {}
    using Files::openRead;
    // Reads keep their path: only create and remove look in `places`.
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override {
        return inner_.openRead(path, refusal);
    }
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override {
        return inner_.create(placed(path), refusal);
    }
    bool remove(const std::string& path) override { return inner_.remove(placed(path)); }
    void deferFolderSyncs() override { inner_.deferFolderSyncs(); }
    void syncFolders() override { inner_.syncFolders(); }
    void holdOutputs() override { inner_.holdOutputs(); }
    std::vector<HeldOutput> takeHeld() override { return inner_.takeHeld(); }
    std::vector<bool> publish(const std::vector<HeldOutput>& outputs) override {
        return inner_.publish(outputs);
    }
    std::vector<std::string> listFolder(const std::string& folder) override {
        return inner_.listFolder(folder);
    }
    // From the name a writer passes to create() to the path the file really gets. Fill it before
    // the writer runs, with the writer's exact spelling as the key, since a name not found here is
    // used as it stands.
    std::map<std::string, std::string> places;

  private:
    std::string placed(const std::string& path) const {
        auto found = places.find(path);
        return found == places.end() ? path : found->second;
    }
    // Borrowed, so the wrapped Files must outlive this object.
    Files& inner_;
};

// Template files from --template-dir instead of template/ of the current folder.
class TemplateFolderFiles final : public Files {
  public:
    TemplateFolderFiles(Files& inner, std::string folder)
        : inner_(inner), folder_(std::move(folder)) {}
    using Files::openRead;
    // Only reading and listing are redirected; outputs pass through with their paths unchanged.
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override {
        return inner_.openRead(mapped(path), refusal);
    }
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override {
        return inner_.create(path, refusal);
    }
    bool remove(const std::string& path) override { return inner_.remove(path); }
    void deferFolderSyncs() override { inner_.deferFolderSyncs(); }
    void syncFolders() override { inner_.syncFolders(); }
    void holdOutputs() override { inner_.holdOutputs(); }
    std::vector<HeldOutput> takeHeld() override { return inner_.takeHeld(); }
    std::vector<bool> publish(const std::vector<HeldOutput>& outputs) override {
        return inner_.publish(outputs);
    }
    std::vector<std::string> listFolder(const std::string& folder) override {
        return inner_.listFolder(mapped(folder));
    }

  private:
    // With folder_ "tpl", kTemplateFolder itself becomes "tpl" and kTemplateFolder + "/x" becomes
    // "tpl/x". An empty folder_ changes nothing.
    std::string mapped(const std::string& path) const {
        const std::string prefix = std::string(kTemplateFolder);
        if (folder_.empty() || path.compare(0, prefix.size(), prefix) != 0) return path;
        // Must come before the slash test, which the bare folder name would fail, leaving it
        // unmapped when the folder is listed.
        if (path.size() == prefix.size()) return folder_;
        // A longer name that merely begins with the same letters is another folder and stays as it
        // is.
        if (path[prefix.size()] != '/') return path;
        return folder_ + path.substr(prefix.size());
    }
    Files& inner_;
    std::string folder_;
};

// The core's texts are in the PC character set, its names too; what this command says
// itself is UTF-8 with the user's names in it as they were given.
ResultText fromCore(const ResultText& text) {
    // Convert a text once only: UTF-8 letters beyond ASCII would be read as PC characters and
    // garbled. "OK" stays as it is because callers compare against it.
    return text == "OK" ? text : cp437ToUtf8(text);
}

ResultText writeWhole(Files& files, const std::string& path,
                      const std::vector<std::uint8_t>& bytes) {
    std::string refusal;
    std::unique_ptr<OutputFile> file = files.create(path, refusal);
    if (!file) return "Couldn't create the file: " + quotedName(path) + reasonPart(refusal) + " !";
    if (!file->write(bytes.data(), bytes.size())) {
        // An output takes its name at close, so one written only in part is given up instead of
        // closed.
        file->discard();
        return "Couldn't write the file: " + quotedName(path) + " !";
    }
    // Closing can fail although every write succeeded, so its result counts too.
    if (!file->close()) return "Couldn't write the file: " + quotedName(path) + " !";
    return "OK";
}

}  // namespace

// Only the last extension goes: "in/a.tar.gz" gives "a.tar". A dot in first place starts the name,
// so ".bmp" stays ".bmp".
std::string stemOf(const std::string& path) {
    std::string base = baseOf(path);
    std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Levels are set up here because readRaw is given none to fill: a raw input without --planes keeps
// these four.
LoadedPicture::LoadedPicture() {
    picture.buffer = std::unique_ptr<PictureBuffer>(new PictureBuffer{});
    picture.buffer->fill(255);
    selectDefaultLevels(picture, levels, kFreshLevelCount);
}

// The steps build on each other: the load, then framing and tone, then planes, then thresholds,
// whose number must fit the level count in force by then. A refusal in a later step leaves
// `loaded` partly changed, so use it only after "OK".
ResultText loadInput(Files& files, const ConvertOptions& options, const std::string& input,
                     LoadedPicture& loaded) {
    Picture& picture = loaded.picture;
    ResultText result;
    // The card is never framed or toned: its bands are the levels themselves.
    if (options.testCard) {
        // Two planes unless --planes says otherwise. The early return means that raw size,
        // framing, thresholds and the check of the level grays' count play no part for the card.
        makeTestCard(picture, loaded.levels, levelCountOfPlanes(options.planes.value_or(2)),
                     screenOf(options.calc));
        loaded.levels.grays = options.levelGrays;
        return "OK";
    }
    // Framing and tone work from a separate copy of the source, which is kept only when there is
    // something to apply.
    const bool choosing = !options.choices.isNeutral();
    if (options.raw) {
        result = fromCore(readRaw(files, input, static_cast<std::int16_t>(options.raw->width),
                                  static_cast<std::int16_t>(options.raw->height), picture));
        if (result == "OK" && choosing)
            keepGrayCopy(picture, screenOf(options.calc), loaded.source);
    } else {
        // The load command's reader: the exact BMP reader, then the imaging libraries.
        ImportReport report;
        // The single decode thread below is set under the condition that makes runAll start
        // several workers: more than one job, more than one input and no --show.
        ImportBounds bounds;
        bounds.mostFileBytes = options.mostFileBytes;
        bounds.screen = screenOf(options.calc);
        if (choosing) bounds.keep = &loaded.source;
        // Jobs side by side have the cores already: one thread a picture.
        if (options.jobs > 1 && options.inputs.size() > 1 && !options.show)
            bounds.decodeThreads = 1;
        bounds.gray = options.gray;
        result = fromCore(importPicture(files, input, picture, loaded.levels, report, bounds));
        if (result == "OK") loaded.note = scaledNote(report);
    }
    // Set before the return, so that a failed load leaves the picture marked empty.
    picture.isEmpty = result != "OK";
    if (result != "OK") return result;
    if (choosing) {
        // The menu's load then its preview's framing and tone keys, through the same core.
        if (ResultText refused = framingRefusal(loaded.source, options.choices.framing);
            !refused.empty())
            return fromCore(refused);
        // Writes the framed and toned result over what the load put in the picture. It returns
        // nothing that is checked here, which is why the refusal is asked for first.
        applyChoices(loaded.source, options.choices, picture);
    }
    // Replaces the levels the load chose. It has to precede the thresholds, or it would overwrite
    // them with default ones.
    if (options.planes) {
        selectDefaultLevels(picture, loaded.levels, levelCountOfPlanes(*options.planes));
    }
    if (options.thresholds) {
        // Each value is the upper gray of its level, as the preview moves them; the last is 255.
        LevelTable& table = loaded.levels.activeLevels;
        // The last level's upper gray is fixed, so four levels take three thresholds.
        if (options.thresholds->size() + 1 != table.count)
            return "this picture has " + std::to_string(table.count) + " levels, so " +
                   std::to_string(table.count - 1) + " thresholds";
        // For four levels, 60, 120 and 200 become 60, 120, 200, 255: gray 60 is still in the first
        // level and 61 is in the second.
        for (std::size_t i = 0; i < options.thresholds->size(); ++i)
            table.thresholds[i] = static_cast<std::uint8_t>((*options.thresholds)[i]);
        table.thresholds[table.count - 1] = 255;
        // The map is derived from the table, so it must be rebuilt after each change, or grays
        // would still be sorted by the former thresholds.
        buildGrayLevelMap(loaded.levels.grayLevelMap, table);
    }
    // Checked this late because --planes may have changed the level count.
    if (options.measuredLevels && *options.measuredLevels != picture.levelCount)
        return "this picture has " + std::to_string(picture.levelCount) + " levels, so " +
               std::to_string(picture.levelCount) + " level grays";
    loaded.levels.grays = options.levelGrays;
    return "OK";
}

void levelImageOf(const LoadedPicture& loaded, DitherMode dither, LevelImage& image) {
    buildLevelImage(image, loaded.picture, loaded.levels, dither);
}

// Sets the size, level count and levels but not the grays, which convertInput puts in after this
// returns.
ResultText loadBin(Files& files, const std::string& input, LevelImage& image) {
    std::vector<std::uint8_t> bytes;
    ResultText result = readWholeFile(files, input, bytes);
    if (result != "OK") return fromCore(result);
    DecodedBin bin;
    result = decodeBin(bytes, bin);
    if (result != "OK") return fromCore(result);
    // The copy below covers only the BIN's own rows and columns; everything outside them must read
    // as level 0.
    image.level.fill(0);
    image.width = static_cast<std::uint8_t>(bin.width);
    image.height = static_cast<std::uint8_t>(bin.height);
    image.levelCount = static_cast<std::uint8_t>(bin.levelCount);
    // Rows are packed in the BIN but kPictureColumns apart in the image: at width 100, row 2 is
    // read from offset 200 and written at 2 * kPictureColumns.
    for (int y = 0; y < bin.height; ++y)
        std::copy_n(bin.levels.begin() + static_cast<std::ptrdiff_t>(y) * bin.width, bin.width,
                    image.level.begin() + static_cast<std::ptrdiff_t>(y) * kPictureColumns);
    return "OK";
}

// An exact match wins wherever it stands in the list; otherwise the first name equal but for
// letter case is taken. With "GAME" and "Game" listed, "Game" finds the second and "game" the
// first.
ResultText findTemplate(Files& files, ConvertOptions& options) {
    if (options.templateName.empty()) return "OK";
    TemplateFolderFiles folder(files, options.templateDir);
    TemplateList list;
    scanTemplates(folder, list);
    Text listed;
    for (int i = 2; i <= list.count; ++i) {
        if (list.names[i] == options.templateName) return "OK";
        if (lowerCase(list.names[i]) == lowerCase(options.templateName) && listed.empty())
            listed = list.names[i];
    }
    if (!listed.empty()) {
        // writeOutput hands this name on unchanged, so it has to be the list's own spelling.
        options.templateName = listed;
        return "OK";
    }
    std::string known;
    for (int i = 2; i <= list.count; ++i)
        known += (known.empty() ? "" : ", ") + cp437ToUtf8(list.names[i]);
    return "no template " + quotedName(cp437ToUtf8(options.templateName)) + " in " +
           quotedName(options.templateDir.empty() ? std::string(kTemplateFolder)
                                                  : options.templateDir) +
           (known.empty() ? std::string(" (none found)") : " (found: " + known + ")");
}

// With --output each input gets the same path, and runAll refuses the clash. Otherwise
// "in/cat.bmp" with folder "out" and a PNG gives "out/cat.png".
std::string outputPathFor(const ConvertOptions& options, const std::string& input) {
    if (!options.output.empty()) return options.output;
    // Indexed by OutputKind, so the order must follow the enum. `picture` lies past the end and
    // has to be handled before the lookup.
    static constexpr const char* kExtensions[] = {"", ".bin", ".asm", ".png", ".bmp"};
    std::string stem = input == "-" ? "stdin" : stemOf(input);
    std::string folder = options.outputDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (options.kind == OutputKind::picture)
        return folder + stem + real::pictureExtension(options.calc);
    return folder + stem + kExtensions[static_cast<int>(options.kind)];
}

// Must agree with what writeOutput creates: runAll looks for overwritten files in this list before
// any input is converted, and convertInput sends the files it names.
std::vector<std::string> outputFilesOf(OutputKind kind, const std::string& path,
                                       std::optional<int> planes) {
    if (kind == OutputKind::picture) {
        std::vector<std::string> paths;
        std::vector<VariableFile> variables;
        // When the plane count is not known yet, the files of all three counts are joined, each
        // path once. That may name more files than get written, which errs towards refusing.
        for (int count = 1; count <= 3; ++count) {
            if (planes && *planes != count) continue;
            // A name the rule refuses fails when written; here it stands for itself.
            if (pictureVariablesOf(path, count, variables) != "OK") return {path};
            for (const VariableFile& v : variables)
                if (std::find(paths.begin(), paths.end(), v.path) == paths.end())
                    paths.push_back(v.path);
        }
        return paths;
    }
    if (kind != OutputKind::asm_) return {path};
    // The BIN takes the stem of the ASM path: "out/game.s" is written with "out/game.bin".
    return {path, folderOf(path) + stemOf(path) + ".bin"};
}

ResultText writeOutput(Files& files, const ConvertOptions& options, const LoadedPicture& loaded,
                       const LevelImage& image, const std::string& path) {
    // `planes` compresses with oneLine off, `rows` compresses with it on, and `none` turns both
    // off.
    const bool compress = options.compression != Compression::none;
    const bool oneLine = options.compression == Compression::rows;
    const std::string folder = folderOf(path);
    switch (options.kind) {
        case OutputKind::bin: {
            PlacedFiles placed(files);
            // The name only has to satisfy the writer, since the file lands at `path` anyway, so a
            // stem the PC character set lacks can become "picture". The ASM case refuses such a
            // stem instead.
            Text name = utf8ToCp437(stemOf(path)).value_or("picture");
            placed.places[cp437ToUtf8(name) + ".bin"] = path;
            return fromCore(writeBinFile(placed, name, image, compress, oneLine));
        }
        case OutputKind::asm_: {
            std::optional<Text> name = utf8ToCp437(stemOf(path));
            if (!name)
                return "the name " + quotedName(stemOf(path)) +
                       " has letters the PC character set lacks";
            // Refused before the BIN file is written, which the ASM-file could not include.
            if (ResultText refused = asmNameRefusal(*name); !refused.empty())
                return fromCore(refused);
            // Calls pass through `placed` first, then `templates`, then `files`. Each wrapper
            // changes only its own paths: outputs are placed, and template reads are mapped.
            TemplateFolderFiles templates(files, options.templateDir);
            PlacedFiles placed(templates);
            placed.places[cp437ToUtf8(*name) + ".bin"] = folder + cp437ToUtf8(*name) + ".bin";
            placed.places[cp437ToUtf8(*name) + ".asm"] = path;
            // The BIN stays open and owned here while generateAsmFile borrows it by raw pointer,
            // so it must live until that call returns.
            std::unique_ptr<WrittenFile> bin;
            ResultText result = writeBinUnclosed(placed, *name, image, compress, oneLine, bin);
            if (result != "OK") return fromCore(result);
            std::size_t asked = 0;
            // Answers are used up in order, whatever the question says, and further questions get
            // an empty text: with two answers, a third question gets none. The counter is local,
            // so each output starts again at the first answer.
            TemplateQuestion ask = [&options, &asked](const Text&) {
                return asked < options.answers.size() ? options.answers[asked++] : Text();
            };
            const Text description =
                options.description.empty() ? Text("No description") : options.description;
            return fromCore(generateAsmFile(placed, loaded.picture, *name, compress, description,
                                            options.templateName, ask, bin.get()));
        }
        case OutputKind::bmp:
            // Made from the picture and not from the level image, so dithering does not show in
            // it.
            return writeWhole(files, path, grayBmp(loaded.picture));
        case OutputKind::png:
            return writeLevelImageOutput(files, options, image, path);
        case OutputKind::picture: {
            if (options.withViewer) {
                // One name on the calculator: the viewer, sent last, would replace the picture.
                std::vector<VariableFile> variables;
                // Tested before anything is written. A name the rule refuses is passed over here
                // and left for writePictureVariables to report.
                if (pictureVariablesOf(path, planeCountOfLevels(image.levelCount), variables) ==
                    "OK")
                    for (const VariableFile& v : variables)
                        if (v.name == kViewerName)
                            return std::string("the picture variable ") + kViewerName +
                                   " would be replaced by the viewer, which has its name: name "
                                   "the output otherwise";
            }
            ResultText written = writePictureVariables(files, options.calc, image, path);
            // The viewer is written only once the picture variables are.
            if (written != "OK" || !options.withViewer) return written;
            return writeViewer(files, options.calc, viewerPathBeside(options.calc, path));
        }
        case OutputKind::none:
            break;
    }
    return "OK";
}

ResultText writeLevelImageOutput(Files& files, const ConvertOptions& options,
                                 const LevelImage& image, const std::string& path) {
    if (options.kind != OutputKind::png) return "only a PNG file shows what a BIN file holds";
    std::vector<std::uint8_t> png;
    // The whole PNG is made in memory first, so a failure here creates no file.
    if (ResultText made = calculatorPng(image, options.scale, png); made != "OK") return made;
    return writeWhole(files, path, png);
}

// Port names are tried first, then any name with a slash counts as a device path. "/dev/parport0"
// is a parallel device and "/dev/ttyS0" is not, while a bare "parport0" ends in the error.
PortChoice parsePort(const std::string& name) {
    PortChoice choice;
    if (std::optional<std::uint8_t> code = portCodeNamed(name)) {
        choice.code = code;
        return choice;
    }
    if (name.find('/') != std::string::npos) {
        choice.devicePath = name;
        // Tests the start of the file name only, so a folder called "parport" does not make the
        // device parallel.
        choice.parallel = baseOf(name).rfind("parport", 0) == 0;
        return choice;
    }
    choice.error = "no port " + quotedName(name) +
                   ": give LPT1-LPT4, COM1-COM4, USB1-USB4, Emulator or a device path";
    return choice;
}

}  // namespace mv::convert
