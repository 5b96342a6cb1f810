// The module's one export: the link library's cables. The library is started
// only when one is opened.
#include <glib.h>
#include <ticables.h>
#include <time.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/real/ports/CableLibrary.h"

namespace mv::real {
namespace {

// One USB packet of the SilverLink's bulk endpoint: it is taken whole or not at all.
constexpr std::size_t kSilverLinkPiece = 32;
// A pipe takes a write of up to PIPE_BUF bytes whole or not at all; a larger one
// could be cut when the pipe is nearly full.
constexpr std::size_t kPipePiece = 4096;

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The library logs through glib, which would write over the full-screen page;
// its start sets the locale from the environment, which must not change how
// this program handles text; it also starts libusb's thread. So it starts only
// with the first library cable, and the locale is put back.
void startLibrary() {
    static bool started = false;
    if (started) return;
    started = true;
    g_log_set_handler(
        "ticables",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        ignoreLog, nullptr);
    const char* current = std::setlocale(LC_ALL, nullptr);
    std::string saved = current ? current : "C";
    ticables_library_init();
    std::setlocale(LC_ALL, saved.c_str());
}

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// The library counts time-outs in tenths of a second (of processor time, in its
// busy loops); never 0, which can report a time-out for a byte that went.
unsigned int tenthsFor(int milliseconds) {
    return static_cast<unsigned int>(std::max(1, (milliseconds + 99) / 100));
}

std::string libraryErrorText(int code);

class LibraryCable final : public CablePort {
  public:
    LibraryCable(CableHandle* handle, std::string label, std::size_t piece, bool pollsForBytes)
        : handle_(handle), label_(std::move(label)), piece_(piece), pollsForBytes_(pollsForBytes) {}
    ~LibraryCable() override { close(); }

    std::size_t largestPiece() override { return piece_; }

    CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds) override {
        if (!handle_) return failed(-1);
        ticables_options_set_timeout(handle_, tenthsFor(milliseconds));
        std::vector<std::uint8_t> copy(bytes, bytes + n);  // the library wants a mutable buffer
        int e = ticables_cable_send(handle_, copy.data(), static_cast<std::uint32_t>(n));
        if (e == 0) return {};
        if (e == ERROR_WRITE_TIMEOUT) return {CableIo::Status::waiting, 0, {}};
        return failed(e);
    }

    CableIo receive(int milliseconds) override {
        if (!handle_) return failed(-1);
        if (pollsForBytes_) {
            // The virtual link's own wait spins on the processor: look, then sleep here.
            for (int waited = 0;; ++waited) {
                CableStatus status = STATUS_NONE;
                int e = ticables_cable_check(handle_, &status);
                if (e != 0) return failed(e);
                if (status & STATUS_RX) break;
                if (waited >= milliseconds) return {CableIo::Status::waiting, 0, {}};
                sleepMs(1);
            }
            ticables_options_set_timeout(handle_, 1);
        } else {
            ticables_options_set_timeout(handle_, tenthsFor(milliseconds));
        }
        std::uint8_t byte = 0;
        int e = ticables_cable_recv(handle_, &byte, 1);
        if (e == 0) return {CableIo::Status::done, byte, {}};
        if (e == ERROR_READ_TIMEOUT) return {CableIo::Status::waiting, 0, {}};
        return failed(e);
    }

    void close() override {
        if (!handle_) return;
        ticables_cable_close(handle_);
        ticables_handle_del(handle_);
        handle_ = nullptr;
    }

  private:
    CableIo failed(int code) {
        return {CableIo::Status::failed, 0,
                label_ + ": " + (code < 0 ? "the cable is closed" : libraryErrorText(code))};
    }

    CableHandle* handle_;
    std::string label_;
    std::size_t piece_;
    bool pollsForBytes_;
};

PortOpen refusal(std::string text) {
    PortOpen none;
    none.error = std::move(text);
    return none;
}

std::string libraryErrorText(int code) {
    char* message = nullptr;
    if (ticables_error_get(code, &message) != 0 || !message) {
        return "link library error " + std::to_string(code);
    }
    std::string text = message;
    ticables_error_free(message);
    text = text.substr(0, text.find('\n'));
    if (text.rfind("Msg: ", 0) == 0) text.erase(0, 5);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

PortOpen openLibraryCable(LibraryCableKind kind, int number, const std::string& label) {
    const bool virtualLink = kind == LibraryCableKind::virtualLink;
    startLibrary();
    CableHandle* handle =
        ticables_handle_new(virtualLink ? CABLE_TIE : CABLE_SLV, static_cast<::CablePort>(number));
    if (!handle)
        return refusal(label + (virtualLink ? ": the link library has no virtual link"
                                            : ": the link library has no SilverLink support"));
    ticables_options_set_timeout(handle, 1);
    if (int e = ticables_cable_open(handle)) {
        ticables_handle_del(handle);
        return refusal(label + ": " + libraryErrorText(e));
    }
    PortOpen opened;
    opened.cable = std::make_unique<LibraryCable>(
        handle, label, virtualLink ? kPipePiece : kSilverLinkPiece, virtualLink);
    return opened;
}

}  // namespace
}  // namespace mv::real

extern "C" __attribute__((visibility("default"))) const mv::real::CableLibrary* mv_cable_library() {
    static const mv::real::CableLibrary library{mv::real::openLibraryCable,
                                                mv::real::libraryErrorText};
    return &library;
}
