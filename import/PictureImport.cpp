#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "import/Decoded.h"
#include "import/FileReading.h"
#include "import/Import.h"
#include "import/Readers.h"
#include "platform/TextCase.h"

namespace mv {
namespace {

// The exact reader's refusals that say "not my kind" rather than "damaged".
constexpr std::array<const char*, 6> kRefusedKinds = {
    "Old BMP header not supported !", "Too many colors !", "Too many bits per pixel !",
    "Compressed BMP not supported !", "Picture too big !", "Top-down BMP not supported !"};

// Counts the distinct grays inside the picture's width and height and rounds up to 2, 4 or 7
// levels: three grays give 4, five or more give 7. Rows lie kPictureColumns apart however narrow
// the picture is.
int levelCountForGrays(const Picture& picture) {
    std::array<bool, 256> seen{};
    int distinct = 0;
    for (int r = 0; r < picture.height; ++r) {
        for (int c = 0; c < picture.width; ++c) {
            std::uint8_t g = (*picture.buffer)[static_cast<std::size_t>(r * kPictureColumns + c)];
            if (!seen[g]) seen[g] = true, ++distinct;
        }
    }
    return distinct <= 2 ? 2 : distinct <= 4 ? 4 : 7;
}

// The picture's size, levels and report once its rows reached the fit (or `image` holds it).
void finishFit(const PictureFit& fit, const RgbaImage& image, int sourceWidth, int sourceHeight,
               const DecodeLimits& limits, Picture& picture, Levels& levels, ImportReport& report) {
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, limits.screen, fitWidth, fitHeight);
    if (!fit.begun()) fitIntoPicture(image, fitWidth, fitHeight, picture, limits.gray);
    picture.width = static_cast<std::uint8_t>(fitWidth);
    picture.height = static_cast<std::uint8_t>(fitHeight);
    selectDefaultLevels(picture, levels, levelCountForGrays(picture));
    report.viaLibrary = true;
    report.scaled = fitWidth != sourceWidth || fitHeight != sourceHeight;
    report.sourceWidth = sourceWidth;
    report.sourceHeight = sourceHeight;
}

ResultText importThroughLibrary(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                PictureCodecsSource codecs, Picture& picture, Levels& levels,
                                ImportReport& report, SourceCopy* keep) {
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    // The fit takes the rows as they are decoded when the decoder can give them so.
    PictureFit fit(picture, limits.screen, limits.gray);
    SourceCopy unused;
    CopySink copy(keep ? *keep : unused, limits.screen);
    TeeSink both(fit, copy);
    RowSink* sink = keep ? static_cast<RowSink*>(&both) : &fit;
    ResultText result =
        decodePicture(bytes, limits, image, sourceWidth, sourceHeight, sink, codecs);
    if (result != "OK") return result;
    if (keep && !copy.begun()) copy.takeWhole(image, sourceWidth, sourceHeight);
    finishFit(fit, image, sourceWidth, sourceHeight, limits, picture, levels, report);
    // A decoder that shrank on load for the fit (JPEG) is asked again for the copy's size.
    if (keep && copy.unshrunk() && keep->width < keep->sourceWidth &&
        (keep->width < kCopyScreens * limits.screen.width ||
         keep->height < kCopyScreens * limits.screen.height)) {
        DecodeLimits larger = limits;
        larger.forCopy = true;
        RgbaImage whole;
        int w = 0;
        int h = 0;
        CopySink again(*keep, limits.screen);
        if (decodePicture(bytes, larger, whole, w, h, &again, codecs) == "OK") {
            if (!again.begun()) again.takeWhole(whole, w, h);
        } else {
            *keep = SourceCopy{};  // the fitted grays stand in for it
        }
    }
    return "OK";
}

// The open file as a decoder's input, through 4 KiB blocks, never past mostBytes.
struct FileInput {
    BlockReader reader;
    std::uint64_t mostBytes;
    bool overLimit = false;
};

std::size_t readFileInput(void* context, std::uint8_t* to, std::size_t n) {
    auto* in = static_cast<FileInput*>(context);
    const std::uint64_t at = in->reader.position();
    if (at >= in->mostBytes || n > in->mostBytes - at) {
        in->overLimit = true;
        n = at >= in->mostBytes ? 0 : static_cast<std::size_t>(in->mostBytes - at);
    }
    return in->reader.read(to, n);
}

bool seekFileInput(void* context, std::uint64_t position) {
    return static_cast<FileInput*>(context)->reader.seek(position);
}

// A picture decoded as its file is read (PNG, GIF, TIFF, PNM and the BMPs the exact reader
// refuses by kind), so that neither the file nor the picture is ever held whole;
// kDecodeWhole for any other file, or one that must be decoded whole.
ResultText importRowsFromFile(Files& files, const std::string& path, const DecodeLimits& limits,
                              PictureCodecsSource codecs, bool bmpRefusedByKind, Picture& picture,
                              Levels& levels, ImportReport& report, SourceCopy* keep) {
    std::string refusal;
    std::unique_ptr<InputFile> file = files.openRead(path, refusal);
    if (!file) return kDecodeWhole;  // the whole-file reader words it
    std::optional<std::uint64_t> size = file->size();
    if (size && *size > limits.mostFileBytes) return tooLargeToRead(limits.mostFileBytes);
    FileInput input{BlockReader(*file), limits.mostFileBytes};
    std::array<std::uint8_t, 2> magic{};
    // A damaged BMP keeps the exact reader's word, which the whole-file way gives.
    if (input.reader.read(magic.data(), magic.size()) != magic.size() ||
        (magic[0] == 'B' && magic[1] == 'M' && !bmpRefusedByKind) || !input.reader.seek(0))
        return kDecodeWhole;
    int sourceWidth = 0;
    int sourceHeight = 0;
    PictureFit fit(picture, limits.screen, limits.gray);
    SourceCopy unused;
    CopySink copy(keep ? *keep : unused, limits.screen);
    TeeSink both(fit, copy);
    RowSink& sink = keep ? static_cast<RowSink&>(both) : fit;
    ResultText result = decodeRows({&input, readFileInput, seekFileInput, size.value_or(0)}, limits,
                                   sourceWidth, sourceHeight, sink, codecs);
    if (result == kDecodeWhole) return result;
    if (input.reader.failure()) {
        result = readFailure(*input.reader.failure());
    } else if (input.overLimit && result != "OK") {
        result = tooLargeToRead(limits.mostFileBytes);
    }
    file->close();
    if (result == "OK")
        finishFit(fit, RgbaImage{}, sourceWidth, sourceHeight, limits, picture, levels, report);
    return result;
}

// The first name in the folder listing (byte order) that passes the test.
template <typename Test>
std::string firstListed(Files& files, const std::string& folder, Test test) {
    for (const std::string& name : files.listFolder(folder)) {
        if (test(name)) return folder.empty() ? name : folder + "/" + name;
    }
    return {};
}

// The load's own grays, which a neutral framing gives back.
void keepFitted(const Picture& picture, SourceCopy& copy) {
    copy.fittedWidth = picture.width;
    copy.fittedHeight = picture.height;
    copy.fitted.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(copy.fitted.data() + static_cast<std::size_t>(y) * picture.width,
                    picture.buffer->data() + y * kPictureColumns, picture.width);
}

ResultText importKeeping(Files& files, const std::string& path, const DecodeLimits& limits,
                         Picture& picture, Levels& levels, ImportReport& report,
                         PictureCodecsSource codecs, SourceCopy* keep);

}  // namespace

