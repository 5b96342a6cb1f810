// One transfer of the cable tests' picture through the real backend's ports and
// clock, as the menu command makes it; prints its outcome, text and times.
//
//   morvane_cable_send PORT LEVELS [KEY_AFTER_MS [TRANSFERS]]   (KEY_AFTER_MS -1: no key)
#include <time.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "link/Link.h"
#include "platform/real/RealFacets.h"
#include "tests/cable/CablePicture.h"

namespace {

// No terminal: a key "waits" once the given time has passed, if any.
class TimedKey final : public mv::Keyboard {
  public:
    // The time runs from construction, not from the start of a transfer, and readKey does not use
    // the key up. With 500, keyWaiting turns true half a second after construction and stays so,
    // in later transfers too.
    explicit TimedKey(long afterMs) : afterMs_(afterMs) {}
    std::uint8_t readKey() override { return 'x'; }
    bool keyWaiting() override {
        if (afterMs_ < 0) return false;
        auto waited = std::chrono::steady_clock::now() - start_;
        return waited >= std::chrono::milliseconds(afterMs_);
    }

  private:
    long afterMs_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Makes no sound but really waits, so the measured times include the delays the transfer asks for.
class Pause final : public mv::Speaker {
  public:
    void tone(int) override {}
    void silence() override {}
    void delayMs(int milliseconds) override {
        // Split because tv_nsec must stay below one thousand million: 1500 ms becomes 1 s and
        // 500000000 ns.
        timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
    }
};

// Processor time of the whole process, all threads together; set against the wall time it tells
// waiting from spinning.
double processorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const char* outcomeName(mv::TransferOutcome o) {
    switch (o) {
        case mv::TransferOutcome::sent:
            return "sent";
        case mv::TransferOutcome::userAbort:
            return "userAbort";
        case mv::TransferOutcome::failed:
            return "failed";
    }
    // Reached just for a value outside the three named outcomes.
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT LEVELS [KEY_AFTER_MS]\n", argv[0]);
        return 2;
    }
    auto code = static_cast<std::uint8_t>(std::atoi(argv[1]));
    int levels = std::atoi(argv[2]);
    TimedKey keys(argc > 3 ? std::atol(argv[3]) : -1);
    Pause speaker;
    std::unique_ptr<mv::Clock> clock = mv::real::makeClock();
    std::unique_ptr<mv::Ports> ports = mv::real::makePorts();
    // Declared outside the loop, like the ports and the clock, so a later transfer meets the state
    // the one before it left.
    mv::LinkStatus status;
    mv::test::CablePicture p = mv::test::makeCablePicture(levels);

    int transfers = argc > 4 ? std::atoi(argv[4]) : 1;
    for (int t = 0; t < transfers; ++t) {
        auto wallStart = std::chrono::steady_clock::now();
        double cpuStart = processorSeconds();
        mv::TransferResult r = mv::sendPictureToCalculator(
            *ports, code, mv::LinkContext{*clock, keys, speaker, status}, *p.image);
        // Both times are taken before anything is printed, which keeps the output out of them.
        double cpu = processorSeconds() - cpuStart;
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // A null locale asks for the current one without changing it, so this shows what is set
        // after the transfer.
        const char* locale = std::setlocale(LC_ALL, nullptr);
        std::printf("outcome=%s\ntext=%s\nwall_ms=%.1f\ncpu_ms=%.1f\nlocale=%s\n",
                    outcomeName(r.outcome), r.text.c_str(), wall * 1e3, cpu * 1e3,
                    locale ? locale : "?");
    }
    return 0;
}
