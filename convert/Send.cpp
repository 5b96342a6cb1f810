// --send: the menu's transfer on the real ports and cables, with the progress of its plane bytes.
#include <csignal>
#include <cstdio>
#include <ctime>

#include "convert/Convert.h"
#include "link/Link.h"
#include "platform/real/RealPc.h"

namespace mv::convert {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// No keyboard on a command line: Ctrl+C stands for the key that aborts a
// transfer, so the port is put back on the way out.
class InterruptKeys final : public Keyboard {
  public:
    std::uint8_t readKey() override { return 27; }
    bool keyWaiting() override { return interrupted != 0; }
};

class SleepingSpeaker final : public Speaker {
  public:
    void tone(int) override {}
    void silence() override {}
    void delayMs(int milliseconds) override {
        timespec t{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }
};

// Counts the bytes that leave, a parallel byte being 40 writes of the data register.
class CountedParallel final : public ParallelPort {
  public:
    CountedParallel(std::unique_ptr<ParallelPort> inner, std::function<void()> onByte)
        : inner_(std::move(inner)), onByte_(std::move(onByte)) {}
    std::optional<std::string> writeData(std::uint8_t value) override {
        std::optional<std::string> refused = inner_->writeData(value);
        if (!refused && ++writes_ % 40 == 0) onByte_();
        return refused;
    }
    StatusRead readStatus() override { return inner_->readStatus(); }

  private:
    std::unique_ptr<ParallelPort> inner_;
    std::function<void()> onByte_;
    long writes_ = 0;
};

class CountedSerial final : public SerialPort {
  public:
    CountedSerial(std::unique_ptr<SerialPort> inner, std::function<void()> onByte)
        : inner_(std::move(inner)), onByte_(std::move(onByte)) {}
    bool transmitReady() override { return inner_->transmitReady(); }
    void waitTransmittable(int ms) override { inner_->waitTransmittable(ms); }
    std::optional<std::string> transmit(std::uint8_t value) override {
        std::optional<std::string> refused = inner_->transmit(value);
        if (!refused) onByte_();
        return refused;
    }
    std::optional<std::uint8_t> takeReceived() override { return inner_->takeReceived(); }
    void waitReceivable(int ms) override { inner_->waitReceivable(ms); }
    std::optional<std::string> restore() override { return inner_->restore(); }

  private:
    std::unique_ptr<SerialPort> inner_;
    std::function<void()> onByte_;
};

// A library cable's bytes count when a piece has gone whole.
class CountedCable final : public CablePort {
  public:
    CountedCable(std::unique_ptr<CablePort> inner, std::function<void()> onByte)
        : inner_(std::move(inner)), onByte_(std::move(onByte)) {}
    std::size_t largestPiece() override { return inner_->largestPiece(); }
    CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds) override {
        CableIo sent = inner_->send(bytes, n, milliseconds);
        if (sent.status == CableIo::Status::done)
            for (std::size_t i = 0; i < n; ++i) onByte_();
        return sent;
    }
    CableIo receive(int milliseconds) override { return inner_->receive(milliseconds); }
    void close() override { inner_->close(); }

  private:
    std::unique_ptr<CablePort> inner_;
    std::function<void()> onByte_;
};

// A device path as code 0 (parallel) or 4 (serial) of a one-port machine; a named
// port or cable through the machine's own ports, as the menu opens it.
class ChosenPorts final : public Ports {
  public:
    ChosenPorts(const PortChoice& choice, std::function<void()> onByte)
        : choice_(choice), onByte_(std::move(onByte)) {}
    std::vector<std::uint8_t> presentPorts() override { return {}; }
    std::vector<std::string> absentKinds() override { return {}; }
    PortOpen open(std::uint8_t code) override {
        PortOpen opened;
        if (!choice_.devicePath.empty()) {
            opened = real::openDevicePort(choice_.devicePath, choice_.parallel);
        } else {
            if (!machine_) machine_ = real::makePorts();
            opened = machine_->open(code);
        }
        if (opened.parallel)
            opened.parallel =
                std::make_unique<CountedParallel>(std::move(opened.parallel), onByte_);
        if (opened.serial)
            opened.serial = std::make_unique<CountedSerial>(std::move(opened.serial), onByte_);
        if (opened.cable)
            opened.cable = std::make_unique<CountedCable>(std::move(opened.cable), onByte_);
        return opened;
    }

  private:
    const PortChoice& choice_;
    std::function<void()> onByte_;
    std::unique_ptr<Ports> machine_;
};

// The menu's alert says only "Timed out !"; a log line names the port and the wait.
std::string timedOutText(const PortChoice& port, std::uint8_t code) {
    const bool parallel = port.devicePath.empty() ? code < 4 : port.parallel;
    const std::uint32_t ticks = parallel ? kParallelWaitTicks
                                : code < kEmulatorPortCode || !port.devicePath.empty()
                                    ? kSerialWaitTicks
                                    : kCableWaitTicks;
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", ticks / kTicksPerSecond);
    const std::string name = port.devicePath.empty() ? portName(code) : port.devicePath;
    return "Timed out on " + name + ": no answer from the calculator in " + seconds + " s !";
}

// The machine's ports tell a missing one with the menu's way out; here it is an option.
std::string commandLineText(const std::string& text) {
    const std::string menuWay(kSeeChangeConfiguration);
    if (text.size() < menuWay.size() ||
        text.compare(text.size() - menuWay.size(), menuWay.size(), menuWay) != 0)
        return text;
    return text.substr(0, text.size() - menuWay.size()) + " (give another with --send PORT)";
}

}  // namespace

ResultText sendToCalculator(const PortChoice& port, const LevelImage& image,
                            const std::function<void(double)>& progress) {
    const int planes = planeCountOfLevels(image.levelCount);
    const double planeBytes = planes * kPictureBytes / 8.0;
    long sent = 0;
    auto onByte = [&] {
        ++sent;
        if (progress && sent % 64 == 0) progress(std::min(1.0, sent / planeBytes));
    };
    ChosenPorts ports(port, onByte);
    std::unique_ptr<Clock> clock = real::makeClock();
    InterruptKeys keys;
    SleepingSpeaker speaker;
    LinkStatus status;
    interrupted = 0;
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before);
    LinkContext context{*clock, keys, speaker, status};
    const std::uint8_t code = port.code.value_or(port.parallel ? 0 : 4);
    TransferResult result = sendPictureToCalculator(ports, code, context, image);
    sigaction(SIGINT, &before, nullptr);
    if (progress && result.outcome == TransferOutcome::sent) progress(1.0);
    if (result.text == "Timed out !") return timedOutText(port, code);
    return commandLineText(result.text);
}

}  // namespace mv::convert
