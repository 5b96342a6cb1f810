// morvane-convert: the menu's conversions for scripts and whole folders.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "convert/Command.h"
#include "convert/InputFiles.h"
#include "platform/Cp437.h"
#include "platform/TextEscape.h"
#include "platform/real/RealPc.h"
#include "platform/real/files/RealFiles.h"

// Turns a parsed command line into one run of the converter. The template is looked up and the
// output folder is made before runAll starts, so a failure in either ends the program early with
// its own exit code. Shown results go to descriptor 1, while messages, notes and progress go to
// descriptor 2. The callbacks in the report share barShown, which tells them whether a progress
// bar must be erased before a whole line is printed.
extern char** environ;

namespace mv::convert {
namespace {

// Long enough for a terminal across a network link, short for one that stays silent.
constexpr int kTerminalAnswerMs = 200;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // write may accept only part of the text, so the loop goes on from the first unsent byte. A
    // signal repeats the call; other failures drop the rest.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string bar(double share) {
    constexpr int kWidth = 30;
    // Adding 0.5 rounds to the nearest cell: a share of 0.99 gives 30.2, so 30 cells. The clamp
    // keeps the fill between the brackets.
    const int filled = std::clamp(static_cast<int>(share * kWidth + 0.5), 0, kWidth);
    std::string out(kWidth + 2, '.');
    out.front() = '[';
    out.back() = ']';
    std::fill_n(out.begin() + 1, filled, '#');
    return out;
}

int run(int argc, char** argv) {
    ParsedCommand parsed = parseCommandLine(argc, argv, std::thread::hardware_concurrency());
    if (parsed.finished) {
        writeAll(parsed.exitCode == kExitOk ? 1 : 2, parsed.text);
        return parsed.exitCode;
    }
    ConvertOptions& options = parsed.options;
    // A RAW stream needs its size and one byte more to tell a longer one.
    CommandFiles files(options.raw ? std::uint64_t(options.raw->width) * options.raw->height
                                   : options.mostFileBytes);
    ResultText found = findTemplate(files, options);
    if (found != "OK") {
        writeAll(2, "morvane-convert: " + escapedText(found) + "\n");
        return kExitUsage;
    }
    // -o makes its missing folders as -d does.
    const std::string outputFolder =
        !options.outputDir.empty() ? options.outputDir
                                   : std::filesystem::path(options.output).parent_path().string();
    if (!outputFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(outputFolder, error);
        if (error) {
            writeAll(2, "morvane-convert: " + quotedName(outputFolder) + ": " +
                            escapedText(error.message()) + "\n");
            return kExitSomeFailed;
        }
    }
    const bool terminal = ::isatty(2) == 1 && !options.quiet;
    const bool showBar = terminal && options.inputs.size() > 1;
    bool barShown = false;
    auto clearBar = [&] {
        if (barShown) writeAll(2, "\r\x1b[K");
        barShown = false;
    };
    RunReport report;
    report.failed = [&](const std::string& input, const std::string& reason) {
        if (terminal) writeAll(2, "\r\x1b[K");
        barShown = false;
        // Names and reasons come from outside: neither may drive the terminal.
        writeAll(2, "morvane-convert: " + quotedName(input) + ": " + escapedText(reason) + "\n");
    };
    report.note = [&](const std::string& input, const std::string& line) {
        if (!options.verbose || options.quiet) return;
        clearBar();
        writeAll(2, quotedName(input) + ": " + escapedText(line) + "\n");
    };
    report.show = [&](const std::string& bytes) {
        clearBar();
        writeAll(1, bytes);
    };
    report.step = [&](std::size_t done, std::size_t total) {
        if (!showBar) return;
        std::string line = "\r";
        line += bar(double(done) / double(total));
        char count[48];
        std::snprintf(count, sizeof count, " %zu/%zu", done, total);
        line += count;
        writeAll(2, line);
        barShown = done < total;
        if (done == total) writeAll(2, "\r\x1b[K");
    };
    report.summary = [&](const std::vector<std::string>& failed, std::size_t total) {
        clearBar();
        std::string text = "morvane-convert: " + std::to_string(failed.size()) + " of " +
                           std::to_string(total) + " failed:\n";
        for (const std::string& input : failed) text += "  " + quotedName(input) + "\n";
        writeAll(2, text);
    };
    if (terminal) {
        report.sending = [](double share) {
            std::string line = "\rsending ";
            line += bar(share);
            char percent[16];
            std::snprintf(percent, sizeof percent, " %d %%", static_cast<int>(share * 100));
            line += percent;
            if (share >= 1.0) line += "\r\x1b[K";
            writeAll(2, line);
        };
    }
    // A terminal that draws sixel or kitty graphics says so; TERM often does not.
    if (options.show && options.graphics == GraphicsChoice::automatic)
        options.terminalAnswer =
            real::askTerminal(0, 1, real::inlineGraphicsQuery(), kTerminalAnswerMs);
    return runAll(files, options, report, environ);
}

}  // namespace
}  // namespace mv::convert

int main(int argc, char** argv) {
    // A decoded picture's buffers are megabytes: left to the default, each comes from
    // mmap and goes back with munmap, so every input faults its pages in afresh and the
    // workers queue on the address space's lock. Kept in the heap, a worker's second
    // input reuses the first one's pages.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    // Free memory at the top of the heap returns to the system once it exceeds this threshold; a
    // low one would give back pages the next input could reuse.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    return mv::convert::run(argc, argv);
}
