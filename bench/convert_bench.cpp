// morvane-convert against ImageMagick's convert, whole processes side by side in
// one run: start, read the picture, reduce it to 7 grays, write the result.
// The pictures are made with ImageMagick in a temporary folder, each the first
// time a benchmark asks for it; the JPEGs 4:2:0 at quality 90, as cameras write them
// (ImageMagick's own choice at that quality is 4:4:4). Every process is waited for with wait4, so
// the rows also give its processor time (cpu_ms, user and system, its children's included) and
// its peak resident memory (peak_MB). Beside ImageMagick: vipsthumbnail (libvips-tools) and djpeg
// at 1/8, on a 4:2:0 JPEG, the same with restart markers, a progressive one, a large PNG and
// an HEIC, and 120 camera JPEGs in one run; a peer that is not installed skips its rows.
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
constexpr int kLargeBatchFiles = 120;        // copies of one 4000x3000 camera JPEG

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
    } else if (name == "p4000p.jpg") {
        shell("convert " + picture("p4000.png") + " " + kCameraJpeg + "-interlace JPEG " + path);
    } else if (name == "p4000r.jpg") {
        // The same photo with a restart marker every MCU row, as many cameras write them.
        shell("jpegtran -restart 1 -outfile " + path + " " + picture("p4000.jpg"));
    } else if (name == "p4000.png") {
        shell("convert -size 4000x3000 plasma:fractal -seed 7 " + path);
    } else if (name == "p4000.heic") {
        // heif-enc's x265 at its default quality, as a phone's single image (no tile grid).
        shell("heif-enc -q 50 -o " + path + " " + picture("p4000.png"));
    } else if (name == "large-jpeg-batch") {
        std::filesystem::create_directory(path);
        const std::string one = picture("p4000.jpg");
        for (int i = 0; i < kLargeBatchFiles; ++i)
            std::filesystem::copy_file(one, path + "/p" + std::to_string(i) + ".jpg");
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
    double cpuMs = 0;        // user and system time, with the children it waited for
};

double millisecondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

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
    f.cpuMs = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
    return f;
}

void timeProcess(benchmark::State& state, const std::vector<std::string>& args) {
    Finished first = runProcess(args);
    if (!first.ok) {
        state.SkipWithError(("fails: " + args[0] + " " + args[1]).c_str());
        return;
    }
    long peak = first.peakKilobytes;
    double cpuMs = 0;
    for (auto _ : state) {
        const Finished run = runProcess(args);
        peak = std::max(peak, run.peakKilobytes);
        cpuMs += run.cpuMs;
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(std::max<std::int64_t>(
                                           1, static_cast<std::int64_t>(state.iterations())));
}

// A peer program found on PATH, or its rows are skipped.
bool installed(benchmark::State& state, const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    state.SkipWithError((std::string(program) + " is not installed").c_str());
    return false;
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

// libvips' own shrink on load, to a 240x128 PNG (its nearest to our work: it keeps colour).
std::vector<std::string> vips(const std::string& input) {
    return {"vipsthumbnail", input, "-s", "240x128", "-o", folder() + "vt.png"};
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

// Restart markers: the bands are decoded side by side.
void BM_Morvane_RestartJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, morvane(picture("p4000r.jpg")));
}
void BM_Peer_RestartJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000r.jpg"), true, "480x256"));
}
void BM_Djpeg_RestartJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, {"djpeg", "-scale", "1/8", picture("p4000r.jpg")});
}
void BM_Vips_Jpeg4000x3000(benchmark::State& state) {
    if (installed(state, "vipsthumbnail")) timeProcess(state, vips(picture("p4000.jpg")));
}
// The same camera picture without the hint: ImageMagick decodes it whole.
void BM_PeerNoHint_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000.jpg"), true, nullptr));
}
// Progressive: every scan is decoded whole whatever the scale, so the shrink saves less.
void BM_Morvane_ProgressiveJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, morvane(picture("p4000p.jpg")));
}
void BM_Peer_ProgressiveJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000p.jpg"), true, "480x256"));
}
void BM_PeerNoHint_ProgressiveJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000p.jpg"), true, nullptr));
}
void BM_Vips_ProgressiveJpeg4000x3000(benchmark::State& state) {
    if (installed(state, "vipsthumbnail")) timeProcess(state, vips(picture("p4000p.jpg")));
}
void BM_Djpeg_ProgressiveJpeg4000x3000(benchmark::State& state) {
    timeProcess(state, {"djpeg", "-scale", "1/8", picture("p4000p.jpg")});
}
void BM_Morvane_Png4000x3000(benchmark::State& state) {
    timeProcess(state, morvane(picture("p4000.png")));
}
void BM_Peer_Png4000x3000(benchmark::State& state) {
    timeProcess(state, peer(picture("p4000.png"), true, nullptr));
}
void BM_Vips_Png4000x3000(benchmark::State& state) {
    if (installed(state, "vipsthumbnail")) timeProcess(state, vips(picture("p4000.png")));
}
void BM_Morvane_Heic4000x3000(benchmark::State& state) {
    if (installed(state, "heif-enc")) timeProcess(state, morvane(picture("p4000.heic")));
}
void BM_Peer_Heic4000x3000(benchmark::State& state) {
    if (installed(state, "heif-enc"))
        timeProcess(state, peer(picture("p4000.heic"), true, nullptr));
}
void BM_Vips_Heic4000x3000(benchmark::State& state) {
    if (installed(state, "heif-enc") && installed(state, "vipsthumbnail"))
        timeProcess(state, vips(picture("p4000.heic")));
}

// 120 camera JPEGs: one morvane-convert on a job a core against as many djpeg processes at 1/8,
// each taking its share of the files in turn (what `xargs -P` makes of the folder).
void BM_Morvane_Batch120Jpeg4000x3000(benchmark::State& state) {
    const std::string source = picture("large-jpeg-batch");
    std::vector<std::string> args = {
        MV_CONVERT_BINARY,      "-q",       "-j", std::to_string(state.range(0)), "-d",
        folder() + "large-out", "--format", "bin"};
    for (int i = 0; i < kLargeBatchFiles; ++i)
        args.push_back(source + "/p" + std::to_string(i) + ".jpg");
    timeProcess(state, args);
    state.SetItemsProcessed(state.iterations() * kLargeBatchFiles);
}
void BM_Djpeg_Batch120Jpeg4000x3000(benchmark::State& state) {
    const std::string source = picture("large-jpeg-batch");
    const std::string processes = std::to_string(state.range(0));
    const std::string each =
        std::to_string((kLargeBatchFiles + state.range(0) - 1) / state.range(0));
    timeProcess(state, {"sh", "-c",
                        "ls " + source + "/*.jpg | xargs -P " + processes + " -n " + each +
                            " sh -c 'for f; do djpeg -scale 1/8 \"$f\" > /dev/null; done' _"});
    state.SetItemsProcessed(state.iterations() * kLargeBatchFiles);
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
BENCHMARK(BM_Morvane_RestartJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_RestartJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg_RestartJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerNoHint_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_ProgressiveJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_ProgressiveJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerNoHint_ProgressiveJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_ProgressiveJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg_ProgressiveJpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Png4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Png4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_Png4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Heic4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Heic4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips_Heic4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Batch120Jpeg4000x3000)
    ->Arg(kCores)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Djpeg_Batch120Jpeg4000x3000)
    ->Arg(kCores)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
