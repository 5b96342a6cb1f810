// The calculators' own link protocol: picture variable files made for a target and
// sent in the calculator's silent mode, over any cable the link library drives. The real
// backend goes through the calculator module, loaded on the first call; the simulated PC
// keeps what it was given and answers as a test scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/PictureVariable.h"
#include "picture/Calculator.h"
#include "platform/Platform.h"

namespace mv {

// What a send tells as it goes and asks whether to go on.
struct VariableWatch {
    std::function<void(double share)> progress;  // 0-1 of all the files' bytes
    std::function<bool()> cancelled;             // true: abort the transfer
};

class CalcVariables {
  public:
    virtual ~CalcVariables() = default;
    // The bytes of the variable file main\name of the target holding `bits`; empty or why not.
    virtual ResultText pictureFile(CalcTarget target, const std::string& name,
                                   const PictureBits& bits, std::vector<std::uint8_t>& out) = 0;
    // The bytes of the assembly program variable main\name of the target holding `code`
    // (run from its first byte); empty or why not.
    virtual ResultText programFile(CalcTarget target, const std::string& name,
                                   const std::vector<std::uint8_t>& code,
                                   std::vector<std::uint8_t>& out) = 0;
    // Sends the files, in order, to the calculator behind the port (a port code), which
    // stores them without a key press; "OK", "User abort !" or the text to show.
    virtual ResultText send(CalcTarget target, std::uint8_t portCode,
                            const std::vector<std::string>& paths, const VariableWatch& watch) = 0;
};

}  // namespace mv
