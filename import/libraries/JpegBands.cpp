#include "import/libraries/JpegBands.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <system_error>
#include <thread>

namespace mv {
namespace {

// The largest picture at 1/8 held whole for the bands; a larger one is decoded the usual way.
constexpr std::uint64_t kMostBandedPixels = 4u << 20;

// Where a band's pieces lie in the file.
struct Layout {
    std::size_t dataStart = 0;        // the scan's first byte of coded data
    std::size_t heightAt = 0;         // the frame header's height
    std::vector<std::size_t> starts;  // each restart interval's first byte
    std::vector<std::size_t> ends;    // one past its last, before the marker that ends it
};

// The header segments up to the scan's data, walked by their lengths: one baseline frame,
// nothing between the segments, and the walk ends where libjpeg's reading did.
bool findFrame(std::span<const std::uint8_t> bytes, Layout& layout) {
    std::size_t at = 2;
    bool found = false;
    while (at < layout.dataStart) {
        if (bytes[at] != 0xFF) return false;
        while (at < layout.dataStart && bytes[at] == 0xFF) ++at;
        if (at + 3 > layout.dataStart) return false;
        const std::uint8_t marker = bytes[at];
        const std::size_t length = std::size_t{bytes[at + 1]} << 8 | bytes[at + 2];
        if (length < 2) return false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (found || length < 8) return false;
            found = true;
            layout.heightAt = at + 4;
        }
        at += 1 + length;
    }
    return found && at == layout.dataStart;
}

// The restart intervals of the scan's data: restart markers in their turn, then the end of
// the picture; anything else (another marker, another scan, no end) is left to libjpeg.
bool findIntervals(std::span<const std::uint8_t> bytes, std::size_t expected, Layout& layout) {
    const std::uint8_t* data = bytes.data();
    std::size_t at = layout.dataStart;
    layout.starts.push_back(at);
    for (;;) {
        const void* ff = std::memchr(data + at, 0xFF, bytes.size() - at);
        if (!ff) return false;
        const std::size_t mark =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data);
        std::size_t code = mark + 1;
        while (code < bytes.size() && data[code] == 0xFF) ++code;
        if (code >= bytes.size()) return false;
        const std::uint8_t marker = data[code];
        at = code + 1;
        if (marker == 0) continue;  // a stuffed 0xFF in the data
        if (marker == 0xD9) {
            layout.ends.push_back(mark);
            return true;
        }
        const auto turn = static_cast<std::uint8_t>(0xD0 + (layout.starts.size() - 1) % 8);
        if (marker != turn || layout.starts.size() == expected) return false;
        layout.ends.push_back(mark);
        layout.starts.push_back(at);
    }
}

// A band's own file, served to libjpeg in pieces straight from the picture's bytes: the
// header with the band's height, its intervals with their restart markers numbered from 0,
// and the end. Nothing of the coded data is copied.
struct Band;
struct BandSource {
    jpeg_source_mgr manager;  // first: libjpeg hands back its address
    Band* band;
};

struct Band {
    BandSource source{};
    std::span<const std::uint8_t> bytes;
    const Layout* layout = nullptr;
    std::uint8_t height[2] = {};  // the band's, in the frame header's place
    std::size_t first = 0;        // the band's intervals, first to last - 1
    std::size_t last = 0;
    std::size_t next = 0;         // the piece fillBand serves next
    std::uint8_t marker[2] = {};  // and its marker after it
    JpegErrors errors;
    std::uint8_t* rows = nullptr;     // where its first output row goes
    JDIMENSION ownRows = 0;           // the rows it gives
    JDIMENSION rowCount = 0;          // and those it decodes: its own, and the next band's first
    std::vector<std::uint8_t> spare;  // where the rows past its own go
    bool decoded = false;
};

