// A 7-level transfer over the emulator's virtual link (libticables2) through the
// real backend, to the calculator program on the link's far port, in a mount and
// IPC namespace with a private /tmp. Each transfer is a fresh sending program,
// so the figure includes starting the link library and opening the link, as the
// first transfer of a session does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kTransfers = 10;

void BM_EmulatorLinkTransferSevenLevels(benchmark::State& state) {
    char pattern[] = "/var/tmp/mv-cable-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return state.SkipWithError("no folder under /var/tmp");
    std::string f = made;
    std::string prefix = ::geteuid() == 0 ? "unshare -m -i" : "unshare -Urmi";
    std::ostringstream script;
    script << "set -e\nmount --make-rprivate /\nmount -t tmpfs bench-tmp /tmp\n"
           << MV_CABLE_PEER << " " << f << "/ready " << f << "/planes & peer=$!\n"
           << "for i in $(seq 1000); do [ -e " << f << "/ready ] && break; sleep 0.01; done\n"
           << "for i in $(seq " << kTransfers << "); do " << MV_CABLE_SEND << " 8 7 >> " << f
           << "/sent; done\nkill $peer; wait\n";
    std::ofstream(f + "/bench.sh") << script.str();
    double wallMs = 0;
    double cpuMs = 0;
    int transfers = 0;
    for (auto _ : state) {
        std::remove((f + "/sent").c_str());
        std::string command =
            "timeout 60 " + prefix + " /bin/sh " + f + "/bench.sh >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the namespace or the link did not work");
            break;
        }
        std::ifstream sent(f + "/sent");
        double iterationWall = 0;
        for (std::string line; std::getline(sent, line);) {
            if (line.rfind("text=", 0) == 0 && line != "text=OK") state.SkipWithError(line.c_str());
            if (line.rfind("wall_ms=", 0) == 0) {
                iterationWall += std::atof(line.c_str() + 8);
                ++transfers;
            }
            if (line.rfind("cpu_ms=", 0) == 0) cpuMs += std::atof(line.c_str() + 7);
        }
        wallMs += iterationWall;
        state.SetIterationTime(iterationWall / 1000.0 / kTransfers);
    }
    if (transfers > 0) {
        state.counters["wall_ms_per_transfer"] = wallMs / transfers;
        state.counters["cpu_ms_per_transfer"] = cpuMs / transfers;
    }
    std::system(("rm -rf " + f).c_str());
}
BENCHMARK(BM_EmulatorLinkTransferSevenLevels)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

#include "platform/real/ports/CableDevice.h"

namespace {

// What the SilverLink search adds to the start-up: one sysfs folder listing and
// two small files per USB device, no link library.
// Measured on a folder laid out as sysfs lays out a machine with 16 USB devices
// (hubs, interfaces and one SilverLink), since the build machine may have no USB.
void BM_SilverLinkProbeAtStart(benchmark::State& state) {
    char pattern[] = "/var/tmp/mv-usb-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return state.SkipWithError("no folder under /var/tmp");
    std::string root = made;
    for (int d = 1; d <= 16; ++d) {
        std::string device = root + "/1-" + std::to_string(d);
        std::system(("mkdir -p " + device + " " + device + ":1.0").c_str());
        std::ofstream(device + "/idVendor") << (d == 9 ? "0451" : "8087") << "\n";
        std::ofstream(device + "/idProduct") << (d == 9 ? "e001" : "0024") << "\n";
        std::ofstream(device + "/busnum") << "1\n";
        std::ofstream(device + "/devnum") << d << "\n";
    }
    for (auto _ : state) {
        auto found = mv::real::probeSilverLinksIn(root, "/dev");
        if (found.size() != 1) state.SkipWithError("the SilverLink was not found");
        benchmark::DoNotOptimize(found);
    }
    std::system(("rm -rf " + root).c_str());
}
BENCHMARK(BM_SilverLinkProbeAtStart)->Unit(benchmark::kMicrosecond);

}  // namespace
