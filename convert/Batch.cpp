#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "convert/Command.h"
#include "platform/Cp437.h"
#include "platform/TextEscape.h"

namespace mv::convert {
namespace {

// One spelling of a path whatever way it was written (./a.bmp, a.bmp, dir/../a.bmp).
std::string samePlace(const std::string& path) {
    std::error_code ignored;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ignored);
    // A path that can't be resolved comes back empty, and then its own spelling has to serve.
    return p.empty() ? path : p.string();
}

// samePlace for many paths in few folders: each folder is resolved once, and a
// name in it that is no link (the common case) is only added to its spelling.
class Places {
  public:
    std::string of(const std::string& path) {
        const std::filesystem::path p(path);
        const std::filesystem::path name = p.filename();
        std::error_code failed;
        const std::filesystem::file_status status = std::filesystem::symlink_status(p, failed);
        // A name that doesn't exist yet counts as plain, since there is no link to follow; an
        // output may well be such a name.
        const bool plainName = status.type() == std::filesystem::file_type::not_found ||
                               (!failed && !std::filesystem::is_symlink(status));
        if (name.empty() || name == "." || name == ".." || !plainName) return samePlace(path);
        failed.clear();
        // A bare a.bmp has an empty parent, which means the current folder.
        const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, failed);
            // A folder that fails to resolve is kept as an empty path, so it isn't tried again and
            // its names go through samePlace one by one.
            found = folders_.emplace(folder, failed ? std::filesystem::path() : resolved).first;
        }
        if (found->second.empty()) return samePlace(path);
        return (found->second / name).string();
    }

  private:
    std::map<std::string, std::filesystem::path> folders_;
};

// The file a path names now, as device and inode, so that a hard link is the same file
// under another name; nothing when no file is there yet.
std::optional<std::pair<dev_t, ino_t>> fileOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Outputs named after one sync of their file system: few enough that a crash loses little
// work, many enough that the sync costs little per output.
constexpr std::size_t kGroupOutputs = 64;

}  // namespace

ResultText convertInput(Files& files, const ConvertOptions& options, const std::string& input,
                        const RunReport& report, char** environment) {
    LoadedPicture loaded;
    // Every output of the input reads this one image, as the menu's do.
    auto image = std::make_unique<LevelImage>();
    ResultText result =
        options.decode ? loadBin(files, input, *image) : loadInput(files, options, input, loaded);
    if (result != "OK") return result;
    if (options.decode) image->grays = options.levelGrays;
    if (!options.decode) {
        if (!loaded.note.empty() && report.note) report.note(input, cp437ToUtf8(loaded.note));
        levelImageOf(loaded, options.dither, *image);
    }
    if (options.kind != OutputKind::none) {
        const std::string path = outputPathFor(options, input);
        result = options.decode ? writeLevelImageOutput(files, options, *image, path)
                                : writeOutput(files, options, loaded, *image, path);
        if (result != "OK") return result;
        if (!options.sendVarPort.empty()) {
            std::vector<std::string> sent =
                outputFilesOf(options.kind, path, planeCountOfLevels(image->levelCount));
            if (options.withViewer) sent.push_back(viewerPathBeside(options.calc, path));
            result = sendPictureVariables(options.calc, options.sendVarPort, sent, report.sending);
            if (result != "OK") return result;
            if (report.note)
                report.note(input, "sent to the calculator over " + options.sendVarPort);
        }
    }
    if (options.show && report.show) {
        std::string bytes;
        result = showBytes(*image, options.graphics, options.scale, environment,
                           options.terminalAnswer, bytes);
        if (result != "OK") return result;
        report.show(bytes);
    }
    if (!options.sendPort.empty()) {
        PortChoice port = parsePort(options.sendPort);
        if (!port.error.empty()) return port.error;
        result = sendToCalculator(port, *image, report.sending);
        if (result != "OK") return result;
        if (report.note) report.note(input, "sent to the calculator over " + options.sendPort);
    }
    return "OK";
}

