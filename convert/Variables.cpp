// The calculators as targets: their screens, their picture variables as
// outputs, and --send-var through the calculator module.
#include <csignal>

#include "convert/Convert.h"
#include "export/PictureVariable.h"
#include "platform/real/ports/CableDevice.h"

namespace mv::convert {
namespace {

using real::CalcModel;

// The PC's end of the emulator's virtual cable; the emulator holds port 1.
constexpr int kEmulatorPcPort = 2;

struct ModelNames {
    CalcModel model;
    const char* name;
    const char* title;
};
constexpr ModelNames kModels[] = {
    {CalcModel::ti92, "ti92", "TI-92"},
    {CalcModel::ti92plus, "ti92plus", "TI-92 Plus"},
    {CalcModel::v200, "v200", "Voyage 200"},
    {CalcModel::ti89, "ti89", "TI-89"},
};

const ModelNames& namesOf(CalcModel model) {
    for (const ModelNames& m : kModels)
        if (m.model == model) return m;
    return kModels[0];
}

std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

}  // namespace

ScreenSize screenOf(CalcModel model) {
    return screenOfTarget(model);
}

std::optional<CalcModel> calcNamed(const std::string& name) {
    for (const ModelNames& m : kModels)
        if (lowerCase(name) == m.name) return m.model;
    return std::nullopt;
}

const char* calcName(CalcModel model) {
    return namesOf(model).name;
}

std::optional<CalcModel> calcOfExtension(const std::string& extension) {
    for (const ModelNames& m : kModels)
        if (lowerCase(extension) == real::pictureExtension(m.model)) return m.model;
    return std::nullopt;
}

std::string calcRefusal(const ConvertOptions& options) {
    const ModelNames& m = namesOf(options.calc);
    if (options.calc == CalcModel::ti92) return {};
    if (options.kind == OutputKind::asm_)
        return std::string("--calc ") + m.name + ": the .asm programs run on the TI-92 only";
    if (!options.sendPort.empty())
        return std::string("--calc ") + m.name +
               ": --send talks to the TI-92's receiving program; use --send-var";
    const ScreenSize screen = screenOf(options.calc);
    if (options.raw && (options.raw->width > screen.width || options.raw->height > screen.height))
        return std::string("--raw: a ") + m.title + " picture is 1x1 to " +
               std::to_string(screen.width) + "x" + std::to_string(screen.height) + " pixels";
    return {};
}

ResultText pictureVariablesOf(const std::string& path, int planes, std::vector<VariableFile>& out) {
    out.clear();
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = path.substr(folder.size());
    const std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    const std::string name = lowerCase(stem);
    if (name.empty() || name.size() > 8)
        return "the variable name " + stem + " (the file name's stem) is not 1 to 8 characters";
    if (name[0] < 'a' || name[0] > 'z')
        return "the variable name " + stem + " (the file name's stem) does not begin with a letter";
    for (char c : name)
        if (!nameCharacter(c))
            return "the variable name " + stem +
                   " (the file name's stem) holds more than letters, digits and _";
    if (planes == 1) {
        out.push_back({name, path});
        return "OK";
    }
    for (int plane = 1; plane <= planes; ++plane) {
        const std::string digit = std::to_string(plane);
        out.push_back({name.substr(0, 7) + digit, folder + stem.substr(0, 7) + digit + extension});
    }
    return "OK";
}

ResultText writePictureVariables(Files& files, CalcModel model, const LevelImage& image,
                                 const std::string& path) {
    const ScreenSize screen = screenOf(model);
    if (image.width > screen.width || image.height > screen.height)
        return "the picture is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", more than the " + namesOf(model).title +
               "'s screen";
    std::vector<VariableFile> variables;
    ResultText named = pictureVariablesOf(path, planeCountOfLevels(image.levelCount), variables);
    if (named != "OK") return named;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    if (!library) return "the calculator library is not available: " + failure;
    for (std::size_t plane = 0; plane < variables.size(); ++plane) {
        PictureBits bits;
        if (ResultText e = pictureBitsOf(image, static_cast<int>(plane), bits); !e.empty())
            return e;
        std::vector<std::uint8_t> bytes;
        if (ResultText e = library->pictureFile(model, variables[plane].name, bits, bytes);
            !e.empty())
            return e;
        const std::string& file = variables[plane].path;
        std::unique_ptr<OutputFile> out = files.create(file);
        if (!out) return "Couldn't create the file: " + file + " !";
        if (!out->write(bytes.data(), bytes.size())) {
            out->discard();
            return "Couldn't write the file: " + file + " !";
        }
        if (!out->close()) return "Couldn't write the file: " + file + " !";
    }
    return "OK";
}

ResultText sendPictureVariables(CalcModel model, const std::string& port,
                                const std::vector<std::string>& paths,
                                const std::function<void(double)>& progress) {
    if (lowerCase(port) != "emulator")
        return "--send-var " + port + ": only the emulator's virtual link (emulator) for now";
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    if (!library) return "the calculator library is not available: " + failure;
    const std::string label = "Emulator";
    if (std::optional<std::string> blocked = real::prepareEmulatorLink(label)) return *blocked;
    std::unique_ptr<real::CalcLink> link;
    if (ResultText e = library->openEmulator(model, kEmulatorPcPort, link); !e.empty())
        return label + ": " + e;
    if (!real::emulatorLinked()) return real::noEmulatorText(label);
    if (ResultText e = link->ready(); !e.empty())
        return label + ": the calculator does not answer (" + e + ")";

    interrupted = 0;
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before);
    ResultText result = "OK";
    // The library tells every few bytes; the bar is drawn once a percent.
    int shown = -1;
    for (std::size_t i = 0; i < paths.size() && result == "OK"; ++i) {
        real::TransferWatch watch;
        const double done = static_cast<double>(i);
        const double count = static_cast<double>(paths.size());
        if (progress)
            watch.progress = [&](double share) {
                const double whole = (done + share) / count;
                if (static_cast<int>(whole * 100) == shown) return;
                shown = static_cast<int>(whole * 100);
                progress(whole);
            };
        watch.cancelled = [] { return interrupted != 0; };
        if (ResultText e = link->sendVariable(paths[i], watch); !e.empty())
            result = interrupted ? std::string("User abort !") : paths[i] + ": " + e;
    }
    link.reset();
    sigaction(SIGINT, &before, nullptr);
    if (progress && result == "OK") progress(1.0);
    return result;
}

}  // namespace mv::convert
