// The simulated calculator on the master side of a pseudo-terminal, so that
// the real serial code can open the slave side as its serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/SimCalculator.h"

namespace mv::test {

class PtyCalculator {
  public:
    PtyCalculator() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path_ = name;
    }
    ~PtyCalculator() {
        stop();
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    PtyCalculator(const PtyCalculator&) = delete;
    PtyCalculator& operator=(const PtyCalculator&) = delete;

    const std::string& slavePath() const { return path_; }
    // The test's own descriptor of the slave: it keeps the device alive and shows its settings.
    int slaveFd() const { return slave_; }
    // Set up before start(), read after stop().
    sim::SimCalculator calculator;
    // The slave's settings when the first byte arrived.
    std::optional<termios> settingsAtFirstByte;
    // When above 0, the peer takes bytes no faster than a line of this many
    // bytes a second carries them: each byte is read once its line time has
    // passed, counted from the later of its arrival and the previous byte's end.
    // The rest waits in the pseudo-terminal, whose queue the writer cannot see.
    int bytesPerSecond = 0;

    void start() {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The far end goes away, as an unplugged cable would.
    void hangUp() {
        stop();
        ::close(master_);
        master_ = -1;
    }

  private:
    using Steady = std::chrono::steady_clock;

    std::chrono::nanoseconds lineTime(std::uint64_t bytes) const {
        return std::chrono::nanoseconds(bytes * 1000000000ULL /
                                        static_cast<std::uint64_t>(bytesPerSecond));
    }

    // How many bytes the line has carried by now; sleeps until it has carried
    // one more. After the queue ran dry the line starts again at this moment.
    std::size_t bytesDue(Steady::time_point& lineStart, std::uint64_t& carried, bool idle) {
        if (idle) {
            lineStart = Steady::now();
            carried = 0;
        }
        std::this_thread::sleep_until(lineStart + lineTime(carried + 1));
        auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - lineStart);
        std::uint64_t total = static_cast<std::uint64_t>(elapsed.count()) *
                              static_cast<std::uint64_t>(bytesPerSecond) / 1000000000ULL;
        return static_cast<std::size_t>(std::max<std::uint64_t>(total, carried + 1) - carried);
    }

    void run() {
        std::vector<std::uint8_t> out;
        Steady::time_point lineStart{};
        std::uint64_t carried = 0;
        bool idle = true;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::uint8_t buffer[4096];
            std::size_t want = sizeof buffer;
            if (bytesPerSecond > 0) want = std::min(want, bytesDue(lineStart, carried, idle));
            ssize_t n = ::read(master_, buffer, want);
            if (n <= 0) continue;
            carried += static_cast<std::uint64_t>(n);
            pollfd more{master_, POLLIN, 0};
            idle = ::poll(&more, 1, 0) <= 0;
            for (ssize_t i = 0; i < n; ++i) {
                if (!settingsAtFirstByte) {
                    termios t{};
                    ::tcgetattr(slave_, &t);
                    settingsAtFirstByte = t;
                }
                calculator.fromPc(buffer[i]);
            }
            out.clear();
            while (calculator.hasByteForPc()) out.push_back(calculator.takeByteForPc());
            std::size_t done = 0;
            while (done < out.size()) {
                ssize_t w = ::write(master_, out.data() + done, out.size() - done);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace mv::test
