// The command line of morvane-convert and the run over all its inputs.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "convert/Convert.h"

namespace mv::convert {

inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

struct ParsedCommand {
    bool finished = false;  // --help or --version: `text` is all there is to print
    int exitCode = kExitOk;
    std::string text;  // the help or version, or the one-line usage error
    ConvertOptions options;
};

// Parses and checks the whole command line; a usage error comes back as exit code 2.
ParsedCommand parseCommandLine(int argc, const char* const* argv, unsigned cores);

// What a run reports as it goes.
struct RunReport {
    std::function<void(const std::string& input, const std::string& reason)> failed;
    std::function<void(const std::string& input, const std::string& line)> note;
    std::function<void(const std::string& bytes)> show;             // terminal bytes to stdout
    std::function<void(std::size_t done, std::size_t total)> step;  // after each input
    std::function<void(double share)> sending;
    // After a run of several inputs of which some failed: those inputs, in the command's order.
    std::function<void(const std::vector<std::string>& failed, std::size_t total)> summary;
};

// One input from loading to its last output; "OK" or the reason it failed, in UTF-8.
ResultText convertInput(Files& files, const ConvertOptions& options, const std::string& input,
                        const RunReport& report, char** environment);

// Every input on `options.jobs` threads; the exit status of the whole run.
int runAll(Files& files, const ConvertOptions& options, const RunReport& report,
           char** environment);

}  // namespace mv::convert
