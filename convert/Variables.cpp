// The calculators as targets: their screens, their picture variables as
// outputs, and --send-var through the calculator module.
#include <csignal>

#include "convert/Convert.h"
#include "export/PictureVariable.h"
#include "platform/CalcVariables.h"
#include "platform/real/RealPc.h"

namespace mv::convert {
namespace {

using real::CalcModel;

// calcNamed compares name with lower-cased input, so each entry here must be in lower case; title
// is the spelling shown in messages.
struct ModelNames {
    CalcModel model;
    const char* name;
    const char* title;
};
// Lookups walk this table from the top and take the first match, and namesOf falls back on the
// first entry.
constexpr ModelNames kModels[] = {
    {CalcModel::ti92, "ti92", "TI-92"},
    {CalcModel::ti92plus, "ti92plus", "TI-92 Plus"},
    {CalcModel::v200, "v200", "Voyage 200"},
    {CalcModel::ti89, "ti89", "TI-89"},
};

// Returns a reference into the static table, so the pointer calcName takes from it stays valid for
// the whole run.
const ModelNames& namesOf(CalcModel model) {
    for (const ModelNames& m : kModels)
        if (m.model == model) return m;
    return kModels[0];
}

// Changes only ASCII A-Z, whatever the locale; other bytes pass through, so UTF-8 names are not
// damaged.
std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Written in the signal handler and read by the transfer's cancelled callback, hence volatile
// sig_atomic_t: a handler may do little more than set such a flag.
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

// Only the argument is lower-cased, so it must have the same form as pictureExtension's result,
// and that result must be in lower case to match.
std::optional<CalcModel> calcOfExtension(const std::string& extension) {
    for (const ModelNames& m : kModels)
        if (lowerCase(extension) == real::pictureExtension(m.model)) return m.model;
    return std::nullopt;
}

// An empty string means the options are accepted. The TI-92 returns before the other tests, which
// hold only for the remaining models.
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

ResultText writePictureVariables(Files& files, CalcModel model, const LevelImage& image,
                                 const std::string& path) {
    // Refused before the library is loaded, as before.
    const ScreenSize screen = screenOf(model);
    if (image.width > screen.width || image.height > screen.height)
        return "the picture is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", more than the " + namesOf(model).title +
               "'s screen";
    std::vector<VariableFile> variables;
    ResultText named = pictureVariablesOf(path, planeCountOfLevels(image.levelCount), variables);
    // Success is the text "OK", not an empty one; any other text is the reason and goes to the
    // caller unchanged.
    if (named != "OK") return named;
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    if (!library) return "the calculator library is not available: " + failure;
    std::vector<VariableFile> written;
    // The mv:: is needed: it names the outer namespace's function rather than this one, which has
    // the same name.
    return mv::writePictureVariables(files, library->pictureFile, model, image, path, written);
}

std::optional<VariablePort> variablePortNamed(const std::string& name) {
    // COM1-COM4 are the gray serial cable; ":black" after one names the black cable.
    std::string port = name;
    bool blackSerial = false;
    const std::string black = ":black";
    // The strict comparison keeps a bare ":black" from being cut to an empty port name.
    // "COM2:BLACK" has 10 characters and loses 6, leaving "COM2" with blackSerial set.
    if (port.size() > black.size() && lowerCase(port.substr(port.size() - black.size())) == black) {
        port.resize(port.size() - black.size());
        blackSerial = true;
    }
    const std::optional<std::uint8_t> code = portCodeNamed(port);
    // The suffix is accepted only with codes from 4 up to, but not including, kEmulatorPortCode,
    // so "LPT1:black" names no port.
    if (!code || (blackSerial && (*code < 4 || *code >= kEmulatorPortCode))) return std::nullopt;
    return VariablePort{*code, blackSerial};
}

std::string sendVarPortRefusal(const std::string& name) {
    return "--send-var " + name + ": not a port (LPT1-4, COM1-4, COM1-4:black, emulator, USB1-4)";
}

ResultText sendPictureVariables(CalcModel model, const std::string& port,
                                const std::vector<std::string>& paths,
                                const std::function<void(double)>& progress) {
    const std::optional<VariablePort> named = variablePortNamed(port);
    if (!named) return sendVarPortRefusal(port);
    std::unique_ptr<CalcVariables> link = real::makeCalcVariables(named->blackSerial);

    // Cleared before the handler goes in: a Ctrl+C left from an earlier transfer must not cancel
    // this one, and clearing later could lose a new one.
    interrupted = 0;
    // The empty braces zero sa_flags too, so SA_RESTART is off and a blocking system call can
    // return early with EINTR on Ctrl+C.
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before);
    // The library tells every few bytes; the bar is drawn once a percent.
    int shown = -1;
    VariableWatch watch;
    // An empty std::function throws when called, so the callback is set only if there is a
    // progress to pass on. It holds references to shown and progress, so watch must not outlive
    // this call.
    if (progress)
        watch.progress = [&](double whole) {
            // Shares are cut to whole percents: 0.231 and 0.238 both give 23, and the second is
            // dropped. Starting shown at -1 lets 0 % through.
            if (static_cast<int>(whole * 100) == shown) return;
            shown = static_cast<int>(whole * 100);
            progress(whole);
        };
    watch.cancelled = [] { return interrupted != 0; };
    ResultText result = link->send(model, named->code, paths, watch);
    // Put back before the result is looked at, so success and failure both leave the caller's
    // Ctrl+C handling in place.
    sigaction(SIGINT, &before, nullptr);
    if (progress && result == "OK") progress(1.0);
    return result;
}

}  // namespace mv::convert
