// Peak memory of morvane-convert on pictures that are small files but huge pictures
// (bombs): whole processes, waited for with wait4, whose ru_maxrss is the row's figure.
// A 7071x7071 PNG and TIFF of one colour, a GIF of a 7071x7071 screen with a 1x1 frame
// (35 bytes), 8000x8000 PNGs (a gradient, and noise of 190 MB), and a batch of fifteen bombs on one
// job a core.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/mv-bomb-bench-XXXXXX";
        path = std::string(::mkdtemp(pattern)) + "/";
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& folder() {
    static const Folder made;
    return made.path;
}

void shell(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0)
        std::fprintf(stderr, "could not run: %s\n", command.c_str());
}

// A screen of 7071x7071 and one red pixel in its corner.
void writeGifBomb(const std::string& path) {
    const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 0x9F, 0x1B, 0x9F, 0x1B, 0x80, 0,
                                   0,   255, 0,   0,   0,   0,   255,  0x2C, 0,    0,    0,    0,
                                   1,   0,   1,   0,   0,   2,   2,    0x44, 0x01, 0,    0x3B};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Made once under `name`; its path.
std::string picture(const std::string& name) {
    static std::mutex making;
    static std::map<std::string, bool> made;
    std::lock_guard<std::mutex> lock(making);
    const std::string path = folder() + name;
    if (made[name]) return path;
    made[name] = true;
    if (name == "bomb.png") {
        shell("convert -size 7071x7071 xc:'#808080' -define png:compression-level=9 " + path);
    } else if (name == "bomb.tif") {
        shell("convert -size 7071x7071 xc:'#808080' -compress zip " + path);
    } else if (name == "bomb.gif") {
        writeGifBomb(path);
    } else if (name == "p8000.png") {
        shell("convert -size 8000x8000 gradient:red-navy " + path);
    } else if (name == "noise8000.png") {
        // About 190 MB: what a file costs when it is read whole.
        shell(
            "convert -size 8000x8000 xc: +noise Random -depth 8 -define png:compression-level=1 " +
            path);
    }
    return path;
}

long peakKilobytes(const std::vector<std::string>& args, bool& ok) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ok = false;
    if (failed) return 0;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return usage.ru_maxrss;
}

void timeProcess(benchmark::State& state, const std::vector<std::string>& args) {
    long peak = 0;
    for (auto _ : state) {
        bool ok = false;
        peak = std::max(peak, peakKilobytes(args, ok));
        if (!ok) {
            state.SkipWithError(("fails: " + args.back()).c_str());
            return;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void one(benchmark::State& state, const std::string& name) {
    timeProcess(state, {MV_CONVERT_BINARY, "-q", picture(name), "-p", "3", "-o",
                        folder() + "out-" + name + ".bin"});
}

void BM_Bomb_Png7071(benchmark::State& state) {
    one(state, "bomb.png");
}
void BM_Bomb_Tiff7071(benchmark::State& state) {
    one(state, "bomb.tif");
}
void BM_Bomb_GifScreen7071Frame1x1(benchmark::State& state) {
    one(state, "bomb.gif");
}
void BM_Png8000x8000(benchmark::State& state) {
    one(state, "p8000.png");
}
void BM_PngNoise8000x8000(benchmark::State& state) {
    one(state, "noise8000.png");
}
// Five of each bomb in one -d batch, on the default one job a core.
void BM_Bomb_Batch15(benchmark::State& state) {
    const std::string batch = folder() + "batch/";
    std::filesystem::create_directories(batch);
    std::vector<std::string> args = {MV_CONVERT_BINARY,      "-q",       "-d",
                                     folder() + "batch-out", "--format", "bin"};
    for (int i = 0; i < 5; ++i) {
        for (const char* name : {"bomb.png", "bomb.tif", "bomb.gif"}) {
            // Stems of their own: the outputs are named after them.
            const std::string copy = batch + std::to_string(i) + "-" +
                                     std::filesystem::path(name).extension().string().substr(1) +
                                     "-" + name;
            if (!std::filesystem::exists(copy)) std::filesystem::copy_file(picture(name), copy);
            args.push_back(copy);
        }
    }
    timeProcess(state, args);
}

BENCHMARK(BM_Bomb_Png7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_Tiff7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_GifScreen7071Frame1x1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Png8000x8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PngNoise8000x8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Bomb_Batch15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
