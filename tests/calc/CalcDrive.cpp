// Talks to the emulated calculator through the calculator module, as the tests
// script it: one process keeps the link for every step, since a link closed
// and opened again between transfers is what the calculator handles worst.
//   morvane_calc_drive MODEL PORT STEP...
//   ready MS                       until the calculator shows its prompt, at most MS
//   send FILE                      a variable file
//   list FILE                      the variables, one "folder name type size" line each
//   recv FOLDER NAME TYPE FILE     one variable into FILE
//   screen FILE                    the screen as a PBM picture
//   type TEXT                      each character of TEXT as a key press of its code
//   key CODE                       one key press by its code (13: Enter)
//   wait MS                        nothing for MS milliseconds
//   run COMMAND                    a shell command, between two steps on one link
// Each step done is a line "STEP: done in N ms"; each failure goes to standard
// error with its step, and the exit code is 1.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/real/ports/CalcLibrary.h"
#include "tests/calc/CalcPrompt.h"

namespace {

using mv::PictureBits;
using mv::real::CalcLink;
using mv::real::CalcModel;

bool modelNamed(const std::string& name, CalcModel& model) {
    const std::pair<const char*, CalcModel> names[] = {{"ti92", CalcModel::ti92},
                                                       {"ti92plus", CalcModel::ti92plus},
                                                       {"v200", CalcModel::v200},
                                                       {"ti89", CalcModel::ti89}};
    for (const auto& [n, m] : names) {
        if (name == n) {
            model = m;
            return true;
        }
    }
    return false;
}

void sleepMs(int milliseconds) {
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

std::string waitReady(CalcLink& link, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::string last = "no answer";
    while (std::chrono::steady_clock::now() < end) {
        PictureBits screen;
        if (std::string e = link.ready(); !e.empty()) {
            last = "not ready: " + e;
        } else if (std::string e2 = link.receiveScreen(screen); !e2.empty()) {
            last = "no screen: " + e2;
        } else if (!mv::test::showsPrompt(screen)) {
            last = "no prompt on the screen yet";
        } else {
            return {};
        }
        sleepMs(100);
    }
    return last;
}

bool writeScreen(const PictureBits& screen, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << screen.width << ' ' << screen.height << '\n';
    out.write(reinterpret_cast<const char*>(screen.rows.data()),
              static_cast<std::streamsize>(screen.rows.size()));
    return static_cast<bool>(out);
}

}  // namespace

// The library's folder listing keeps one entry of its own on every call; the
// sanitizer build would end the drive on it. The entry comes from glib, built
// without frame pointers: only the slow unwinder reaches the listing's frame.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ticalcs_calc_get_dirlist\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv) {
    CalcModel model{};
    if (argc < 3 || !modelNamed(argv[1], model)) {
        std::fprintf(stderr, "usage: %s ti92|ti92plus|v200|ti89 PORT STEP...\n", argv[0]);
        return 2;
    }
    std::string failure;
    const mv::real::CalcLibrary* library = mv::real::calcLibrary(failure);
    if (!library) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::unique_ptr<CalcLink> link;
    if (std::string e = library->openEmulator(model, std::atoi(argv[2]), link); !e.empty()) {
        std::fprintf(stderr, "open: %s\n", e.c_str());
        return 1;
    }
    std::vector<std::string> steps(argv + 3, argv + argc);
    auto arguments = [&](std::size_t at, std::size_t n) { return at + n < steps.size() + 1; };
    for (std::size_t at = 0; at < steps.size();) {
        const std::string& step = steps[at];
        const auto start = std::chrono::steady_clock::now();
        std::string e;
        if (step == "ready" && arguments(at + 1, 1)) {
            e = waitReady(*link, std::atoi(steps[at + 1].c_str()));
            at += 2;
        } else if (step == "send" && arguments(at + 1, 1)) {
            e = link->sendVariable(steps[at + 1], {});
            at += 2;
        } else if (step == "list" && arguments(at + 1, 1)) {
            std::vector<mv::real::CalcVariable> variables;
            e = link->variables(variables);
            std::ofstream out(steps[at + 1]);
            for (const auto& v : variables)
                out << v.folder << ' ' << v.name << ' ' << v.type << ' ' << v.size << '\n';
            at += 2;
        } else if (step == "recv" && arguments(at + 1, 4)) {
            mv::real::CalcVariable v{steps[at + 1], steps[at + 2], std::atoi(steps[at + 3].c_str()),
                                     0};
            e = link->receiveVariable(v, steps[at + 4]);
            at += 5;
        } else if (step == "screen" && arguments(at + 1, 1)) {
            PictureBits screen;
            e = link->receiveScreen(screen);
            if (e.empty() && !writeScreen(screen, steps[at + 1])) e = "cannot write the screen";
            at += 2;
        } else if (step == "type" && arguments(at + 1, 1)) {
            for (unsigned char c : steps[at + 1]) {
                if (e.empty()) e = link->sendKey(c);
            }
            at += 2;
        } else if (step == "key" && arguments(at + 1, 1)) {
            e = link->sendKey(static_cast<std::uint32_t>(std::atoi(steps[at + 1].c_str())));
            at += 2;
        } else if (step == "run" && arguments(at + 1, 1)) {
            if (std::system(steps[at + 1].c_str()) != 0) e = "failed: " + steps[at + 1];
            at += 2;
        } else if (step == "wait" && arguments(at + 1, 1)) {
            sleepMs(std::atoi(steps[at + 1].c_str()));
            at += 2;
        } else {
            std::fprintf(stderr, "unknown step or missing arguments: %s\n", step.c_str());
            return 2;
        }
        if (!e.empty()) {
            std::fprintf(stderr, "%s: %s\n", step.c_str(), e.c_str());
            return 1;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("%s: done in %lld ms\n", step.c_str(), static_cast<long long>(took.count()));
        std::fflush(stdout);
    }
    return 0;
}
