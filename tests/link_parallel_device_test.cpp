// The real parallel device without parallel hardware: its ppdev requests are
// answered by the simulated cable through the system-call seam, and any one of
// them can be made to fail.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/Link.h"
#include "platform/real/Sys.h"
#include "platform/real/ports/ParallelDevice.h"
#include "tests/link_support.h"

namespace mv::test {
namespace {

const char* requestName(unsigned long request) {
    switch (request) {
        case PPEXCL:
            return "PPEXCL";
        case PPCLAIM:
            return "PPCLAIM";
        case PPRELEASE:
            return "PPRELEASE";
        case PPDATADIR:
            return "PPDATADIR";
        case PPWDATA:
            return "PPWDATA";
        case PPRSTATUS:
            return "PPRSTATUS";
        default:
            return nullptr;
    }
}

// A parallel port the machine does not have: the ppdev requests go to the
// simulated cable; the `failAt`-th request of kind `failing` gets `error`.
class FakeParport final : public real::sys::DeviceRequests {
  public:
    explicit FakeParport(sim::SimLinePair& lines) : lines_(lines) {}
    int request(int fd, unsigned long request, void* argument) override {
        if (!requestName(request)) return real::sys::systemCalls().ioctl(fd, request, argument);
        requests.push_back(request);
        descriptor = fd;
        if (request == failing && ++failingSeen == failAt) {
            errno = error;
            return -1;
        }
        if (request == PPDATADIR) dataDirection = *static_cast<int*>(argument);
        if (request == PPWDATA) lines_.writeData(*static_cast<unsigned char*>(argument));
        if (request == PPRSTATUS) *static_cast<unsigned char*>(argument) = lines_.readStatus();
        return 0;
    }
    FakeParport(const FakeParport&) = delete;
    FakeParport& operator=(const FakeParport&) = delete;

    unsigned long failing = 0;
    int failAt = 1;
    int error = EIO;

    std::vector<unsigned long> requests;
    std::optional<int> dataDirection;
    int descriptor = -1;

    std::string trace() const {
        std::string t;
        std::size_t from = requests.size() > 6 ? requests.size() - 6 : 0;
        for (std::size_t i = from; i < requests.size(); ++i)
            t += std::string(" ") + requestName(requests[i]);
        return "last requests:" + t;
    }

  private:
    sim::SimLinePair& lines_;
    int failingSeen = 0;
};

// A program on the simulated PC whose LPT2 is the real parallel device over a
// plain file that stands in for /dev/parport1.
struct DeviceRig {
    SimApp s;
    sim::SimCalculator calculator;
    sim::SimLinePair lines{calculator, s.pc.clock};
    FakeParport device{lines};
    std::filesystem::path folder;
    std::string path;

