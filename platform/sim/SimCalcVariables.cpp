/*
 * Stands in for the calculator link: it writes variable files as a text header line followed by
 * the raw bytes, and plays a send step by step while recording shares and stored files for a test
 * to read.
 */
#include "platform/sim/SimCalcVariables.h"

namespace mv::sim {

ResultText SimCalcVariables::pictureFile(CalcTarget target, const std::string& name,
                                         const PictureBits& bits, std::vector<std::uint8_t>& out) {
    // A refusal returns before `out` is touched; otherwise assign replaces whatever it held.
    if (pictureFileRefusal) return *pictureFileRefusal;
    const std::string head = "SIMVAR " + std::to_string(static_cast<int>(target)) + " " + name +
                             " " + std::to_string(bits.width) + "x" + std::to_string(bits.height) +
                             "\n";
    out.assign(head.begin(), head.end());
    out.insert(out.end(), bits.rows.begin(), bits.rows.end());
    return {};
}

ResultText SimCalcVariables::programFile(CalcTarget target, const std::string& name,
                                         const std::vector<std::uint8_t>& code,
                                         std::vector<std::uint8_t>& out) {
    const std::string head = "SIMPRG " + std::to_string(static_cast<int>(target)) + " " + name +
                             " " + std::to_string(code.size()) + "\n";
    out.assign(head.begin(), head.end());
    out.insert(out.end(), code.begin(), code.end());
    return {};
}

ResultText SimCalcVariables::send(CalcTarget target, std::uint8_t portCode,
                                  const std::vector<std::string>& paths,
                                  const VariableWatch& watch) {
    ++sends;
    const double count = static_cast<double>(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Tested before any step, so failing at file 0 tells no share, while files stored earlier
        // stay in `stored`.
        if (failAtFile && *failAtFile == i) return failure;
        for (int step = 1; step <= stepsPerFile; ++step) {
            if (watch.cancelled && watch.cancelled()) return "User abort !";
            // The second of two files at step 2 of 4 gives (1 + 0.5) / 2 = 0.75. With no paths the
            // loop does not run, so count is not a zero divisor here.
            const double share = (static_cast<double>(i) + double(step) / stepsPerFile) / count;
            shares.push_back(share);
            if (watch.progress) watch.progress(share);
            if (afterShare) afterShare(share);
        }
        // Looked up only after all steps, so a missing file has already had its full share told.
        if (!files_.has(paths[i])) return paths[i] + ": no such file";
        stored.push_back({target, portCode, paths[i], files_.bytes(paths[i])});
    }
    return "OK";
}

}  // namespace mv::sim
