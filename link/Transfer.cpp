/*
 * Runs one picture transfer from opening a port to the text the user sees. sendPictureToCalculator
 * wraps the port it gets in a matching transport, and Transfer holds the dialogue over it: a ready
 * check, a branch on the level count, then the planes, each answered by one byte. Byte operations
 * return no error, so both sides share one LinkStatus and its fault flag is tested between steps.
 * The outcome travels back as text, where "OK" alone means success.
 */
#include "link/Link.h"

namespace mv {
namespace {

constexpr std::uint8_t kCheckReady[4] = {0x09, 0x68, 0x00, 0x00};
constexpr std::uint8_t kAllPlanesFollow = 0x11;
constexpr std::uint8_t kFourLevels = 0x20;
constexpr std::uint8_t kSevenLevels = 0x30;
constexpr std::uint8_t kSecondPlane = 0x12;
constexpr std::uint8_t kSecondAndThirdPlanes = 0x13;
constexpr std::uint8_t kYes = 0x02;

// One transfer over an open transport; every failed operation ends it with
// LinkStatus.message.
class Transfer {
  public:
    // The status must be the same object the transport's context writes to; with another one,
    // failures would go unseen and zeros would be judged as answers.
    Transfer(const LevelImage& picture, LinkTransport& transport, LinkStatus& status)
        : picture_(picture), link_(transport), status_(status) {}

    ResultText run() {
        // The flags stay set once raised, so one left from an earlier transfer would end this one
        // after its first byte.
        status_.fault = false;
        status_.abortedByKey = false;
        for (std::uint8_t b : kCheckReady) {
            link_.sendByte(b);
            if (status_.fault) return status_.message;
        }
        std::uint8_t answer[4];
        // All four bytes are read before any is judged, so a shorter answer ends as a failed
        // receive and not as a wrong answer.
        for (std::uint8_t& b : answer) {
            b = link_.receiveByte();
            if (status_.fault) return status_.message;
        }
        // 89 56 00 00 yields the home screen message, while 89 followed by anything else, such as
        // 89 56 00 01, yields "NOT Ready".
        if (answer[0] == 0x89) {
            bool acknowledged = answer[1] == 0x56 && answer[2] == 0x00 && answer[3] == 0x00;
            return acknowledged ? "Calculator is in Home Screen !" : "Calculator NOT Ready !";
        }
        for (std::uint8_t b : answer) {
            if (b != 0x10) return "Can't communicate with the calculator !";
        }
        // Two levels need one plane, seven need three (one plus restPlanes 2), and any other count
        // is sent like four levels, with two planes.
        switch (picture_.levelCount) {
            case 2:
                return twoLevels();
            case 7:
                return moreLevels(kSevenLevels, kSecondAndThirdPlanes, 2,
                                  "You don't have GLIM4TP.92P and/or GRAY7LIB.92P on your calc.",
                                  "Not enought free memory on your calculator (needs 8k)");
            default:
                return moreLevels(kFourLevels, kSecondPlane, 1,
                                  "You don't have GLIM4TP.92P and/or GRAY4LIB.92P on your calc.",
                                  "Not enought free memory on your calculator (needs 4k)");
        }
    }

  private:
    ResultText twoLevels() {
        // A failure of the command byte shows only after the first plane byte.
        link_.sendByte(kAllPlanesFollow);
        if (!sendPlane(0) || !receiveReply()) return status_.message;
        return "OK";
    }

    // Both questions must be answered with kYes: the first before plane 0, the second before the
    // remaining planes. The ready check is repeated ahead of each plane command.
    ResultText moreLevels(std::uint8_t levelsCommand, std::uint8_t restCommand, int restPlanes,
                          const char* noLibrary, const char* noMemory) {
        std::uint8_t answer = 0;
        link_.sendByte(levelsCommand);
        if (!receive(answer)) return status_.message;
        if (answer != kYes) return noLibrary;
        if (!recheckReady(link_, status_)) return status_.message;
        link_.sendByte(kAllPlanesFollow);
        if (!sendPlane(0) || !receiveReply()) return status_.message;
        if (!recheckReady(link_, status_)) return status_.message;
        link_.sendByte(restCommand);
        if (!receive(answer)) return status_.message;
        if (answer != kYes) return noMemory;
        for (int plane = 1; plane <= restPlanes; ++plane) {
            if (!sendPlane(plane) || !receiveReply()) return status_.message;
        }
        return "OK";
    }

    // Plane bytes are packed one at a time, right before each leaves.
    bool sendPlane(int plane) {
        // Rows and columns count from 1, and a column here is a group of eight pixels, as
        // packPlaneByte is called with them.
        for (int row = 1; row <= kPictureRows; ++row) {
            for (int column = 1; column <= kPictureColumns / 8; ++column) {
                link_.sendByte(packPlaneByte(picture_, column, row, plane));
                if (status_.fault) return false;
            }
        }
        return true;
    }

    // Also catches a failed send just before it, since a successful receive does not clear the
    // flag.
    bool receive(std::uint8_t& value) {
        value = link_.receiveByte();
        return !status_.fault;
    }

    // The receiver's byte after a plane; any value will do.
    bool receiveReply() {
        std::uint8_t ignored = 0;
        return receive(ignored);
    }

    const LevelImage& picture_;
    LinkTransport& link_;
    LinkStatus& status_;
};

}  // namespace

// Leaves the fault flag as it finds it, so it must be clear on entry or the check fails after one
// byte.
bool recheckReady(LinkTransport& transport, LinkStatus& status) {
    for (std::uint8_t b : kCheckReady) {
        transport.sendByte(b);
        if (status.fault) return false;
    }
    for (int i = 0; i < 4; ++i) {
        transport.receiveByte();
        if (status.fault) return false;
    }
    return true;
}

TransferResult sendPictureToCalculator(Ports& ports, std::uint8_t portCode, LinkContext context,
                                       const LevelImage& picture) {
    LinkStatus& status = context.status;
    // A refusal by the calculator, such as missing memory, raises no key flag and so counts as
    // failed, not as userAbort.
    auto resultOf = [&status](ResultText text) {
        if (text == "OK") return TransferResult{TransferOutcome::sent, text};
        return TransferResult{
            status.abortedByKey ? TransferOutcome::userAbort : TransferOutcome::failed, text};
    };
    PortOpen opened = ports.open(portCode);
    if (opened.parallel) {
        ParallelTransport transport(*opened.parallel, context);
        return resultOf(Transfer(picture, transport, status).run());
    }
    if (opened.serial) {
        SerialTransport transport(*opened.serial, context);
        ResultText result = Transfer(picture, transport, status).run();
        // Closed after failed transfers too, so the device gets its saved settings back whatever
        // the result.
        std::optional<std::string> notRestored = transport.close();
        // The transfer's own failure is what the user acts on; a device left
        // in the transfer's settings shows when nothing else went wrong.
        if (notRestored && result == "OK") {
            status.fault = true;
            status.message = *notRestored;
            return {TransferOutcome::failed, *notRestored};
        }
        return resultOf(result);
    }
    if (opened.cable) {
        CableTransport transport(*opened.cable, context);
        ResultText result = Transfer(picture, transport, status).run();
        transport.close();
        return resultOf(result);
    }
    // A port that is missing or refused ends the transfer before anything is sent.
    status.fault = true;
    // Transfer::run, which normally clears this flag, is not reached on this path.
    status.abortedByKey = false;
    status.message = opened.error.empty() ? portName(portCode) + " cannot be opened" : opened.error;
    return {TransferOutcome::failed, status.message};
}

}  // namespace mv
