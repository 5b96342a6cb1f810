// The calculator at the emulator's end of the virtual link: the simulated
// calculator of the tests behind libticables2's port 1, as an emulator would
// hold it. Runs until SIGTERM; writes the planes it received after each one.
//
//   morvane_cable_peer READY PLANES [home | no-library | no-memory | silent-after=N]
#include <glib.h>
#include <signal.h>
#include <ticables.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/sim/SimCalculator.h"

namespace {

// Keeps a simulated calculator talking over a virtual cable until it is told to stop. Each turn of
// the loop first sends what the calculator has to say, then feeds it at most one received byte.
// The ready file appears once the cable is open, and the planes file is replaced whenever the
// bytes held reach a new total of whole planes. The signal handler shares only this flag with the
// loop.
volatile sig_atomic_t stopping = 0;

void onTerm(int) {
    stopping = 1;
}

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void writePlanes(const mv::sim::SimCalculator& calculator, const std::string& path) {
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    for (const auto& plane : calculator.planes) {
        out.write(reinterpret_cast<const char*>(plane.data()),
                  static_cast<std::streamsize>(plane.size()));
    }
    out.close();
    // The rename puts the finished file in place in one step, so a reader polling the path does
    // not meet a half-written one.
    std::rename((path + ".new").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s READY PLANES [behaviour]\n", argv[0]);
        return 2;
    }
    struct sigaction term {};
    term.sa_handler = onTerm;
    ::sigaction(SIGTERM, &term, nullptr);

    mv::sim::SimCalculator calculator;
    std::string behaviour = argc > 3 ? argv[3] : "";
    if (behaviour == "home") calculator.atHomeScreen();
    if (behaviour == "no-library") calculator.libraryAnswer = 0x00;
    if (behaviour == "no-memory") calculator.memoryAnswer = 0x00;
    // rfind from position 0 tests for a prefix, and 13 is its length: "silent-after=500" gives
    // 500.
    if (behaviour.rfind("silent-after=", 0) == 0) {
        calculator.stallAfter = std::strtoul(behaviour.c_str() + 13, nullptr, 10);
    }

    // Set before the library starts, so that its start-up messages are dropped too.
    g_log_set_handler("ticables", G_LOG_LEVEL_MASK, ignoreLog, nullptr);
    ticables_library_init();
    CableHandle* handle = ticables_handle_new(CABLE_TIE, PORT_1);
    ticables_options_set_timeout(handle, 1);
    if (int e = ticables_cable_open(handle)) {
        std::fprintf(stderr, "peer: cannot open the virtual link (%d)\n", e);
        return 1;
    }
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the loop begins.
    std::ofstream(argv[1]) << "open\n";

    std::size_t planeBytesSeen = 0;
    while (!stopping) {
        while (calculator.hasByteForPc()) {
            std::uint8_t b = calculator.takeByteForPc();
            ticables_cable_send(handle, &b, 1);
        }
        CableStatus status = STATUS_NONE;
        ticables_cable_check(handle, &status);
        // With nothing to receive, the loop rests half a millisecond, then looks again at the stop
        // flag and the calculator's output.
        if (!(status & STATUS_RX)) {
            timespec pause{0, 500000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        std::uint8_t b = 0;
        if (ticables_cable_recv(handle, &b, 1) != 0) continue;
        calculator.fromPc(b);
        std::size_t planeBytes = 0;
        for (const auto& plane : calculator.planes) planeBytes += plane.size();
        // Bytes that add nothing to the planes leave the total unchanged and cause no rewrite; a
        // partly received plane waits until it is full.
        if (planeBytes != planeBytesSeen && planeBytes % mv::sim::kPlaneBytes == 0) {
            writePlanes(calculator, argv[2]);
        }
        planeBytesSeen = planeBytes;
    }
    ticables_cable_close(handle);
    ticables_handle_del(handle);
    ticables_library_exit();
    return 0;
}
