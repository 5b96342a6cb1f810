// The simulated calculator on the master side of a pseudo-terminal, so that
// the real serial code can open the slave side as its serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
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
    void run() {
        std::vector<std::uint8_t> out;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::uint8_t buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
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
