/*
 * Fetches the calculator module's table and carries variable files to a calculator over links that
 * the caller's `open` makes. sendOverReadyLinks gets its link from openReadyLink and comes back to
 * it for a fresh one when a transfer fails. Both share the caller's ReadyTries, so the same pause
 * and cancel test serve the ready check and the transfer. The remaining functions map port codes
 * to cables and models to file extensions.
 */
#include "platform/real/ports/CalcLibrary.h"

#include "platform/Module.h"

namespace mv::real {

const CalcLibrary* calcLibrary(std::string& failure) {
    std::string why;
    const CalcLibrary* library = moduleTable<CalcLibrary>(kCalcModule, kCalcModuleEntry, why);
    if (!library) failure = "calculator library not available: " + why;
    return library;
}

ResultText openReadyLink(const std::function<ResultText(std::unique_ptr<CalcLink>&)>& open,
                         const ReadyTries& tries, std::unique_ptr<CalcLink>& out) {
    // Closes a link the caller still holds before `open` runs.
    out.reset();
    ResultText silent = "no try";
    for (int attempt = 1; attempt <= tries.tries; ++attempt) {
        if (attempt > 1 && tries.pause) tries.pause();
        std::unique_ptr<CalcLink> link;
        if (ResultText e = open(link); !e.empty()) return e;
        silent = link->ready();
        if (silent.empty()) {
            out = std::move(link);
            return {};
        }
        // Closed before the cancel test, the pause and the next open, so the old link never
        // overlaps the new one.
        link.reset();
        if (tries.cancelled && tries.cancelled()) return "User abort !";
    }
    // `silent` holds the last ready check's text, or "no try" when `tries` is below 1 and the loop
    // never ran.
    return tries.label + ": the calculator does not answer after " + std::to_string(tries.tries) +
           (tries.tries == 1 ? " try (" : " tries (") + silent + ")";
}

ResultText sendOverReadyLinks(const std::function<ResultText(std::unique_ptr<CalcLink>&)>& open,
                              const ReadyTries& tries, const std::vector<std::string>& paths,
                              const std::function<void(double)>& progress) {
    constexpr int kSendTries = 2;
    std::unique_ptr<CalcLink> link;
    if (ResultText e = openReadyLink(open, tries, link); !e.empty()) return e;
    double told = 0;
    bool cancelled = false;
    TransferWatch each;
    // A yes is latched, so after a failed transfer `cancelled` tells an abort from a link error
    // without asking again.
    each.cancelled = [&] {
        cancelled = cancelled || (tries.cancelled && tries.cancelled());
        return cancelled;
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const double done = static_cast<double>(i);
        const double count = static_cast<double>(paths.size());
        // With 4 files, half of the second gives (1 + 0.5) / 4 = 0.375; a resend restarts at 0.25
        // and stays unreported until it passes 0.375.
        each.progress = [&](double share) {
            const double whole = (done + share) / count;
            if (whole <= told) return;
            told = whole;
            if (progress) progress(whole);
        };
        for (int attempt = 1;; ++attempt) {
            ResultText e = link->sendVariable(paths[i], each);
            if (e.empty()) break;
            if (cancelled) return "User abort !";
            if (attempt == kSendTries) return paths[i] + ": " + e;
            link.reset();
            if (tries.pause) tries.pause();
            if (ResultText again = openReadyLink(open, tries, link); !again.empty()) return again;
        }
    }
    return "OK";
}

// Each test relies on the ones before it having failed; code 5 is serial port 5 - 4 + 1 = 2.
std::optional<CableChoice> cableOfPort(std::uint8_t portCode, bool blackSerial) {
    if (portCode < 4) return CableChoice{LinkCable::parallel, portCode + 1};
    if (portCode < kEmulatorPortCode)
        return CableChoice{blackSerial ? LinkCable::blackSerial : LinkCable::graySerial,
                           portCode - 4 + 1};
    // The emulator holds port 1 of its virtual link.
    if (portCode == kEmulatorPortCode) return CableChoice{LinkCable::emulator, 2};
    if (portCode <= kLastPortCode)
        return CableChoice{LinkCable::silverLink, portCode - kFirstUsbPortCode + 1};
    return std::nullopt;
}

const char* pictureExtension(CalcModel model) {
    return variableExtension(model);
}

const char* programExtension(CalcModel model) {
    switch (model) {
        case CalcModel::ti92:
            return "";
        case CalcModel::ti92plus:
            return ".9xz";
        case CalcModel::v200:
            return ".v2z";
        case CalcModel::ti89:
            return ".89z";
    }
    return "";
}

}  // namespace mv::real
