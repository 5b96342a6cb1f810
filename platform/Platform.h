// The seam between the program's logic and the machine it runs on.
//
// Every facet below is an abstract class with one line per operation. Two
// backends implement them: platform/real (ncursesw terminal, POSIX files,
// ppdev/termios ports, monotonic clock) and platform/sim (the simulated PC the
// tests drive). The logic only ever sees a `Platform`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mv {

// A CP437 byte string (a typed path up to 4095 bytes); "OK" means success where it is a result.
using Text = std::string;
using ResultText = std::string;

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr std::size_t kPageBytes = 4000;
using TextPage = std::array<std::uint8_t, kPageBytes>;

// ---- Text screen ---------------------------------------------------------
class TextScreen {
  public:
    virtual ~TextScreen() = default;
    // The visible page: character then attribute per cell, row-major, 80x25.
    virtual TextPage& page() = 0;
    // First scan line in the high byte, last in the low byte; 0x1000 hides, 0x0607 shows.
    virtual void setCursorShape(std::uint16_t shape) = 0;
    // Cursor position, 1-based column and row.
    virtual void moveCursor(int column, int row) = 0;
    virtual void cursorPosition(int& column, int& row) = 0;
    // Makes what the page holds visible now (the real backend sends only changed cells).
    virtual void flush() = 0;
};

// ---- Keyboard --------------------------------------------------------------
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Blocking read of one byte; an extended key gives 0, then its scan code on the next read.
    virtual std::uint8_t readKey() = 0;
    // True when a key waits; the key is not removed.
    virtual bool keyWaiting() = 0;
};

// Reads one key with both bytes of an extended key. Returns the code;
// `extended` tells whether it came after a 0.
std::uint8_t readKeyPair(Keyboard& keys, bool& extended);

// ---- Speaker ---------------------------------------------------------------
class Speaker {
  public:
    virtual ~Speaker() = default;
    // Starts a tone; silence() stops it.
    virtual void tone(int hertz) = 0;
    virtual void silence() = 0;
    // Waits the given milliseconds.
    virtual void delayMs(int milliseconds) = 0;
};

// ---- Tick clock ------------------------------------------------------------
inline constexpr double kTicksPerSecond = 18.2065;
class Clock {
  public:
    virtual ~Clock() = default;
    // The 32-bit tick count (18.2065 per second); it never goes backwards while the program runs.
    virtual std::uint32_t ticks() = 0;
};

// ---- Files -----------------------------------------------------------------
// Result of a read: bytes delivered, or an error text when the system refused.
struct ReadResult {
    std::size_t count = 0;
    std::optional<std::string> error;  // set on an error other than end of file
};

class InputFile {
  public:
    virtual ~InputFile() = default;
    // Reads up to n bytes; a short count means end of file.
    virtual ReadResult read(std::uint8_t* buffer, std::size_t n) = 0;
    // File size in bytes, or an error text.
    virtual std::optional<std::uint64_t> size() = 0;
    // Moves the read position; false on error.
    virtual bool seek(std::uint64_t position) = 0;
    // Closing an input file cannot lose data; the destructor also closes.
    virtual void close() = 0;
};

// The bytes go to a temporary beside the name; only a complete file takes the name, so
// whatever was under it stays whole until then.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    // Appends bytes; false when the system refused (disk full, I/O error).
    virtual bool write(const std::uint8_t* bytes, std::size_t n) = 0;
    // Makes the bytes durable and puts them under the name; false when any step failed,
    // and then the old file (or no file) stays and the temporary is gone.
    virtual bool close() = 0;
    // Drops what was written and the temporary; the old file stays. Destruction before close()
    // does the same.
    virtual void discard() = 0;
};

// An output closed while outputs are held: complete under its temporary, not yet under its name.
struct HeldOutput {
    std::uint64_t id = 0;
    std::string name;  // as given to create()
};

// One thing directly inside a folder, as a file list shows it.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
    std::uint64_t size = 0;     // bytes, for files
    std::int64_t modified = 0;  // the last change, seconds since 1970
};

