// The calculator libraries (libtifiles2 for variable files, libticalcs2 for the
// link protocol) live in the module morvane-calc.so, loaded on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/PictureVariable.h"
#include "picture/Calculator.h"
#include "platform/Platform.h"

namespace mv::real {

using CalcModel = CalcTarget;

// A variable as the calculator lists it.
struct CalcVariable {
    std::string folder;
    std::string name;
    int type = 0;
    std::uint32_t size = 0;
};

// What a transfer tells as it goes and asks whether to go on.
struct TransferWatch {
    std::function<void(double share)> progress;  // 0-1 of the variable's bytes
    std::function<bool()> cancelled;             // true: abort the transfer
};

// One calculator behind a cable, in the library's silent protocol.
class CalcLink {
  public:
    virtual ~CalcLink() = default;
    // Whether the calculator answers a ready check.
    virtual ResultText ready() = 0;
    // Sends a variable file; the calculator stores it without a key press.
    virtual ResultText sendVariable(const std::string& path, const TransferWatch& watch) = 0;
    // Lists the calculator's variables, every folder's.
    virtual ResultText variables(std::vector<CalcVariable>& out) = 0;
    // Receives one variable into a file of the model's own kind.
    virtual ResultText receiveVariable(const CalcVariable& variable, const std::string& path) = 0;
    // Reads the whole screen back as picture bits.
    virtual ResultText receiveScreen(PictureBits& out) = 0;
    // Presses one key on the calculator, by the key code its system gives it.
    virtual ResultText sendKey(std::uint32_t key) = 0;
};

// The link library's cables: the parallel cable, the gray and the black serial cables, the
// USB SilverLink and the emulator's virtual link.
enum class LinkCable { parallel, graySerial, blackSerial, silverLink, emulator };

// A port code as the link library's cable and port.
struct CableChoice {
    LinkCable cable = LinkCable::emulator;
    int port = 1;  // the library's port 1-4; on the virtual link our end, 2
    bool operator==(const CableChoice&) const = default;
};
// LPT1-4 the parallel cable on ports 1-4, COM1-4 a serial cable (the gray one, or the black
// one with `blackSerial`) on 1-4, Emulator the virtual link's port 2, USB1-4 the SilverLink
// the library counts 1-4; nothing for a code past the last.
std::optional<CableChoice> cableOfPort(std::uint8_t portCode, bool blackSerial = false);

// How often a link is opened anew for the ready check, and what happens between two tries.
struct ReadyTries {
    std::string label;  // names the cable in the text of a calculator that never answered
    int tries = 3;
    std::function<void()> pause;      // before each try after the first
    std::function<bool()> cancelled;  // asked after a failed try: true gives "User abort !"
};
// Opens a link with `open` (whose failure ends the tries: no cable, no emulator) and asks
// it the ready check; a link that does not answer is closed and another opened, since a
// link that missed one request stays dumb. Empty with the link in `out`, or why not.
ResultText openReadyLink(const std::function<ResultText(std::unique_ptr<CalcLink>&)>& open,
                         const ReadyTries& tries, std::unique_ptr<CalcLink>& out);

// Sends the files in order over a link openReadyLink gives; a file whose transfer fails is
// sent once more on a new ready link (the emulated calculator misses a request now and then
// inside a transfer too). `progress` hears the share of all the files, never going back;
// the tries' `cancelled` is asked by the transfer too. "OK", "User abort !" or why not.
ResultText sendOverReadyLinks(const std::function<ResultText(std::unique_ptr<CalcLink>&)>& open,
                              const ReadyTries& tries, const std::vector<std::string>& paths,
                              const std::function<void(double)>& progress);

struct CalcLibrary {
    // Writes `bits` as the picture variable main\`name` of `model` to `path`.
    ResultText (*writePicture)(CalcModel model, const std::string& name, const PictureBits& bits,
                               const std::string& path);
    // Reads back the first picture variable of a file written for `model`.
    ResultText (*readPicture)(CalcModel model, const std::string& path, PictureBits& out);
    // The bytes of the file writePicture writes, made in a private temporary folder.
    ResultText (*pictureFile)(CalcModel model, const std::string& name, const PictureBits& bits,
                              std::vector<std::uint8_t>& out);
    // Opens the emulator's virtual link, taking the library's port `port`.
    ResultText (*openEmulator)(CalcModel model, int port, std::unique_ptr<CalcLink>& out);
    // The bytes of the file of the assembly program variable main\`name` of
    // `model` holding `code` (run from its first byte, needing no relocation).
    ResultText (*programFile)(CalcModel model, const std::string& name,
                              const std::vector<std::uint8_t>& code,
                              std::vector<std::uint8_t>& out);
    // Opens a cable of the library on its port; a device path, when not empty, stands for
    // the library's own name of that port ("/dev/ttyUSB0" for its port 1).
    ResultText (*openLink)(CalcModel model, LinkCable cable, int port, const std::string& device,
                           std::unique_ptr<CalcLink>& out);
};

inline constexpr const char* kCalcModule = "morvane-calc.so";
inline constexpr const char* kCalcModuleEntry = "mv_calc_library";

// The module's table, loaded on the first call; null with `failure` saying why.
const CalcLibrary* calcLibrary(std::string& failure);

// The file name extension of a picture variable of `model` (".9xi").
const char* pictureExtension(CalcModel model);

// The file name extension of an assembly program variable of `model` (".9xz");
// empty for the TI-92, whose system runs no such variable.
const char* programExtension(CalcModel model);

}  // namespace mv::real

extern "C" const mv::real::CalcLibrary* mv_calc_library();
