// What the front ends take from the import: any picture file to the picture in
// memory (the exact BMP reader first, the imaging libraries for what it refuses by
// kind, shrunk to fit and made gray), the BMP and RAW readers by typed name, and
// whole files read for the batch command.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "picture/Choices.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// Reads name + ".BMP" into the picture and its levels; "OK" or the message to show.
ResultText importBmp(Files& files, const Text& name, Picture& picture, Levels& levels);
// Reads name + ".RAW" of the given size into the picture.
ResultText importRaw(Files& files, const Text& name, std::int16_t width, std::int16_t height,
                     Picture& picture);

// Reads width x height gray bytes from the RAW file at path; on "OK" the size is
// set and isEmpty cleared. The levels are left alone.
ResultText readRaw(Files& files, const std::string& path, std::int16_t width, std::int16_t height,
                   Picture& picture);

// Files larger than this are not read into memory.
inline constexpr std::uint64_t kMostFileBytes = 256ull * 1024 * 1024;

// The refusal of a file or stream longer than mostBytes, which it names.
ResultText tooLargeToRead(std::uint64_t mostBytes);

// Judges a file by its first kHeadBytes (fewer when it is shorter): a refusal, or empty.
using HeadCheck = std::function<ResultText(std::span<const std::uint8_t>)>;
inline constexpr std::size_t kHeadBytes = 65536;

// The whole file (at most mostBytes) appended to `bytes`; "OK" or the alert text.
// A file whose size is known is refused by it; a stream is read up to a byte past the limit.
// With checkHead, a file it refuses by its head is not read further: its refusal is returned.
ResultText readWholeFile(Files& files, const std::string& path, std::vector<std::uint8_t>& bytes,
                         std::uint64_t mostBytes = kMostFileBytes, const HeadCheck& checkHead = {});

// What a load did beyond filling the picture.
struct ImportReport {
    bool viaLibrary = false;  // read by an imaging library, not the exact BMP reader
    bool scaled = false;      // shrunk to fit 240 x 128
    int sourceWidth = 0;      // the picture's own size, upright
    int sourceHeight = 0;
};

// The extensions a picture file may have (lower case; matched in any case).
inline constexpr std::array<const char*, 15> kPictureExtensions = {
    ".bmp",  ".png",  ".jpg",  ".jpeg", ".gif", ".webp", ".tif", ".tiff",
    ".heic", ".heif", ".avif", ".jxl",  ".pnm", ".pgm",  ".ppm"};

// Whether a name ends in one of those, in any case, after a stem.
bool endsWithPictureExtension(const std::string& name);

// Pictures decoded whole whose header claims more pixels, or a longer side, are refused
// before decoding.
inline constexpr std::uint64_t kMostSourcePixels = 50'000'000;
inline constexpr int kMostSourceSide = 65535;
// Pictures whose rows go to the fit as they are decoded (never stored whole) may have up to this.
inline constexpr std::uint64_t kMostStreamedPixels = 1'000'000'000;

// A bounded copy of the loaded picture in colour, upright, from which the framing is
// redone: the decoded rows shrunk by whole blocks while they stay at least
// kCopyScreens times the screen each way, and never over kMostCopyPixels.
inline constexpr int kCopyScreens = 4;
inline constexpr std::int64_t kMostCopyPixels = 4 * 1024 * 1024;  // 16 MiB of RGBA
struct SourceCopy {
    int width = 0;  // the copy's own pixels
    int height = 0;
    int sourceWidth = 0;  // the upright picture's size, which crops are measured in
    int sourceHeight = 0;
    bool grays =
        false;  // an exact reader's grays (in red, green and blue alike), filtered only to shrink
    std::vector<std::uint8_t> pixels;  // 4 bytes a pixel: red, green, blue, alpha
    ScreenSize screen;
    GrayRule gray = GrayRule::average;  // the load's rule, which a re-fit follows
    // The load's own grays, given back whenever the framing is neutral.
    std::vector<std::uint8_t> fitted;
    int fittedWidth = 0;
    int fittedHeight = 0;
    bool empty() const { return width == 0; }
};

// A copy of the picture's grays after an exact reader (BMP, RAW) loaded it; they are
// its fitted grays too.
void keepGrayCopy(const Picture& picture, ScreenSize screen, SourceCopy& copy);
// The picture as the framing turns it, in source pixels.
int seenWidth(const SourceCopy& copy, const Framing& framing);
int seenHeight(const SourceCopy& copy, const Framing& framing);
// The region of the seen picture the framing shows: its crop, else with fill the centred
// region of the screen's shape, else the whole picture.
CropRect framedRegion(const SourceCopy& copy, const Framing& framing);
// The region `zoomStep` of the framing's base region (fill or whole) around the
// centre of `around`, kept inside the picture.
CropRect zoomedRegion(const SourceCopy& copy, const Framing& framing, int zoomStep,
                      const CropRect& around);
// Why the framing does not fit the picture (a crop past its edge); empty when it does.
ResultText framingRefusal(const SourceCopy& copy, const Framing& framing);
// The framed grays into the picture (its width and height too): the load's own when the
// framing is neutral, else fitted again from the copy.
void frameIntoPicture(const SourceCopy& copy, const Framing& framing, Picture& picture);
// Framing, then tone: the one way both front ends put the choices in force.
void applyChoices(const SourceCopy& copy, const PictureChoices& choices, Picture& picture);

// What one load may cost.
struct ImportBounds {
    std::uint64_t mostFileBytes = kMostFileBytes;  // a larger file or stream is refused
    int decodeThreads = 0;  // caps a library decoder's threads for the picture; 0: one a core
    ScreenSize screen = kTi92Screen;    // what the picture is fitted to
    SourceCopy* keep = nullptr;         // where to keep the bounded copy, if anywhere
    GrayRule gray = GrayRule::average;  // how colours become grays, a BMP's colour table too
};

// Reads the file at path into the picture and its levels; "OK" or the message
// to show. On failure the buffer holds only 255 and the size is left alone.
ResultText importPicture(Files& files, const std::string& path, Picture& picture, Levels& levels,
                         ImportReport& report, const ImportBounds& bounds = {});

// The path a typed name loads from: the name as typed when it ends in a picture
// extension, else NAME.BMP, else NAME with another picture extension; when no
// file has the exact case, one whose whole name matches in any case.
std::string resolvePictureName(Files& files, const Text& typedName);

// The load command's work: the typed name resolved, then read.
ResultText importTypedPicture(Files& files, const Text& typedName, Picture& picture, Levels& levels,
                              ImportReport& report);

// The short note the menu shows after a shrunk load ("Scaled from 640x480"); empty otherwise.
Text scaledNote(const ImportReport& report);

}  // namespace mv