class Files {
  public:
    virtual ~Files() = default;
    // Opens an existing file read-only; nullptr when it cannot be opened, with
    // `refusal` empty when nothing of that name exists, else the system's reason.
    // A name that is no regular file (a folder) opens, and its reads give the reason.
    virtual std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) = 0;
    // The same where the reason does not matter.
    std::unique_ptr<InputFile> openRead(const std::string& path) {
        std::string refusal;
        return openRead(path, refusal);
    }
    // Starts a file that replaces `path` (or a link's target) at close(); nullptr when it cannot
    // be written (no folder, a name that is no regular file), with the reason in `refusal`.
    virtual std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) = 0;
    // The same where the reason does not matter.
    std::unique_ptr<OutputFile> create(const std::string& path) {
        std::string refusal;
        return create(path, refusal);
    }
    // Deletes a file; false when it could not.
    virtual bool remove(const std::string& path) = 0;
    // From now on an output that took its name waits for syncFolders() to make the new name
    // durable: a batch then syncs each folder once, not once per output. The rename itself is
    // atomic either way; a crash before the sync may only bring back the old file.
    virtual void deferFolderSyncs() {}
    // Makes the names taken since deferFolderSyncs() durable; a folder that refuses a sync
    // only delays it reaching the disk, as for an output closed undeferred.
    virtual void syncFolders() {}
    // From now on close() leaves an output complete but unsynced under its temporary, to be
    // published with others at once: a batch then pays one sync of the file system for many
    // outputs. A backend that cannot hold outputs names them at close() as before.
    virtual void holdOutputs() {}
    // The outputs this thread closed while held since it last asked.
    virtual std::vector<HeldOutput> takeHeld() { return {}; }
    // Makes the outputs durable and puts them under their names, then syncs their folders;
    // for each, whether it took its name. One that did not leaves the old file (or none) and
    // no temporary.
    virtual std::vector<bool> publish(const std::vector<HeldOutput>& outputs) {
        return std::vector<bool>(outputs.size(), true);
    }
    // Regular files directly inside a folder, names sorted bytewise; empty when none or no folder.
    virtual std::vector<std::string> listFolder(const std::string& folder) = 0;
    // Regular files and folders directly inside a folder, but "." and "..", in no order; empty
    // when none or no folder. The default has listFolder's files with no size and no time.
    virtual std::vector<FolderEntry> listEntries(const std::string& folder) {
        std::vector<FolderEntry> entries;
        for (std::string& name : listFolder(folder))
            entries.push_back({std::move(name), false, 0, 0});
        return entries;
    }
};

// Paths in the Files facet are UTF-8 host paths relative to the current folder
// (or absolute). The helpers below turn a typed CP437 name into one.
std::string cp437ToUtf8(const Text& text);
// name + extension as typed; when that does not exist, the same name with the
// extension in any letter case found in its folder.
std::string resolveInputName(Files& files, const Text& typedName, const std::string& extension);

// ---- Program file (settings storage) --------------------------------------
inline constexpr std::size_t kSettingsBytes = 22;
using SettingsBytes = std::array<std::uint8_t, kSettingsBytes>;
using SettingsMask = std::array<bool, kSettingsBytes>;
// Why the program file cannot keep the settings: it (or its folder) cannot be
// rewritten, or its settings block is not found exactly once.
enum class ProgramFileFault { readOnly, damaged };
struct ProgramFileProblem {
    ProgramFileFault fault;
    std::string cause;  // the system's reason, for diagnostics
};
class ProgramFile {
  public:
    virtual ~ProgramFile() = default;
    // Absolute path of the running program, fixed at start-up.
    virtual std::string path() = 0;
    // The settings bytes the program started with (its own image).
    virtual SettingsBytes initialSettings() = 0;
    // Checks the settings block and that the file and its folder can be rewritten; writes nothing.
    virtual std::optional<ProgramFileProblem> probe() = 0;
    // Replaces the program file by one in which the bytes marked `changed` take their value from
    // `bytes`, all else as the file holds it now (another copy of the program may have stored
    // since); on failure the old file stays whole and an error text is returned.
    virtual std::optional<std::string> store(const SettingsBytes& bytes,
                                             const SettingsMask& changed) = 0;
    // Stores every byte.
    std::optional<std::string> store(const SettingsBytes& bytes) {
        SettingsMask all;
        all.fill(true);
        return store(bytes, all);
    }
};

// ---- Ports -----------------------------------------------------------------
// A reading of the parallel port's status register, or why there is none.
struct StatusRead {
    std::uint8_t value = 0;
    std::optional<std::string> error;  // names the device and the cause when the read failed
};

// Parallel cable: two link lines on the data and status registers. The port is
// held for this program from opening until the object is destroyed.
class ParallelPort {
  public:
    virtual ~ParallelPort() = default;
    // Sets the data register; an error text naming the device when refused.
    virtual std::optional<std::string> writeData(std::uint8_t value) = 0;
    virtual StatusRead readStatus() = 0;
};

// Serial cable: a serial device at 9600 baud, 8N1, raw. The line settings it
// had are saved at opening; restore() (or destruction) puts them back.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // True when the transmitter can take a byte now.
    virtual bool transmitReady() = 0;
    // Sleeps until the transmitter may take a byte or the milliseconds pass.
    virtual void waitTransmittable(int milliseconds) = 0;
    // Hands one byte to the transmitter; an error text naming the device when refused.
    virtual std::optional<std::string> transmit(std::uint8_t value) = 0;
    // One received byte if the device holds one; never blocks.
    virtual std::optional<std::uint8_t> takeReceived() = 0;
    // Sleeps until a byte may be readable or the milliseconds pass (no busy spinning).
    virtual void waitReceivable(int milliseconds) = 0;
    // Drops what is still queued and puts back the line settings saved at opening;
    // an error text naming the device when either was refused.
    virtual std::optional<std::string> restore() = 0;
};

