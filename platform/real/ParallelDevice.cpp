#include "platform/real/ParallelDevice.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/real/RealPorts.h"
#include "platform/real/Sys.h"

namespace mv::real {
namespace {

class ParallelDevice final : public ParallelPort {
  public:
    explicit ParallelDevice(int fd) : fd_(fd) {}
    ~ParallelDevice() override {
        sys::ioctl(fd_, PPRELEASE, nullptr);
        sys::close(fd_);
    }

    void writeData(std::uint8_t value) override {
        unsigned char v = value;
        sys::ioctl(fd_, PPWDATA, &v);
    }

    std::uint8_t readStatus() override {
        unsigned char s = 0;
        // A status that cannot be read looks like two idle lines, so every
        // wait for the calculator runs into its time-out.
        if (sys::ioctl(fd_, PPRSTATUS, &s) != 0) return 0x30;
        return s;
    }

  private:
    int fd_;
};

}  // namespace

PortOpen openParallelDevice(const std::string& path, const std::string& label) {
    PortOpen opened;
    std::string name = deviceName(label, path);
    int fd = sys::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        opened.error = openRefusal(name, path, errno, "lp");
        return opened;
    }
    // Exclusive: a claim shared with another driver (the printer driver lp)
    // would block until that driver lets go; this way it fails at once.
    if (sys::ioctl(fd, PPEXCL, nullptr) != 0) {
        int e = errno;
        sys::close(fd);
        opened.error =
            name + ": " + (e == ENOTTY || e == EINVAL ? "not a parallel port" : std::strerror(e));
        return opened;
    }
    if (sys::ioctl(fd, PPCLAIM, nullptr) != 0) {
        int e = errno;
        sys::close(fd);
        opened.error = name + ": " +
                       (e == ENXIO || e == EBUSY ? "held by another driver (printer driver lp?)"
                                                 : std::strerror(e));
        return opened;
    }
    int forward = 0;
    sys::ioctl(fd, PPDATADIR, &forward);
    opened.parallel = std::make_unique<ParallelDevice>(fd);
    return opened;
}

}  // namespace mv::real
