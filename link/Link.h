// Link timing, the parallel and serial transports and the picture transfer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

struct LinkStatus {
    bool fault = false;         // set by a failed byte operation; cleared when a transfer begins
    bool abortedByKey = false;  // the fault was a waiting key; the key is still waiting
    Text message;               // the latest failure, never cleared
};

// ---- Timing ------------------------------------------------------------------

inline constexpr std::uint32_t kParallelWaitTicks = 50;
inline constexpr std::uint32_t kSerialWaitTicks = 48;  // about 2.6 s on the tick clock

// True once `now` is at or past `deadline`. The difference is taken modulo 2^32,
// so a deadline that wrapped past 0xFFFFFFFF still lies ahead.
inline bool tickReached(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) >= 0;
}

// Milliseconds that certainly cover the whole ticks from `now` to `deadline`.
int msUntil(std::uint32_t now, std::uint32_t deadline);

// What every byte operation needs from the machine.
struct LinkContext {
    Clock& clock;
    Keyboard& keys;    // a waiting key aborts a parallel byte
    Speaker& speaker;  // the 1 ms pause after a parallel byte
    LinkStatus& status;
};

// The pair of byte operations one transfer uses; failures only reach LinkStatus.
class LinkTransport {
  public:
    virtual ~LinkTransport() = default;
    virtual void sendByte(std::uint8_t value) = 0;
    virtual std::uint8_t receiveByte() = 0;
};

// ---- Parallel cable -----------------------------------------------------------

// Data register: 3 releases both lines, 1 pulls line A low, 2 pulls line B low.
// Status register: 0x10 set while line A is high, 0x20 while line B is high.
struct ParallelLink {
    ParallelPort& port;
    // A release the device refused at opening; the first byte operation reports it.
    std::optional<std::string> openingRefusal;
};

// Releases both lines (three writes of 3).
ParallelLink openParallelLink(ParallelPort& port);
void parallelSendByte(ParallelLink& link, LinkContext& context, std::uint8_t value);
std::uint8_t parallelReceiveByte(ParallelLink& link, LinkContext& context);

class ParallelTransport final : public LinkTransport {
  public:
    ParallelTransport(ParallelPort& port, LinkContext context)
        : link_(openParallelLink(port)), context_(context) {}
    void sendByte(std::uint8_t value) override { parallelSendByte(link_, context_, value); }
    std::uint8_t receiveByte() override { return parallelReceiveByte(link_, context_); }

  private:
    ParallelLink link_;
    LinkContext context_;
};

// ---- Serial cable ---------------------------------------------------------------

// The received bytes between the receive side (writer) and the transfer
// (reader), both on the one thread of the program. Each side moves only its own
// position; heldCount is the one value both change.
class ReceiveRing {
  public:
    static constexpr std::uint16_t kSlots = 1025;
    static constexpr std::uint16_t kMaxHeld = 1024;

    // Writer side.
    bool hasRoom() const { return heldCount_ < kMaxHeld; }
    void put(std::uint8_t value);  // only when hasRoom()
    // Reader side.
    bool holdsByte() const { return heldCount_ != 0; }
    std::uint8_t take();  // only when holdsByte()

    std::uint16_t writePos() const { return writePos_; }
    std::uint16_t readPos() const { return readPos_; }
    std::uint16_t heldCount() const { return heldCount_; }

  private:
    std::array<std::uint8_t, kSlots> slots_{};
    std::uint16_t writePos_ = 0;
    std::uint16_t readPos_ = 0;
    std::uint16_t heldCount_ = 0;
};

// When the line can have carried every byte handed on so far. The kernel (or a
// USB adapter) may take a whole plane at once, so the hand-over says nothing of
// when the calculator has it: 9600 baud 8N1 carries 960 bytes a second, each
// byte 182065/9600000 of a tick, kept exactly as whole ticks and parts.
class LineTime {
  public:
    static constexpr std::uint32_t kPartsPerTick = 9600000;  // 960 bytes/s x 10^4
    static constexpr std::uint32_t kPartsPerByte = 182065;   // 18.2065 ticks/s x 10^4

    // One byte handed on at tick `now`: it goes out after the later of now and
    // the previous free time.
    void byteHandedOn(std::uint32_t now);
    // The tick a wait for the peer's answer counts from: the tick in which the
    // line becomes free, or `now` when it already is.
    std::uint32_t waitStart(std::uint32_t now) const;

  private:
    bool busy_ = false;  // no byte handed on yet: the line is free
    std::uint32_t freeTick_ = 0;
    std::uint32_t freeParts_ = 0;  // below kPartsPerTick
};

struct SerialLink {
    SerialPort& port;
    ReceiveRing receiveRing;
    LineTime line;
    explicit SerialLink(SerialPort& p) : port(p) {}
};

// The port arrives already at 9600 8N1 from Ports::open; opening starts an empty ring.
SerialLink openSerialLink(SerialPort& port);
// Puts the line settings saved at opening back; bytes still held are dropped.
// An error text naming the device when the device refused.
std::optional<std::string> closeSerialLink(SerialLink& link);
void serialSendByte(SerialLink& link, LinkContext& context, std::uint8_t value);
std::uint8_t serialReceiveByte(SerialLink& link, LinkContext& context);
// The receive side: takes what the device holds into the ring while it has room;
// a byte that finds the ring full stays in the device.
void takeIntoReceiveRing(SerialLink& link);

class SerialTransport final : public LinkTransport {
  public:
    SerialTransport(SerialPort& port, LinkContext context)
        : link_(openSerialLink(port)), context_(context) {}
    void sendByte(std::uint8_t value) override { serialSendByte(link_, context_, value); }
    std::uint8_t receiveByte() override { return serialReceiveByte(link_, context_); }
    std::optional<std::string> close() { return closeSerialLink(link_); }

  private:
    SerialLink link_;
    LinkContext context_;
};

// ---- Library cables (SilverLink, emulator link) ------------------------------------

inline constexpr std::uint32_t kCableWaitTicks = 48;  // as the serial cable: about 2.6 s
// The longest the transport leaves the port alone: a key is noticed this soon.
inline constexpr int kCableSliceMs = 50;

// Bytes go out in pieces the cable takes whole: gathered until a piece is full
// or the transfer waits for an answer. Every wait is timed on the tick clock and
// ends early at a waiting key ("User abort !", the key stays waiting).
class CableTransport final : public LinkTransport {
  public:
    CableTransport(CablePort& port, LinkContext context) : port_(port), context_(context) {}
    void sendByte(std::uint8_t value) override;
    std::uint8_t receiveByte() override;
    // Drops what was not sent and hands the cable back.
    void close();

  private:
    void flush();
    bool stopsHere(std::uint32_t deadline);  // a key or the deadline ended the wait

    CablePort& port_;
    LinkContext context_;
    std::vector<std::uint8_t> pending_;
};

// ---- Picture transfer -------------------------------------------------------------

// Sends the header 0x09 0x68 0x00 0x00 and reads four bytes it does not judge;
// false at the first failed operation.
bool recheckReady(LinkTransport& transport, LinkStatus& status);
enum class TransferOutcome { sent, userAbort, failed };
struct TransferResult {
    TransferOutcome outcome = TransferOutcome::failed;
    ResultText text;  // "OK" when sent, else the message to show
};

// One whole transfer of the picture's levels over the port of a port code.
TransferResult sendPictureToCalculator(Ports& ports, std::uint8_t portCode, LinkContext context,
                                       const LevelImage& picture);

}  // namespace mv
