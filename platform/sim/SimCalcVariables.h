// The calculators' own link on the simulated PC. It exists so that the menu's sending of
// picture variables can be followed without a calculator: it keeps every file the
// calculator stored as the files held it at the send, tells progress in even steps, asks
// for a cancel between them, and fails where a test says. Its variable files are a plain
// record of what it was given (target, name, size, rows), not the calculators' format;
// tests that need that format hand the program the real backend's link instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/CalcVariables.h"
#include "platform/sim/SimFiles.h"

namespace mv::sim {

class SimCalcVariables final : public CalcVariables {
  public:
    explicit SimCalcVariables(SimFiles& files) : files_(files) {}
    ResultText pictureFile(CalcTarget target, const std::string& name, const PictureBits& bits,
                           std::vector<std::uint8_t>& out) override;
    ResultText programFile(CalcTarget target, const std::string& name,
                           const std::vector<std::uint8_t>& code,
                           std::vector<std::uint8_t>& out) override;
    ResultText send(CalcTarget target, std::uint8_t portCode, const std::vector<std::string>& paths,
                    const VariableWatch& watch) override;

    struct Stored {
        CalcTarget target;
        std::uint8_t portCode;
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Stored> stored;  // every file the calculator took, in order
    std::vector<double> shares;  // every progress share told
    int sends = 0;
    int stepsPerFile = 4;
    std::function<void(double)> afterShare;  // called once the program heard each share
    // The send fails with `failure` before file number `failAtFile` (0 = the first).
    std::optional<std::size_t> failAtFile;
    std::string failure = "Emulator: no emulator linked; start it with its virtual link first";
    std::optional<std::string> pictureFileRefusal;  // pictureFile gives this when set

  private:
    SimFiles& files_;
};

}  // namespace mv::sim
