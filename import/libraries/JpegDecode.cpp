#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "import/Decoded.h"
#include "import/libraries/JpegBands.h"
#include "import/libraries/JpegErrors.h"
#include "import/libraries/common/ColourProfile.h"
#include "import/libraries/common/ExifOrientation.h"

namespace mv {
namespace {

// The work a file may ask for, in blocks of 8x8 coefficients decoded (a scan decodes
// each block of its components once): kFreePasses passes over all its blocks whatever
// its size (a camera's progressive file makes 5 to 10), and kBlocksPerByte blocks more
// for each byte it holds. A file of many scans with little in each is a decoding bomb.
constexpr std::uint64_t kFreePasses = 32;
constexpr std::uint64_t kBlocksPerByte = 8;

// Restart intervals are decoded in bands side by side when the picture has threads to
// spare: bands of at least kBandBytes, enough to pay for a decompressor's start, on up to
// kMostBandThreads threads, a few bands a thread so that a late one takes fewer.
constexpr std::size_t kBandBytes = 96 * 1024;
constexpr int kMostBandThreads = 16;
constexpr int kBandsPerThread = 3;

// Lives outside the jump so that what it holds survives a longjmp.
struct JpegSession {
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::size_t fileBytes = 0;
    std::uint64_t mostWork = 0;  // set once the header is read
    std::uint64_t work = 0;      // blocks the scans begun so far decode
    int scansCounted = 0;
    JOCTET* icc = nullptr;
    unsigned iccSize = 0;
    int orientation = 1;
    bool cmyk = false;
    bool adobeInverted = false;
    SrgbConversion conversion;           // through the embedded profile, when it fits
    std::vector<std::uint8_t> bandRows;  // the picture at 1/8, when its bands were decoded apart