    DeviceRig() {
        folder = std::filesystem::temp_directory_path() /
                 ("morvane-parport-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "parport1").string();
        std::ofstream(path) << "";
        s.app.settings.portCode = 1;
        std::string p = path;
        s.pc.ports.connect = [p, this](std::uint8_t code) {
            return real::openParallelDevice(p, portName(code), device);
        };
    }
    ~DeviceRig() { std::filesystem::remove_all(folder); }

    std::string named(const std::string& cause) const { return "LPT2 (" + path + "): " + cause; }
    bool descriptorClosed() const {
        return device.descriptor >= 0 && ::fcntl(device.descriptor, F_GETFD) == -1 &&
               errno == EBADF;
    }
};

TEST(LinkParallelDevice, ACompleteTransferGoesThroughTheDeviceRequests) {
    DeviceRig r;
    fillPicture(r.s.app, 7);

    TransferResult sent = sendPictureOfApp(r.s.app);
    EXPECT_EQ(sent.text, "OK");
    EXPECT_EQ(sent.outcome, TransferOutcome::sent);
    EXPECT_TRUE(bytesEqual(r.calculator.received, completeStream(r.s.app, 7)));
    EXPECT_TRUE(r.calculator.complaints.empty());

    // Claimed exclusively with the data lines driving, then only register
    // accesses, then released; the descriptor is closed afterwards.
    const std::vector<unsigned long>& q = r.device.requests;
    ASSERT_GE(q.size(), 4u);
    EXPECT_EQ(q[0], PPEXCL);
    EXPECT_EQ(q[1], PPCLAIM);
    EXPECT_EQ(q[2], PPDATADIR);
    EXPECT_EQ(r.device.dataDirection, 0);
    EXPECT_EQ(q.back(), PPRELEASE);
    std::size_t writes = 0;
    for (std::size_t i = 3; i + 1 < q.size(); ++i) {
        ASSERT_TRUE(q[i] == PPWDATA || q[i] == PPRSTATUS) << i << ": " << requestName(q[i]);
        writes += q[i] == PPWDATA;
    }
    EXPECT_EQ(writes, r.lines.dataWrites.size());
    EXPECT_TRUE(r.descriptorClosed());
}

struct FailCase {
    const char* name;
    unsigned long request;
    int failAt;  // which request of that kind fails, from 1
    int error;
    const char* cause;  // after "LPT2 (<path>): "
    bool claimed;       // the port was claimed before the failure, so it is released
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkParallelDeviceFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(LinkParallelDeviceFails, EndsTheTransferWithTheDeviceAndTheReason) {
    const FailCase& c = GetParam();
    DeviceRig r;
    fillPicture(r.s.app, 4);
    r.device.failing = c.request;
    r.device.failAt = c.failAt;
    r.device.error = c.error;
    std::uint32_t before = r.s.pc.clock.now;

    TransferResult sent = sendPictureOfApp(r.s.app);
    EXPECT_EQ(sent.text, r.named(c.cause));
    EXPECT_EQ(sent.outcome, TransferOutcome::failed);
    EXPECT_TRUE(r.s.app.link.fault);
    EXPECT_LT(r.calculator.received.size(), 7695u);

    // Nothing was asked of the device after the failure but to let it go.
    const std::vector<unsigned long>& q = r.device.requests;
    std::size_t last = q.size() - (c.claimed ? 2 : 1);
    ASSERT_GE(q.size(), c.claimed ? 2u : 1u);
    EXPECT_EQ(q[last], c.request) << r.device.trace();
    if (c.claimed) {
        EXPECT_EQ(q.back(), PPRELEASE) << r.device.trace();
    }
    EXPECT_TRUE(r.descriptorClosed());
    // A failure at the first access is not waited for as a silent calculator would be.
    if (c.failAt == 1) {
        EXPECT_LT(r.s.pc.clock.now - before, kParallelWaitTicks);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Link, LinkParallelDeviceFails,
    ::testing::Values(FailCase{"ExclusiveUseRefused", PPEXCL, 1, EBUSY, "Device or resource busy",
                               false},
                      FailCase{"ClaimRefused", PPCLAIM, 1, EIO, "Input/output error", false},
                      FailCase{"HeldByAnotherDriver", PPCLAIM, 1, EBUSY,
                               "held by another driver (printer driver lp?)", false},
                      FailCase{"DataLinesNotSetToOutput", PPDATADIR, 1, EIO,
                               "cannot set the data lines to output (Input/output error)", true},
                      FailCase{"FirstReleaseRefused", PPWDATA, 1, EIO,
                               "cannot set the data lines (Input/output error)", true},
                      FailCase{"WriteRefusedInThePlane", PPWDATA, 20000, ENODEV,
                               "cannot set the data lines (No such device)", true},
                      FailCase{"FirstStatusReadRefused", PPRSTATUS, 1, EIO,
                               "cannot read the status lines (Input/output error)", true},
                      FailCase{"StatusReadRefusedInThePlane", PPRSTATUS, 60000, ENODEV,
                               "cannot read the status lines (No such device)", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv::test
