/*
 * Tells a picture's format from its leading bytes and passes the picture to the decoder for that
 * format. decodeRows works from a seekable input and gives rows to a sink; when it answers
 * kDecodeWhole, the caller reads the file into memory and calls decodePicture. In between,
 * headSizeRefusal can turn away a PNG or GIF by the size in its head. They all rest on sniff, so a
 * new format needs its signature there and a case in decodePicture, and one in decodeRows if it
 * can be streamed.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "import/PictureCodecs.h"

namespace mv {
namespace {

enum class Format { unknown, png, jpeg, gif, webp, tiff, heic, avif, jxl, pnm, bmp };

// Reads exactly four bytes, so callers check the length first. Each shifted byte is widened
// beforehand, which keeps a top byte of 128 or more out of an int's sign bit.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A HEIF file's first box names its brands: the major one, then the compatible ones.
Format heifBrands(std::span<const std::uint8_t> b) {
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return Format::unknown;
    // The box's stated length is cut to the bytes at hand. With decodeRows' 16-byte head only the
    // major brand is read.
    const std::size_t end = std::min<std::size_t>(b.size(), bigEndian32(b.data()));
    Format found = Format::unknown;
    // The offsets run 8, 16, 20, 24: bytes 12-15 are the minor version, not a brand. A 24-byte box
    // gives the brands at 8, 16 and 20.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string brand(reinterpret_cast<const char*>(b.data() + at), 4);
        // AVIF wins at once, while a HEIC brand is only remembered: a file with major brand mif1
        // may still list avif further on.
        if (brand == "avif" || brand == "avis") return Format::avif;
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" ||
            brand == "mif1" || brand == "msf1")
            found = Format::heic;
    }
    return found;
}

Format sniff(std::span<const std::uint8_t> b) {
    // Input too short for a signature just fails to match. The length is passed because some
    // signatures hold zero bytes.
    auto starts = [&](const char* magic, std::size_t n, std::size_t at = 0) {
        return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::png;
    if (starts("\xff\xd8\xff", 3)) return Format::jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::gif;
    // Bytes 4-7 hold the RIFF size, which varies, so they are skipped.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Format::webp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::tiff;
    if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return Format::pnm;
    if (starts("BM", 2)) return Format::bmp;
    if (Format heif = heifBrands(b); heif != Format::unknown) return heif;
    if (starts("\xff\x0a", 2) || starts("\0\0\0\x0cJXL \r\n\x87\n", 12)) return Format::jxl;
    return Format::unknown;
}

}  // namespace

ResultText headSizeRefusal(std::span<const std::uint8_t> head, const DecodeLimits& limits) {
    // A size of zero is the decoder's to word.
    auto refusal = [&](std::uint64_t width, std::uint64_t height, ResultText r) {
        // `r` is worked out before this runs, so the size checks are called with zeros too and
        // only their answer is dropped.
        return width == 0 || height == 0 ? ResultText() : r;
    };
    const Format format = sniff(head);
    // The PNG's first chunk is its header; an interlaced picture is decoded whole.
    if (format == Format::png && head.size() >= 29 &&
        std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
        // The signature takes 8 bytes, the chunk's length and type 8 more, so the width is at 16
        // and the height at 20. The interlace byte, at 28, is why 29 bytes are needed.
        const std::uint32_t width = bigEndian32(head.data() + 16);
        const std::uint32_t height = bigEndian32(head.data() + 20);
        return refusal(width, height,
                       head[28] != 0 ? wholeSizeRefusal(width, height, limits, "Interlaced PNG")
                                     : sizeRefusal(width, height, streamedLimits(limits)));
    }
    // The GIF's logical screen, little-endian after the signature.
    if (format == Format::gif && head.size() >= 10) {
        // Bytes 40 01 (hex) give 64 + 256 = 320.
        const unsigned width = head[6] | unsigned{head[7]} << 8;
        const unsigned height = head[8] | unsigned{head[9]} << 8;
        return refusal(width, height, sizeRefusal(width, height, streamedLimits(limits)));
    }
    return {};
}

bool knownPictureFormat(std::span<const std::uint8_t> bytes) {
    return sniff(bytes) != Format::unknown;
}

ResultText decodePicture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                         RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink,
                         PictureCodecsSource source) {
    out = RgbaImage{};
    // Stands as the answer for an unknown format, and is also what returns when pictureCodecs
    // gives null.
    ResultText result = "Unknown picture format !";
    Format format = sniff(bytes);
    // Only the module of the file's own format is loaded.
    const PictureCodecs* codecs = nullptr;
    auto library = [&](PictureLibrary which) {
        codecs = pictureCodecs(source, which, result);
        return codecs != nullptr;
    };
    switch (format) {
        case Format::png:
            if (!library(PictureLibrary::png)) return result;
            return codecs->png(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::jpeg:
            if (!library(PictureLibrary::jpeg)) return result;
            return codecs->jpeg(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::gif:
            if (!library(PictureLibrary::gif)) return result;
            return codecs->gif(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::webp:
            if (!library(PictureLibrary::webp)) return result;
            return codecs->webp(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::tiff:
            if (!library(PictureLibrary::tiff)) return result;
            return codecs->tiff(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::heic:
        case Format::avif:
            // Both formats share one library and one entry; only the name passed along differs.
            codecs = pictureCodecs(source, PictureLibrary::heif, result,
                                   format == Format::avif ? "AVIF" : "HEIF");
            if (!codecs) return result;
            return codecs->heif(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::jxl:
            if (!library(PictureLibrary::jxl)) return result;
            return codecs->jxl(bytes, limits, out, sourceWidth, sourceHeight, sink);
        case Format::pnm:
            // PNM and BMP pictures go into `out` and leave `sink` untouched, so a caller must
            // check whether its sink has begun.
            result = decodePnm(bytes, limits, out);
            break;
        case Format::bmp:
            result = decodeAnyBmp(bytes, limits, out, source);
            break;
        case Format::unknown:
            break;
    }
    // Only the cases that break get here; the codecs are handed the two sizes themselves.
    sourceWidth = out.width;
    sourceHeight = out.height;
    return result;
}

ResultText decodeRows(PictureInput input, const DecodeLimits& limits, int& sourceWidth,
                      int& sourceHeight, RowSink& sink, PictureCodecsSource source) {
    // Sixteen bytes cover the longest signature, JPEG XL's 12, and the least heifBrands accepts.
    std::array<std::uint8_t, 16> head{};
    const std::size_t got = input.read(input.context, head.data(), head.size());
    const Format format = sniff(std::span<const std::uint8_t>(head.data(), got));
    // The sniffed bytes are already consumed, so the decoder needs the input back at its start.
    if (!input.seek || !input.seek(input.context, 0)) return kDecodeWhole;
    // A module that cannot be loaded is worded by the whole-file way, after its checks.
    ResultText unavailable;
    auto rows = [&](PictureLibrary which, auto entry) -> ResultText {
        const PictureCodecs* codecs = pictureCodecs(source, which, unavailable);
        // A codec set may lack a row entry, and then the picture is decoded whole.
        if (!codecs || !(codecs->*entry)) return kDecodeWhole;
        return (codecs->*entry)(input, limits, sourceWidth, sourceHeight, sink);
    };
    switch (format) {
        case Format::png:
            return rows(PictureLibrary::png, &PictureCodecs::pngRows);
        case Format::gif:
            return rows(PictureLibrary::gif, &PictureCodecs::gifRows);
        case Format::tiff:
            return rows(PictureLibrary::tiff, &PictureCodecs::tiffRows);
        case Format::pnm:
            return decodePnmRows(input, limits, sourceWidth, sourceHeight, sink);
        case Format::bmp:
            return decodeAnyBmpRows(input, limits, sourceWidth, sourceHeight, sink);
        default:
            // Unknown formats go this way too, so the whole-file path words their refusal.
            return kDecodeWhole;
    }
}

}  // namespace mv