    ~JpegSession() { std::free(icc); }
};

std::uint64_t blocksOf(const jpeg_component_info& component) {
    return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

// "1.4 MB", "15 KB", "900 bytes".
void printBytes(char* text, std::size_t size, std::size_t bytes) {
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 10) {
        std::snprintf(text, size, "%.0f MB", mb);
    } else if (mb >= 1) {
        std::snprintf(text, size, "%.1f MB", mb);
    } else if (bytes >= 1024) {
        std::snprintf(text, size, "%zu KB", bytes / 1024);
    } else {
        std::snprintf(text, size, "%zu bytes", bytes);
    }
}

// Called by libjpeg between pieces of its work; a scan's blocks count from its start,
// so that a file past its bound ends before that scan is decoded.
void watchWork(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* session = static_cast<JpegSession*>(common->client_data);
    if (cinfo->input_scan_number == session->scansCounted) return;
    session->scansCounted = cinfo->input_scan_number;
    for (int c = 0; c < cinfo->comps_in_scan; ++c)
        session->work += blocksOf(*cinfo->cur_comp_info[c]);
    if (session->work <= session->mostWork) return;
    const double megapixels = static_cast<double>(cinfo->image_width) * cinfo->image_height / 1e6;
    char size[32];
    printBytes(size, sizeof size, session->fileBytes);
    char message[JMSG_LENGTH_MAX];
    std::snprintf(message, sizeof message, "%d scans of %.*f MP is too much for %s",
                  cinfo->input_scan_number, megapixels >= 10 ? 0 : 1, megapixels, size);
    failJpeg(common, message);
}

// CMYK (inverted as Adobe writes it, or plain) without a profile: the plain formula.
void cmykToRgb(std::uint8_t* pixels, std::size_t count, bool inverted) {
    for (std::uint8_t* p = pixels; p != pixels + count * 4; p += 4) {
        unsigned ink[4];
        for (int k = 0; k < 4; ++k) ink[k] = inverted ? p[k] : 255u - p[k];
        for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((ink[k] * ink[3] + 127) / 255);
        p[3] = 255;
    }
}

// Decoded pixels to sRGB in place: through the profile, or, CMYK without one, through
// the formula.
void toSrgb(const JpegSession& session, std::uint8_t* pixels, std::size_t count) {
    if (session.conversion.active()) {
        session.conversion.convert(pixels, count);
    } else if (session.cmyk) {
        cmykToRgb(pixels, count, session.adobeInverted);
    }
}

// Stage one, in C terms only: no object with a destructor may live across the jump.
bool decodeJpegPixels(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      JpegSession& session, RgbaImage& out, int& sourceWidth, int& sourceHeight,
                      RowSink* sink, ResultText& refusal) {
    jpeg_decompress_struct cinfo;
    cinfo.err = useJpegErrors(session.errors);
    if (setjmp(session.errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &session;
    session.fileBytes = bytes.size();
    session.progress.progress_monitor = watchWork;
    cinfo.progress = &session.progress;
    cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    refusal = sizeRefusal(cinfo.image_width, cinfo.image_height, limits);
    if (!refusal.empty()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) blocks += blocksOf(cinfo.comp_info[c]);
    session.mostWork = kFreePasses * blocks + kBlocksPerByte * bytes.size();
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1)
            session.orientation = exifOrientation(m->data, m->data_length);
    }
    jpeg_read_icc_profile(&cinfo, &session.icc, &session.iccSize);
    bool turned = session.orientation >= 5;
    sourceWidth = static_cast<int>(turned ? cinfo.image_height : cinfo.image_width);
    sourceHeight = static_cast<int>(turned ? cinfo.image_width : cinfo.image_height);

    // Shrink on load while at least twice the fitted size remains for the real filter.
    // The fit is of the upright picture; the decode is of the stored one.
    int fitWidth = 0;
    int fitHeight = 0;
    fitSize(sourceWidth, sourceHeight, limits.screen, fitWidth, fitHeight);
    unsigned least = 2;
    if (limits.forCopy) {
        fitWidth = limits.screen.width;
        fitHeight = limits.screen.height;
        least = kCopyScreens;
    }
    if (turned) std::swap(fitWidth, fitHeight);
    unsigned denom = 8;
    while (denom > 1 && ((cinfo.image_width + denom - 1) / denom < least * fitWidth ||
                         (cinfo.image_height + denom - 1) / denom < least * fitHeight))
        denom /= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    session.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    session.adobeInverted = cinfo.saw_Adobe_marker;
    cinfo.out_color_space = session.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (session.cmyk)
        session.conversion.useCmykIcc(session.icc, session.iccSize, session.adobeInverted);
    else
        session.conversion.useIcc(session.icc, session.iccSize);
    if (sink && session.orientation == 1 && limits.threads != 1) {
        const int cores = limits.threads > 0
                              ? limits.threads
                              : static_cast<int>(std::thread::hardware_concurrency());
        const int threads = std::min(std::max(cores, 1), kMostBandThreads);
        const int bands = static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(threads * kBandsPerThread), bytes.size() / kBandBytes));
        if (threads >= 2 && decodeJpegBands(bytes, cinfo, bands, threads, session.bandRows)) {
            const int width = static_cast<int>(cinfo.output_width);
            const int height = static_cast<int>(cinfo.output_height);
            sink->begin(width, height, sourceWidth, sourceHeight);
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = session.bandRows.data() + std::size_t(y) * width * 4;
                toSrgb(session, row, cinfo.output_width);
                sink->row(row);
            }
            jpeg_destroy_decompress(&cinfo);
            return true;
        }
    }
    jpeg_start_decompress(&cinfo);
    // Upright rows go to the sink a few at a time, each made sRGB on its own, so that
    // the picture is never stored whole.
    if (sink && session.orientation == 1) {
        sink->begin(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                    sourceWidth, sourceHeight);
        // From libjpeg's own pool: freed by jpeg_destroy_decompress, after a jump too. Each
        // row starts a pixel past an aligned address: on an aligned row libjpeg-turbo's colour
        // conversion stores around the cache, and reading the row back then waits on memory.
        const int batch = std::max(1, cinfo.rec_outbuf_height);
        JSAMPARRAY rows =
            (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                       cinfo.output_width * 4 + 64, static_cast<JDIMENSION>(batch));
        for (int r = 0; r < batch; ++r) rows[r] += 4;
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION got =
                jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(batch));
            for (JDIMENSION r = 0; r < got; ++r) {
                toSrgb(session, rows[r], cinfo.output_width);
                sink->row(rows[r]);
            }
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    // Every byte is written below (RGBA output sets alpha too).
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

ResultText decodeJpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                      RgbaImage& out, int& sourceWidth, int& sourceHeight, RowSink* sink) {
    JpegSession session{};
    ResultText refusal;
    bool decoded =
        decodeJpegPixels(bytes, limits, session, out, sourceWidth, sourceHeight, sink, refusal);
    if (!decoded) {
        if (!refusal.empty()) return refusal;
        return ("JPEG: " + std::string(session.errors.message)).substr(0, 48);
    }
    // Rows the sink took were made sRGB on the way.
    toSrgb(session, out.pixels.data(), out.pixels.size() / 4);
    orientUpright(out, session.orientation);
    return "OK";
}

}  // namespace mv