int runAll(Files& files, const ConvertOptions& options, const RunReport& report,
           char** environment) {
    const std::vector<std::string>& inputs = options.inputs;
    // Outputs that would overwrite an input, or each other, are refused before anything runs.
    Places places;
    std::set<std::string> inputPlaces;
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    for (const std::string& input : inputs) {
        if (input == "-") continue;
        inputPlaces.insert(places.of(input));
        if (auto file = fileOf(input)) inputFiles.insert(*file);
    }
    std::vector<std::string> refusal(inputs.size());
    // Each output's place and file, with the input whose output it is.
    std::map<std::string, std::size_t> outputPlaces;
    std::map<std::pair<dev_t, ino_t>, std::size_t> outputFiles;
    if (options.kind != OutputKind::none) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (const std::string& out :
                 outputFilesOf(options.kind, outputPathFor(options, inputs[i]), options.planes)) {
                const std::string place = places.of(out);
                const auto file = fileOf(out);
                if (inputPlaces.count(place) || (file && inputFiles.count(*file))) {
                    refusal[i] = "the output " + quotedName(out) + " would overwrite an input";
                    break;
                }
                std::size_t owner = outputPlaces.emplace(place, i).first->second;
                if (owner == i && file) owner = outputFiles.emplace(*file, i).first->second;
                if (owner != i) {
                    refusal[i] = "the output " + quotedName(out) + " is already the output of " +
                                 quotedName(inputs[owner]);
                }
                if (!refusal[i].empty()) break;
            }
        }
    }

    // A crash may only bring back an old output until the end of the run, which makes all the
    // new names durable with one sync of each folder.
    files.deferFolderSyncs();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::size_t> failures;
    std::mutex reporting;
    // Notes come from the workers while they convert; one line at a time.
    RunReport workerReport = report;
    if (report.note)
        workerReport.note = [&](const std::string& input, const std::string& line) {
            std::lock_guard<std::mutex> lock(reporting);
            report.note(input, line);
        };
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options.jobs)), inputs.size());
    // --show writes to one terminal: the pictures follow each other there.
    const bool together = threads > 1 && !options.show;
    // Called with `reporting` held.
    auto tell = [&](std::size_t i, const ResultText& result) {
        if (result != "OK") {
            failures.push_back(i);
            if (report.failed) report.failed(inputs[i], result);
        }
        if (report.step) report.step(++done, inputs.size());
    };
    // Several outputs are named after one sync of their file system, and an input is told
    // converted only once its outputs have their names. Sending the outputs reads them by
    // their names, so then each is named at its close.
    const bool grouped =
        inputs.size() > 1 && options.kind != OutputKind::none && options.sendVarPort.empty();
    if (grouped) files.holdOutputs();
    struct Finished {
        std::size_t input;
        ResultText result;
        std::vector<HeldOutput> outputs;
    };
    std::vector<Finished> group;
    std::size_t groupOutputs = 0;
    // Publishing runs outside the lock, so that the other jobs go on converting meanwhile.
    auto publish = [&](std::vector<Finished> finished) {
        std::vector<HeldOutput> outputs;
        for (const Finished& f : finished)
            outputs.insert(outputs.end(), f.outputs.begin(), f.outputs.end());
        const std::vector<bool> published = files.publish(outputs);
        std::size_t at = 0;
        std::lock_guard<std::mutex> lock(reporting);
        for (Finished& f : finished) {
            for (const HeldOutput& output : f.outputs) {
                if (!published[at++] && f.result == "OK")
                    f.result = "Couldn't write the file: " + quotedName(output.name) + " !";
            }
            tell(f.input, f.result);
        }
    };
    auto work = [&] {
        for (std::size_t i; (i = next++) < inputs.size();) {
            ResultText result = refusal[i].empty() ? convertInput(files, options, inputs[i],
                                                                  workerReport, environment)
                                                   : refusal[i];
            if (!grouped) {
                std::lock_guard<std::mutex> lock(reporting);
                tell(i, result);
                continue;
            }
            std::vector<HeldOutput> outputs = files.takeHeld();
            std::vector<Finished> full;
            {
                std::lock_guard<std::mutex> lock(reporting);
                groupOutputs += outputs.size();
                group.push_back({i, std::move(result), std::move(outputs)});
                if (groupOutputs >= kGroupOutputs) {
                    full.swap(group);
                    groupOutputs = 0;
                }
            }
            if (!full.empty()) publish(std::move(full));
        }
    };
    if (!together) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
    }
    if (!group.empty()) publish(std::move(group));
    files.syncFolders();
    if (failures.empty()) return kExitOk;
    if (inputs.size() > 1 && report.summary) {
        std::sort(failures.begin(), failures.end());
        std::vector<std::string> failed;
        for (std::size_t i : failures) failed.push_back(inputs[i]);
        report.summary(failed, inputs.size());
    }
    return kExitSomeFailed;
}

}  // namespace mv::convert