// The pieces in turn: the header before the frame's height, the band's height, the rest of
// the header, then each interval and the marker after it.
boolean fillBand(j_decompress_ptr cinfo) {
    Band* band = reinterpret_cast<BandSource*>(cinfo->src)->band;
    jpeg_source_mgr& source = band->source.manager;
    const Layout& layout = *band->layout;
    const std::size_t piece = band->next++;
    const std::uint8_t* data = band->bytes.data();
    const std::size_t interval = band->first + (piece - 3) / 2;
    if (piece == 0) {
        source.next_input_byte = data;
        source.bytes_in_buffer = layout.heightAt;
    } else if (piece == 1) {
        source.next_input_byte = band->height;
        source.bytes_in_buffer = 2;
    } else if (piece == 2) {
        source.next_input_byte = data + layout.heightAt + 2;
        source.bytes_in_buffer = layout.dataStart - layout.heightAt - 2;
    } else if (interval < band->last && (piece - 3) % 2 == 0) {
        source.next_input_byte = data + layout.starts[interval];
        source.bytes_in_buffer = layout.ends[interval] - layout.starts[interval];
    } else {
        // A band that is not the picture's last ends with the restart marker it had, then the
        // end (and the end again past it, as libjpeg's own end of data does).
        const bool end = interval >= band->last ||
                         (interval + 1 == band->last && band->last == layout.starts.size());
        band->marker[0] = 0xFF;
        band->marker[1] =
            static_cast<std::uint8_t>(end ? 0xD9 : 0xD0 + (interval - band->first) % 8);
        source.next_input_byte = band->marker;
        source.bytes_in_buffer = 2;
    }
    return TRUE;
}

