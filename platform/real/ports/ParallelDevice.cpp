#include "platform/real/ports/ParallelDevice.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/real/Sys.h"
#include "platform/real/ports/DeviceOpen.h"

namespace mv::real {
namespace {

class ParallelDevice final : public ParallelPort {
  public:
    ParallelDevice(sys::Calls& calls, int fd, std::string name, sys::DeviceRequests& requests)
        : calls_(calls), fd_(fd), name_(std::move(name)), requests_(requests) {}
    ~ParallelDevice() override {
        // Nothing is left to report to: the transfer is over either way.
        requests_.request(fd_, PPRELEASE, nullptr);
        calls_.close(fd_);
    }

    std::optional<std::string> writeData(std::uint8_t value) override {
        unsigned char v = value;
        if (requests_.request(fd_, PPWDATA, &v) == 0) return std::nullopt;
        return name_ + ": cannot set the data lines (" + std::strerror(errno) + ")";
    }

    StatusRead readStatus() override {
        unsigned char s = 0;
        if (requests_.request(fd_, PPRSTATUS, &s) == 0) return {s, std::nullopt};
        return {0, name_ + ": cannot read the status lines (" + std::strerror(errno) + ")"};
    }

  private:
    sys::Calls& calls_;
    int fd_;
    std::string name_;
    sys::DeviceRequests& requests_;
};

}  // namespace

PortOpen openParallelDevice(const std::string& path, const std::string& label,
                            sys::DeviceRequests& requests, sys::Calls& calls) {
    PortOpen opened;
    std::string name = deviceName(label, path);
    int fd = calls.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        opened.error = openRefusal(name, path, errno, "lp");
        return opened;
    }
    // Exclusive: a claim shared with another driver (the printer driver lp)
    // would block until that driver lets go; this way it fails at once.
    if (requests.request(fd, PPEXCL, nullptr) != 0) {
        int e = errno;
        calls.close(fd);
        opened.error =
            name + ": " + (e == ENOTTY || e == EINVAL ? "not a parallel port" : std::strerror(e));
        return opened;
    }
    if (requests.request(fd, PPCLAIM, nullptr) != 0) {
        int e = errno;
        calls.close(fd);
        opened.error = name + ": " +
                       (e == ENXIO || e == EBUSY ? "held by another driver (printer driver lp?)"
                                                 : std::strerror(e));
        return opened;
    }
    // The data lines must drive the cable; a port left reading them would pull nothing.
    int forward = 0;
    if (requests.request(fd, PPDATADIR, &forward) != 0) {
        int e = errno;
        requests.request(fd, PPRELEASE, nullptr);
        calls.close(fd);
        opened.error = name + ": cannot set the data lines to output (" + std::strerror(e) + ")";
        return opened;
    }
    opened.parallel = std::make_unique<ParallelDevice>(calls, fd, name, requests);
    return opened;
}

}  // namespace mv::real