ResultText importPictureWithLimits(Files& files, const std::string& path,
                                   const DecodeLimits& limits, Picture& picture, Levels& levels,
                                   ImportReport& report, PictureCodecsSource codecs,
                                   SourceCopy* keep) {
    if (keep) *keep = SourceCopy{};
    ResultText result = importKeeping(files, path, limits, picture, levels, report, codecs, keep);
    if (keep) {
        if (result != "OK") {
            *keep = SourceCopy{};
        } else {
            if (keep->empty())
                keepGrayCopy(picture, limits.screen, *keep);
            else
                keepFitted(picture, *keep);
            keep->gray = limits.gray;
        }
    }
    return result;
}

namespace {

ResultText importKeeping(Files& files, const std::string& path, const DecodeLimits& limits,
                         Picture& picture, Levels& levels, ImportReport& report,
                         PictureCodecsSource codecs, SourceCopy* keep) {
    report = ImportReport{};
    ResultText exact = readBmp(files, path, picture, levels, limits.mostFileBytes, limits.gray);
    // A BMP the buffer holds but a smaller screen does not goes to the fit.
    if (exact == "OK" &&
        (picture.width > limits.screen.width || picture.height > limits.screen.height)) {
        picture.buffer->fill(255);
        exact = "Picture too big !";
    }
    if (exact == "OK") {
        report.sourceWidth = picture.width;
        report.sourceHeight = picture.height;
        return exact;
    }
    bool refusedKind =
        std::find(kRefusedKinds.begin(), kRefusedKinds.end(), exact) != kRefusedKinds.end();
    if (!refusedKind && exact != "Not a BMP !" && exact != "File too small !") return exact;
    if (ResultText streamed = importRowsFromFile(files, path, limits, codecs, refusedKind, picture,
                                                 levels, report, keep);
        streamed != kDecodeWhole) {
        if (streamed != "OK") {
            picture.buffer->fill(255);
            report = ImportReport{};
        }
        return streamed;
    }
    std::vector<std::uint8_t> bytes;
    // A picture its header already refuses costs no more than its head.
    auto checkHead = [&](std::span<const std::uint8_t> head) {
        return headSizeRefusal(head, limits);
    };
    if (ResultText read = readWholeFile(files, path, bytes, limits.mostFileBytes, checkHead);
        read != "OK")
        return read;
    // A damaged BMP keeps the exact reader's message.
    bool bmpMagic = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    if (bmpMagic && !refusedKind) return exact;
    // Other formats go to the library; a .BMP file no reader knows keeps the exact reader's word.
    if (!knownPictureFormat(bytes)) {
        bool bmpName = path.size() >= 4 && lowerCase(path.substr(path.size() - 4)) == ".bmp";
        return bmpName ? exact : "Unknown picture format !";
    }
    ResultText result = importThroughLibrary(bytes, limits, codecs, picture, levels, report, keep);
    if (result != "OK") {
        picture.buffer->fill(255);
        report = ImportReport{};
    }
    return result;
}

}  // namespace

