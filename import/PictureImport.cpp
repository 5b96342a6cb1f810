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
#include "import/PictureCodecs.h"
#include "import/Readers.h"
#include "platform/TextCase.h"

namespace mv {
namespace {

// The exact reader's refusals that say "not my kind" rather than "damaged".
constexpr std::array<const char*, 6> kRefusedKinds = {
    "Old BMP header not supported !", "Too many colors !", "Too many bits per pixel !",
    "Compressed BMP not supported !", "Picture too big !", "Top-down BMP not supported !"};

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
                                ImportReport& report) {
    RgbaImage image;
    int sourceWidth = 0;
    int sourceHeight = 0;
    // The fit takes the rows as they are decoded when the decoder can give them so.
    PictureFit fit(picture, limits.screen, limits.gray);
    ResultText result =
        decodePicture(bytes, limits, image, sourceWidth, sourceHeight, &fit, codecs);
    if (result != "OK") return result;
    finishFit(fit, image, sourceWidth, sourceHeight, limits, picture, levels, report);
    return "OK";
}

// The open file as a decoder's input, through 4 KiB blocks, never past mostBytes.
struct FileInput {
    BlockReader reader;
    std::uint64_t mostBytes;
    std::uint64_t taken = 0;
    bool overLimit = false;
};

std::size_t readFileInput(void* context, std::uint8_t* to, std::size_t n) {
    auto* in = static_cast<FileInput*>(context);
    if (n > in->mostBytes - in->taken) {
        in->overLimit = true;
        n = static_cast<std::size_t>(in->mostBytes - in->taken);
    }
    const std::size_t got = in->reader.read(to, n);
    in->taken += got;
    return got;
}

// A PNG decoded as it is read, so that neither the file nor the picture is ever held
// whole; kDecodeWhole when it is not a PNG or must be decoded whole.
ResultText importPngFromFile(Files& files, const std::string& path, const DecodeLimits& limits,
                             PictureCodecsSource codecs, Picture& picture, Levels& levels,
                             ImportReport& report) {
    std::string refusal;
    std::unique_ptr<InputFile> file = files.openRead(path, refusal);
    if (!file) return kDecodeWhole;  // the whole-file reader words it
    std::optional<std::uint64_t> size = file->size();
    if (size && *size > limits.mostFileBytes) return tooLargeToRead(limits.mostFileBytes);
    FileInput input{BlockReader(*file), limits.mostFileBytes};
    std::array<std::uint8_t, 8> magic{};
    if (input.reader.read(magic.data(), magic.size()) != magic.size() ||
        std::memcmp(magic.data(), "\x89PNG\r\n\x1a\n", 8) != 0 || !input.reader.seek(0))
        return kDecodeWhole;
    ResultText unavailable;
    const PictureCodecs* png = pictureCodecs(codecs, PictureLibrary::png, unavailable);
    if (!png || !png->pngRows) return kDecodeWhole;
    int sourceWidth = 0;
    int sourceHeight = 0;
    PictureFit fit(picture, limits.screen, limits.gray);
    ResultText result =
        png->pngRows({&input, readFileInput}, limits, sourceWidth, sourceHeight, fit);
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

}  // namespace

ResultText importPictureWithLimits(Files& files, const std::string& path,
                                   const DecodeLimits& limits, Picture& picture, Levels& levels,
                                   ImportReport& report, PictureCodecsSource codecs) {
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
    if (ResultText streamed =
            importPngFromFile(files, path, limits, codecs, picture, levels, report);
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
    ResultText result = importThroughLibrary(bytes, limits, codecs, picture, levels, report);
    if (result != "OK") {
        picture.buffer->fill(255);
        report = ImportReport{};
    }
    return result;
}

ResultText importPicture(Files& files, const std::string& path, Picture& picture, Levels& levels,
                         ImportReport& report, const ImportBounds& bounds) {
    DecodeLimits limits;
    limits.threads = bounds.decodeThreads;
    limits.mostFileBytes = bounds.mostFileBytes;
    limits.screen = bounds.screen;
    limits.gray = bounds.gray;
    return importPictureWithLimits(files, path, limits, picture, levels, report);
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
