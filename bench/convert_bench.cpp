// morvane-convert against ImageMagick's convert, whole processes side by side in
// one run: start, read the picture, reduce it to 7 grays, write the result.
// The pictures are made once with ImageMagick in a temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/mv-convert-bench-XXXXXX";
        std::string made = ::mkdtemp(pattern);
        const std::string f = made + "/";
        // A photo-like picture: a plasma, in each size and format of the goals.
        auto make = [&](const std::string& args) {
            std::string command = "convert " + args + " 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not run: %s\n", command.c_str());
        };
        make(
            "-size 240x128 plasma:fractal -seed 7 -colorspace gray -type Palette -compress none "
            "BMP3:" +
            f + "p240.bmp");
        make("-size 640x480 plasma:fractal -seed 7 -quality 90 " + f + "p640.jpg");
        make("-size 4000x3000 plasma:fractal -seed 7 -quality 90 " + f + "p4000.jpg");
        std::filesystem::create_directory(f + "batch");
        for (int i = 0; i < 200; ++i)
            std::filesystem::copy_file(f + "p240.bmp", f + "batch/p" + std::to_string(i) + ".bmp");
        return f;
    }();
    return path;
}

bool runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void timeProcess(benchmark::State& state, const std::vector<std::string>& args) {
    if (!runProcess(args)) {
        state.SkipWithError(("fails: " + args[0] + " " + args[1]).c_str());
        return;
    }
    for (auto _ : state) runProcess(args);
}

void BM_Morvane_Bmp240x128(benchmark::State& state) {
    timeProcess(state,
                {MV_CONVERT_BINARY, folder() + "p240.bmp", "-p", "3", "-o", folder() + "out.bin"});
}
void BM_Peer_Bmp240x128(benchmark::State& state) {
    timeProcess(state, {"convert", folder() + "p240.bmp", "-colorspace", "gray", "+dither",
                        "-posterize", "7", "gray:" + folder() + "out.raw"});
}
// The JPEG inputs need the imaging library's reader: until it is in, the
// morvane rows report their failure instead of a time.
void BM_Morvane_Jpeg640x480(benchmark::State& state) {
    timeProcess(state,
                {MV_CONVERT_BINARY, folder() + "p640.jpg", "-p", "3", "-o", folder() + "out.bin"});
}
void BM_Peer_Jpeg640x480(benchmark::State& state) {
    timeProcess(state, {"convert", folder() + "p640.jpg", "-resize", "240x128", "-colorspace",
                        "gray", "+dither", "-posterize", "7", "gray:" + folder() + "out.raw"});
}
void BM_Morvane_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state,
                {MV_CONVERT_BINARY, folder() + "p4000.jpg", "-p", "3", "-o", folder() + "out.bin"});
}
void BM_Peer_Jpeg4000x3000(benchmark::State& state) {
    timeProcess(state, {"convert", "-define", "jpeg:size=480x256", folder() + "p4000.jpg",
                        "-resize", "240x128", "-colorspace", "gray", "+dither", "-posterize", "7",
                        "gray:" + folder() + "out.raw"});
}
// A folder of 200 pictures on N jobs; items per second against the single-file rate.
void BM_Morvane_Batch200(benchmark::State& state) {
    std::vector<std::string> args = {
        MV_CONVERT_BINARY,      "-q",       "-j", std::to_string(state.range(0)), "-d",
        folder() + "batch-out", "--format", "bin"};
    for (int i = 0; i < 200; ++i) args.push_back(folder() + "batch/p" + std::to_string(i) + ".bmp");
    timeProcess(state, args);
    state.SetItemsProcessed(state.iterations() * 200);
}

BENCHMARK(BM_Morvane_Bmp240x128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Bmp240x128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Jpeg640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Jpeg640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Jpeg4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Morvane_Batch200)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