ResultText importPicture(Files& files, const std::string& path, Picture& picture, Levels& levels,
                         ImportReport& report, const ImportBounds& bounds) {
    DecodeLimits limits;
    limits.threads = bounds.decodeThreads;
    limits.mostFileBytes = bounds.mostFileBytes;
    limits.screen = bounds.screen;
    limits.gray = bounds.gray;
    return importPictureWithLimits(files, path, limits, picture, levels, report, {}, bounds.keep);
}

bool endsWithPictureExtension(const std::string& name) {
    std::string l = lowerCase(name);
    return std::any_of(kPictureExtensions.begin(), kPictureExtensions.end(), [&](const char* e) {
        std::string ext = e;
        return l.size() > ext.size() && l.compare(l.size() - ext.size(), ext.size(), ext) == 0;
    });
}

std::string resolvePictureName(Files& files, const Text& typedName) {
    std::string typed = cp437ToUtf8(typedName);
    auto slash = typed.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : typed.substr(0, slash);
    std::string base = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // A name that is there but refused is the user's file: its reader says why.
    auto opens = [&](const std::string& path) {
        std::string refusal;
        return files.openRead(path, refusal) != nullptr || !refusal.empty();
    };

    if (endsWithPictureExtension(base)) {
        if (opens(typed)) return typed;
        std::string any = firstListed(
            files, folder, [&](const std::string& n) { return lowerCase(n) == lowerCase(base); });
        return any.empty() ? typed : any;
    }
    if (opens(typed + ".BMP")) return typed + ".BMP";
    // Tiers: NAME.BMP in its exact case, then in any case, then another picture extension likewise.
    auto hasExtension = [&](const std::string& n, bool bmp) {
        if (n.size() <= base.size() || n[base.size()] != '.') return false;
        std::string ext = lowerCase(n.substr(base.size()));
        if (bmp) return ext == ".bmp";
        return ext != ".bmp" &&
               std::find_if(kPictureExtensions.begin(), kPictureExtensions.end(),
                            [&](const char* e) { return ext == e; }) != kPictureExtensions.end();
    };
    for (bool bmp : {true, false}) {
        std::string exactStem = firstListed(files, folder, [&](const std::string& n) {
            return n.compare(0, base.size(), base) == 0 && hasExtension(n, bmp);
        });
        if (!exactStem.empty()) return exactStem;
        std::string anyStem = firstListed(files, folder, [&](const std::string& n) {
            return lowerCase(n.substr(0, base.size())) == lowerCase(base) && hasExtension(n, bmp);
        });
        if (!anyStem.empty()) return anyStem;
    }
    return typed + ".BMP";
}

ResultText importTypedPicture(Files& files, const Text& typedName, Picture& picture, Levels& levels,
                              ImportReport& report) {
    return importPicture(files, resolvePictureName(files, typedName), picture, levels, report);
}

Text scaledNote(const ImportReport& report) {
    if (!report.scaled) return {};
    return "Scaled from " + std::to_string(report.sourceWidth) + "x" +
           std::to_string(report.sourceHeight);
}

}  // namespace mv