// A cable that carries whole bytes through a link library: the USB SilverLink
// or the emulator's virtual link. It is open from Ports::open until close() or
// destruction, which hand the cable back.
struct CableIo {
    enum class Status { done, waiting, failed };
    Status status = Status::done;
    std::uint8_t byte = 0;  // the byte received, with done
    std::string error;      // names the cable and the cause, with failed
};
class CablePort {
  public:
    virtual ~CablePort() = default;
    // The most bytes one send() hands on whole or not at all.
    virtual std::size_t largestPiece() = 0;
    // Hands on n bytes (at most largestPiece()), waiting at most the milliseconds for room:
    // done; waiting when none of them left (the same bytes may be sent again); failed.
    virtual CableIo send(const std::uint8_t* bytes, std::size_t n, int milliseconds) = 0;
    // One received byte (done), none within the milliseconds (waiting), or failed.
    virtual CableIo receive(int milliseconds) = 0;
    virtual void close() = 0;
};

struct PortOpen {
    std::unique_ptr<ParallelPort> parallel;
    std::unique_ptr<SerialPort> serial;
    std::unique_ptr<CablePort> cable;
    std::string error;  // names the device and the cause when nothing opened
};

// Port codes, as the settings keep them: 0-3 LPT1-LPT4, 4-7 COM1-COM4, 8 the
// emulator's virtual link, 9-12 the first four SilverLinks on USB.
inline constexpr std::uint8_t kEmulatorPortCode = 8;
inline constexpr std::uint8_t kFirstUsbPortCode = 9;
inline constexpr std::uint8_t kUsbCableCount = 4;
inline constexpr std::uint8_t kLastPortCode = kFirstUsbPortCode + kUsbCableCount - 1;

// "LPT1".."LPT4", "COM1".."COM4", "Emulator", "USB1".."USB4".
// Where the menu offers the machine's ports; ends the text of a port the machine lacks.
inline constexpr const char* kSeeChangeConfiguration = " (see Change Configuration)";

inline std::string portName(std::uint8_t portCode) {
    if (portCode == kEmulatorPortCode) return "Emulator";
    if (portCode >= kFirstUsbPortCode) return "USB" + std::to_string(portCode - 8);
    return (portCode < 4 ? "LPT" : "COM") + std::to_string(portCode % 4 + 1);
}

// The code of a port named as portName() names it, in any letter case
// ("usb1", "emulator", "com2"); nothing for other names.
std::optional<std::uint8_t> portCodeNamed(const std::string& name);

class Ports {
  public:
    virtual ~Ports() = default;
    // Which ports are present (as at start-up), in code order.
    virtual std::vector<std::uint8_t> presentPorts() = 0;
    // Opens the port of a code (0-3 parallel, 4-7 serial, 8-12 cable) for one transfer.
    virtual PortOpen open(std::uint8_t portCode) = 0;
    // One line for each kind of port that offers none, or refused one, saying why.
    virtual std::vector<std::string> absentKinds() = 0;
};

// ---- Video (the 320x200 256-colour preview) -----------------------------
inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameHeight = 200;
using Frame = std::array<std::uint8_t, kFrameWidth * kFrameHeight>;
using Palette = std::array<std::uint8_t, 768>;  // red, green, blue 0-63 per index
// A DAC component 0-63 on the 0-255 scale (0 -> 0, 63 -> 255).
inline std::uint8_t dacTo8(std::uint8_t value) {
    return static_cast<std::uint8_t>((value * 255 + 31) / 63);
}

class Video {
  public:
    virtual ~Video() = default;
    // 0x13 enters the 320x200 graphics mode with every pixel 0 and no text; 3 gives the text page
    // back.
    virtual void setMode(int mode) = 0;
    // The frame of palette indices, 320 per row.
    virtual Frame& frame() = 0;
    // Loads all 256 DAC entries; the next present() shows the frame through them.
    virtual void loadDac(const Palette& palette) = 0;
    // Shows the frame through the DAC as both are now; nothing is sent when neither changed.
    virtual void present() = 0;
    // Graphics text cursor to cell column 1-40, row 1-25 (8x8 pixels each).
    virtual void moveTextCursor(int column, int row) = 0;
    // Draws a character in the colour at the cursor (teletype) and moves the cursor on.
    virtual void teletype(std::uint8_t character, std::uint8_t colour) = 0;
};

// ---- Process ---------------------------------------------------------------
class Process {
  public:
    virtual ~Process() = default;
    // Puts the terminal back, writes one line and ends with the code.
    [[noreturn]] virtual void exitWithLine(int code, const std::string& line) = 0;
};

// The run-time error report: one line naming the number, then exit with it.
[[noreturn]] void runtimeError(Process& process, int code);

class CalcVariables;  // platform/CalcVariables.h

struct Platform {
    TextScreen& screen;
    Keyboard& keys;
    Speaker& speaker;
    Clock& clock;
    Files& files;
    ProgramFile& program;
    Ports& ports;
    Video& video;
    Process& process;
    // The calculators' own link; null where the program has none.
    CalcVariables* variables = nullptr;
};

}  // namespace mv
