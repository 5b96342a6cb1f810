#include "platform/real/ports/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/real/Sys.h"
#include "platform/real/ports/DeviceOpen.h"

namespace mv::real {
namespace {

// Bytes the kernel may still hold for the line before the transmitter counts
// as busy: about what a UART's FIFO takes, 17 ms of line time at 9600 baud.
constexpr int kMaxQueued = 16;

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);  // a signal may end it early; callers re-check their clock
}

// Line time of n bytes at 9600 baud with 10 bits per byte, rounded up.
int lineMs(int bytes) {
    return (bytes * 25 + 23) / 24;
}

class SerialDevice final : public SerialPort {
  public:
    SerialDevice(sys::Calls& calls, int fd, std::string name, const termios& saved)
        : calls_(calls), fd_(fd), name_(std::move(name)), saved_(saved) {}
    ~SerialDevice() override {
        // A transfer restores before it ends and reports; this is the last resort.
        restore();
        calls_.close(fd_);
    }

    bool transmitReady() override {
        if (queued() > kMaxQueued) return false;
        pollfd p{fd_, POLLOUT, 0};
        return calls_.poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
    }

    void waitTransmittable(int milliseconds) override {
        if (milliseconds <= 0) return;
        int q = queued();
        if (q > kMaxQueued) return sleepMs(std::min(milliseconds, lineMs(q - kMaxQueued)));
        pollfd p{fd_, POLLOUT, 0};
        int r = calls_.poll(&p, 1, milliseconds);
        if (r < 0 || (r > 0 && (p.revents & POLLOUT) == 0)) sleepMs(milliseconds);
    }

    std::optional<std::string> transmit(std::uint8_t value) override {
        ssize_t r = calls_.write(fd_, &value, 1);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            calls_.poll(&p, 1, 100);
            r = calls_.write(fd_, &value, 1);
        }
        if (r == 1) return std::nullopt;
        return name_ + ": " + (r < 0 ? std::strerror(errno) : "the device took nothing");
    }

    std::optional<std::uint8_t> takeReceived() override {
        std::uint8_t b = 0;
        // Raw with VMIN 0: an empty device reads as 0 bytes, not as an error.
        ssize_t r = calls_.read(fd_, &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) hungUp_ = true;
        return std::nullopt;
    }

    void waitReceivable(int milliseconds) override {
        if (milliseconds <= 0) return;
        // A device whose other end has gone reports itself ready for ever: sleep instead.
        if (hungUp_) return sleepMs(milliseconds);
        pollfd p{fd_, POLLIN, 0};
        int r = calls_.poll(&p, 1, milliseconds);
        if (r < 0) return sleepMs(milliseconds);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp_ = true;
    }

    std::optional<std::string> restore() override {
        if (restored_) return std::nullopt;
        restored_ = true;
        // What is still queued belongs to a transfer that is over. The settings
        // are put back even when the flush fails; they matter more to the user.
        int flushed = calls_.tcflush(fd_, TCIOFLUSH) == 0 ? 0 : errno;
        if (calls_.tcsetattr(fd_, TCSANOW, &saved_) != 0)
            return name_ + ": line settings not put back (" + std::strerror(errno) + ")";
        if (flushed != 0)
            return name_ + ": queued bytes not dropped (" + std::strerror(flushed) + ")";
        return std::nullopt;
    }

  private:
    int queued() {
        int q = 0;
        return calls_.ioctl(fd_, TIOCOUTQ, &q) == 0 ? q : 0;
    }

    sys::Calls& calls_;
    int fd_;
    std::string name_;
    termios saved_;
    bool hungUp_ = false;
    bool restored_ = false;
};

bool isRaw9600(const termios& t) {
    return cfgetospeed(&t) == B9600 && cfgetispeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8 &&
           (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (t.c_cflag & CREAD) != 0 &&
           (t.c_iflag & (IXON | IXOFF)) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

}  // namespace

PortOpen openSerialDevice(const std::string& path, const std::string& label, sys::Calls& calls) {
    PortOpen opened;
    std::string name = deviceName(label, path);
    int fd = calls.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        opened.error = openRefusal(name, path, errno, "dialout");
        return opened;
    }
    termios saved{};
    if (calls.tcgetattr(fd, &saved) != 0) {
        int e = errno;
        calls.close(fd);
        opened.error = name + ": " + (e == ENOTTY ? "not a serial device" : std::strerror(e));
        return opened;
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    // tcsetattr succeeds when any part of the change was taken: read back what holds.
    termios now{};
    bool refused = calls.tcsetattr(fd, TCSANOW, &raw) != 0 || calls.tcgetattr(fd, &now) != 0;
    if (refused || !isRaw9600(now)) {
        std::string cause = refused ? std::strerror(errno) : "not supported";
        calls.tcsetattr(fd, TCSANOW, &saved);
        calls.close(fd);
        opened.error = name + ": cannot set 9600 baud 8N1 (" + cause + ")";
        return opened;
    }
    // Nothing received before this transfer is an answer to it.
    calls.tcflush(fd, TCIOFLUSH);
    // Link cables may draw their power from DTR and RTS; devices without modem lines refuse.
    int lines = TIOCM_DTR | TIOCM_RTS;
    calls.ioctl(fd, TIOCMBIS, &lines);
    opened.serial = std::make_unique<SerialDevice>(calls, fd, name, saved);
    return opened;
}

}  // namespace mv::real