void skipBand(j_decompress_ptr cinfo, long count) {
    Band* band = reinterpret_cast<BandSource*>(cinfo->src)->band;
    while (count > 0) {
        if (band->source.manager.bytes_in_buffer == 0) fillBand(cinfo);
        const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(count),
                                                       band->source.manager.bytes_in_buffer);
        band->source.manager.next_input_byte += step;
        band->source.manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void useBandSource(Band& band, jpeg_decompress_struct& cinfo) {
    jpeg_source_mgr& source = band.source.manager;
    source.init_source = [](j_decompress_ptr) {};
    source.fill_input_buffer = fillBand;
    source.skip_input_data = skipBand;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = [](j_decompress_ptr) {};
    source.next_input_byte = nullptr;
    source.bytes_in_buffer = 0;
    band.source.band = &band;
    band.next = 0;
    cinfo.src = &source;
}

// In C terms only: nothing with a destructor lives across the jump.
void decodeBand(Band& band, const jpeg_decompress_struct& header) {
    jpeg_decompress_struct cinfo;
    cinfo.err = useJpegErrors(band.errors);
    // Any warning at all sends the picture to the one decoder: libjpeg reports bytes left
    // in an interval at the next marker it has to look for, which in a band may be another
    // one than in the whole file, and the whole file's marker decides whether they are damage.
    band.errors.manager.emit_message = [](j_common_ptr session, int level) {
        if (level < 0) failJpeg(session, "a warning in a band");
    };
    if (setjmp(band.errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        band.decoded = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = header.mem->max_memory_to_use;
    useBandSource(band, cinfo);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = header.scale_num;
    cinfo.scale_denom = header.scale_denom;
    cinfo.out_color_space = header.out_color_space;
    cinfo.dct_method = header.dct_method;
    cinfo.do_fancy_upsampling = header.do_fancy_upsampling;
    cinfo.do_block_smoothing = header.do_block_smoothing;
    jpeg_start_decompress(&cinfo);
    const bool fits = cinfo.output_width == header.output_width &&
                      cinfo.output_components == header.output_components &&
                      cinfo.output_height == band.rowCount;
    const std::size_t rowBytes = std::size_t{cinfo.output_width} * cinfo.output_components;
    while (fits && cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = cinfo.output_scanline < band.ownRows
                           ? band.rows + std::size_t{cinfo.output_scanline} * rowBytes
                           : band.spare.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (fits) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    band.decoded = fits;
}

}  // namespace

bool decodeJpegBands(std::span<const std::uint8_t> bytes, jpeg_decompress_struct& header, int bands,
                     int threads, std::vector<std::uint8_t>& rows) {
    rows.clear();
    // At 1/8 libjpeg scales the chroma's transform rather than upsample it across rows, so
    // no output row depends on a neighbouring band.
    if (bands < 2 || header.progressive_mode || header.arith_code || header.data_precision != 8 ||
        header.restart_interval == 0 || header.scale_num * 8 != header.scale_denom ||
        header.comps_in_scan != header.num_components ||
        (header.num_components != 1 && header.num_components != 3) ||
        header.out_color_space == JCS_CMYK || header.src == nullptr)
        return false;
    jpeg_calc_output_dimensions(&header);
    // A component upsampled across rows would read its neighbour band's rows at the edge.
    for (int c = 0; c < header.num_components; ++c) {
        const jpeg_component_info& component = header.comp_info[c];
        if (component.v_samp_factor * component.DCT_scaled_size !=
            header.max_v_samp_factor * header.min_DCT_scaled_size)
            return false;
    }
    if (std::uint64_t{header.output_width} * header.output_height > kMostBandedPixels) return false;
    const unsigned mcuWidth = header.num_components == 1 ? 8u : 8u * header.max_h_samp_factor;
    const unsigned mcuHeight = header.num_components == 1 ? 8u : 8u * header.max_v_samp_factor;
    const std::uint64_t mcusPerRow = (header.image_width + mcuWidth - 1) / mcuWidth;
    const std::uint64_t mcuRows = (header.image_height + mcuHeight - 1) / mcuHeight;
    if (header.restart_interval % mcusPerRow != 0) return false;
    const std::uint64_t rowsPerInterval = header.restart_interval / mcusPerRow;
    // The markers the header asks for and no more: a file of markers alone costs no memory.
    const auto intervals =
        static_cast<std::size_t>((mcuRows + rowsPerInterval - 1) / rowsPerInterval);
    Layout layout;
    layout.dataStart = bytes.size() - header.src->bytes_in_buffer;
    if (!findFrame(bytes, layout) || !findIntervals(bytes, intervals, layout) ||
        layout.starts.size() != intervals)
        return false;

    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bands), intervals);
    if (count < 2) return false;
    const std::size_t rowBytes = std::size_t{header.output_width} * header.output_components;
    rows.resize(rowBytes * header.output_height);
    std::vector<Band> work(count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t first = b * intervals / count;
        const std::size_t last = (b + 1) * intervals / count;
        // Each band but the last decodes the next one's first interval too, so that a restart
        // ends each of its own: libjpeg counts bytes left in an interval only at a restart.
        const std::size_t decodedLast = b + 1 < count ? last + 1 : last;
        const auto rowsTo = [&](std::size_t interval) {
            return std::min<std::uint64_t>(header.image_height,
                                           interval * rowsPerInterval * mcuHeight);
        };
        const std::uint64_t top = first * rowsPerInterval * mcuHeight;
        const auto height = static_cast<unsigned>(rowsTo(decodedLast) - top);
        Band& band = work[b];
        band.bytes = bytes;
        band.layout = &layout;
        band.first = first;
        band.last = decodedLast;
        band.height[0] = static_cast<std::uint8_t>(height >> 8);
        band.height[1] = static_cast<std::uint8_t>(height & 0xFF);
        band.rows = rows.data() + top / 8 * rowBytes;
        band.ownRows = static_cast<JDIMENSION>((rowsTo(last) - top + 7) / 8);
        band.rowCount = static_cast<JDIMENSION>((height + 7) / 8);
        band.spare.resize(rowBytes);
    }
    // The bands go to whoever is free: a thread that starts late, on a busy machine, takes
    // fewer of them.
    std::atomic<std::size_t> next{0};
    auto decodeSome = [&] {
        for (std::size_t b; (b = next++) < count;) decodeBand(work[b], header);
    };
    std::vector<std::thread> helpers;
    const std::size_t helping =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count) - 1;
    for (std::size_t t = 0; t < helping; ++t) {
        try {
            helpers.emplace_back(decodeSome);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those there do the rest
        }
    }
    decodeSome();
    for (std::thread& t : helpers) t.join();
    const bool whole =
        std::all_of(work.begin(), work.end(), [](const Band& b) { return b.decoded; });
    if (!whole) rows.clear();
    return whole;
}

}  // namespace mv
