/*
 * Carries bytes over a port that works in pieces. Sent bytes gather in a pending buffer that goes
 * out when it reaches the port's largest piece or when a byte is to be received. Waits are cut in
 * short slices with a look at the keyboard and the clock before each, and failures are left in the
 * shared status.
 */
#include <algorithm>

#include "link/Link.h"

namespace mv {
namespace {

void fail(LinkContext& c, const Text& message) {
    c.status.fault = true;
    c.status.message = message;
}

}  // namespace

// The key is tested before the clock, so a key press at the deadline counts as an abort, not a
// timeout.
bool CableTransport::stopsHere(std::uint32_t deadline) {
    if (context_.keys.keyWaiting()) {
        fail(context_, "User abort !");
        context_.status.abortedByKey = true;
        return true;
    }
    if (tickReached(context_.clock.ticks(), deadline)) {
        fail(context_, "Timed out !");
        return true;
    }
    return false;
}

void CableTransport::sendByte(std::uint8_t value) {
    // As on the parallel cable, no byte is taken on once a key waits.
    if (context_.keys.keyWaiting()) {
        pending_.clear();
        fail(context_, "User abort !");
        context_.status.abortedByKey = true;
        return;
    }
    pending_.push_back(value);
    if (pending_.size() >= port_.largestPiece()) flush();
}

// Each piece has the whole wait of one byte: a peer that takes nothing in that
// time is as silent as one that does not answer.
void CableTransport::flush() {
    // At least 1, since a piece of 0 would never move the loop on. With a piece of 64, 150 pending
    // bytes go as 64, 64 and 22.
    std::size_t piece = std::max<std::size_t>(1, port_.largestPiece());
    std::size_t at = 0;
    while (at < pending_.size()) {
        std::size_t n = std::min(piece, pending_.size() - at);
        std::uint32_t deadline = context_.clock.ticks() + kCableWaitTicks;
        for (;;) {
            if (stopsHere(deadline)) {
                pending_.clear();
                return;
            }
            int slice = std::min(kCableSliceMs, msUntil(context_.clock.ticks(), deadline));
            // Unless the port reports done or failed, the same piece is offered again under the
            // same deadline.
            CableIo sent = port_.send(pending_.data() + at, n, slice);
            if (sent.status == CableIo::Status::done) break;
            if (sent.status == CableIo::Status::failed) {
                pending_.clear();
                return fail(context_, sent.error);
            }
        }
        at += n;
    }
    pending_.clear();
}

std::uint8_t CableTransport::receiveByte() {
    // The peer may be waiting for the pending bytes before it answers, so they go first.
    flush();
    // 0 is also a valid byte, so the caller must look at the fault flag to tell a failure.
    if (context_.status.fault) return 0;
    std::uint32_t deadline = context_.clock.ticks() + kCableWaitTicks;
    for (;;) {
        if (stopsHere(deadline)) return 0;
        int slice = std::min(kCableSliceMs, msUntil(context_.clock.ticks(), deadline));
        CableIo got = port_.receive(slice);
        if (got.status == CableIo::Status::done) return got.byte;
        if (got.status == CableIo::Status::failed) {
            fail(context_, got.error);
            return 0;
        }
    }
}

void CableTransport::close() {
    // Pending bytes are dropped, not sent; a caller that needs them delivered must flush first.
    pending_.clear();
    port_.close();
}

}  // namespace mv
