// morvane-convert against ImageMagick's convert, whole processes side by side in
// one run: start, read the picture, reduce it to 7 grays, write the result.
// The pictures are made with ImageMagick in a temporary folder, each the first
// time a benchmark asks for it; the JPEGs 4:2:0 at quality 90, as cameras write them
// (ImageMagick's own choice at that quality is 4:4:4). Every process is waited for with wait4, so
// the rows also give its peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kBatchFiles = 1000;
constexpr int kDistinctBatchPictures = 100;  // copied to make the 1,000

// Made on first use and removed with everything in it when the run ends.
struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/mv-convert-bench-XXXXXX";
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

const std::string kCameraJpeg = "-quality 90 -sampling-factor 4:2:0 ";

// A photo-like picture (a plasma) made once under `name`; its path.
std::string picture(const std::string& name) {
    static std::recursive_mutex making;
    static std::map<std::string, bool> made;
    std::lock_guard<std::recursive_mutex> lock(making);
    const std::string path = folder() + name;
    if (made[name]) return path;
    made[name] = true;
    if (name == "p240.bmp") {
        shell(
            "convert -size 240x128 plasma:fractal -seed 7 -colorspace gray -type Palette "
            "-compress none BMP3:" +
            path);
    } else if (name == "p640.jpg") {
        shell("convert -size 640x480 plasma:fractal -seed 7 " + kCameraJpeg + path);
    } else if (name == "p4000.jpg") {
        shell("convert -size 4000x3000 plasma:fractal -seed 7 " + kCameraJpeg + path);
    } else if (name == "p6000.jpg") {
        shell("convert -size 6000x4000 plasma:fractal -seed 7 " + kCameraJpeg + path);
    } else if (name == "bmp-batch") {
        std::filesystem::create_directory(path);
        const std::string one = picture("p240.bmp");
        for (int i = 0; i < 200; ++i)
            std::filesystem::copy_file(one, path + "/p" + std::to_string(i) + ".bmp");
    } else if (name == "jpeg-batch") {
        // 100 plasmas of their own seeds, made 8 at a time, each copied to 10 files.
        std::filesystem::create_directory(path);
        shell("seq 1 " + std::to_string(kDistinctBatchPictures) +
              " | xargs -P 8 -I{} convert -size 640x480 plasma:fractal -seed {} " + kCameraJpeg +
              path + "/s{}.jpg");
        for (int i = 0; i < kBatchFiles; ++i) {
            const std::string seed = std::to_string(i % kDistinctBatchPictures + 1);
            std::filesystem::copy_file(path + "/s" + seed + ".jpg",
                                       path + "/p" + std::to_string(i) + ".jpg");
        }
        for (int s = 1; s <= kDistinctBatchPictures; ++s)
            std::filesystem::remove(path + "/s" + std::to_string(s) + ".jpg");
    }
    return path;
}

struct Finished {
    bool ok = false;
    long peakKilobytes = 0;  // the process's own maximum resident set
};

Finished runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Finished f;
    if (failed) return f;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    f.peakKilobytes = usage.ru_maxrss;
    return f;
}

void timeProcess(benchmark::State& state, const std::vector<std::string>& args) {
    Finished first = runProcess(args);
    if (!first.ok) {
        state.SkipWithError(("fails: " + args[0] + " " + args[1]).c_str());
        return;
    }
    long peak = first.peakKilobytes;
    for (auto _ : state) peak = std::max(peak, runProcess(args).peakKilobytes);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

std::vector<std::string> morvane(const std::string& input) {
    return {MV_CONVERT_BINARY, "-q", input, "-p", "3", "-o", folder() + "out.bin"};
}

std::vector<std::string> peer(const std::string& input, bool resize, const char* jpegSize) {
    std::vector<std::string> args = {"convert"};
    if (jpegSize) args.insert(args.end(), {"-define", std::string("jpeg:size=") + jpegSize});
    args.push_back(input);
    if (resize) args.insert(args.end(), {"-resize", "240x128"});
    args.insert(args.end(), {"-colorspace", "gray", "+dither", "-posterize", "7",
                             "gray:" + folder() + "o.raw"});
    return args;
}

// The floor of any whole process here: spawn, exec, the loader, exit.
void BM_EmptyProcess(benchmark::State& state) {
    timeProcess(state, {"/bin/true", "-"});
}
// What every run pays before it reads a picture: the loader, the libraries, the options.
void BM_Morvane_Start(benchmark::State& state) {
    timeProcess(state, {MV_CONVERT_BINARY, "--version"});
}
void BM_Morvane_Bmp240x128(benchmark::State& state) {
    timeProcess(state, morvane(picture("p240.bmp")));
}
void BM_Peer_Bmp240x128(benchmark::State& state) {
    timeProcess(state, peer(picture("p240.bmp"), false, nullptr));
}
void BM_Morvane_Jpeg640x480(benchmark::State& state) {
    timeProcess(state, morvane(picture("p640.jpg")));
}
void BM_Peer_Jpeg640x480(benchmark::State& state) {
    timeProcess(state, peer(picture("p640.jpg"), true, nullptr));
}
void BM_Morvane_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state, morvane(picture("p4000.jpg")));
}
void BM_Peer_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000.jpg"), true, "480x256"));
}
// Plain libjpeg-turbo's own shrink on load, to a PPM thrown away: the floor of a 1/8 decode.
void BM_Djpeg_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state, {"djpeg", "-scale", "1/8", picture("p4000.jpg")});
}
// 24 megapixels: the peak memory row.
void BM_Morvane_Jpeg6000x4000(benchmark::State& state) {
    timeProcess(state, morvane(picture("p6000.jpg")));
}
void BM_Peer_Jpeg6000x4000(benchmark::State& state) {
    timeProcess(state, peer(picture("p6000.jpg"), true, "480x256"));
}
void BM_Djpeg_Jpeg6000x4000(benchmark::State& state) {
    timeProcess(state, {"djpeg", "-scale", "1/8", picture("p6000.jpg")});
}

// A folder on N jobs in one process; files per second against the same on 1 job.
void batch(benchmark::State& state, const std::string& source, const char* extension, int files) {
    std::vector<std::string> args = {
        MV_CONVERT_BINARY,      "-q",       "-j", std::to_string(state.range(0)), "-d",
        folder() + "batch-out", "--format", "bin"};
    for (int i = 0; i < files; ++i) args.push_back(source + "/p" + std::to_string(i) + extension);
    timeProcess(state, args);
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["jobs"] = static_cast<double>(state.range(0));
}
void BM_Morvane_Batch200Bmp(benchmark::State& state) {
    batch(state, picture("bmp-batch"), ".bmp", 200);
}
void BM_Morvane_Batch1000Jpeg640x480(benchmark::State& state) {
    batch(state, picture("jpeg-batch"), ".jpg", kBatchFiles);
}

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

BENCHMARK(BM_EmptyProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Start)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Bmp240x128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Bmp240x128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Jpeg640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Jpeg640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg_Jpeg6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Batch200Bmp)
    ->Arg(1)
    ->Arg(kCores)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Morvane_Batch1000Jpeg640x480)
    ->Arg(1)
    ->Arg(kCores)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
